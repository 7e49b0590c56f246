// Planning a rejoin: this device's files read and checked, and the plan
// that the review shows and the join installs, worked out with the same
// rules for both.
#ifndef ZORVIL_STORE_REJOIN_PLANNER_H_
#define ZORVIL_STORE_REJOIN_PLANNER_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "journal/journal.h"
#include "store/library_lock.h"
#include "store/rejoin_review.h"
#include "store/store.h"
#include "store/sync_library.h"

namespace zorvil::store::internal {

inline constexpr std::string_view kRejoinOK = "ok";
inline constexpr std::string_view kRejoinInvalidChoice = "invalid_choice";
inline constexpr std::string_view kSideLibrary = "library";
inline constexpr std::string_view kSideDevice = "device";

// This device's files, read and validated under the lock.
struct rejoinLocal {
  std::string Status;  // "ok", "unavailable" or "store_invalid"
  journal::Snapshot Texts;
  std::string Revision;
  syncLibrary Records;
};
[[nodiscard]] rejoinLocal readRejoinLocal(const Store& store,
                                          const LockHeld& lock);

struct rejoinPlan {
  // Named as a struct: the store's review step has the same name.
  struct RejoinReview Review;
  // Differing task id to its resolved side.
  std::map<std::string, std::string> Chosen;
  journal::Snapshot Target;  // the combined library's texts
  std::optional<journal::Snapshot> Staged;
  bool Ready = false;     // the join can install it
  bool Complete = false;  // every differing task has a side
};

// The status is "ok", "invalid_choice" or "store_invalid". The review asks
// with `suggest`, so that a task without a choice takes its suggested side;
// a join does not. The records of both sides may be changed (the starter
// headings made one).
[[nodiscard]] std::pair<std::string, rejoinPlan> planRejoin(
    const Store& store, const rejoinLocal& local, syncLibrary& device,
    syncLibrary& library, const SyncPair& libraryPair,
    const RejoinRequest& request, bool suggest);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_REJOIN_PLANNER_H_
