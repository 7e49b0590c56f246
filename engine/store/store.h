// The handle of one library: the live file, the archive file and the
// settings every read and write of them uses. Between calls a handle keeps
// only what it has worked out about texts it read or wrote (Known()), found
// again by their exact bytes or digest, so a file another handle or process
// changed is read afresh; copies of a handle share it. What it keeps stays
// within the bytes of the two files. Readers and writers of one library, in
// one process or several, are ordered by the library lock alone. Every
// write answers a MutationResult.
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

// The outcome of a write.
enum class MutationStatus {
  kOK,
  kNoChange,
  kInvalid,
  kConflict,
  kNotFound,
  kStale,
  kCycle,
  kTooDeep,
  kUnavailable,
  kUnsupportedSchema,
  kStoreInvalid,
  kSyncDetached,
  kArchiveMissing,
};
// The text clients are told: "ok", "no_change", "invalid", "conflict",
// "not_found", "stale", "cycle", "too_deep", "unavailable",
// "unsupported_schema", "store_invalid", "sync_detached",
// "archive_missing".
[[nodiscard]] std::string_view StatusText(MutationStatus status);

// The step of a failed write that was put back.
enum class RollbackStage { kNone, kWrite, kValidation };
// "", "write", "validation".
[[nodiscard]] std::string_view StageText(RollbackStage stage);

// Why one item blocks a batch of proposal decisions.
struct ProposalRefusal {
  std::string ID;
  MutationStatus Status = MutationStatus::kInvalid;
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

struct [[nodiscard]] MutationResult {
  MutationStatus Status = MutationStatus::kInvalid;  // every write sets it
  std::vector<std::string> Errors;
  std::map<std::string, std::vector<std::string>> FieldErrors;
  std::vector<std::string> TouchedIDs;           // the main record first
  std::shared_ptr<const Snapshot> ReadSnapshot;  // after a successful write
  std::string StoreRevision;
  // Set when a failed write was put back; a stage without it means putting
  // back failed too (its error follows the first message).
  bool RolledBack = false;
  store::RollbackStage RollbackStage = store::RollbackStage::kNone;
  MutationSummary Summary;

  bool OK() const {
    return Status == MutationStatus::kOK || Status == MutationStatus::kNoChange;
  }
  bool Changed() const { return Status == MutationStatus::kOK; }
  std::string FirstError() const {
    return Errors.empty() ? std::string() : Errors.front();
  }
};

// The rollback a write reported: its message and stage, both "" when the
// write did not fail after touching the files.
[[nodiscard]] std::pair<std::string, std::string> LastRollback(
    const MutationResult& result);

// Undo and redo.
struct [[nodiscard]] HistoryPeek {
  std::optional<std::string> Undo;
  std::optional<std::string> Redo;
  std::string StoreRevision;
  bool UnsupportedSchema = false;
  std::string Unavailable;  // the lock message
};

enum class HistoryOutcome {
  kOK,
  kEmpty,
  kConflict,
  kStale,
  kUnsupportedSchema,
  kUnavailable,
};
// "ok", "empty", "conflict", "stale_store_revision", "unsupported_schema",
// "unavailable".
[[nodiscard]] std::string_view OutcomeText(HistoryOutcome outcome);

struct [[nodiscard]] HistoryStepResult {
  HistoryOutcome Outcome = HistoryOutcome::kUnavailable;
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
  // The same read for a caller that needs only its outcome (status, errors,
  // store revision): when these very bytes were checked before, by a read or
  // by the write that made them, that outcome without waiting for a read
  // that builds their snapshot; its snapshot and warnings may then be none.
  absl::StatusOr<CheckedRead> CheckedReadOutcome() const;
  // The same without the store revision (left empty), for a write's
  // readiness check: a read kept from it works the revision out when a
  // later read asks for it.
  absl::StatusOr<CheckedRead> CheckedReadReadiness() const;
  // The task revision of a live task by a checked read; none when the read
  // fails or no task has the id.
  [[nodiscard]] std::optional<std::string> TaskRevision(
      std::string_view id) const;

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

  absl::StatusOr<CheckedRead> checkedRead(bool outcome_only,
                                          bool revision = true) const;
};

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_STORE_H_
