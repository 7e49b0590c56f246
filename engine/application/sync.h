// Library sync and rejoin through the command layer: each call opens a
// fresh store handle and passes the request to the store's sync or rejoin
// capability unchanged. A handle without it answers "unavailable".
#ifndef ZORVIL_APPLICATION_SYNC_H_
#define ZORVIL_APPLICATION_SYNC_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "application/application.h"
#include "store/rejoin_review.h"
#include "store/sync.h"

namespace zorvil::application {

// No request asks for a plain export.
[[nodiscard]] store::SyncResult SyncLibrary(
    const Application& app, const std::optional<store::SyncMerge>& request);
[[nodiscard]] store::RejoinResult RejoinReview(
    const Application& app, const store::RejoinRequest& request);
[[nodiscard]] store::RejoinResult RejoinJoin(
    const Application& app, const store::RejoinRequest& request);
[[nodiscard]] store::RejoinResult RejoinRestore(const Application& app,
                                                std::string_view record_id,
                                                std::string_view expected);
// The last rejoin's record and the status.
[[nodiscard]] std::pair<store::RejoinRecordInfo, std::string> RejoinRecord(
    const Application& app);

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_SYNC_H_
