/*
 * Works out when a snapshot stops being current through the passing of time alone. make() fixes
 * the calendar, the day of the read and the earliest later moment among the tasks, and
 * hasRolledOver() compares a given time with these. dateFromText() and make() read date-times
 * through the same strict parser, so a text that it refuses sets no boundary.
 */
#include "engine/snapshot_clock.h"

#include <cstdint>

#include "absl/time/civil_time.h"
#include "core/time_zone.h"
#include "engine/day_keys.h"

namespace orvanta::engine {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The number of `count` digits at `at`, or -1.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  // Without this check a short text would be read past its end.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!isDigit(text[i])) return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The moment of dateFromText's text.
std::optional<absl::Time> momentOf(std::string_view s);

}  // namespace

absl::TimeZone calendarFor(std::string_view identifier) {
  return core::loadTimeZone(identifier).value_or(absl::LocalTimeZone());
}

std::optional<absl::Time> dateFromText(const std::optional<std::string>& text) {
  if (!text.has_value()) return std::nullopt;
  return momentOf(*text);
}

namespace {

std::optional<absl::Time> momentOf(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS, then Z or ±HH:MM.
  if (s.size() != 20 && s.size() != 25) return std::nullopt;
  // The size check above makes every fixed index up to 19 valid. A sign in a number's place gives
  // -1, so "+026" is no year.
  const int year = digits(s, 0, 4);
  const int month = digits(s, 5, 2);
  const int day = digits(s, 8, 2);
  const int hour = digits(s, 11, 2);
  const int minute = digits(s, 14, 2);
  const int second = digits(s, 17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 ||
      second < 0 || s[4] != '-' || s[7] != '-' || s[10] != 'T' ||
      s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  int offsetMinutes = 0;
  if (s.size() == 20) {
    if (s[19] != 'Z') return std::nullopt;
  } else {
    const int offsetHours = digits(s, 20, 2);
    const int offsetRest = digits(s, 23, 2);
    if ((s[19] != '+' && s[19] != '-') || s[22] != ':' || offsetHours < 0 ||
        offsetHours > 23 || offsetRest < 0 || offsetRest > 59) {
      return std::nullopt;
    }
    // The offset is how far local time is ahead of UTC, so it is taken away at the end: 13:30 at
    // "+01:30" is 90 minutes ahead and gives 12:00 UTC.
    offsetMinutes = offsetHours * 60 + offsetRest;
    if (s[19] == '-') offsetMinutes = -offsetMinutes;
  }
  const absl::CivilSecond civil(year, month, day, hour, minute, second);
  // A field out of range would carry over into the next: refuse it instead.
  if (civil.year() != year || civil.month() != month || civil.day() != day ||
      civil.hour() != hour || civil.minute() != minute ||
      civil.second() != second) {
    return std::nullopt;
  }
  return absl::FromCivil(civil, absl::UTCTimeZone()) -
         absl::Minutes(offsetMinutes);
}

}  // namespace

SnapshotClock SnapshotClock::make(const LibrarySnapshot& snapshot,
                                  absl::Time start) {
  SnapshotClock clock;
  clock.calendar = calendarFor(snapshot.timezone());
  clock.day = dayKey(start, clock.calendar);
  for (const Item& item : snapshot.items()) {
    for (const auto* text : {&item.availableAt, &item.leadOpensAt}) {
      if (!text->has_value()) continue;
      const std::optional<absl::Time> moment = momentOf(**text);
      // A moment equal to `start` is left out too: hasRolledOver() counts the boundary itself as
      // passed, so the new clock would be stale at once.
      if (!moment.has_value() || *moment <= start) continue;
      if (!clock.boundary.has_value() || *moment < *clock.boundary) {
        clock.boundary = moment;
      }
    }
  }
  return clock;
}

bool SnapshotClock::hasRolledOver(absl::Time now) const {
  // Compares for difference, not order, so a system clock set back to an earlier day also makes
  // the snapshot stale.
  if (dayKey(now, calendar) != day) return true;
  if (!boundary.has_value()) return false;
  return now >= *boundary;
}

}  // namespace orvanta::engine
