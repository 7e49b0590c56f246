/*
 * Hands out turns under one mutex: reads take numbered tickets and enter strictly in that order,
 * while writes only raise a count. The destructor of a turn gives its place back through leave,
 * which wakes the waiting reads.
 */
#include "api/admission.h"

namespace zorvil::api::internal {

admission::turn::~turn() {
  if (of_ != nullptr) of_->leave(write_);
}

admission::turn admission::read() {
  bool behind;
  {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t ticket = issued_++;
    // With a bound of 2 and a write in flight, tickets 0 and 1 enter, ticket 2 waits for a place,
    // and ticket 3 waits for ticket 2 even if a place is free.
    cv_.wait(lock, [&] {
      return ticket == entered_ && (writing_ == 0 || reading_ < bound_);
    });
    ++entered_;
    ++reading_;
    behind = issued_ != entered_;
  }
  // The next in line may go in beside this one when no write is in flight.
  if (behind) cv_.notify_all();
  return turn(this, false);
}

admission::turn admission::write() {
  std::lock_guard<std::mutex> lock(mu_);
  ++writing_;
  return turn(this, true);
}

int64_t admission::waiting() {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int64_t>(issued_ - entered_);
}

void admission::leave(bool write) {
  bool waiters;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (write) {
      --writing_;
    } else {
      --reading_;
    }
    waiters = issued_ != entered_;
  }
  if (waiters) cv_.notify_all();
}

}  // namespace zorvil::api::internal
