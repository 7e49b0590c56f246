// The engine's handle passing library sync and rejoin to the store.
#include "application/store.h"
#include "store/rejoin.h"
#include "store/sync.h"

namespace zorvil::application {

// Returned without touching last_, because a SyncResult goes to the caller alone. The same holds
// for the rejoin calls below, so their failures are found in the returned value and not in the
// write reports.
store::SyncResult StoreHandle::SyncLibrary(
    const std::optional<store::SyncMerge>& request) {
  return store::SyncLibrary(store_, request);
}

store::RejoinResult StoreHandle::RejoinReview(
    const store::RejoinRequest& request) {
  return store::RejoinReview(store_, request);
}

store::RejoinResult StoreHandle::RejoinJoin(
    const store::RejoinRequest& request) {
  return store::RejoinJoin(store_, request);
}

store::RejoinResult StoreHandle::RejoinRestore(std::string_view id,
                                               std::string_view expected) {
  return store::RejoinRestore(store_, id, expected);
}

// Callers should look at the second part before they use the record.
std::pair<store::RejoinRecordInfo, std::string> StoreHandle::RejoinRecord() {
  return store::RejoinRecord(store_);
}

}  // namespace zorvil::application
