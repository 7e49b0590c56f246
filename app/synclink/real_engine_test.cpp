// The sync frames against the engine program itself, over a temporary
// library holding the starter library.
#include "testing/real_engine.h"

#include <gtest/gtest.h>

#include <QFile>

#include "synclink/sync_wire.h"
#include "testing/run_task.h"

namespace orvanta::synclink {
namespace {

using testing::runTask;

TEST(SyncWireRealEngine, ExportGivesTheLibraryFileAndNoReconnectIsKept) {
  testing::RealEngine real;
  SyncWire wire(real.backend());
  const sync::LibraryPair exported =
      runTask(wire.exportLibrary(std::nullopt), std::chrono::seconds(20));
  QFile tasks(real.tasksFile());
  ASSERT_TRUE(tasks.open(QIODevice::ReadOnly));
  EXPECT_EQ(exported.live, tasks.readAll().toStdString());
  EXPECT_FALSE(exported.live.empty());
  EXPECT_FALSE(exported.revision.empty());

  EXPECT_EQ(runTask(wire.recovery(), std::chrono::seconds(20)), std::nullopt);
}

}  // namespace
}  // namespace orvanta::synclink
