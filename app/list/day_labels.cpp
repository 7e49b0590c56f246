/*
 * Turns day keys into noon moments, shifted keys and row labels. A key is first read into an
 * absl::CivilDay, so steps count calendar days without hours or zones, and only noonDate maps such
 * a day back to a moment in the system zone. dateTimeLabel builds on dayLabel, which builds on
 * addingDays; input that cannot be read falls back to a shorter label or to the key itself. The
 * one state kept between calls is a time formatter per thread.
 */
#include "list/day_labels.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

#include "absl/time/civil_time.h"
#include "core/time_zone.h"
#include "engine/day_keys.h"
#include "engine/snapshot_clock.h"

namespace orvanta::list {
namespace {

// Beyond this many days a step leaves every calendar date behind.
constexpr std::int64_t kLongestStep = 1'000'000'000;

std::optional<absl::CivilDay> civilDay(std::string_view key) {
  // The UTC day of the key's 09:00 is the key's own day, carried over.
  const std::optional<absl::Time> time = engine::dateFromDayKey(key);
  if (!time.has_value()) return std::nullopt;
  return absl::ToCivilDay(*time, absl::UTCTimeZone());
}

std::string keyOf(absl::CivilDay day) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d",
                static_cast<long long>(day.year()), day.month(), day.day());
  return buffer;
}

// The short time style of one locale at UTC, made once per thread and
// locale.
struct TimeFormat {
  std::string locale;
  std::unique_ptr<icu::DateFormat> format;
};

icu::DateFormat* timeFormat() {
  thread_local TimeFormat cached;
  // The default locale is read on each call, so a change of it replaces the formatter, and a
  // pointer returned earlier on this thread then dangles.
  const icu::Locale& current = icu::Locale::getDefault();
  if (cached.format != nullptr && cached.locale == current.getName()) {
    return cached.format.get();
  }
  cached.locale = current.getName();
  cached.format.reset(
      icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, current));
  if (cached.format != nullptr) {
    // The formatter takes ownership, hence the clone of ICU's shared GMT zone. GMT keeps the
    // stored hours: clockText gets 18:00 as 18:00 UTC and prints 6:00 PM.
    cached.format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
  }
  return cached.format.get();
}

std::string clockText(absl::Time time) {
  icu::DateFormat* format = timeFormat();
  if (format == nullptr) return engine::utcClockText(time);
  icu::UnicodeString text;
  format->format(static_cast<UDate>(absl::ToUnixMillis(time)), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool onlyOffset(std::string_view abbreviation) {
  for (const char c : abbreviation) {
    if (c != '+' && c != '-' && (c < '0' || c > '9')) return false;
  }
  return true;
}

}  // namespace

std::optional<absl::Time> noonDate(std::string_view key) {
  const std::optional<absl::CivilDay> day = civilDay(key);
  if (!day.has_value()) return std::nullopt;
  return absl::FromCivil(absl::CivilHour(*day) + 12, absl::LocalTimeZone());
}

std::string addingDays(std::int64_t days, std::string_view key) {
  const std::optional<absl::CivilDay> day = civilDay(key);
  // A step beyond the limit returns the key untouched, while a zero step still rewrites it:
  // 2026-1-5 becomes 2026-01-05.
  if (!day.has_value() || days > kLongestStep || days < -kLongestStep) {
    return std::string(key);
  }
  return keyOf(*day + days);
}

std::string dayLabel(std::string_view key, std::string_view today) {
  if (key == today) return "Today";
  // When today is no date, addingDays returns it unchanged, and key has already been found
  // different from it, so Tomorrow cannot match.
  if (key == addingDays(1, today)) return "Tomorrow";
  return engine::formatDayKey(key, today);
}

std::string dateTimeLabel(std::string_view key,
                          const core::Boxed<engine::ClockTime>& time,
                          std::string_view today) {
  // This is the wall clock time placed in UTC, not the task's real instant; it feeds the clock
  // text and stands in below when the instant cannot be read.
  const std::optional<absl::Time> at =
      time.has_value() ? engine::dateFromDayKey(key, time->local)
                       : std::nullopt;
  if (!at.has_value()) return dayLabel(key, today);
  std::string clock = clockText(*at);
  // The zone's name comes from the library: only loadTimeZone reads it.
  const std::optional<absl::TimeZone> zone =
      time->timezone.has_value() ? core::loadTimeZone(*time->timezone)
                                 : std::nullopt;
  if (zone.has_value()) {
    const absl::Time instant =
        engine::dateFromText(time->instant).value_or(*at);
    // The abbreviation depends on the moment: Los Angeles gives PST on 7 March 2026 and PDT on 9
    // March.
    const std::string abbreviation = zone->At(instant).zone_abbr;
    clock += ' ';
    clock += abbreviation.empty() || onlyOffset(abbreviation) ? *time->timezone
                                                              : abbreviation;
  }
  if (key == today) return clock;
  return dayLabel(key, today) + " \u00b7 " + clock;
}

}  // namespace orvanta::list
