/*
 * Turns a route into the rows to show: it picks the source groups, strikes rows that fail the
 * context, tag or search filter, drops groups without rows and passes the rest to manualOrder.
 * Filtering comes before the ordering, so a sort that merges groups works on the surviving rows
 * alone. The groups are a local copy of row pointers, so erasing rows leaves the snapshot
 * untouched.
 */
#include "list/route_lines.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "list/manual_order.h"
#include "list/search.h"

namespace orvanta::list {
namespace {

bool carries(const std::vector<std::string>& labels, std::string_view label) {
  return label.empty() ||
         std::find(labels.begin(), labels.end(), label) != labels.end();
}

Groups sourceGroups(const engine::LibrarySnapshot& library,
                    std::span<const SmartListGroups> smartLists,
                    std::string_view route, bool showClosed) {
  constexpr std::string_view kSmart = "smart:";
  if (route.starts_with(kSmart)) {
    const std::string_view id = route.substr(kSmart.size());
    for (const SmartListGroups& list : smartLists) {
      // The first list with the id wins; an unset function gives no groups, since calling an empty
      // std::function would throw.
      if (list.id == id) return list.groups ? list.groups(library) : Groups{};
    }
  }
  // A smart route that no list claims also ends here, with its prefix still on.
  return rowGroups(library, route, showClosed);
}

}  // namespace

Groups routeLines(const engine::LibrarySnapshot& library,
                  std::span<const SmartListGroups> smartLists,
                  std::string_view route, bool showClosed,
                  std::string_view context, std::string_view tag,
                  std::string_view search, Ordering sort) {
  Groups groups = sourceGroups(library, smartLists, route, showClosed);
  const SearchQuery query(search);
  const bool filtered = !context.empty() || !tag.empty() || !query.empty();
  if (filtered) {
    for (GroupRows& group : groups) {
      std::erase_if(group.items, [&](const engine::Item* item) {
        return !carries(item->contexts, context) || !carries(item->tags, tag) ||
               !query.matches(*item);
      });
    }
  }
  std::erase_if(groups,
                [](const GroupRows& group) { return group.items.empty(); });
  return manualOrder(std::move(groups), library, route, sort);
}

}  // namespace orvanta::list
