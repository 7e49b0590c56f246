// Several field changes to one task applied as one write: one lock, one
// check of the task revision, one commit and one undo step, or nothing at
// all. The changes run through the field dispatch in a fixed field order.
#ifndef ZORVIL_STORE_CHANGESET_H_
#define ZORVIL_STORE_CHANGESET_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/handlers.h"
#include "store/patch.h"
#include "store/store.h"
#include "temporal/temporal.h"

namespace zorvil::store {

struct Changeset {
  std::string ID;
  std::vector<Change> Changes;
  // The task revision the caller last saw; "" skips the check.
  std::string ExpectedRevision;
  std::string HistoryLabel;  // "" derives one
  std::string CoalesceKey;
  std::string Today;  // YYYY-MM-DD
  // The caller's clock and zone; without a zone, noon UTC of Today.
  temporal::Context Context;
};

// For "location" a null value moves the task up to its enclosing section,
// like an unnest; a text is a parent id; a placement carries its own store
// revision guard.
MutationResult ApplyChangeset(const Store& store, const Changeset& changeset);

namespace internal {

// A stable copy sorted by the field order; fields outside it come last, ties
// by name.
std::vector<Change> orderedChanges(std::vector<Change> changes);

// The refusals of a changeset before any lock is taken, in their order.
std::vector<std::string> validateChangeset(const std::vector<Change>& ordered,
                                           const Changeset& changeset);
std::vector<std::string> locationValueErrors(const PatchValue& value);

// None when the compared parts agree; "invalid" for a malformed revision
// (the expected one checked first), else "stale". The semantic part is always
// compared, the location part when a change moves the task by anything but
// a placement, the lifecycle part when a change sets the state.
[[nodiscard]] std::optional<MutationStatus> changesetRevisionError(
    std::string_view current, std::string_view expected,
    const std::vector<Change>& changes);

// The undo label derived from the changes and the title before them.
std::string changesetLabel(const std::vector<Change>& changes,
                           std::string_view title);

}  // namespace internal
}  // namespace zorvil::store

#endif  // ZORVIL_STORE_CHANGESET_H_
