#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/snapshot.h"
#include "list/ordering.h"
#include "list/row_groups.h"

// What the current list shows: the route's groups after the context, tag
// and search filters, in the list's order. Pure, any thread; never fails.
namespace orvanta::list {

// A saved smart list as the rows of a list see it: its id (its route is
// "smart:" + id) and the groups it shows of a snapshot.
struct SmartListGroups {
  std::string id;
  std::function<Groups(const engine::LibrarySnapshot&)> groups;
};

// The groups of the first smart list whose route is `route`, else
// rowGroups(route, showClosed); in each only the tasks that carry exactly
// `context` and `tag` (either empty: no filter) and match `search`; groups
// left empty dropped (also those empty from the start); then manualOrder
// with `route` as the view. Rows point into `library`.
[[nodiscard]] Groups routeLines(const engine::LibrarySnapshot& library,
                                std::span<const SmartListGroups> smartLists,
                                std::string_view route, bool showClosed,
                                std::string_view context, std::string_view tag,
                                std::string_view search, Ordering sort);

}  // namespace orvanta::list
