/*
 * Checks the helpers the other tests stand on: runTask with a result, an error and a timeout, the
 * child process runner, and the environment the test program sets up. Small coroutines that wait
 * on a QTimer make each task suspend, so runTask has to turn its nested event loop.
 */
#include "testing/run_task.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTimer>
#include <chrono>
#include <stdexcept>

#include "testing/child_process.h"

namespace orvanta::testing {
namespace {

using namespace std::chrono_literals;

QCoro::Task<int> afterTimer(int value) {
  QTimer timer;
  timer.start(1ms);
  co_await timer;
  co_return value;
}

// Waits once before throwing, so the error arises after runTask has begun waiting and must travel
// through the stored exception_ptr.
QCoro::Task<int> failing() {
  co_await afterTimer(0);
  throw std::logic_error("broken");
}

QCoro::Task<> never() {
  QTimer timer;
  timer.start(1h);
  co_await timer;
}

TEST(RunTask, AnswersTheResultOfASuspendedTask) {
  EXPECT_EQ(runTask(afterTimer(7)), 7);
}

TEST(RunTask, RethrowsTheTasksError) {
  EXPECT_THROW(runTask(failing()), std::logic_error);
}

TEST(RunTask, GivesUpOnATaskThatDoesNotEnd) {
  EXPECT_THROW(runTask(never(), 20ms), std::runtime_error);
}

// The exit code carries the argument count: two arguments give 40 + 2 = 42.
ORVANTA_TEST_CHILD(exitWithArgumentCount) {
  return 40 + static_cast<int>(args.size());
}

TEST(Child, RunsInASecondProcessWithItsArguments) {
  EXPECT_EQ(runChild("exitWithArgumentCount", {"a", "b"}), 42);
}

TEST(TestMain, IsolatesTheEnvironment) {
  EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), "offscreen");
  const QFileInfo runtime(QFile::decodeName(qgetenv("XDG_RUNTIME_DIR")));
  EXPECT_TRUE(runtime.isDir());
  EXPECT_EQ(runtime.permissions() & 0x0077, 0);  // group and others: none
  EXPECT_EQ(QLocale().name(), "en_US");
}

}  // namespace
}  // namespace orvanta::testing
