/*
 * Tests the fake clock's wake order, visible time and cancellation, then real waits on the system
 * clock. Most fake clock tests start sleeper coroutines that note in a shared log how their sleep
 * ended, move time with advance() and compare the log. QCoro tasks run at once up to their first
 * suspension, so a sleeper is registered as soon as it is called.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QTimer>
#include <chrono>
#include <string>
#include <vector>

#include "testing/run_task.h"

namespace orvanta::core {
namespace {

using namespace std::chrono_literals;
using orvanta::testing::runTask;

QCoro::Task<> sleeper(Clock& clock, absl::Duration d, std::string name,
                      std::vector<std::string>& log, CancelToken token = {}) {
  const bool slept = co_await clock.sleep(d, token);
  log.push_back(name + (slept ? " woke" : " cancelled"));
}

// Polls every millisecond; each co_await returns to the event loop, where deferred wake-ups can
// run. `log` is a reference held across suspensions, so it must outlive the task.
QCoro::Task<> waitFor(const std::vector<std::string>& log, std::size_t n) {
  while (log.size() < n) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1ms);
    co_await timer;
  }
}

TEST(FakeClockTest, AdvanceWakesSleepersByDeadlineThenArrival) {
  FakeClock clock;
  const absl::Time start = clock.now();
  std::vector<std::string> log;
  auto first = sleeper(clock, absl::Seconds(5), "first", log);
  auto second = sleeper(clock, absl::Seconds(1), "second", log);
  auto third = sleeper(clock, absl::Seconds(5), "third", log);
  EXPECT_EQ(clock.sleepers(), 3u);

  clock.advance(absl::Seconds(1));
  EXPECT_EQ(log, std::vector<std::string>{"second woke"});
  EXPECT_EQ(clock.now() - start, absl::Seconds(1));

  // Time moves from 1 s to 5 s, where two deadlines are equal; the order of arrival then puts
  // "first" before "third".
  clock.advance(absl::Seconds(4));
  EXPECT_EQ(log, (std::vector<std::string>{"second woke", "first woke",
                                           "third woke"}));
  EXPECT_EQ(clock.sleepers(), 0u);
  EXPECT_EQ(clock.now() - start, absl::Seconds(5));
}

TEST(FakeClockTest, SleepersSeeTheClockAtTheirDeadline) {
  FakeClock clock;
  const absl::Duration boot = clock.uptime();
  std::vector<absl::Duration> woke_at;
  // A loop of three 2-second sleeps, all within one advance.
  auto loop = [&]() -> QCoro::Task<> {
    for (int i = 0; i < 3; ++i) {
      if (co_await clock.sleep(absl::Seconds(2))) {
        woke_at.push_back(clock.uptime() - boot);
      }
    }
  };
  // The coroutine reaches its captures through the closure, so `loop` is kept in a variable that
  // outlives the suspended task.
  auto task = loop();
  clock.advance(absl::Seconds(5));
  EXPECT_EQ(woke_at,
            (std::vector<absl::Duration>{absl::Seconds(2), absl::Seconds(4)}));
  // The third sleep began at 4 s, so its deadline of 6 s lay beyond the first advance and is
  // reached exactly here.
  clock.advance(absl::Seconds(1));
  EXPECT_EQ(woke_at.size(), 3u);
  EXPECT_TRUE(task.isReady());
}

TEST(FakeClockTest, ACancelledSleeperAnswersFalse) {
  FakeClock clock;
  std::vector<std::string> log;
  CancelToken token;
  auto kept = sleeper(clock, absl::Seconds(3), "kept", log);
  auto cancelled = sleeper(clock, absl::Seconds(3), "gone", log, token);
  token.cancel();
  EXPECT_EQ(clock.sleepers(), 1u);
  // Cancelling drops the sleeper from the list at once but settles its wake later, so the event
  // loop has to run before the log line appears.
  runTask(waitFor(log, 1));
  clock.advance(absl::Seconds(3));
  EXPECT_EQ(log, (std::vector<std::string>{"gone cancelled", "kept woke"}));

  // Neither call suspends: a cancelled token and a zero duration are answered before a Wake is
  // made, so both lines are logged without advance().
  auto already = sleeper(clock, absl::Seconds(1), "already", log, token);
  auto none = sleeper(clock, absl::ZeroDuration(), "none", log);
  EXPECT_EQ(log.back(), "none woke");
  EXPECT_EQ(log[log.size() - 2], "already cancelled");
}

TEST(SystemClockTest, SleepsOnTheContinuousClock) {
  SystemClock clock;
  const absl::Duration before = clock.uptime();
  const absl::Time wall = clock.now();
  EXPECT_TRUE(runTask(clock.sleep(absl::Milliseconds(30))));
  EXPECT_GE(clock.uptime() - before, absl::Milliseconds(30));
  EXPECT_GE(clock.now() - wall, absl::Milliseconds(25));
}

TEST(SystemClockTest, CancellingEndsTheSleepAtOnce) {
  SystemClock clock;
  CancelToken token;
  QTimer::singleShot(10ms, [token] { token.cancel(); });
  const absl::Duration before = clock.uptime();
  EXPECT_FALSE(runTask(clock.sleep(absl::Hours(1), token)));
  EXPECT_LT(clock.uptime() - before, absl::Seconds(2));
  EXPECT_FALSE(runTask(clock.sleep(absl::Hours(1), token)));
}

}  // namespace
}  // namespace orvanta::core
