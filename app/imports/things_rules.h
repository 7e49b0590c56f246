#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imports/things_document.h"

// A Things database's packed days and times, and its repeat-rule property
// lists, in the forms of the interchange document. Pure functions that never
// throw: what they cannot read gives none (or 0 for the day offset). Packed
// days are Gregorian days in UTC.
namespace orvanta::imports::things {

// A packed day: year << 16 | month << 12 | day << 7 (the low bits unused).
// None for 0, a year of 0 or less, or a month outside 1 to 12; the day is
// not checked against the month's length.
[[nodiscard]] std::optional<std::string> dateText(std::int64_t packed);
// A packed time: hour << 26 | minute << 20. None unless the hour is 0 to 23
// and the minute below 60.
[[nodiscard]] std::optional<std::string> timeText(std::int64_t packed);
// The packed day `days` later (earlier when negative); out-of-range parts of
// the packed day carry over. None when the result cannot be a day.
[[nodiscard]] std::optional<std::int64_t> shiftDay(std::int64_t packed,
                                                   std::int64_t days);

// One entry of a rule's offsets: its integer members ("wd", "wdo", "dy",
// "mo").
using Offset = std::map<std::string, std::int64_t, std::less<>>;

// The rule's "ts": the next start day minus its due day; 0 when the bytes
// hold none.
[[nodiscard]] std::int64_t dueOffset(const std::optional<std::string>& bytes);
// The weekday of an offset: "wd" 0 (Sunday) to 6, with "wdo" as its ordinal.
[[nodiscard]] std::optional<ThingsDocument::Weekday> weekday(
    const Offset& offset);
// The 1-based day of month of an offset's "dy"; negative days stay.
[[nodiscard]] std::optional<std::int64_t> monthDay(const Offset& offset);

}  // namespace orvanta::imports::things
