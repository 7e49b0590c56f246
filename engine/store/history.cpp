// Undo and redo: whole file texts restored from the journal under the
// exclusive lock, guarded by the store revision the caller saw and by the
// files on disk matching what the journal expects.
#include <string>
#include <utility>

#include "check/check.h"
#include "journal/journal.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/store.h"
#include "store/sync_files.h"

namespace zorvil::store {

absl::StatusOr<std::string> Store::StoreRevision() const {
  std::string revision;
  absl::Status status = internal::withFileLock<LockKind::kShared>(
      *this, [&](const internal::LockHeld& lock) {
        revision = internal::storeRevisionOf(*this, FileSnapshot(lock));
        return absl::OkStatus();
      });
  if (!status.ok()) return status;
  return revision;
}

HistoryPeek Store::PeekHistory() const {
  HistoryPeek peek;
  absl::Status status = internal::withFileLock<LockKind::kShared>(
      *this, [&](const internal::LockHeld& lock) {
        if (internal::unsupportedSchemaSource(*this)) {
          peek.UnsupportedSchema = true;
          return absl::OkStatus();
        }
        const journal::Journal history = internal::journal(*this);
        if (auto plan = history.Plan(-1)) peek.Undo = plan->Label;
        if (auto plan = history.Plan(+1)) peek.Redo = plan->Label;
        peek.StoreRevision =
            internal::storeRevisionOf(*this, FileSnapshot(lock));
        return absl::OkStatus();
      });
  if (!status.ok())
    return HistoryPeek{.Unavailable = UnavailableMessage(status)};
  return peek;
}

namespace {

HistoryStepResult historyStep(const Store& store,
                              const internal::ExclusiveLockHeld& lock, int step,
                              std::string_view expected) {
  HistoryStepResult result;
  if (internal::unsupportedSchemaSource(store)) {
    result.Outcome = HistoryOutcome::kUnsupportedSchema;
    return result;
  }
  if (!expected.empty()) {
    std::string current =
        internal::storeRevisionOf(store, store.FileSnapshot(lock));
    if (current != expected) {
      result.Outcome = HistoryOutcome::kStale;
      result.StoreRevision = std::move(current);
      return result;
    }
  }
  const journal::Journal history = internal::journal(store);
  std::optional<journal::StepPlan> plan = history.Plan(step);
  if (!plan) {
    result.Outcome = HistoryOutcome::kEmpty;
    return result;
  }
  result.Label = plan->Label;
  result.Outcome = HistoryOutcome::kConflict;
  const journal::Snapshot found = store.FileSnapshot(lock);
  // Someone changed the files outside the journal: leave their work alone.
  if (!(found == plan->Current)) return result;

  if (!internal::restore(store, lock, plan->Target).ok()) {
    static_cast<void>(internal::restoredExactly(store, lock, found));
    return result;
  }
  if (plan->Target.Org.has_value() && !plan->Repair &&
      !internal::firstFileError(store, store.Org()).empty()) {
    static_cast<void>(internal::restoredExactly(store, lock, found));
    return result;
  }
  if (!history.Commit(plan->TargetCursor)) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (history.Rollback(*plan)) break;
    }
    // Even with the index stuck, the files go back: the answer "conflict"
    // must not leave them at the step's target.
    static_cast<void>(internal::restoredExactly(store, lock, found));
    return result;
  }
  result.Outcome = HistoryOutcome::kOK;
  result.StoreRevision =
      internal::storeRevisionOf(store, store.FileSnapshot(lock));
  return result;
}

}  // namespace

HistoryStepResult Store::GuardedHistoryStep(int step,
                                            std::string_view expected) const {
  HistoryStepResult result;
  absl::Status status = internal::withFileLock<LockKind::kExclusive>(
      *this, [&](const internal::ExclusiveLockHeld& lock) {
        result = historyStep(*this, lock, step, expected);
        return absl::OkStatus();
      });
  if (!status.ok()) {
    return {HistoryOutcome::kUnavailable, UnavailableMessage(status), ""};
  }
  return result;
}

}  // namespace zorvil::store
