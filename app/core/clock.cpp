/*
 * Implements two clocks whose sleeps are coroutines: one reads the machine's clocks, the other
 * holds its time in fields that advance() moves. In both, a sleep that has to wait makes a shared
 * Wake, which is settled with true at the deadline or with false on cancellation, and awaits it.
 * Deadlines are measured on uptime rather than wall time, so setting the wall clock does not move
 * them.
 */
#include "core/clock.h"

#include <time.h>

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>

#include "absl/time/clock.h"
#include "core/errors.h"

namespace orvanta::core {
namespace {

constexpr absl::Duration kLongestTimer = absl::Seconds(1);

}  // namespace

absl::Time SystemClock::now() const { return absl::Now(); }

absl::Duration SystemClock::uptime() const {
  timespec ts{};
  // CLOCK_MONOTONIC would stand still during a suspend on Linux, and a sleep across one would then
  // end late.
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0) {
    throw PlatformError("clock_gettime", errno);
  }
  return absl::DurationFromTimespec(ts);
}

QCoro::Task<bool> SystemClock::sleep(absl::Duration duration,
                                     CancelToken token) {
  if (token.isCancelled()) co_return false;
  const absl::Duration deadline = uptime() + duration;
  auto wake = std::make_shared<internal::Wake>();
  QTimer timer;
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  // Timers do not run while the machine sleeps: re-arm at most a second
  // ahead and look at the continuous clock each time.
  auto arm = [&] {
    const absl::Duration left = deadline - uptime();
    if (left <= absl::ZeroDuration()) {
      wake->settle(true);
      return;
    }
    const absl::Duration step = std::min(left, kLongestTimer);
    // Rounding up keeps the timer from being started with 0 ms while time is left: 0.4 ms becomes
    // 1 ms. A sleep of 1.5 s runs the timer for 1 s, then for about 500 ms.
    timer.start(std::chrono::milliseconds(
        absl::ToInt64Milliseconds(absl::Ceil(step, absl::Milliseconds(1)))));
  };
  QObject::connect(&timer, &QTimer::timeout, arm);
  auto subscription = token.onCancel([wake] { wake->settleLater(false); });
  arm();
  co_return co_await internal::Wake::Awaiter(wake);
}

FakeClock::FakeClock(absl::Time start, absl::Duration uptime)
    : now_(start), uptime_(uptime) {}

QCoro::Task<bool> FakeClock::sleep(absl::Duration duration, CancelToken token) {
  if (token.isCancelled()) co_return false;
  if (duration <= absl::ZeroDuration()) co_return true;
  auto wake = std::make_shared<internal::Wake>();
  sleepers_.push_back({uptime_ + duration, next_order_++, wake});
  auto subscription = token.onCancel([this, wake] {
    std::erase_if(sleepers_, [&](const Sleeper& s) { return s.wake == wake; });
    wake->settleLater(false);
  });
  co_return co_await internal::Wake::Awaiter(wake);
}

void FakeClock::advance(absl::Duration duration) {
  const absl::Duration target = uptime_ + duration;
  // Sleepers woken here may start new sleeps; those that fall within the
  // step are woken in the same pass.
  while (true) {
    auto next = std::min_element(sleepers_.begin(), sleepers_.end(),
                                 [](const Sleeper& a, const Sleeper& b) {
                                   return a.deadline != b.deadline
                                              ? a.deadline < b.deadline
                                              : a.order < b.order;
                                 });
    if (next == sleepers_.end() || next->deadline > target) break;
    // The copy keeps the wake usable after the erase. The entry leaves the list before settle(),
    // since a woken coroutine may sleep again and grow sleepers_, which would invalidate `next`.
    const Sleeper sleeper = *next;
    sleepers_.erase(next);
    now_ += sleeper.deadline - uptime_;
    uptime_ = sleeper.deadline;
    sleeper.wake->settle(true);
  }
  now_ += target - uptime_;
  uptime_ = target;
}

}  // namespace orvanta::core
