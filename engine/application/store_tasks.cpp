/*
 * Passes archive previews, archive sweeps and imports to the store. A preview only reads, while a
 * sweep and an import also leave their outcome in last_ for the write reports.
 */
#include "application/store.h"

namespace zorvil::application {

store::ArchivePreview StoreHandle::ArchivePreviewFor(
    std::string_view today) const {
  return store::ArchivePreviewFor(store_, today);
}

store::ArchiveResult StoreHandle::ArchiveSweep(
    std::string_view today, const store::ArchivePreview& preview) {
  store::ArchiveResult result = store::ArchiveSweep(store_, today, preview);
  // Kept so that LastRollback tells of a sweep that was put back.
  store::MutationResult report;
  // Any sweep that is not OK is kept as kUnavailable, whatever stopped it; the exact reason is
  // only in the returned result.
  report.Status = result.OK() ? store::MutationStatus::kOK
                              : store::MutationStatus::kUnavailable;
  // A failure without a rollback message put nothing back, so the report then carries no error and
  // no stage.
  if (result.Failed && !result.RollbackMessage.empty()) {
    report.Errors.push_back(result.RollbackMessage);
    report.RolledBack = true;
    report.RollbackStage = result.RollbackStage;
  }
  last_ = std::move(report);
  return result;
}

store::ImportResult StoreHandle::Import(const store::ImportRequest& request) {
  store::ImportResult result = store::Import(store_, request);
  // Keeps just the MutationResult view of the import; the caller gets the full ImportResult.
  last_ = static_cast<const store::MutationResult&>(result);
  return result;
}

}  // namespace zorvil::application
