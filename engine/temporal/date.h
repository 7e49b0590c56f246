// Civil dates of the proleptic Gregorian calendar.
#ifndef ZORVIL_TEMPORAL_DATE_H_
#define ZORVIL_TEMPORAL_DATE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"

namespace zorvil::temporal {

// A calendar date; all three fields zero means "no date". Arithmetic never
// overflows: day counts saturate far outside any stored year.
struct Date {
  int64_t Year = 0;
  int Month = 0;
  int Day = 0;

  Date AddDays(int64_t n) const;
  // The same day n months on, clamped to the target month's length.
  Date AddMonths(int64_t n) const;
  // Whole days from other to this date, held at +-106751.
  int64_t Sub(const Date& other) const;
  int Weekday() const;  // 0 Sunday .. 6 Saturday
  bool Before(const Date& other) const;
  bool After(const Date& other) const;
  bool Equal(const Date& other) const { return *this == other; }
  std::string ISO() const;  // "%04d-%02d-%02d"
  bool Zero() const { return Year == 0 && Month == 0 && Day == 0; }

  friend bool operator==(const Date&, const Date&) = default;
};

// The stored form "YYYY-MM-DD" only, naming an existing date.
std::optional<Date> ParseDate(std::string_view text);

// The date when the three numbers name one that exists.
std::optional<Date> NewDate(int64_t year, int month, int day);

// The civil date of an instant shown in a zone.
Date DateOf(absl::Time instant, const absl::TimeZone& zone);

// Days in the month (28 to 31); a month outside 1 to 12 carries into the
// year.
int DaysIn(int64_t year, int month);

}  // namespace zorvil::temporal

#endif  // ZORVIL_TEMPORAL_DATE_H_
