// The store capabilities behind library sync and rejoin.
#ifndef ZORVIL_APPLICATION_SYNC_STORE_H_
#define ZORVIL_APPLICATION_SYNC_STORE_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "store/rejoin_review.h"
#include "store/sync.h"

namespace zorvil::application {

class LibrarySyncer {
 public:
  virtual ~LibrarySyncer() = default;
  // None asks for a plain export.
  virtual store::SyncResult SyncLibrary(
      const std::optional<store::SyncMerge>& request) = 0;
};

// A handle offers rejoin only with all four steps.
class rejoinWriter {
 public:
  virtual ~rejoinWriter() = default;
  virtual store::RejoinResult RejoinReview(
      const store::RejoinRequest& request) = 0;
  virtual store::RejoinResult RejoinJoin(
      const store::RejoinRequest& request) = 0;
  virtual store::RejoinResult RejoinRestore(std::string_view id,
                                            std::string_view expected) = 0;
  // The record and its status: "ok", "rejoin_missing" or "unavailable".
  virtual std::pair<store::RejoinRecordInfo, std::string> RejoinRecord() = 0;
};

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_SYNC_STORE_H_
