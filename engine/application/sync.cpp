/*
 * Runs the library sync and the four rejoin steps on a store handle opened for that one call. Each
 * function asks the application for a new handle, looks for the needed capability with
 * dynamic_cast, and either forwards the arguments or answers with an unavailable result. Nothing
 * is kept between calls, so what one step hands the next, such as a record id, travels through the
 * caller.
 */
#include "application/sync.h"

#include <memory>

#include "application/store.h"
#include "application/sync_store.h"

namespace zorvil::application {
namespace {

constexpr std::string_view kUnavailable = "unavailable";

// Gives the three steps that return a RejoinResult one answer for a missing capability: default
// fields with only the status set.
store::RejoinResult unavailableRejoin() {
  store::RejoinResult out;
  out.Status = kUnavailable;
  return out;
}

}  // namespace

store::SyncResult SyncLibrary(const Application& app,
                              const std::optional<store::SyncMerge>& request) {
  const std::unique_ptr<Store> store = app.NewStore();
  // The cast goes sideways from Store to an interface it need not derive from. A null handle
  // yields null too, so both cases end in the branch below.
  auto* syncer = dynamic_cast<LibrarySyncer*>(store.get());
  if (syncer == nullptr) {
    store::SyncResult out;
    out.Status = store::MutationStatus::kUnavailable;
    return out;
  }
  return syncer->SyncLibrary(request);
}

store::RejoinResult RejoinReview(const Application& app,
                                 const store::RejoinRequest& request) {
  const std::unique_ptr<Store> store = app.NewStore();
  auto* writer = dynamic_cast<rejoinWriter*>(store.get());
  if (writer == nullptr) return unavailableRejoin();
  return writer->RejoinReview(request);
}

store::RejoinResult RejoinJoin(const Application& app,
                               const store::RejoinRequest& request) {
  const std::unique_ptr<Store> store = app.NewStore();
  auto* writer = dynamic_cast<rejoinWriter*>(store.get());
  if (writer == nullptr) return unavailableRejoin();
  return writer->RejoinJoin(request);
}

store::RejoinResult RejoinRestore(const Application& app,
                                  std::string_view record_id,
                                  std::string_view expected) {
  const std::unique_ptr<Store> store = app.NewStore();
  auto* writer = dynamic_cast<rejoinWriter*>(store.get());
  if (writer == nullptr) return unavailableRejoin();
  return writer->RejoinRestore(record_id, expected);
}

std::pair<store::RejoinRecordInfo, std::string> RejoinRecord(
    const Application& app) {
  const std::unique_ptr<Store> store = app.NewStore();
  auto* writer = dynamic_cast<rejoinWriter*>(store.get());
  if (writer == nullptr) return {store::RejoinRecordInfo{}, "unavailable"};
  return writer->RejoinRecord();
}

}  // namespace zorvil::application
