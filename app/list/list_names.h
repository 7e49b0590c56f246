#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "list/ordering.h"

// The names by which the command line and the agent tools choose a list and
// its sort order. Constant after first use; any thread.
namespace orvanta::list {

// The lists that may be paged through by name, in this order; a folder's
// list is named "folder:" and its id instead.
inline constexpr std::array<std::string_view, 14> listViewNames = {
    "today",     "upcoming", "next",      "anytime", "inbox",
    "someday",   "waiting",  "delegated", "logbook", "agenda",
    "quadrants", "outline",  "repeat",    "archive"};

// "natural", "deadlines", "oldest", "priority" and "title", each to the
// order of the same name. Built once.
[[nodiscard]] const std::map<std::string, Ordering, std::less<>>&
orderingsByName();

}  // namespace orvanta::list
