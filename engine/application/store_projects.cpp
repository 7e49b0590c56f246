// The engine's handle passing the project, area and placement writes to
// the store, keeping each result for the write reports.
#include "application/store.h"
#include "store/checklists.h"
#include "store/lifecycle.h"
#include "store/restore.h"
#include "store/sections.h"

namespace zorvil::application {

// The store:: qualifier matters in all these methods: the free function has the same name as the
// member, and without the qualifier the call would find the member itself. The result goes through
// remember, so that it reaches both last_ and the caller.
store::MutationResult StoreHandle::CreateProjectAt(std::string_view title,
                                                   std::string_view expected) {
  return remember(store::CreateProjectAt(store_, title, expected));
}

store::MutationResult StoreHandle::RenameSectionResult(
    std::string_view id, std::string_view title, std::string_view expected) {
  return remember(store::RenameSectionResult(store_, id, title, expected));
}

// Does not use remember, which takes and returns a bare MutationResult and would drop the rest of
// the CloseProjectResult. The inner result is put in last_ by hand and the whole is returned.
store::CloseProjectResult StoreHandle::CompleteProjectAt(
    std::string_view id, std::string_view today, std::string_view expected) {
  store::CloseProjectResult r =
      store::CompleteProjectAt(store_, id, today, expected);
  // Copied and not moved, because r is returned right after and the caller needs its Result
  // intact.
  last_ = r.Result;
  return r;
}

store::CloseProjectResult StoreHandle::DropProjectAt(
    std::string_view id, std::string_view today, std::string_view expected) {
  store::CloseProjectResult r =
      store::DropProjectAt(store_, id, today, expected);
  // Without this line the reports would go on describing whatever write came before the drop.
  last_ = r.Result;
  return r;
}

store::ReopenProjectResult StoreHandle::ReopenProjectAt(
    std::string_view id, std::string_view expected) {
  store::ReopenProjectResult r = store::ReopenProjectAt(store_, id, expected);
  // Same split as in the closing calls: the inner result for the reports, the full one for the
  // caller.
  last_ = r.Result;
  return r;
}

store::MutationResult StoreHandle::ArchiveProjectResult(
    std::string_view id, std::string_view today, std::string_view expected) {
  return remember(store::ArchiveProjectResult(store_, id, today, expected));
}

store::MutationResult StoreHandle::CreateProjectInAreaAt(
    std::string_view title, std::string_view area_id,
    std::string_view expected) {
  return remember(
      store::CreateProjectInAreaAt(store_, title, area_id, expected));
}

store::MutationResult StoreHandle::PlaceProjectAt(std::string_view id,
                                                  std::string_view area_id,
                                                  std::string_view expected) {
  return remember(store::PlaceProjectAt(store_, id, area_id, expected));
}

store::MutationResult StoreHandle::PlaceAllInAreaAt(std::string_view area_id,
                                                    std::string_view expected) {
  return remember(store::PlaceAllInAreaAt(store_, area_id, expected));
}

// built_in_list is passed straight on and used within this call only; nothing keeps it in the
// handle.
store::MutationResult StoreHandle::CreateAreaAt(
    std::string_view title, std::string_view expected,
    absl::FunctionRef<bool(std::string_view)> built_in_list) {
  return remember(store::CreateAreaAt(store_, title, expected, built_in_list));
}

store::MutationResult StoreHandle::MoveSectionAt(std::string_view id,
                                                 std::string_view target_id,
                                                 bool after,
                                                 std::string_view expected) {
  return remember(store::MoveSectionAt(store_, id, target_id, after, expected));
}

store::MutationResult StoreHandle::RemoveEmptySectionAt(
    std::string_view id, std::string_view expected) {
  return remember(store::RemoveEmptySectionAt(store_, id, expected));
}

store::RestoreResult StoreHandle::RestoreArchived(
    const store::RestoreRequest& request) {
  store::RestoreResult r = store::RestoreArchived(store_, request);
  // A restore also wraps its MutationResult, so it is kept by hand. A new method with a wrapped
  // result needs the same line.
  last_ = r.Result;
  return r;
}

// With no expected revision to pass on, the store alone decides from the current library whether
// there is anything to migrate.
store::MutationResult StoreHandle::MigrateChecklists() {
  return remember(store::MigrateChecklists(store_));
}

store::MutationResult StoreHandle::MigrateCancelledChecklistItems() {
  return remember(store::MigrateCancelledChecklistItems(store_));
}

}  // namespace zorvil::application
