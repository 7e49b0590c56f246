// Deleting a task from the live file, with its subtasks when the caller
// allows it, as one committed write with one undo step. The archive and
// sections are never deleted here.
#ifndef ZORVIL_STORE_DELETE_H_
#define ZORVIL_STORE_DELETE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace zorvil::store {

// Removes the task `id` and, with `cascade`, every task below it. An empty
// expected revision (task "v1." or store "s1.") skips its guard; an empty
// label asks for the built-in one. On success `TouchedIDs` lists the removed
// tasks in file order and the summary counts them; a "conflict" (subtasks
// without cascade) carries the same counts.
MutationResult DeleteTaskAt(const Store& store, std::string_view id,
                            bool cascade, std::string_view expected_revision,
                            std::string_view history_label,
                            std::string_view expected_store_revision);

namespace internal {

// None when every part of the two task revisions agrees; "invalid" when
// either is malformed (the expected one is checked first), else "stale".
[[nodiscard]] std::optional<MutationStatus> deleteRevisionError(
    std::string_view current, std::string_view expected);

// "delete: " + title for one task, "delete N tasks: " + title for more.
std::string deleteHistoryLabel(std::string_view title, int64_t removed);

}  // namespace internal
}  // namespace zorvil::store

#endif  // ZORVIL_STORE_DELETE_H_
