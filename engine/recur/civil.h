// Calendar dates with a year of any size, on the historical calendar: Julian
// up to 1582-10-04, Gregorian from 1582-10-15 on. Years are astronomical
// (the year before 1 is 0). All repeat arithmetic runs on these, so that a
// huge step count gives an exact date that can be refused afterwards instead
// of a wrapped one.
#ifndef ZORVIL_RECUR_CIVIL_H_
#define ZORVIL_RECUR_CIVIL_H_

#include <cstdint>
#include <string>
#include <utility>

#include "absl/status/statusor.h"
#include "recur/bigint.h"

namespace zorvil::recur {

struct CivilDate {
  BigInt Year;
  int Month = 0;
  int Day = 0;

  // "%s-%02d-%02d" with the year padded to four digits and "-" before a
  // negative year: 2024-03-05, 0999-12-31, -0044-03-15, 12345-01-01.
  std::string String() const;

  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// The date, or the error "invalid date" for a month, day or reform-gap day
// that does not exist.
absl::StatusOr<CivilDate> NewCheckedCivilDate(const BigInt& year, int month,
                                              int day);

// -1, 0 or +1 by year, then month, then day.
int Compare(const CivilDate& a, const CivilDate& b);

namespace internal {

// Days since 1970-01-01 (Gregorian), negative before.
BigInt daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(const BigInt& days);

bool inReformGap(const CivilDate& date);
// A date in the reform gap becomes 1582-10-04.
CivilDate normalizeReformGap(CivilDate date);

CivilDate addDays(const CivilDate& date, const BigInt& n);
// Months moved by n; the day is clamped to the new month's length.
CivilDate addMonths(const CivilDate& date, const BigInt& n);
// 1 Monday .. 7 Sunday.
int cwday(const CivilDate& date);
// 12 * year + month - 1.
BigInt monthIndexOf(const CivilDate& date);
// Julian rule before 1582, Gregorian from then on.
bool leapYear(const BigInt& year);
// October 1582 counts 31 days; its gap is removed separately.
int daysInMonth(const BigInt& year, int month);

// Euclidean remainder in 0 .. n-1.
int64_t mod(const BigInt& a, int64_t n);
// Quotient towards minus infinity and remainder in 0 .. n-1, for n > 0.
std::pair<BigInt, int64_t> floorDiv(const BigInt& a, int64_t n);
// Quotient towards minus infinity.
BigInt floorQuotient(const BigInt& a, const BigInt& b);

}  // namespace internal
}  // namespace zorvil::recur

#endif  // ZORVIL_RECUR_CIVIL_H_
