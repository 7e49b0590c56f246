// One-off conversions of older libraries to structured checklists, over
// the live and the archive file in one write and one undo step.
#ifndef ZORVIL_STORE_CHECKLISTS_H_
#define ZORVIL_STORE_CHECKLISTS_H_

#include "store/store.h"

namespace zorvil::store {

// Markdown check lines of task bodies ("- [ ] ", "- [x] ", "- [X] ")
// become checklist entries. TouchedIDs are the converted tasks (live file
// first), Summary.SkippedIDs those whose lines make no valid checklist.
MutationResult MigrateChecklists(const Store& store);
// Checked entries titled "... (canceled)" or "... (cancelled)" become
// cancelled entries titled without the suffix.
MutationResult MigrateCancelledChecklistItems(const Store& store);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_CHECKLISTS_H_
