#pragma once

#include <array>
#include <string_view>

#include "engine/snapshot.h"
#include "list/ordering.h"
#include "list/row_groups.h"

// The shown order of a list's groups: a sort merges them, the natural order
// of a flat list puts its ranked tasks first. Pure functions, any thread;
// none fails. Every order is stable.
namespace orvanta::list {

// The fixed flat lists whose manual order the engine keeps.
inline constexpr std::array<std::string_view, 10> kOrderableViews = {
    "today",   "upcoming",  "next",   "anytime", "someday",
    "waiting", "delegated", "repeat", "agenda",  "quadrants"};

// Whether the engine keeps a manual order for the list `view`: one of
// kOrderableViews or any "smart:" route.
[[nodiscard]] bool isOrderableView(std::string_view view);

// The groups as the list `view` shows them under `sort`: another sort than
// the natural one is resortedGroups; the natural one on an orderable view
// reorders each group, the tasks ranked for the view first by their rank's
// bytes, then the others as they were; any other view keeps the groups.
[[nodiscard]] Groups manualOrder(Groups groups,
                                 const engine::LibrarySnapshot& library,
                                 std::string_view view, Ordering sort);

// The tasks of all groups in order, each id once (its first place).
[[nodiscard]] Rows uniqueItems(const Groups& groups);

// The natural order: the groups as they are. Any other: uniqueItems in
// sortedItems' order as one group whose id and title are the order's raw
// value ("Title"...), without section; no group when there is no task.
[[nodiscard]] Groups resortedGroups(Groups groups,
                                    const engine::LibrarySnapshot& library,
                                    Ordering sort);

}  // namespace orvanta::list
