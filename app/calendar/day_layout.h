#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "calendar/calendar_values.h"

// Events laid out per day: one entry per event and day it touches, in a fixed
// order within each day. Pure functions, any thread; none fails.
namespace orvanta::calendar {

using DayEvents = std::map<DayKey, std::vector<DayEvent>>;

// The first moment of `key`'s day in `zone` (through that day's noon, so a
// day whose midnight the zone skips starts when the day does), or none when
// the key is not three numbers between "-"s or names no date.
[[nodiscard]] std::optional<absl::Time> startOfDayKey(
    std::string_view key, const absl::TimeZone& zone);

// The entries of `events` on the days from `first` to `last` (inclusive) in
// `zone`, each day's list non-empty and sorted by dayOrder. Declined and
// cancelled events, events of calendars not in `calendars` and events whose
// end is before their start are left out; an event ending exactly at a
// midnight does not reach into the day that midnight opens. All-day events
// keep their day keys as they are. Empty when `last` is before `first` or
// either is no day key.
[[nodiscard]] DayEvents eventsByDay(const std::vector<CalendarEvent>& events,
                                    std::string_view first,
                                    std::string_view last,
                                    const absl::TimeZone& zone,
                                    const std::set<std::string>& calendars);

// Whether `a` comes before `b` within a day: all-day entries first, then
// those ending that day by their end, then the others by start (a timed one
// before a `From` one of the same start) and end; ties by title in the
// locale's order for names (digit runs by value), then by id.
[[nodiscard]] bool dayOrder(const DayEvent& a, const DayEvent& b);

}  // namespace orvanta::calendar
