#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace orvanta::engine {

// Day keys ("YYYY-MM-DD") and clock texts ("HH:MM") as points in time, all
// on one footing: the Gregorian calendar at UTC, 09:00 unless a clock text
// says otherwise. So a key turned into a time and back is unchanged in any
// time zone.

// The time of `day` at `clock`. The day is read as three whole numbers
// between "-"s (empty pieces and pieces that are no number dropped), the
// clock as numbers between ":"s: the hour first (9 when there is none), the
// minute only when exactly two numbers are there. Out-of-range parts carry
// over into the next unit (31 April is 1 May). None when the day does not
// hold exactly three numbers, or a part is too far out to be a date.
[[nodiscard]] std::optional<absl::Time> dateFromDayKey(
    std::string_view day, std::optional<std::string_view> clock = {});

// `key` for display in the process's locale: the abbreviated month and the
// day ("Mar 5"), with the year too ("Mar 5, 2026") when the first four
// characters of `key` and `today` differ. A key that does not read as a
// date comes back unchanged.
[[nodiscard]] std::string formatDayKey(std::string_view key,
                                       std::string_view today);

// The day of `time` in `zone`, "%04d-%02d-%02d".
[[nodiscard]] std::string dayKey(absl::Time time, const absl::TimeZone& zone);

// The UTC day of `time`, "%04d-%02d-%02d".
[[nodiscard]] std::string utcDayKey(absl::Time time);

// The UTC hour and minute of `time`, "%02d:%02d".
[[nodiscard]] std::string utcClockText(absl::Time time);

}  // namespace orvanta::engine
