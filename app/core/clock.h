#pragma once

#include <QCoroTask>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/time/time.h"
#include "core/async.h"

namespace orvanta::core {

// Wall time, continuous time and sleeps, so that tests can drive time.
class Clock {
 public:
  virtual ~Clock() = default;

  [[nodiscard]] virtual absl::Time now() const = 0;
  // Time since boot, counting suspended time too.
  [[nodiscard]] virtual absl::Duration uptime() const = 0;
  // Sleeps `duration` on the continuous clock and answers true, or answers
  // false when `token` is cancelled first (or already is).
  [[nodiscard]] virtual QCoro::Task<bool> sleep(absl::Duration duration,
                                                CancelToken token = {}) = 0;
};

// The machine's clocks. A sleep checks the continuous clock at least once a
// second, so one that spans a suspend of the machine ends on time after it.
class SystemClock : public Clock {
 public:
  [[nodiscard]] absl::Time now() const override;
  [[nodiscard]] absl::Duration uptime() const override;
  [[nodiscard]] QCoro::Task<bool> sleep(absl::Duration duration,
                                        CancelToken token = {}) override;
};

// A clock that moves only by advance(). Wall time and uptime move together.
class FakeClock : public Clock {
 public:
  explicit FakeClock(absl::Time start = absl::FromUnixSeconds(1'700'000'000),
                     absl::Duration uptime = absl::Hours(1));

  [[nodiscard]] absl::Time now() const override { return now_; }
  [[nodiscard]] absl::Duration uptime() const override { return uptime_; }
  [[nodiscard]] QCoro::Task<bool> sleep(absl::Duration duration,
                                        CancelToken token = {}) override;

  // Moves time on by `duration`, waking each sleeper whose deadline falls
  // within it, in deadline order (equal deadlines in the order they began),
  // with the clock standing at that deadline while the sleeper runs.
  void advance(absl::Duration duration);

  // Sleepers not yet woken or cancelled.
  [[nodiscard]] std::size_t sleepers() const { return sleepers_.size(); }

 private:
  struct Sleeper {
    absl::Duration deadline;
    std::uint64_t order;
    std::shared_ptr<internal::Wake> wake;
  };

  absl::Time now_;
  absl::Duration uptime_;
  std::uint64_t next_order_ = 0;
  std::vector<Sleeper> sleepers_;
};

}  // namespace orvanta::core
