// Undo and redo: whole file texts restored from the journal under the
// exclusive lock, guarded by the store revision the caller saw and by the
// files on disk matching what the journal expects.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "absl/time/clock.h"
#include "check/check.h"
#include "journal/journal.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/read_frame.h"
#include "store/read_memo.h"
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
  // Files that still hold the kept read's texts are compared with them as
  // they are read, not copied.
  const internal::ReadMemo::KeptTexts held = Known().Reads().Texts();
  absl::Status status = internal::withFileLock<LockKind::kShared>(
      *this, [&](const internal::LockHeld&) {
        if (internal::unsupportedSchemaSource(*this)) {
          peek.UnsupportedSchema = true;
          return absl::OkStatus();
        }
        const journal::Journal history = internal::journal(*this);
        // As FileSnapshot takes them: a file that cannot be read is none.
        bool live_held = false;
        bool archive_held = false;
        std::shared_ptr<internal::KnownText> texts[2];
        for (auto [path, kept, same, entry] :
             {std::tuple{&org_, &held.Live, &live_held, &texts[0]},
              std::tuple{&archive_, &held.Archive, &archive_held, &texts[1]}}) {
          std::shared_ptr<const std::string> text;
          absl::StatusOr<std::optional<std::string>> got =
              internal::readTextAgainst(*path, *kept, same);
          if (*same) {
            text = *kept;
          } else if (got.ok() && got->has_value()) {
            text = std::make_shared<const std::string>(**std::move(got));
          }
          // Shared, so the journal's digests of these bytes find them.
          if (text != nullptr) *entry = Known().Shared(std::move(text));
        }
        journal::TextViews files;
        int64_t bytes = 0;
        if (texts[0] != nullptr) files.Org = texts[0]->text();
        if (texts[1] != nullptr) files.Archive = texts[1]->text();
        for (const auto& text : {files.Org, files.Archive}) {
          if (text) bytes += static_cast<int64_t>(text->size());
        }
        Known().Budget(bytes);
        // A step a killed writer left standing is offered as the next
        // writer will settle it.
        const journal::History settled = history.LoadSettled(files);
        std::set<std::string> readable;
        peek.Undo = history.PlanLabel(settled, -1, files, &readable);
        peek.Redo = history.PlanLabel(settled, +1, files, &readable);
        const bool both_held =
            held.Any && (held.Live ? live_held : texts[0] == nullptr) &&
            (held.Archive ? archive_held : texts[1] == nullptr);
        std::optional<CheckedRead> kept_read;
        if (both_held) {
          kept_read = Known().Reads().FindHeld(held, true, absl::Now());
        }
        peek.StoreRevision = kept_read
                                 ? std::move(kept_read->StoreRevision)
                                 : Known().StoreRevision(texts[0], texts[1]);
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
