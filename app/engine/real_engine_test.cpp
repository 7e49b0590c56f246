// Against the engine program itself, over a temporary library.
#include "testing/real_engine.h"

#include <gtest/gtest.h>

#include "absl/time/clock.h"
#include "engine/backend.h"
#include "engine/backend_error.h"
#include "engine/compatibility.h"
#include "engine/day_keys.h"
#include "engine/location.h"
#include "engine/snapshot_reader.h"
#include "testing/run_task.h"

namespace orvanta::engine {
namespace {

using orvanta::testing::engineProgram;
using orvanta::testing::RealEngine;
using orvanta::testing::runTask;

TEST(RealEngine, ADirectoryVariableResolvesToItsTwoFiles) {
  RealEngine engine;
  QProcessEnvironment env = engine.environment();
  // With both file variables removed, the resolver has to work out the two paths from the rest of
  // the environment.
  env.remove("ZORVIL_FILE");
  env.remove("ZORVIL_ARCHIVE");
  const LibraryLocation location =
      runTask(resolveLibraryLocation(env, engineProgram()));
  EXPECT_EQ(location.problem, std::nullopt);
  EXPECT_FALSE(location.isLocal);
  // The answer comes back in the returned environment, where both removed variables must be filled
  // in again.
  EXPECT_EQ(location.environment.value("ZORVIL_FILE"), engine.tasksFile());
  EXPECT_EQ(location.environment.value("ZORVIL_ARCHIVE"), engine.archiveFile());
}

TEST(RealEngine, MetaCarriesTheStoreRevision) {
  RealEngine engine;
  // The error is caught here so that a failure shows its status next to its text.
  try {
    const Packet packet = runTask(engine.backend().sendRequest("/meta", "GET"));
    // Ends the test when there is no revision, since the next line dereferences it.
    ASSERT_TRUE(packet.revision.has_value());
    EXPECT_TRUE(packet.revision->startsWith("s1."))
        << packet.revision->toStdString();
  } catch (const BackendError& e) {
    FAIL() << e.what() << " (status " << e.status() << ")";
  }
}

TEST(RealEngine, ReadsTheSnapshotWithHistoryAndCapabilities) {
  RealEngine engine({.timezone = "Europe/Berlin"});
  ZorvilBackend& backend = engine.backend();
  // The reader hides a failed meta read, so each route is asked alone first.
  for (const char* route : {"/snapshot", "/history", "/meta"}) {
    try {
      (void)runTask(backend.sendRequest(route, "GET"));
    } catch (const BackendError& e) {
      // FAIL leaves the test at the first route that does not answer, so the output names that
      // route.
      FAIL() << route << ": " << e.what() << " (status " << e.status() << ")";
    }
  }

  absl::TimeZone berlin;
  ASSERT_TRUE(absl::LoadTimeZone("Europe/Berlin", &berlin));
  // The day is taken before and after the read because midnight in Berlin may pass in between; a
  // read begun at 23:59:59 may rightly report either day.
  const std::string before = dayKey(absl::Now(), berlin);
  const LibrarySnapshot snapshot =
      runTask(SnapshotDecoder::readSnapshot(backend, false, true));
  const std::string after = dayKey(absl::Now(), berlin);
  // The read model runs on the real clock: today is Berlin's today.
  EXPECT_TRUE(snapshot.today() == before || snapshot.today() == after)
      << snapshot.today();
  EXPECT_EQ(snapshot.timezone(), "Europe/Berlin");
  // The history is optional, and the next line reads through it, so its absence must end the test.
  ASSERT_TRUE(snapshot.history.has_value());
  EXPECT_EQ(snapshot.history->undo, std::nullopt);
  EXPECT_TRUE(snapshot.areaProjects);
  EXPECT_TRUE(snapshot.approveDelegate);
  EXPECT_TRUE(snapshot.namedAgents);
  EXPECT_TRUE(snapshot.closedLoaded);

  // The exact text is pinned, so this line has to follow the engine when the value it reports
  // changes.
  EXPECT_EQ(runTask(loadReadsSince(backend)), "1.22.0");
}

}  // namespace
}  // namespace orvanta::engine
