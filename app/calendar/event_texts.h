#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "calendar/calendar_values.h"

// The texts with which an event states its time, in a display zone and an
// ICU locale id ("en_US"; empty for the process's default locale). Formats
// follow the locale's data; the separators " – ", " · ", " to " and the
// fixed words are the app's. Pure, any thread; formatters are kept per
// thread.
namespace orvanta::calendar {

// `moment`'s hours and minutes in the locale's short time style.
[[nodiscard]] std::string timeOnlyText(absl::Time moment,
                                       const absl::TimeZone& zone,
                                       std::string_view locale);

// The start alone when `end` is not after it; the two times joined by " – "
// when they fall on different days in `zone`; else the locale's interval of
// hours and minutes, which writes a shared part such as the day period once.
[[nodiscard]] std::string timeRangeText(absl::Time start, absl::Time end,
                                        const absl::TimeZone& zone,
                                        std::string_view locale);

// The event line's text: the time range, "From 9:00 PM", "Until 2:00 AM" or
// "All day".
[[nodiscard]] std::string spanText(const DayEvent& entry,
                                   const absl::TimeZone& zone,
                                   std::string_view locale);

// The span for the accessibility label: "9:00 AM to 10:00 AM", "from ...",
// "until ...", "all day".
[[nodiscard]] std::string spanPhrase(const DayEvent& entry,
                                     const absl::TimeZone& zone,
                                     std::string_view locale);

// "Event", the span phrase, the title and, when known, the calendar's title
// followed by " calendar", joined by ", ".
[[nodiscard]] std::string accessibilityText(
    const DayEvent& entry, const std::optional<std::string>& calendarTitle,
    const absl::TimeZone& zone, std::string_view locale);

// The whole event for the detail: its days (weekday, month, day) and
// " · All day", or its day and " · " and the time range, or for a timed
// event over several days both ends with their times joined by " – ".
[[nodiscard]] std::string whenText(const DayEvent& entry,
                                   const absl::TimeZone& zone,
                                   std::string_view locale);

}  // namespace orvanta::calendar
