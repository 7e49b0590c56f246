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
#include "store/read_frame.h"
#include "store/store.h"
#include "store/sync_files.h"

namespace zorvil::store {

// The files' bytes are taken under the shared lock and hashed after it.
absl::StatusOr<std::string> Store::StoreRevision() const {
  absl::StatusOr<internal::LibraryTexts> texts =
      internal::readLibraryTexts(*this, true);
  if (!texts.ok()) return texts.status();
  const internal::KnownTexts::Call call(Known());
  return internal::storeRevisionOf(
      *this,
      journal::Snapshot{std::move(texts->Live), std::move(texts->Archive)});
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
        const journal::Snapshot files = FileSnapshot(lock);
        // A step a killed writer left standing is offered as the next
        // writer will settle it.
        const journal::History settled =
            history.LoadSettled(internal::viewsOf(files));
        if (auto plan = history.Plan(settled, -1)) peek.Undo = plan->Label;
        if (auto plan = history.Plan(settled, +1)) peek.Redo = plan->Label;
        peek.StoreRevision = internal::storeRevisionOf(*this, files);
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
  const journal::Snapshot found = store.FileSnapshot(lock);
  // A step an earlier writer announced and never ended is settled first.
  history.Settle(internal::viewsOf(found));
  std::optional<journal::StepPlan> plan = history.Plan(step);
  if (!plan) {
    result.Outcome = HistoryOutcome::kEmpty;
    return result;
  }
  result.Label = plan->Label;
  result.Outcome = HistoryOutcome::kConflict;
  // Someone changed the files outside the journal: leave their work alone.
  if (!(found == plan->Current)) return result;

  // The journal hears of the move before the files change; when it cannot
  // be written, nothing is touched and the answer says why.
  const absl::StatusOr<journal::PendingStep> announced =
      history.AnnounceMove(*plan);
  if (!announced.ok()) {
    result.Outcome = HistoryOutcome::kUnavailable;
    result.Label = UnavailableMessage(announced.status());
    return result;
  }
  const auto put_back = [&] {
    static_cast<void>(internal::restoredExactly(store, lock, found));
    history.Withdraw();
  };
  if (!internal::restore(store, lock, plan->Target).ok()) {
    put_back();
    return result;
  }
  if (plan->Target.Org.has_value() && !plan->Repair &&
      !internal::firstFileError(store, store.Org()).empty()) {
    put_back();
    return result;
  }
  if (absl::Status committed = history.Complete(*announced); !committed.ok()) {
    // The index was not replaced, so only the files go back.
    put_back();
    result.Outcome = HistoryOutcome::kUnavailable;
    result.Label = UnavailableMessage(committed);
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
