// Task dates with an optional local time, zone and fold, and the request
// context they are read, resolved and labelled against.
#ifndef ZORVIL_TEMPORAL_TEMPORAL_H_
#define ZORVIL_TEMPORAL_TEMPORAL_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "temporal/date.h"

namespace zorvil::temporal {

struct Value;

// The reference of one request. Now is the only clock anything here reads.
struct Context {
  absl::Time Now;
  std::optional<absl::TimeZone> Timezone;  // the reader's zone
  std::string TimezoneID;                  // identifier it was loaded from
  int TimeFormat = 12;                     // 24, or anything else for 12-hour

  // Today's date and now, in the context's zone (UTC when it has none).
  temporal::Date LocalDate() const;
  absl::TimeZone::CivilInfo LocalNow() const;
  // "Fri 7 Mar, 9:30a" and the like.
  std::string ValueLabel(const Value& value) const;
  // The context's zone, UTC when it has none.
  absl::TimeZone Zone() const;
};

// Builds the context of one request; the zone's loading error is returned
// unchanged.
absl::StatusOr<Context> NewContext(absl::Time now,
                                   std::string_view zone_identifier,
                                   int time_format);

// The time parts of a timed value, as stored in a record's time object.
struct TimeMeta {
  std::string LocalTime;
  std::string Timezone;
  int Fold = 0;
};

// A scheduled or deadline moment: all-day (no LocalTime), fixed (a
// Timezone) or floating (a LocalTime without a Timezone).
struct Value {
  temporal::Date Date;
  std::string LocalTime;  // "HH:MM" or empty
  std::string Timezone;   // IANA identifier or empty
  int Fold = 0;           // 1 picks the later of a repeated local time

  bool AllDay() const { return LocalTime.empty(); }
  bool Fixed() const { return !Timezone.empty(); }
  bool Floating() const { return !LocalTime.empty() && Timezone.empty(); }

  // The value's own zone when it loads, else the context's.
  absl::TimeZone EffectiveZone(const Context& context) const;
  absl::StatusOr<absl::Time> Instant(const Context& context) const;
  absl::StatusOr<absl::Time> ReleaseInstant(const Context& context) const;
  // The instant the value is due by: the end of its date when all-day.
  absl::StatusOr<absl::Time> DueBoundary(const Context& context) const;
  // The same time of day, zone and fold on another date, checked again.
  absl::StatusOr<Value> WithDate(const temporal::Date& date) const;
  // Nothing for an all-day value.
  std::optional<TimeMeta> TimeMetadata() const;

  friend bool operator==(const Value&, const Value&) = default;
};

// Checks and builds a value; with resolve set a fixed time must exist on
// its date in its zone.
absl::StatusOr<Value> NewValue(const Date& date, std::string_view local_time,
                               std::string_view zone, int fold, bool resolve);

// Reads a stored value. A damaged time part degrades to the all-day value;
// only an unreadable date gives nothing.
std::optional<Value> FromRecord(std::string_view date_text,
                                std::string_view local_time,
                                std::string_view zone, int fold, bool resolve);

// Whether text is "HH:MM" from 00:00 to 23:59.
bool ValidLocal(std::string_view text);

}  // namespace zorvil::temporal

#endif  // ZORVIL_TEMPORAL_TEMPORAL_H_
