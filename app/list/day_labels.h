#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "core/boxed.h"
#include "engine/item.h"

// Day keys ("YYYY-MM-DD") as the lists show them: noon dates and day steps
// in the system time zone, labels in the process locale. Pure functions,
// any thread; none fails.
namespace orvanta::list {

// 12:00 of `key`'s day in the system zone: the key read as three numbers
// between "-"s, out-of-range parts carrying over; none for any other key.
[[nodiscard]] std::optional<absl::Time> noonDate(std::string_view key);

// The day key `days` days after `key`'s day (before it when negative); `key`
// itself when it is not a date.
[[nodiscard]] std::string addingDays(std::int64_t days, std::string_view key);

// "Today", "Tomorrow", else the abbreviated month and day ("Mar 5"), with the
// year when it is not today's ("Mar 5, 2027"); a key that is not a date is
// shown as it is.
[[nodiscard]] std::string dayLabel(std::string_view key,
                                   std::string_view today);

// The day label and the stored clock time in the locale's short time style
// ("Tomorrow · 6:00 PM"), only the time on today's key; a zone the system
// knows follows the time as its abbreviation at the task's instant, or as
// its identifier when the abbreviation is only an offset ("+03").
[[nodiscard]] std::string dateTimeLabel(
    std::string_view key, const core::Boxed<engine::ClockTime>& time,
    std::string_view today);

}  // namespace orvanta::list
