// Chains: open tasks linked so that one of them is current and the others
// wait on hold ("defer"); completing the current step hands the chain over
// to the next one. The chain lives in each member's `chain` field.
#ifndef ZORVIL_STORE_CHAIN_H_
#define ZORVIL_STORE_CHAIN_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "store/handlers.h"
#include "store/store.h"
#include "temporal/date.h"

namespace zorvil::store {

struct ChainStep {
  std::string ID;
  int64_t DelayDays = 0;  // from completing this step to the next one's date
};

// Sets, edits or dissolves the chain of one task.
struct ChainChange {
  std::string ID;                // when setting, the first step
  std::vector<ChainStep> Steps;  // current step first; empty when dissolving
  bool Dissolve = false;
  bool Once = false;             // false: the chain repeats
  std::string ExpectedRevision;  // the store revision last read; required
};

MutationResult ChangeChain(const Store& store, const ChainChange& change,
                           const temporal::Date& today);

namespace internal {

// The longest delay a chain or flow step may have: 0001-01-01 to 9999-12-31.
inline constexpr int64_t kMaxDelayDays = 3652058;
// Whether the delay is in range and lands `today` in a storable year.
bool delayWithinCalendar(const temporal::Date& today, int64_t delay_days);

// Puts the hold marker on the task or takes it off; the other tags keep
// their order, and `tags` goes when nothing is left.
void setHold(record::Record& task, bool held);

// The whole chain of the task, from its current step along `next_id`;
// empty when no current step can be reached.
std::vector<std::string> chainIDs(const Records& records, std::string_view id);

// The change planned on `records` in place: status, errors and touched ids.
MutationResult planChain(Records& records, const temporal::Date& today,
                         const ChainChange& change);

// Completing the current step of a chain: a repeating step goes back on
// hold, a one-time step is done; the next step becomes current.
PatchOutcome advanceChain(Records& records, size_t index,
                          const PatchContext& context);

}  // namespace internal
}  // namespace zorvil::store

#endif  // ZORVIL_STORE_CHAIN_H_
