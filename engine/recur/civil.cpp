/*
 * Converts dates to day counts and back, and bases day, weekday and month arithmetic on those
 * counts or on a month index. A date picks the Julian or Gregorian formula by its place relative
 * to the 1582 reform, a day count by kReformStartDays; both splits must stay at the same point or
 * round trips break. The formulas are templates, run on int64_t for ordinary magnitudes and on
 * BigInt beyond them. Month steps can land in the reform gap and are normalized, while day counts
 * run straight across it.
 */
#include "recur/civil.h"

#include <algorithm>
#include <cstdlib>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace zorvil::recur {
namespace internal {
namespace {

// The day counts of 1582-10-15, the first Gregorian day, and of the last
// Julian day before it.
constexpr int64_t kReformStartDays = -141427;

// Below these magnitudes every intermediate value of the conversions fits a
// machine word, so the BigInt operations are skipped altogether.
constexpr int64_t kSmallYear = 1'000'000'000'000;
// 10^12 years are about 3.65 * 10^14 days, so one date may take the int64_t path in one direction
// and the BigInt path in the other.
constexpr int64_t kSmallDays = 100'000'000'000'000;

// C++ division truncates towards zero, so a negative inexact quotient is lowered by one: -7 / 3 is
// -2 with remainder -1 and becomes -3. Needs n > 0.
int64_t floorDivN(int64_t a, int64_t n) {
  int64_t q = a / n;
  if (a % n != 0 && a < 0) --q;
  return q;
}
BigInt floorDivN(const BigInt& a, int64_t n) { return BigInt::FloorDiv(a, n); }

int64_t small(int64_t v) { return v; }
// The value must fit 64 bits, as the optional is dereferenced unchecked; the conversions pass
// bounded remainders such as 0 .. 399.
int64_t small(const BigInt& v) { return *v.ToInt64(); }

// The conversions below are written once over the integer type: int64_t for
// the common case, BigInt for years beyond any machine word.
template <typename I>
struct Parts {
  I Year;
  int Month;
  int Day;
};

// Years start in March here, so the leap day comes last and January and February belong to the
// year before. 1970-01-01 gives era 4, yoe 369, doy 306 and doe 135080: 584388 + 135080 - 719468 =
// 0.
template <typename I>
I gregorianDaysFromCivil(const I& year, int m, int d) {
  I y = m <= 2 ? I(year - 1) : year;
  I era = floorDivN(y, 400);
  int64_t yoe = small(y - era * 400);
  int64_t mp = m > 2 ? m - 3 : m + 9;
  int64_t doy = (153 * mp + 2) / 5 + d - 1;
  int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (doe - 719468);
}

template <typename I>
I julianDaysFromCivil(const I& year, int m, int d) {
  I y = m <= 2 ? I(year - 1) : year;
  int64_t mp = m > 2 ? m - 3 : m + 9;
  // With no century rule, no 400-year era is needed. 1582-10-04 gives 577430 + 395 + (214 + 4 -
  // 719471) = -141428, one below kReformStartDays.
  return y * 365 + floorDivN(y, 4) + ((153 * mp + 2) / 5 + d - 719471);
}

template <typename I>
Parts<I> gregorianCivilFromDays(const I& z) {
  I shifted = z + 719468;
  I era = floorDivN(shifted, 146097);
  int64_t doe = small(shifted - era * 146097);
  // The last term matters on the final day of an era: doe 146096 gives 145999 / 365 = 399, but
  // 146000 / 365 would give 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {era * 400 + (yoe + (m <= 2 ? 1 : 0)), m, d};
}

template <typename I>
Parts<I> julianCivilFromDays(const I& z) {
  I c = z + 2472670;
  // For z = -141428, c is 2331242, e4 is 6382, e is 217 and m5 is 7: day 4 of month 10 in year
  // 6382 - 4800 = 1582.
  I e4 = floorDivN(c * 4 + 3, 1461);
  int64_t e = small(c - floorDivN(e4 * 1461, 4));
  int64_t m5 = (5 * e + 2) / 153;
  int d = static_cast<int>(e - (153 * m5 + 2) / 5 + 1);
  if (m5 + 3 > 12) return {e4 - 4799, static_cast<int>(m5 - 9), d};
  return {e4 - 4800, static_cast<int>(m5 + 3), d};
}

bool beforeReform(const CivilDate& date) {
  if (date.Year != 1582) return date.Year < 1582;
  return date.Month < 10 || (date.Month == 10 && date.Day < 15);
}

template <typename I>
CivilDate fromDays(const I& z) {
  Parts<I> p =
      z < kReformStartDays ? julianCivilFromDays(z) : gregorianCivilFromDays(z);
  return CivilDate{BigInt(p.Year), p.Month, p.Day};
}

}  // namespace

BigInt daysFromCivil(const CivilDate& date) {
  bool julian = beforeReform(date);
  std::optional<int64_t> y = date.Year.ToInt64();
  if (y && std::abs(*y) < kSmallYear) {
    return julian ? julianDaysFromCivil(*y, date.Month, date.Day)
                  : gregorianDaysFromCivil(*y, date.Month, date.Day);
  }
  return julian ? julianDaysFromCivil(date.Year, date.Month, date.Day)
                : gregorianDaysFromCivil(date.Year, date.Month, date.Day);
}

CivilDate civilFromDays(const BigInt& days) {
  std::optional<int64_t> z = days.ToInt64();
  if (z && std::abs(*z) < kSmallDays) return fromDays(*z);
  return fromDays(days);
}

bool inReformGap(const CivilDate& date) {
  return date.Year == 1582 && date.Month == 10 && date.Day >= 5 &&
         date.Day <= 14;
}

CivilDate normalizeReformGap(CivilDate date) {
  if (inReformGap(date)) date.Day = 4;
  return date;
}

CivilDate addDays(const CivilDate& date, const BigInt& n) {
  return civilFromDays(daysFromCivil(date) + n);
}

CivilDate addMonths(const CivilDate& date, const BigInt& n) {
  // 2024-01-15 moved by -1 gives 24288 - 1 = 24287, which splits into year 2023 and remainder 11,
  // December.
  BigInt total = monthIndexOf(date) + n;
  auto [year, rem] = floorDiv(total, 12);
  int month = static_cast<int>(rem) + 1;
  int day = std::min(date.Day, daysInMonth(year, month));
  // The year is moved out last because daysInMonth still reads it above. Clamping comes before the
  // gap check, as October 1582 counts 31 days.
  return normalizeReformGap(CivilDate{std::move(year), month, day});
}

int cwday(const CivilDate& date) {
  // Day 0 was a Thursday: (0 + 3) mod 7 + 1 = 4.
  return static_cast<int>(mod(daysFromCivil(date) + 3, 7)) + 1;
}

BigInt monthIndexOf(const CivilDate& date) {
  return date.Year * 12 + (date.Month - 1);
}

bool leapYear(const BigInt& year) {
  if (year < 1582) return mod(year, 4) == 0;
  return mod(year, 4) == 0 && (mod(year, 100) != 0 || mod(year, 400) == 0);
}

int daysInMonth(const BigInt& year, int month) {
  switch (month) {
    case 2:
      return leapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

int64_t mod(const BigInt& a, int64_t n) { return BigInt::Mod(a, n); }

std::pair<BigInt, int64_t> floorDiv(const BigInt& a, int64_t n) {
  return {BigInt::FloorDiv(a, n), BigInt::Mod(a, n)};
}

BigInt floorQuotient(const BigInt& a, const BigInt& b) {
  return BigInt::FloorDiv(a, b);
}

}  // namespace internal

std::string CivilDate::String() const {
  std::string digits = Year.ToString();
  std::string sign;
  if (!digits.empty() && digits.front() == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  // The sign is already cut off, so the zeros go between it and the digits: -44 becomes -0044.
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return absl::StrFormat("%s%s-%02d-%02d", sign, digits, Month, Day);
}

absl::StatusOr<CivilDate> NewCheckedCivilDate(const BigInt& year, int month,
                                              int day) {
  CivilDate date{year, month, day};
  // The month is checked first because daysInMonth answers 31 for a month outside 1 .. 12.
  if (month < 1 || month > 12 || day < 1 ||
      day > internal::daysInMonth(year, month) || internal::inReformGap(date)) {
    return absl::InvalidArgumentError("invalid date");
  }
  return date;
}

int Compare(const CivilDate& a, const CivilDate& b) {
  if (a.Year != b.Year) return a.Year < b.Year ? -1 : 1;
  if (a.Month != b.Month) return a.Month < b.Month ? -1 : 1;
  if (a.Day != b.Day) return a.Day < b.Day ? -1 : 1;
  return 0;
}

}  // namespace zorvil::recur
