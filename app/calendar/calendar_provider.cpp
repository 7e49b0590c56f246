/*
 * Answers each operation at once with "unavailable" or an empty list, so a CalendarContext over
 * this provider stops its refresh after access() and does not go on to calendars() or events().
 */
#include "calendar/calendar_provider.h"

namespace orvanta::calendar {

QCoro::Task<CalendarAccess> NoCalendarProvider::access() {
  co_return CalendarAccess::kUnavailable;
}

QCoro::Task<CalendarAccess> NoCalendarProvider::requestAccess() {
  co_return CalendarAccess::kUnavailable;
}

QCoro::Task<std::vector<CalendarSource>> NoCalendarProvider::calendars() {
  co_return std::vector<CalendarSource>{};
}

QCoro::Task<std::vector<CalendarEvent>> NoCalendarProvider::events(
    absl::Time, absl::Time, std::set<std::string>) {
  co_return std::vector<CalendarEvent>{};
}

QCoro::Task<> NoCalendarProvider::reset() { co_return; }

}  // namespace orvanta::calendar
