// Bringing archived work back: where an archived tree goes in the live
// file, and moving it there with the archive marks taken off and, unless
// asked otherwise, its root reopened.
#ifndef ZORVIL_STORE_RESTORE_H_
#define ZORVIL_STORE_RESTORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "store/store.h"

namespace zorvil::store {

struct RestoreRequest {
  std::string ID;  // the archived root
  bool KeepClosed = false;
  bool Preview = false;
  std::string ExpectedRevision;  // a store revision
};

// Where a tree goes and how it comes back. The texts that may be null in
// JSON are "" for null.
struct RestorePlan {
  std::string ID;
  std::string Title;
  std::string Kind;              // the root's type: "task" or "section"
  std::string OriginalParentID;  // where it came from
  std::string DestinationID;
  std::string DestinationTitle;
  // Sections only: the destination's outline kind, "top_level", or
  // "projects_root" for a Projects heading still to be made.
  std::string DestinationKind;
  bool Fallback = false;
  std::string State;  // the root's state once back
  int64_t DescendantCount = 0;
  std::vector<std::string> TaskIDs;  // every task of the tree, file order
  bool KeepClosed = false;
  bool Restored = false;

  // The keys in the order above, snake_case; "destination_kind" left out
  // when empty.
  std::string JSON() const;
};

struct [[nodiscard]] RestoreResult {
  MutationResult Result;
  RestorePlan Plan;
};

// Plans the return of the archived tree rooted at `request.ID` and, unless
// a preview was asked for, moves it into the live file as one undo step.
// An apply must name the current store revision.
RestoreResult RestoreArchived(const Store& store,
                              const RestoreRequest& request);

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_RESTORE_H_
