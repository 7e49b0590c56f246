// Sequences of new task ids, pinnable from the environment.
#ifndef ZORVIL_DETERMINISM_IDS_H_
#define ZORVIL_DETERMINISM_IDS_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "determinism/env.h"

namespace zorvil::determinism {

inline constexpr std::string_view kPinIDsVar = "ZORVIL_PIN_IDS";

// Hands out the listed tokens, then counts on from the last one, modulo
// 16^width. Safe to call from several threads.
class IDSequence {
 public:
  IDSequence(int width, std::string name, std::deque<std::string> queue);
  IDSequence(const IDSequence&) = delete;
  IDSequence& operator=(const IDSequence&) = delete;

  std::string Call();

 private:
  absl::Mutex mu_;
  const int width_;
  const std::string name_;
  std::deque<std::string> queue_ ABSL_GUARDED_BY(mu_);
  uint64_t counter_ ABSL_GUARDED_BY(mu_) = 0;
  const uint64_t mask_;  // span - 1
};

// Comma-separated tokens of `width` hex digits or "seq" (width 1 to 16).
absl::StatusOr<std::shared_ptr<IDSequence>> NewIDSequence(
    std::string_view text, int width, std::string_view name);

// The process-wide sequence of ZORVIL_PIN_IDS: callers with the same value
// share one sequence. nullptr when nothing is pinned.
absl::StatusOr<std::shared_ptr<IDSequence>> SharedIDSource(const Env& env);

}  // namespace zorvil::determinism

#endif  // ZORVIL_DETERMINISM_IDS_H_
