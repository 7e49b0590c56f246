/*
 * Groups calendars by account in one pass, then sorts the calendars within each group and finally
 * the groups. Both sorts go through one helper that computes each collation key once instead of at
 * every comparison.
 */
#include "calendar/account_groups.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/text.h"

namespace orvanta::calendar {
namespace {

// Sorts `items` stably by the collation key of `name(item)`, made once each.
template <typename T, typename Name>
void sortByName(std::vector<T>& items, Name name) {
  std::vector<std::pair<std::string, T>> keyed;
  keyed.reserve(items.size());
  for (T& item : items) {
    // The key is made before the item is moved, since `name` returns a reference into it.
    std::string key = core::localizedSortKey(name(item));
    keyed.emplace_back(std::move(key), std::move(item));
  }
  std::stable_sort(
      keyed.begin(), keyed.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i] = std::move(keyed[i].second);
  }
}

}  // namespace

std::vector<AccountGroup> accountGroups(
    const std::vector<CalendarSource>& calendars) {
  std::vector<AccountGroup> groups;
  std::map<std::string, std::size_t> index;
  for (const CalendarSource& calendar : calendars) {
    // emplace leaves an existing entry alone, so accounts A, B, A get the positions 0, 1, 0 and a
    // group is added only for the first two.
    const auto [at, added] = index.emplace(calendar.account, groups.size());
    if (added) groups.push_back({calendar.account, {}});
    groups[at->second].calendars.push_back(calendar);
  }
  for (AccountGroup& group : groups) {
    sortByName(
        group.calendars,
        [](const CalendarSource& c) -> const std::string& { return c.title; });
  }
  sortByName(groups, [](const AccountGroup& g) -> const std::string& {
    return g.name;
  });
  return groups;
}

}  // namespace orvanta::calendar
