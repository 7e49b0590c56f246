// The parts of the checklist migrations: the conversions of one file's
// records, and the install of both new texts that reads them back and
// puts the old ones back exactly when anything fails.
#ifndef ZORVIL_STORE_CHECKLIST_MIGRATION_H_
#define ZORVIL_STORE_CHECKLIST_MIGRATION_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "checklist/checklist.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/file_texts.h"
#include "store/library_lock.h"
#include "store/store.h"

namespace zorvil::store::internal {

// The ids a conversion changed and those it had to leave alone, in record
// order.
struct Migrated {
  std::vector<std::string> MigratedIDs;
  std::vector<std::string> SkippedIDs;
};
// A conversion of one file's records, in place.
using Migration = absl::FunctionRef<Migrated(std::vector<record::Record>&)>;

[[nodiscard]] Migrated migrateRecords(std::vector<record::Record>& records);
[[nodiscard]] Migrated cancelSuffixedRecords(
    std::vector<record::Record>& records);
// The title a checked, non-heading entry keeps once cancelled; false when
// it does not qualify.
[[nodiscard]] std::pair<std::string, bool> cancelledTitle(
    const checklist::Item& entry);

// Converts both files under the exclusive lock and installs them.
MutationResult migrateTasks(const Store& store, std::string_view label,
                            Migration migration);

struct [[nodiscard]] Installed {
  bool Restored = false;   // the old texts are back exactly
  bool Installed = false;  // new texts in place, valid, undo step recorded
};
// The archive first, then the live file; a text that is none stands for
// no file.
Installed installChecked(const Store& store, const ExclusiveLockHeld& lock,
                         const journal::Snapshot& old_texts,
                         const TextViews& new_texts, std::string_view label);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_CHECKLIST_MIGRATION_H_
