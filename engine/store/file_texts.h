// The texts of both library files as they are now, their store revision,
// and the guards that run before a write: the schema version each file
// declares and the validation of both files before a task is created.
#ifndef ZORVIL_STORE_FILE_TEXTS_H_
#define ZORVIL_STORE_FILE_TEXTS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "store/library_lock.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

// The file's bytes; a NotFound status for a missing file.
absl::StatusOr<std::string> readFile(const std::string& path);
// The file's bytes; none when it cannot be read for any reason.
std::optional<std::string> readOptional(const std::string& path);
// The same, where a file that holds exactly `kept` (null: none) shares it
// instead of a copy of its own.
journal::FileText readSharing(const std::string& path,
                              const std::shared_ptr<const std::string>& kept);
std::string revisionOfSnapshot(const journal::Snapshot& texts);
// The bytes both texts take.
int64_t snapshotBytes(const journal::Snapshot& texts);

// The texts of both files, held elsewhere; none for a file that is not
// there.
using TextViews = journal::TextViews;
TextViews viewsOf(const journal::Snapshot& texts);

// Both files as they are now, shared with the store's entries of their
// texts, so that the texts are not copied while a call looks at them.
std::shared_ptr<const journal::Snapshot> sharedFileSnapshot(
    const Store& store, const LockHeld& lock);
// Whether both files read as `texts` says: those bytes, or no file.
bool filesReadAs(const Store& store, const LockHeld& lock,
                 const TextViews& texts);

struct SchemaFinding {
  store::Source Source;  // "live" or "archive"
  std::string Declared;  // the version as raw JSON
};
// The first file (live, then the archive when it exists) whose first line
// declares a version other than the supported one; none when neither does.
[[nodiscard]] std::optional<SchemaFinding> unsupportedSchemaSource(
    const Store& store);
// The first error of the first invalid file; none when both pass. An empty
// or missing live file is let through.
[[nodiscard]] std::optional<std::string> createPreflightFailure(
    const Store& store);
// The same of the files as `files` holds them, read under the lock: a text
// in hand is not read again.
[[nodiscard]] std::optional<std::string> createPreflightFailure(
    const Store& store, const journal::Snapshot& files);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_FILE_TEXTS_H_
