/*
 * Gives each value type a constant text that ignores its argument, so printing one reveals no
 * content.
 */
#include "calendar/calendar_values.h"

namespace orvanta::calendar {

std::string_view describe(const CalendarSource&) {
  return "CalendarSource(private)";
}

std::string_view describe(const CalendarEvent&) {
  return "CalendarEvent(private)";
}

std::string_view describe(const DayEvent&) { return "DayEvent(private)"; }

}  // namespace orvanta::calendar
