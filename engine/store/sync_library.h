// One library as sync sees it: the records of its live file and of its
// archive file (none when there is no archive file), where each id lives,
// and the checks a pair received from outside must pass.
#ifndef ZORVIL_STORE_SYNC_LIBRARY_H_
#define ZORVIL_STORE_SYNC_LIBRARY_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

using SyncRecords = std::vector<record::Record>;

// Where each id lives: kSourceLive or kSourceArchive.
using SyncSources = absl::flat_hash_map<std::string, std::string_view>;

// The records are shared until a change needs a copy of its own; the texts
// they were read from ride along while the records are unchanged, so that
// what the store knows of them is used again.
struct syncLibrary {
  std::shared_ptr<const SyncRecords> Live;     // never null
  std::shared_ptr<const SyncRecords> Archive;  // null: no archive file
  std::shared_ptr<KnownText> LiveText;         // null once changed
  std::shared_ptr<KnownText> ArchiveText;
  // The texts pass the check with the default delegation modes.
  bool Checked = false;

  static syncLibrary Of(SyncRecords live, std::optional<SyncRecords> archive);
  // The meta record alone, no archive: the base of a first link.
  static syncLibrary Empty();

  // Copies of the records, made the first time they are asked for.
  SyncRecords& MutableLive();
  SyncRecords* MutableArchive();

  // No id is both live and archived.
  bool validFiles() const;
  // An id in both files ends up archived.
  SyncSources sources() const;

 private:
  // The copies handed out for changes, while Live and Archive still
  // point at them.
  std::shared_ptr<SyncRecords> ownLive_;
  std::shared_ptr<SyncRecords> ownArchive_;
};

// A pair received from outside, when its revision names its texts, both
// texts parse and validate with the store's delegation modes, and no id is
// in both files.
std::optional<syncLibrary> syncInput(const Store& store,
                                     const std::string& live,
                                     const std::optional<std::string>& archive,
                                     std::string_view revision);

// `other` lost items that `base` had archived: they are neither archived
// there nor restored cleanly into its live file, or its archive file
// vanished with nothing restored.
bool missingSyncArchive(const syncLibrary& base, const syncLibrary& other);

// A library file as read under the lock: none when it does not exist.
absl::StatusOr<std::shared_ptr<KnownText>> readKnown(const Store& store,
                                                     const std::string& path);

// The label of the journal step a sync installs.
inline constexpr std::string_view kSyncLabel = "sync library";

// Writes `after` in place of `before` (none: no file), reads each file back,
// validates both and records the "sync library" step. On any failure puts
// the old texts back, read back too, and answers false: a sync is never
// left installed without its step.
bool installSync(const Store& store, const ExclusiveLockHeld& lock,
                 const journal::Snapshot& before,
                 const journal::Snapshot& after);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_SYNC_LIBRARY_H_
