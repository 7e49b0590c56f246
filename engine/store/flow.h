// Follow-up flows and weather holds: the field operations that set, edit
// and clear a task's flow, release its weather hold, and complete a task
// at a flow step by creating the tasks of the steps that follow.
#ifndef ZORVIL_STORE_FLOW_H_
#define ZORVIL_STORE_FLOW_H_

#include <cstddef>

#include "store/handlers.h"

namespace zorvil::store::internal {

// A text value sets the flow from its JSON; no value clears it.
PatchOutcome patchFlow(Records& records, size_t index, const PatchValue& value,
                       const PatchContext& context);
PatchOutcome releaseWeather(Records& records, size_t index);
// Completes records[index] and inserts the follow-up tasks right after it.
// Needs the context's store, for the archive's ids and new ones.
PatchOutcome finishFlow(Records& records, size_t index,
                        const PatchContext& context);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_FLOW_H_
