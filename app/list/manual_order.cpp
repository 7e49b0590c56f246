/*
 * Arranges a list's groups for display. With a chosen sort, manualOrder hands over to
 * resortedGroups, which flattens the groups through uniqueItems and sorts the result into one
 * group. In the natural order the groups stay apart, and on an orderable view rankOrder rearranges
 * the rows inside each one.
 */
#include "list/manual_order.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"

namespace orvanta::list {
namespace {

// Ranked tasks first, by rank bytes, ties and the unranked as they were.
void rankOrder(Rows& items, const std::string& view,
               const engine::LibrarySnapshot& library) {
  // The snapshot knows which lists its live tasks have ranks for: rows that
  // are all live tasks without a rank for this one keep their order.
  const std::span<const engine::Item> live = library.items();
  const auto isLive = [&live](const engine::Item* item) {
    // std::less orders pointers from unrelated arrays too, where the built-in comparison promises
    // nothing; a row may lie outside the snapshot's items.
    const std::less<const engine::Item*> before;
    return !live.empty() && !before(item, live.data()) &&
           before(item, live.data() + live.size());
  };
  if (!library.hasListOrder(view) &&
      std::all_of(items.begin(), items.end(), isLive)) {
    return;
  }
  // Each rank is pointed to, not copied: it lives in its item's map.
  std::vector<std::pair<const std::string*, const engine::Item*>> ranked;
  Rows unranked;
  for (const engine::Item* item : items) {
    const std::string* rank = nullptr;
    if (item->ranks.has_value()) {
      if (const auto it = item->ranks->find(view); it != item->ranks->end()) {
        rank = &it->second;
      }
    }
    if (rank != nullptr) {
      ranked.emplace_back(rank, item);
    } else {
      unranked.push_back(item);
    }
  }
  if (ranked.empty()) return;
  std::stable_sort(
      ranked.begin(), ranked.end(),
      [](const auto& a, const auto& b) { return *a.first < *b.first; });
  // The two lists together hold as many rows as items did, so writing back fills it exactly. With
  // a, b, c, d, where b has rank m and d has rank c, the result is d, b, a, c.
  std::size_t at = 0;
  for (const auto& entry : ranked) items[at++] = entry.second;
  for (const engine::Item* item : unranked) items[at++] = item;
}

}  // namespace

bool isOrderableView(std::string_view view) {
  return view.starts_with("smart:") ||
         std::find(kOrderableViews.begin(), kOrderableViews.end(), view) !=
             kOrderableViews.end();
}

Groups manualOrder(Groups groups, const engine::LibrarySnapshot& library,
                   std::string_view view, Ordering sort) {
  if (sort != Ordering::kNatural) {
    return resortedGroups(std::move(groups), library, sort);
  }
  if (!isOrderableView(view)) return groups;
  const std::string key(view);
  for (GroupRows& group : groups) rankOrder(group.items, key, library);
  return groups;
}

Rows uniqueItems(const Groups& groups) {
  std::size_t total = 0;
  for (const GroupRows& group : groups) total += group.items.size();
  Rows items;
  items.reserve(total);
  // The views point at the ids inside the tasks, which stay in place while the set is in use.
  absl::flat_hash_set<std::string_view> taken;
  taken.reserve(total);
  for (const GroupRows& group : groups) {
    for (const engine::Item* item : group.items) {
      if (taken.insert(item->id).second) items.push_back(item);
    }
  }
  return items;
}

Groups resortedGroups(Groups groups, const engine::LibrarySnapshot& library,
                      Ordering sort) {
  if (sort == Ordering::kNatural) return groups;
  Rows items = uniqueItems(groups);
  // Groups that are all empty also end here, giving no group rather than an empty one.
  if (items.empty()) return {};
  const std::string name(rawValue(sort));
  Groups sorted;
  sorted.push_back(GroupRows{
      name, name, sortedItems(std::move(items), library, sort), std::nullopt});
  return sorted;
}

}  // namespace orvanta::list
