/*
 * Runs a caller's body between two snapshots of the library's files and turns the difference into
 * at most one journal step. withHistoryAt takes the first snapshot under the write lock, applies
 * its guards and hands the body a FrameWrites, whose Records calls build up the planned texts and
 * announce them before touching disk. Finish then compares the files as they really are with the
 * first snapshot and with the plan to choose between completing, settling, withdrawing or
 * recording afresh.
 */
#include "store/history_frame.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "pool/pool.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/write_frame.h"

namespace zorvil::store::internal {

// Returned from a body, this takes withHistoryAt down its stopped path, so files written earlier
// are not rolled back.
MutationResult writeFailure(const absl::Status& error) {
  MutationResult result =
      frameRefusal(MutationStatus::kUnavailable, std::string(error.message()));
  result.RollbackStage = RollbackStage::kWrite;
  return result;
}

// The store, lock and `before` are held by reference and must outlive this object; the plan starts
// as a copy of `before`.
FrameWrites::FrameWrites(const Store& store, const ExclusiveLockHeld& lock,
                         std::string_view label,
                         const journal::Snapshot& before)
    : store_(store),
      lock_(lock),
      label_(label),
      before_(before),
      planned_(before),
      history_(journal(store)) {}

absl::Status FrameWrites::Records(const std::string& path,
                                  std::vector<record::Record> records) {
  // Any path other than the live file's is taken to be the archive.
  const bool live = path == store_.Org();
  journal::FileText& slot = live ? planned_.Org : planned_.Archive;
  // The text on disk is mostly one the store has parsed already.
  absl::StatusOr<std::shared_ptr<KnownText>> text = renderRecords(
      store_, lock_, store_.Known().OfOptional(slot), std::move(records));
  if (!text.ok()) return text.status();
  pool::Background<bool> learnt([&] {
    learnWritten(store_, **text);
    return true;
  });
  // The plan must hold the new text before the journal is told of it; the old text is kept in case
  // the write fails.
  journal::FileText was =
      std::exchange(slot, journal::FileText((*text)->shared_text()));
  // A journal that cannot be written costs the undo step, not the write:
  // the frame records it afterwards instead.
  if (!announced_) {
    announced_ = history_.Announce(label_, viewsOf(before_), viewsOf(planned_),
                                   "", false);
  } else if (announced_->ok()) {
    // A body writing the live file and then the archive announces {new, old} first and {new, new}
    // here, still as one step.
    announced_ = history_.Reannounce(**announced_, viewsOf(planned_));
  }
  absl::Status written = writeLibraryFile(store_, path, (*text)->text());
  if (!written.ok()) slot = std::move(was);
  return written;
}

bool FrameWrites::Finish(const journal::Snapshot& files, bool stopped) {
  const bool announced = announced_ && announced_->ok();
  if (files == before_) {
    if (announced) history_.Withdraw();
    return false;
  }
  if (stopped) {
    if (announced) history_.Settle(viewsOf(files));
    return false;
  }
  // Completing is right only if the disk holds exactly the planned texts; otherwise the step is
  // recorded from the files found.
  if (announced && files == planned_ && history_.Complete(**announced_).ok()) {
    return true;
  }
  if (announced) history_.Withdraw();
  return history_.Record(label_, before_, files, "", false);
}

MutationResult withHistoryAt(const Store& store, std::string_view label,
                             std::string_view expected, HistoryBody body) {
  return underWriteLock(store, [&](const ExclusiveLockHeld& lock) {
    const journal::Snapshot before = store.FileSnapshot(lock);
    if (std::optional<MutationResult> refused = schemaRefusal(store)) {
      return *std::move(refused);
    }
    // An empty `expected` skips the stale check.
    if (!expected.empty() && expected != storeRevisionOf(store, before)) {
      return frameRefusal(MutationStatus::kStale);
    }
    // Bodies rewrite whole files from the records that parse, so a line that
    // does not would be lost without a trace.
    if (std::optional<std::string> message = createPreflightFailure(store)) {
      return frameRefusal(MutationStatus::kStoreInvalid, *std::move(message));
    }
    FrameWrites writes(store, lock, label, before);
    if (std::optional<MutationResult> stopped = body(writes, before)) {
      writes.Finish(store.FileSnapshot(lock), /*stopped=*/true);
      return *std::move(stopped);
    }
    MutationResult result = frameRefusal(MutationStatus::kOK);
    const journal::Snapshot after = store.FileSnapshot(lock);
    if (after.Org == before.Org && after.Archive == before.Archive) {
      writes.Finish(after, /*stopped=*/false);
      return result;
    }
    if (std::string failure = postWriteFailure(store, lock, after);
        !failure.empty()) {
      result = frameRefusal(MutationStatus::kStoreInvalid, std::move(failure));
      result.RollbackStage = RollbackStage::kValidation;
      if (absl::Status restored = restore(store, lock, before); restored.ok()) {
        result.RolledBack = true;
      } else {
        result.Errors.push_back("rollback failed: " +
                                std::string(restored.message()));
      }
      // The files are read again because the restore may have failed: back at `before` the step is
      // withdrawn, otherwise it is settled from what is there.
      writes.Finish(store.FileSnapshot(lock), /*stopped=*/true);
      return result;
    }
    // A journal that cannot be written costs the undo step, not the write.
    writes.Finish(after, /*stopped=*/false);
    return result;
  });
}

}  // namespace zorvil::store::internal
