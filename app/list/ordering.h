#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/item.h"
#include "engine/snapshot.h"

// The sort orders of a list and the texts they sort by. Rows are pointers
// into the snapshot they came from and live as long as it. Pure functions,
// any thread; none fails. Every sort is stable.
namespace orvanta::list {

using Rows = std::vector<const engine::Item*>;

// The sort menu's orders; the raw values are its titles.
enum class Ordering { kNatural, kDeadlines, kOldest, kPriority, kTitle };

inline constexpr std::array<Ordering, 5> kOrderings = {
    Ordering::kNatural, Ordering::kDeadlines, Ordering::kOldest,
    Ordering::kPriority, Ordering::kTitle};

// "List Order", "Nearest Deadline", "Longest on List", "Priority", "Title".
[[nodiscard]] std::string_view rawValue(Ordering ordering);
// The order whose raw value is exactly `raw`, else none.
[[nodiscard]] std::optional<Ordering> ordering(std::string_view raw);

// "To Do", "Next Action", "Waiting", else the state capitalised word by
// word ("Inbox", "Done", "Proposed").
[[nodiscard]] std::string stateLabel(const engine::Item& item);

// The earlier of the start and the deadline (as texts), none without both.
[[nodiscard]] std::optional<std::string> earliestDay(const engine::Item& item);

// `items` in `order`: the natural order as given; nearest deadline first
// (deadlineOrder in the library's zone); oldest `created` first; priority A
// first; titles as the locale orders them. Missing creation days and
// priorities come last.
[[nodiscard]] Rows sortedItems(Rows items,
                               const engine::LibrarySnapshot& library,
                               Ordering order);

// `items` by deadline: a timed deadline at its instant, an untimed one at
// the end of its day in the zone `timezone` (the system's when that names
// none), tasks without a readable deadline last.
[[nodiscard]] Rows deadlineOrder(Rows items, std::string_view timezone);

// Every context (tag) of the live tasks, without repeats, sorted by bytes.
[[nodiscard]] std::vector<std::string> allContexts(
    const engine::LibrarySnapshot& library);
[[nodiscard]] std::vector<std::string> allTags(
    const engine::LibrarySnapshot& library);

}  // namespace orvanta::list
