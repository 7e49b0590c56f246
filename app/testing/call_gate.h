#pragma once

// Holds the calls of a scripted fake until the test lets them go, in any
// order. Header-only. Main thread.
#include <QFuture>
#include <QPromise>
#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace orvanta::testing {

class CallGate {
 public:
  // Calls made while set wait for release().
  bool hold = false;

  // The calls waiting for release(), oldest first.
  [[nodiscard]] std::size_t waiting() const { return waiting_.size(); }

  // Lets the waiting call at `index` (in call order) answer; it resumes when
  // the event loop next turns.
  void release(std::size_t index = 0) {
    std::shared_ptr<QPromise<void>> gate = waiting_.at(index);
    waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
    gate->finish();
  }

 protected:
  // What a call awaits: a finished future unless `hold` is set.
  [[nodiscard]] QFuture<void> gate() {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    if (hold) {
      waiting_.push_back(promise);
    } else {
      promise->finish();
    }
    return promise->future();
  }

 private:
  std::vector<std::shared_ptr<QPromise<void>>> waiting_;
};

}  // namespace orvanta::testing
