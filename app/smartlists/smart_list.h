#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/item.h"
#include "engine/outline.h"
#include "engine/snapshot.h"
#include "list/list_names.h"
#include "list/ordering.h"
#include "list/row_groups.h"

// Smart lists: saved filters over the library snapshot, evaluated here
// without any engine request. Plain values and pure functions; any thread.
// Texts are UTF-8.
namespace orvanta::smartlists {

struct SmartList {
  // Raw values "all", "any".
  enum class Match { kAll, kAny };
  // Raw values "any", "A", "B", "C", "set", "none".
  enum class Priority { kAny, kA, kB, kC, kSet, kNone };
  // Raw values "any", "overdue", "today", "tomorrow", "week", "set", "none".
  enum class Deadline { kAny, kOverdue, kToday, kTomorrow, kWeek, kSet, kNone };
  // Raw values "any", "7", "30", "90": a minimum age in days.
  enum class Age { kAny, kWeek, kMonth, kQuarter };

  std::string id{};
  std::string name{};
  std::string base = "all";  // a base key, "folder:" + a folder id, or "all"
  Match match = Match::kAll;
  std::string context{};  // "@" first once normalised; empty: no filter
  std::string tag{};
  std::string text{};  // search words
  Priority priority = Priority::kAny;
  Deadline deadline = Deadline::kAny;
  Age age = Age::kAny;
  std::string sort = "natural";  // a name of sortOrders()

  // A new list: a random lower-case UUID and the defaults above.
  [[nodiscard]] static SmartList makeNew();

  // Name, context, tag and text without white space at their ends, and "@"
  // put before a context that lacks it.
  [[nodiscard]] SmartList normalized() const;

  // Throws engine::BackendError(message, 0) for the first of: a blank name
  // ("Give your Smart List a name."), a base that is not valid ("Choose an
  // existing list or project."), a sort that is no name ("Unknown sort
  // order.").
  void validate(const engine::LibrarySnapshot& library) const;

  // A base key, or "folder:" + the id of one of baseFolders(), exactly.
  [[nodiscard]] bool hasValidBase(const engine::LibrarySnapshot& library) const;

  // The tests of the filters that are set, in the order context, tag,
  // priority, age, deadline, text; `today` is "YYYY-MM-DD". The text test
  // folds its words once.
  [[nodiscard]] std::vector<std::function<bool(const engine::Item&)>>
  predicates(std::string_view today) const;

  // The groups of the base that keep a task under the filters of the
  // normalised list, each with its kept tasks in order and no section. The
  // base "all" is one untitled group of the open tasks.
  [[nodiscard]] list::Groups matchingGroups(
      const engine::LibrarySnapshot& library) const;

  // The tasks in display order, each once: sorted by the list's order, or
  // in the manual order of "smart:" + id when it is natural or no order.
  [[nodiscard]] list::Rows rows(const engine::LibrarySnapshot& library) const;

  // The base title and the set filters: "Today · #errand or Priority A".
  [[nodiscard]] std::string summary(
      const engine::LibrarySnapshot& library) const;

  // Reads the eleven keys, every one required; a wrong kind or an
  // enumeration text that is no raw value throws core::DecodingError.
  [[nodiscard]] static SmartList fromJson(const nlohmann::json& value);
  // The eleven keys in field order.
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  friend bool operator==(const SmartList&, const SmartList&) = default;
};

[[nodiscard]] std::string_view rawValue(SmartList::Match value);
[[nodiscard]] std::string_view rawValue(SmartList::Priority value);
[[nodiscard]] std::string_view rawValue(SmartList::Deadline value);
[[nodiscard]] std::string_view rawValue(SmartList::Age value);
// The value whose raw value is exactly `raw`, else none.
[[nodiscard]] std::optional<SmartList::Match> matchValue(std::string_view raw);
[[nodiscard]] std::optional<SmartList::Priority> priorityValue(
    std::string_view raw);
[[nodiscard]] std::optional<SmartList::Deadline> deadlineValue(
    std::string_view raw);
[[nodiscard]] std::optional<SmartList::Age> ageValue(std::string_view raw);

// "Priority A", "Has a priority", "No priority", "Any priority".
[[nodiscard]] std::string_view label(SmartList::Priority value);
// "Overdue", "Due today", "Due tomorrow", "Due in the next 7 days", "Has a
// deadline", "No deadline", "Any deadline".
[[nodiscard]] std::string_view label(SmartList::Deadline value);
// "At least 7 days old"..., "Any age".
[[nodiscard]] std::string_view label(SmartList::Age value);

// The fixed lists that may be a base, in menu order, then "all".
[[nodiscard]] const std::vector<std::string>& baseKeys();

// The folders that may be a base: every folder but the inbox and the
// projects' root, in snapshot order. They point into `library`.
[[nodiscard]] std::vector<const engine::Folder*> baseFolders(
    const engine::LibrarySnapshot& library);

// The sort names: natural, deadlines, oldest, priority, title, each to the
// order of that name (the command line's table).
[[nodiscard]] inline const auto& sortOrders() {
  return list::orderingsByName();
}
// The order `name` names, else none.
[[nodiscard]] std::optional<list::Ordering> sortOrder(std::string_view name);
// The name of `ordering` ("natural" for one the table lacks).
[[nodiscard]] std::string sortName(list::Ordering ordering);

// The name the sidebar gives the fixed list `route` ("Today", "Next
// Actions"...), none for any other route.
[[nodiscard]] std::optional<std::string_view> fixedListName(
    std::string_view route);

}  // namespace orvanta::smartlists
