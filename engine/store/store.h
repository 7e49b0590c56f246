// The handle of one library: the live file, the archive file and the
// settings every read and write of them uses. Between calls a handle keeps
// only what it has worked out about texts it read or wrote (Known()), looked
// up by their exact bytes, so a file another handle or process changed is
// read afresh; copies of a handle share it. Readers and writers of one
// library, in one process or several, are ordered by the library lock
// alone. Every write answers a MutationResult.
#ifndef ZORVIL_STORE_STORE_H_
#define ZORVIL_STORE_STORE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "journal/journal.h"
#include "record/delegation.h"
#include "store/snapshot.h"

namespace zorvil::store {

namespace internal {
class KnownTexts;
std::shared_ptr<KnownTexts> NewKnownTexts();
class LockHeld;
}  // namespace internal

struct Options {
  std::string JournalDir;
  std::function<absl::Time()> Now;  // empty: the system clock
  std::string Device;               // device label of update stamps
  // Pinned id source; empty: random ids from the secure source.
  std::function<std::string()> IDSource;
  std::string CoalesceScope;
  int64_t MaxDepth = 4;
  int UndoLimit = 50;  // below 1 becomes 50
  // Delegation modes for validation; null: refine, research, implement.
  std::shared_ptr<const record::ModeVocabulary> Modes;
};

// Outcome texts of a write.
inline constexpr std::string_view kStatusOK = "ok";
inline constexpr std::string_view kStatusNoChange = "no_change";
inline constexpr std::string_view kStatusInvalid = "invalid";
inline constexpr std::string_view kStatusConflict = "conflict";
inline constexpr std::string_view kStatusNotFound = "not_found";
inline constexpr std::string_view kStatusStale = "stale";
inline constexpr std::string_view kStatusCycle = "cycle";
inline constexpr std::string_view kStatusTooDeep = "too_deep";
inline constexpr std::string_view kStatusUnavailable = "unavailable";
inline constexpr std::string_view kStatusUnsupportedSchema =
    "unsupported_schema";
inline constexpr std::string_view kStatusStoreInvalid = "store_invalid";

// Stages of a rollback: "" for none.
inline constexpr std::string_view kStageWrite = "write";
inline constexpr std::string_view kStageValidation = "validation";

// Why one item blocks a batch of proposal decisions.
struct ProposalRefusal {
  std::string ID;
  std::string Status;
  std::string Message;
  std::vector<std::string> ProposedDescendantIDs;
};

// Details a write reports; each operation fills its own.
struct MutationSummary {
  std::vector<std::string> SkippedSteps;
  std::vector<std::string> SkippedIDs;
  std::string Action;
  std::string Holder;
  std::string At;
  std::string TaskID;
  std::string ReservedFor;
  std::string From;
  std::string To;
  std::string Before;
  std::string CurrentParentID;
  std::string CreatedID;
  std::string RootID;
  bool CreatedRoot = false;
  std::vector<std::string> MovedIDs;
  int64_t Removed = 0;
  int64_t Descendants = 0;
  int64_t OpenDescendants = 0;
  std::vector<std::string> ProposedDescendantIDs;
  std::vector<ProposalRefusal> Refusals;
  std::string Previous;
};

struct MutationResult {
  std::string Status;
  std::vector<std::string> Errors;
  std::map<std::string, std::vector<std::string>> FieldErrors;
  std::vector<std::string> TouchedIDs;           // the main record first
  std::shared_ptr<const Snapshot> ReadSnapshot;  // after a successful write
  std::string StoreRevision;
  // Set when a failed write was put back; a stage without it means putting
  // back failed too (its error follows the first message).
  bool RolledBack = false;
  std::string RollbackStage;
  MutationSummary Summary;

  bool OK() const { return Status == kStatusOK || Status == kStatusNoChange; }
  bool Changed() const { return Status == kStatusOK; }
  std::string FirstError() const {
    return Errors.empty() ? std::string() : Errors.front();
  }
};

// The rollback a write reported: its message and stage, both "" when the
// write did not fail after touching the files.
std::pair<std::string, std::string> LastRollback(const MutationResult& result);

// Undo and redo.
struct HistoryPeek {
  std::optional<std::string> Undo;
  std::optional<std::string> Redo;
  std::string StoreRevision;
  bool UnsupportedSchema = false;
  std::string Unavailable;  // the lock message
};

inline constexpr std::string_view kHistoryOK = "ok";
inline constexpr std::string_view kHistoryEmpty = "empty";
inline constexpr std::string_view kHistoryConflict = "conflict";
inline constexpr std::string_view kHistoryStale = "stale_store_revision";
inline constexpr std::string_view kHistoryUnsupportedSchema =
    "unsupported_schema";
inline constexpr std::string_view kHistoryUnavailable = "unavailable";

struct HistoryStepResult {
  std::string Outcome;
  std::string Label;          // the step's label; the lock message
  std::string StoreRevision;  // after "ok"; the current one when stale
};

// "YYYY-MM-DDTHH:MM:SSZ#device" in UTC, seconds truncated; "device" stands
// in for an empty label.
std::string FormatStamp(absl::Time time, std::string_view device);

class Store {
 public:
  Store(std::string org, std::string archive, Options options);

  const std::string& Org() const { return org_; }
  const std::string& Archive() const { return archive_; }
  const Options& options() const { return options_; }
  // The configured vocabulary, or the default one.
  const record::ModeVocabulary& Modes() const;

  // The library lock file beside the canonical live file.
  std::string LockPath() const;

  // Both files parsed, not validated, under the shared lock; the archive
  // only when asked for. A lock or read failure is the error.
  absl::StatusOr<std::shared_ptr<const Snapshot>> ReadSnapshot(
      bool include_archive) const;
  // Both files read and validated under the shared lock. The error is only
  // for a snapshot that could not be built; every other failure is a status.
  absl::StatusOr<CheckedRead> CheckedReadSnapshot() const;
  // The task revision of a live task by a checked read; found false when the
  // read fails or no task has the id.
  std::pair<std::string, bool> TaskRevision(std::string_view id) const;

  // The current texts of both files, read under the lock the caller holds.
  journal::Snapshot FileSnapshot(const internal::LockHeld& lock) const;
  // The schema refusal message of the first file declaring an unsupported
  // version, "archive: " before it for the archive; "" when both are fine.
  std::string UnsupportedSchemaError() const;

  // The store revision of the files now, under the shared lock.
  absl::StatusOr<std::string> StoreRevision() const;
  HistoryPeek PeekHistory() const;
  // One undo (step -1) or redo (+1) under the exclusive lock, refused when
  // `expected` is given and is not the current store revision.
  HistoryStepResult GuardedHistoryStep(int step,
                                       std::string_view expected) const;

  // What this store has worked out about the texts it read and wrote.
  internal::KnownTexts& Known() const { return *known_; }

 private:
  std::string org_;
  std::string archive_;
  Options options_;
  std::shared_ptr<internal::KnownTexts> known_ = internal::NewKnownTexts();
};

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_STORE_H_
