// The two halves of restoring archived work: the plan of where a tree goes
// back, and the write of both files with its read-back and undo step.
#ifndef ZORVIL_STORE_RESTORE_PLAN_H_
#define ZORVIL_STORE_RESTORE_PLAN_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/restore.h"
#include "store/store.h"

namespace zorvil::store::internal {

// The plan for `tree` (an archived root and its subtree) against the live
// records, or the refusal ("" when none) that stops it.
[[nodiscard]] std::pair<std::string, RestorePlan> planRestore(
    const Store& store, const std::vector<record::Record>& live,
    const std::vector<record::Record>& tree, bool keep_closed);

// Stamps, renders, validates and writes both files (the live one first),
// reading each back; on a failed write both files are put back. One undo
// step "restore: <title>". `was_live` and `was_archive` are what the store
// knows of the texts in `before`.
MutationResult commitRestore(const Store& store, const ExclusiveLockHeld& lock,
                             std::vector<record::Record> live,
                             std::vector<record::Record> archive,
                             std::string_view title,
                             const journal::Snapshot& before,
                             const std::shared_ptr<KnownText>& was_live,
                             const std::shared_ptr<KnownText>& was_archive);

// The writer's text of `planned`; the lines of records left as they were
// come from `was` (null: none) when the store has its rendering. Equal to
// record::Dump(planned), errors included.
absl::StatusOr<std::string> renderFrom(
    const std::shared_ptr<KnownText>& was,
    const std::vector<record::Record>& planned);

// The fallback headings' form of a title: Unicode white space and NUL
// trimmed at both ends, lower-cased.
[[nodiscard]] std::string headingKey(std::string_view title);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_RESTORE_PLAN_H_
