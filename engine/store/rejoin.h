// Rejoin of a library that has no common sync history with the shared one:
// a review of the two task by task, the join of both into one library that
// becomes this device's and the shared one, the record of the last join and
// its undo. "device" is this library's files, "library" the shared pair.
#ifndef ZORVIL_STORE_REJOIN_H_
#define ZORVIL_STORE_REJOIN_H_

#include <string_view>
#include <utility>

#include "store/rejoin_review.h"
#include "store/store.h"

namespace zorvil::store {

// The review step shares its name with the review it answers: where both
// are seen, the type is `struct RejoinReview`.
// Changes nothing. Statuses: "ok", "unavailable", "store_invalid",
// "sync_detached", "invalid" and "invalid_choice".
RejoinResult RejoinReview(const Store& store, const RejoinRequest& request);

// Plans again from the files as they are now and installs the combined
// library when the plan is complete, carries the review's token and can be
// installed; the rejoin is recorded first so that it can be undone.
RejoinResult RejoinJoin(const Store& store, const RejoinRequest& request);

// The last rejoin and whether it can still be undone; the status is "ok",
// "rejoin_missing" or "unavailable".
[[nodiscard]] std::pair<RejoinRecordInfo, std::string> RejoinRecord(
    const Store& store);

// Puts this device's files back as they were before the rejoin `id`, while
// they are still exactly what it installed and `expectedRevision` names them.
RejoinResult RejoinRestore(const Store& store, std::string_view id,
                           std::string_view expectedRevision);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_REJOIN_H_
