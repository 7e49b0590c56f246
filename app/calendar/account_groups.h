#pragma once

#include <string>
#include <vector>

#include "calendar/calendar_values.h"

// The calendars as the settings list them. Pure, main thread (the process
// locale's collation).
namespace orvanta::calendar {

struct AccountGroup {
  std::string name;
  std::vector<CalendarSource> calendars;
  friend bool operator==(const AccountGroup&, const AccountGroup&) = default;
};

// One group per distinct account; the groups by name and the calendars of
// each by title, both as the locale sorts names (case aside, numbers by
// value), equal ones in the order given.
[[nodiscard]] std::vector<AccountGroup> accountGroups(
    const std::vector<CalendarSource>& calendars);

}  // namespace orvanta::calendar
