/*
 * Builds and checks dated values and turns them into instants. NewValue checks the fields and, if
 * asked, that a zoned time exists; FromRecord and WithDate go through it. Instant and DueBoundary
 * then combine a value with a Context, which supplies the zone when the value has none that loads.
 * All-day values use the context's zone throughout.
 */
#include "temporal/temporal.h"

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/time/civil_time.h"
#include "temporal/when.h"
#include "timezones/timezones.h"

namespace zorvil::temporal {
namespace {

absl::Status BadLocal() {
  return absl::InvalidArgumentError(
      "local time must use HH:MM minute precision");
}

}  // namespace

// Falls back to UTC, so LocalDate and LocalNow work without a zone; callers that must know whether
// one was set test Timezone itself.
absl::TimeZone Context::Zone() const {
  return Timezone ? *Timezone : absl::UTCTimeZone();
}

Date Context::LocalDate() const { return DateOf(Now, Zone()); }

absl::TimeZone::CivilInfo Context::LocalNow() const { return Zone().At(Now); }

absl::StatusOr<Context> NewContext(absl::Time now,
                                   std::string_view zone_identifier,
                                   int time_format) {
  auto zone = timezones::Load(zone_identifier);
  if (!zone.ok()) return zone.status();
  Context context;
  context.Now = now;
  context.Timezone = *zone;
  context.TimezoneID = zone->name();  // the trimmed identifier
  context.TimeFormat = time_format;
  return context;
}

bool ValidLocal(std::string_view t) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The length is tested first, which keeps the indexing in range.
  if (t.size() != 5 || t[2] != ':' || !digit(t[0]) || !digit(t[1]) ||
      !digit(t[3]) || !digit(t[4])) {
    return false;
  }
  return (t[0] - '0') * 10 + (t[1] - '0') <= 23 && t[3] <= '5';
}

absl::StatusOr<Value> NewValue(const Date& date, std::string_view local_time,
                               std::string_view zone, int fold, bool resolve) {
  if (!local_time.empty() && !ValidLocal(local_time)) return BadLocal();
  if (!zone.empty() && local_time.empty()) {
    return absl::InvalidArgumentError("time zone requires a local time");
  }
  if (fold != 0 && fold != 1) {
    return absl::InvalidArgumentError("fold must be 0 or 1");
  }
  Value value{date, std::string(local_time), std::string(zone), fold};
  // A floating time is returned without a check that it exists; that takes a context, through
  // Instant.
  if (zone.empty()) return value;
  // An unknown zone is an error even when resolve is false.
  auto loaded = timezones::Load(zone);
  if (!loaded.ok()) return loaded.status();
  if (resolve) {
    // The split can be dereferenced because a zone requires a time, and that time has already
    // passed ValidLocal.
    auto clock = internal::SplitClock(local_time);
    auto at = timezones::UTCFor(date.Year, date.Month, date.Day, clock->first,
                                clock->second, *loaded, fold);
    if (!at.ok()) return at.status();
  }
  return value;
}

std::optional<Value> FromRecord(std::string_view date_text,
                                std::string_view local_time,
                                std::string_view zone, int fold, bool resolve) {
  auto date = ParseDate(date_text);
  if (!date) return std::nullopt;
  auto value = NewValue(*date, local_time, zone, fold, resolve);
  if (value.ok()) return *std::move(value);
  // If time, zone or fold is bad, the date is kept as an all-day value; only an unreadable date
  // gives no value at all.
  return Value{*date, "", "", 0};
}

absl::TimeZone Value::EffectiveZone(const Context& context) const {
  if (!Timezone.empty()) {
    auto zone = timezones::Load(Timezone);
    // A zone that fails to load falls through to the context's zone instead of raising an error.
    if (zone.ok()) return *zone;
  }
  return context.Zone();
}

absl::StatusOr<absl::Time> Value::Instant(const Context& context) const {
  if (AllDay()) {
    return timezones::EarliestOn(Date.Year, Date.Month, Date.Day,
                                 context.Zone());
  }
  auto clock = internal::SplitClock(LocalTime);
  if (!clock) return BadLocal();
  return timezones::UTCFor(Date.Year, Date.Month, Date.Day, clock->first,
                           clock->second, EffectiveZone(context), Fold);
}

absl::StatusOr<absl::Time> Value::ReleaseInstant(const Context& context) const {
  return Instant(context);
}

absl::StatusOr<absl::Time> Value::DueBoundary(const Context& context) const {
  if (!AllDay()) return Instant(context);
  // An all-day value runs to the earliest instant of the next day: 7 March ends where 8 March
  // begins.
  const temporal::Date next = Date.AddDays(1);
  return timezones::EarliestOn(next.Year, next.Month, next.Day, context.Zone());
}

absl::StatusOr<Value> Value::WithDate(const temporal::Date& date) const {
  // Resolved again, since a zoned time may not exist on the new date: 02:30 Europe/Paris moved to
  // 2025-03-30 fails.
  return NewValue(date, LocalTime, Timezone, Fold, true);
}

std::optional<TimeMeta> Value::TimeMetadata() const {
  if (AllDay()) return std::nullopt;
  return TimeMeta{LocalTime, Timezone, Fold};
}

}  // namespace zorvil::temporal
