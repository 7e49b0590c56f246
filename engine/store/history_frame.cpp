#include "store/history_frame.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/write_frame.h"

namespace zorvil::store::internal {

MutationResult writeFailure(const absl::Status& error) {
  MutationResult result =
      frameRefusal(MutationStatus::kUnavailable, std::string(error.message()));
  result.RollbackStage = RollbackStage::kWrite;
  return result;
}

MutationResult withHistoryAt(const Store& store, std::string_view label,
                             std::string_view expected, HistoryBody body) {
  return underWriteLock(store, [&](const ExclusiveLockHeld& lock) {
    const journal::Snapshot before = store.FileSnapshot(lock);
    if (std::optional<MutationResult> refused = schemaRefusal(store)) {
      return *std::move(refused);
    }
    if (!expected.empty() && expected != storeRevisionOf(store, before)) {
      return frameRefusal(MutationStatus::kStale);
    }
    // Bodies rewrite whole files from the records that parse, so a line that
    // does not would be lost without a trace.
    if (std::optional<std::string> message = createPreflightFailure(store)) {
      return frameRefusal(MutationStatus::kStoreInvalid, *std::move(message));
    }
    if (std::optional<MutationResult> stopped = body(lock, before)) {
      return *std::move(stopped);
    }
    MutationResult result = frameRefusal(MutationStatus::kOK);
    const journal::Snapshot after = store.FileSnapshot(lock);
    if (after.Org == before.Org && after.Archive == before.Archive) {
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
      return result;
    }
    // A journal that cannot be written costs the undo step, not the write.
    journal(store).Record(label, before, after, "", false);
    return result;
  });
}

}  // namespace zorvil::store::internal
