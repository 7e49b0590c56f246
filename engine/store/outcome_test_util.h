// Tests compare outcomes with the texts clients are told, and print them as
// those texts.
#ifndef ZORVIL_STORE_OUTCOME_TEST_UTIL_H_
#define ZORVIL_STORE_OUTCOME_TEST_UTIL_H_

#include <ostream>
#include <string_view>

#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store {

// These operators stand in the namespace of the enums so that argument-dependent lookup finds them
// from inside GoogleTest's comparison templates. The enum has to be on the left.
inline bool operator==(MutationStatus status, std::string_view text) {
  return StatusText(status) == text;
}
inline bool operator==(ReadStatus status, std::string_view text) {
  return StatusText(status) == text;
}
inline bool operator==(HistoryOutcome outcome, std::string_view text) {
  return OutcomeText(outcome) == text;
}
inline bool operator==(RollbackStage stage, std::string_view text) {
  return StageText(stage) == text;
}

// GoogleTest finds `PrintTo` by the same lookup and uses it for the values in a failure message.
inline void PrintTo(MutationStatus status, std::ostream* out) {
  *out << StatusText(status);
}
inline void PrintTo(ReadStatus status, std::ostream* out) {
  *out << StatusText(status);
}
inline void PrintTo(HistoryOutcome outcome, std::ostream* out) {
  *out << OutcomeText(outcome);
}
// The quotes keep a stage visible in the message even if its text is empty.
inline void PrintTo(RollbackStage stage, std::ostream* out) {
  *out << '"' << StageText(stage) << '"';
}

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_OUTCOME_TEST_UTIL_H_
