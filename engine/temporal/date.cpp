/*
 * Does calendar arithmetic by turning a date into a count of days from 1970-01-01 and back.
 * AddDays, Sub and Weekday all go through that count, while AddMonths counts months and then
 * shortens the day to fit. Text comes in through ParseDate, which leaves the check that the date
 * exists to NewDate. Results saturate at fixed bounds instead of overflowing.
 */
#include "temporal/date.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"

namespace zorvil::temporal {
namespace {

// Dates are held within these bounds so that no arithmetic overflows; both
// lie far outside any year a date is stored with.
constexpr int64_t kMaxYear = 1'000'000'000'000;
constexpr int64_t kMaxDays = 365'000'000'000'000;

// Rounds toward minus infinity where C++ division rounds toward zero: -1 / 12 gives 0 here at
// first and is then lowered to -1. Negative years and months depend on this.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t SaturatingAdd(int64_t a, int64_t b, int64_t limit) {
  // The limits are tested before adding, because a + b itself could overflow when b is near the
  // ends of int64_t. The final clamp also covers an a that starts outside the limit.
  if (b > 0 && a > limit - b) return limit;
  if (b < 0 && a < -limit - b) return -limit;
  return std::clamp(a + b, -limit, limit);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days since 1970-01-01 of a date whose month and day may lie outside their
// ranges; they carry over as calendar arithmetic would.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Month 14 of 2023 carries one year and becomes month 2 of 2024.
  year = SaturatingAdd(std::clamp(year, -kMaxYear, kMaxYear),
                       FloorDiv(month - 1, 12), kMaxYear);
  const int64_t m = month - 1 - FloorDiv(month - 1, 12) * 12 + 1;  // 1..12
  // Years are counted from March here, which puts the leap day at the end; January and February
  // belong to the year before.
  const int64_t y = year - (m <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Days before the month in a year that starts in March: 0 for March, 31 for April, 61 for May.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 moves day zero to 1970-01-01. For that date era is 4
  // and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return SaturatingAdd(era * 146097 + doe - 719468, day - 1, kMaxDays);
}

// The inverse of DaysFromCivil, using the same March-based years. Day 0 gives era 4, yoe 369, doy
// 306 and mp 10, which is January 1; the year then gains one and is 1970.
Date CivilFromDays(int64_t days) {
  days = std::clamp(days, -kMaxDays, kMaxDays) + 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t Ordinal(const Date& d) { return DaysFromCivil(d.Year, d.Month, d.Day); }

bool Digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Needs text already checked by Digits and short enough for an int; ParseDate passes at most four
// digits.
int ToInt(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

}  // namespace

// The result is always a normalized date, so adding 0 to the zero date gives day 30 of month 11 in
// year -1, not "no date" again. Test Zero() first where that matters.
Date Date::AddDays(int64_t n) const {
  return CivilFromDays(SaturatingAdd(Ordinal(*this), n, kMaxDays));
}

Date Date::AddMonths(int64_t n) const {
  // 128 bits keep Month - 1 + n from overflowing when n is near the ends of int64_t.
  const __int128 k = static_cast<__int128>(Month) - 1 + n;
  __int128 q = k / 12;
  // Turns the division into a floor: January 2025 less 13 months has k = -13, so q goes from -1 to
  // -2 and the month is 12, in 2023.
  if (k % 12 != 0 && k < 0) --q;
  const int month = static_cast<int>(k - q * 12) + 1;
  const __int128 year = std::clamp<__int128>(Year + q, -kMaxYear, kMaxYear);
  Date out{static_cast<int64_t>(year), month, 0};
  out.Day = std::min(Day, DaysIn(out.Year, month));
  return out;
}

int64_t Date::Sub(const Date& other) const {
  // Held where a signed 64-bit count of nanoseconds saturates.
  constexpr int64_t kLimit = 106751;
  // Both ordinals lie within kMaxDays of zero, so the subtraction cannot overflow.
  return std::clamp(Ordinal(*this) - Ordinal(other), -kLimit, kLimit);
}

int Date::Weekday() const {
  // 1970-01-01 was a Thursday.
  const int64_t w = (Ordinal(*this) + 4) % 7;
  // The remainder is negative for days well before 1970, so 7 is added: 1969-12-27 has ordinal -5,
  // gives -1 and becomes 6, a Saturday.
  return static_cast<int>(w < 0 ? w + 7 : w);
}

bool Date::Before(const Date& o) const {
  if (Year != o.Year) return Year < o.Year;
  if (Month != o.Month) return Month < o.Month;
  return Day < o.Day;
}

bool Date::After(const Date& o) const { return o.Before(*this); }

std::string Date::ISO() const {
  // Dates are written for every task of an answer or an import, so the
  // usual four-digit years skip the formatter.
  if (Year < 0 || Year > 9999 || Month < 0 || Month > 99 || Day < 0 ||
      Day > 99) {
    // The width of four includes the minus sign, so year -1 prints as "-001".
    return absl::StrFormat("%04d-%02d-%02d", Year, Month, Day);
  }
  const int year = static_cast<int>(Year);
  // The string starts out as ten dashes, so positions 4 and 7 are left as separators and only the
  // digits are written.
  std::string out(10, '-');
  out[0] = static_cast<char>('0' + year / 1000);
  out[1] = static_cast<char>('0' + year / 100 % 10);
  out[2] = static_cast<char>('0' + year / 10 % 10);
  out[3] = static_cast<char>('0' + year % 10);
  out[5] = static_cast<char>('0' + Month / 10);
  out[6] = static_cast<char>('0' + Month % 10);
  out[8] = static_cast<char>('0' + Day / 10);
  out[9] = static_cast<char>('0' + Day % 10);
  return out;
}

std::optional<Date> ParseDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const std::string_view y = text.substr(0, 4), m = text.substr(5, 2),
                         d = text.substr(8, 2);
  if (!Digits(y) || !Digits(m) || !Digits(d)) return std::nullopt;
  return NewDate(ToInt(y), ToInt(m), ToInt(d));
}

std::optional<Date> NewDate(int64_t year, int month, int day) {
  // The month is tested before DaysIn is called, because DaysIn carries an outside month into the
  // year instead of refusing it.
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) {
    return std::nullopt;
  }
  return Date{year, month, day};
}

Date DateOf(absl::Time instant, const absl::TimeZone& zone) {
  const absl::CivilDay day = absl::ToCivilDay(instant, zone);
  return Date{day.year(), day.month(), day.day()};
}

int DaysIn(int64_t year, int month) {
  const int64_t k = static_cast<int64_t>(month) - 1;
  // Month 14 of 2024 becomes February of 2025 and so gives 28. The index stays within the table
  // for every month value.
  const int64_t m = k - FloorDiv(k, 12) * 12 + 1;
  year = SaturatingAdd(std::clamp(year, -kMaxYear, kMaxYear), FloorDiv(k, 12),
                       kMaxYear);
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30,
                                     31, 31, 30, 31, 30, 31};
  if (m == 2 && IsLeap(year)) return 29;
  return kLengths[m - 1];
}

}  // namespace zorvil::temporal
