/*
 * Works out when a repeat rule next falls due. NextDate tries the rule first as a plain interval,
 * answered by Step or catchUp, and then as a schedule, answered by occurrenceAfter. The schedule
 * searches number their periods from the start date, begin at the period that holds the date to
 * pass, and move on until a candidate lies strictly after it. Weeks are counted in day numbers and
 * months in month indexes, with BigInt so that huge intervals stay exact. Occurrences feeds each
 * result into the next call.
 */
#include "recur/next.h"

#include <algorithm>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "recur/rule.h"

namespace zorvil::recur {
namespace internal {
namespace {

// Month index of October 1582 and of January 1582, from where month lengths
// follow the Gregorian rule.
constexpr int64_t kReformMonth = 1582 * 12 + 9;
constexpr int64_t kGregorianMonths = 1582 * 12;

// Negating before and after turns rounding down into rounding up: for 22 and 7, -22 / 7 rounds
// down to -4, which gives 4.
BigInt ceilQuotient(const BigInt& a, const BigInt& b) {
  return -floorQuotient(-a, b);
}

// The index is year * 12 + month - 1, so 24289 is February 2024. Despite the name, the day is the
// one passed in.
CivilDate monthStart(const BigInt& index, int day) {
  auto [year, rem] = floorDiv(index, 12);
  return CivilDate{std::move(year), static_cast<int>(rem) + 1, day};
}

int daysInIndexedMonth(const BigInt& index) {
  auto [year, rem] = floorDiv(index, 12);
  return daysInMonth(year, static_cast<int>(rem) + 1);
}

// The smallest of d0 and the lengths of the months m0 + j*n, j = 1..k.
// Month lengths repeat every 48 months on the Julian calendar and every 4800
// on the Gregorian one, so each stretch is looked at for one period at most.
int shortestMonth(const BigInt& m0, int d0, const BigInt& n, const BigInt& k) {
  int d = d0;
  BigInt j = 1;
  BigInt index = m0 + n;
  // The Julian stretch. No month is shorter than 28 days, so a day of 28 or less ends the scan.
  for (int seen = 0; d > 28 && j <= k && index < kGregorianMonths; ++seen) {
    if (seen == 48) {
      // After 48 looks the remaining Julian months bring nothing new, so j jumps to the first step
      // at or past January 1582. From January 1500 with n = 12 that is 984 / 12 = 82.
      j = ceilQuotient(kGregorianMonths - m0, n);
      index = m0 + j * n;
      break;
    }
    d = std::min(d, daysInIndexedMonth(index));
    j += 1;
    index += n;
  }
  for (int seen = 0; d > 28 && j <= k && seen < 4800; ++seen) {
    d = std::min(d, daysInIndexedMonth(index));
    j += 1;
    index += n;
  }
  return d;
}

// The day after k steps of n months from day d0 of month m0: clamped by
// every month passed, and moved to the 4th when a step lands in the reform
// gap.
int dayAfterSteps(const BigInt& m0, int d0, const BigInt& n, const BigInt& k) {
  BigInt toReform = kReformMonth - m0;
  if (toReform.Sign() > 0) {
    BigInt q = floorQuotient(toReform, n);
    // True when one of the k steps lands exactly on October 1582, where the days 5 to 14 do not
    // exist. The 4th is then final, as no later month is too short for it. From 1582-08-10 by
    // single months, q is 2, the 10th arrives and becomes the 4th.
    if (q * n == toReform && q <= k) {
      int before = shortestMonth(m0, d0, n, q - 1);
      if (before >= 5 && before <= 14) return 4;
    }
  }
  return shortestMonth(m0, d0, n, k);
}

}  // namespace

CivilDate catchUp(const CivilDate& anchor, const BigInt& count, char unit,
                  const CivilDate& reference) {
  if (unit == 'd' || unit == 'w') {
    BigInt step = unit == 'w' ? count * 7 : count;
    BigInt a = daysFromCivil(anchor);
    // At least one step is taken, even when the reference lies before the anchor: 2024-01-01 with
    // a one-week step and a reference in 2023 gives 2024-01-08.
    BigInt k =
        std::max(BigInt(1), ceilQuotient(daysFromCivil(reference) - a, step));
    return civilFromDays(a + k * step);
  }
  if (unit != 'm' && unit != 'y') return CivilDate{};
  BigInt n = unit == 'y' ? count * 12 : count;
  BigInt m0 = monthIndexOf(anchor);
  BigInt target = monthIndexOf(reference);
  BigInt k = std::max(BigInt(1), ceilQuotient(target - m0, n));
  int day = dayAfterSteps(m0, anchor.Day, n, k);
  // k was picked by month alone, so the day may still fall before the reference. One more step
  // leaves that month, and the day is worked out again because the added month may clamp it
  // further. From 1582-08-10 to 1582-10-15 by single months, k = 2 gives the 4th, so k = 3 gives
  // 1582-11-04.
  if (m0 + k * n == target && day < reference.Day) {
    k += 1;
    day = dayAfterSteps(m0, anchor.Day, n, k);
  }
  return monthStart(m0 + k * n, day);
}

CivilDate clampedDay(const BigInt& year, int month, int64_t day) {
  int limit = daysInMonth(year, month);
  return normalizeReformGap(
      CivilDate{year, month, static_cast<int>(std::min<int64_t>(day, limit))});
}

CivilDate lastDayOf(const BigInt& year, int month) {
  return CivilDate{year, month, daysInMonth(year, month)};
}

std::optional<CivilDate> nthWeekday(const BigInt& year, int month,
                                    int64_t ordinal, std::string_view weekday) {
  int w = weekdayIndex(weekday);
  if (ordinal == -1) {
    CivilDate last = lastDayOf(year, month);
    BigInt days = daysFromCivil(last);
    // (days + 3) mod 7 is the weekday counted from monday as 0, the same scale as w. June 2024
    // ends on a sunday, 6, so its last friday, 4, is 2 days back, on the 28th.
    int64_t back = mod(BigInt((mod(days + 3, 7)) - w), 7);
    return civilFromDays(days - back);
  }
  CivilDate first{year, month, 1};
  BigInt days = daysFromCivil(first);
  int64_t off = mod(BigInt(w - mod(days + 3, 7)), 7);
  CivilDate date = civilFromDays(days + (off + 7 * (ordinal - 1)));
  // A fifth weekday may run into the next month: for mondays in February 2024 the offset is 4 + 28
  // = 32 days from the 1st, which is in March, so there is none.
  if (date.Month != month) return std::nullopt;
  return date;
}

std::optional<CivilDate> monthSpecDate(const monthSpec& spec,
                                       const BigInt& year, int month) {
  if (spec.OrdinalY) return nthWeekday(year, month, spec.Ordinal, spec.Weekday);
  if (spec.Last) return lastDayOf(year, month);
  return clampedDay(year, month, spec.Day);
}

absl::Status noOccurrence(const CivilDate& start, std::string_view span,
                          const schedule& s) {
  return absl::NotFoundError("no occurrence of " +
                             quoteText(canonicalString(s)) + " within " +
                             std::string(span) + " from " + start.String() +
                             " \u2014 the schedule may never fire for this "
                             "anchor");
}

absl::StatusOr<CivilDate> weeklyAfter(const CivilDate& start,
                                      const CivilDate& after,
                                      const schedule& s) {
  BigInt step = BigInt(s.Interval) * 7;
  BigInt startDays = daysFromCivil(start);
  // The monday of the start's week, from which the periods are counted. For 2024-01-03 it is
  // 2024-01-01.
  BigInt base0 = startDays - (mod(startDays + 3, 7));
  BigInt afterDays = daysFromCivil(after);
  BigInt k = floorQuotient(afterDays - base0, step);
  for (int round = 0; round < 3; ++round) {
    BigInt base = base0 + k * step;
    // The first match is returned, so s.Days must be in week order.
    for (const std::string& day : s.Days) {
      BigInt candidate = base + weekdayIndex(day);
      if (candidate > afterDays) return civilFromDays(candidate);
    }
    k += 1;
  }
  return noOccurrence(start, (BigInt(s.Interval) * 3).ToString() + " weeks", s);
}

// Up to 500 periods from period k on: the earliest date strictly after
// `after` that `dates(k, keep)` offers for period k (ties go to the first).
template <typename Dates>
absl::StatusOr<CivilDate> searchPeriods(BigInt k, const CivilDate& start,
                                        const CivilDate& after,
                                        const schedule& s,
                                        std::string_view unit, Dates dates) {
  for (int round = 0; round < 500; ++round) {
    std::optional<CivilDate> best;
    dates(k, [&](std::optional<CivilDate> candidate) {
      if (!candidate || Compare(*candidate, after) <= 0) return;
      // Rules need not be in date order, so each candidate is compared with the best so far.
      if (!best || Compare(*candidate, *best) < 0) best = std::move(candidate);
    });
    if (best) return *std::move(best);
    k += 1;
  }
  return noOccurrence(
      start, (BigInt(s.Interval) * 500).ToString() + " " + std::string(unit),
      s);
}

absl::StatusOr<CivilDate> monthlyAfter(const CivilDate& start,
                                       const CivilDate& after,
                                       const schedule& s) {
  BigInt first = monthIndexOf(start);
  // The period that holds the date to pass may have dates left, so the search begins there. With a
  // 3-month interval and day 15 from 2024-01-20, period 0 offers 2024-01-15, too early, and period
  // 1 gives 2024-04-15.
  return searchPeriods(
      floorQuotient(monthIndexOf(after) - first, s.Interval), start, after, s,
      "months", [&](const BigInt& k, auto keep) {
        auto [year, rem] = floorDiv(first + k * s.Interval, 12);
        int month = static_cast<int>(rem) + 1;
        for (const monthSpec& spec : s.Specs) {
          keep(monthSpecDate(spec, year, month));
        }
      });
}

absl::StatusOr<CivilDate> yearlyAfter(const CivilDate& start,
                                      const CivilDate& after,
                                      const schedule& s) {
  return searchPeriods(
      floorQuotient(after.Year - start.Year, s.Interval), start, after, s,
      "years", [&](const BigInt& k, auto keep) {
        BigInt year = start.Year + k * s.Interval;
        for (const yearRule& rule : s.Years) {
          int month = static_cast<int>(rule.Month);
          keep(rule.Ordinal ? nthWeekday(year, month, rule.Ordinal->Ordinal,
                                         rule.Ordinal->Weekday)
                            : clampedDay(year, month, rule.Day));
        }
      });
}

absl::StatusOr<CivilDate> occurrenceAfter(const CivilDate& start,
                                          const CivilDate& after,
                                          const schedule& s) {
  switch (s.Kind) {
    case scheduleKind::weekly:
      return weeklyAfter(start, after, s);
    case scheduleKind::monthly:
      return monthlyAfter(start, after, s);
    case scheduleKind::yearly:
      return yearlyAfter(start, after, s);
  }
  return absl::InternalError("unknown schedule kind");
}

std::optional<CivilDate> parseStoredDate(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  std::optional<int64_t> year = parseDigits(text.substr(0, 4));
  std::optional<int64_t> month = parseDigits(text.substr(5, 2));
  std::optional<int64_t> day = parseDigits(text.substr(8, 2));
  if (!year || !month || !day) return std::nullopt;
  absl::StatusOr<CivilDate> date = NewCheckedCivilDate(
      *year, static_cast<int>(*month), static_cast<int>(*day));
  if (!date.ok()) return std::nullopt;
  return *std::move(date);
}

}  // namespace internal

CivilDate Step(const CivilDate& date, const BigInt& count, char unit) {
  switch (unit) {
    case 'd':
      return internal::addDays(date, count);
    case 'w':
      return internal::addDays(date, count * 7);
    case 'm':
      return internal::addMonths(date, count);
    case 'y':
      return internal::addMonths(date, count * 12);
    default:
      return CivilDate{};
  }
}

absl::StatusOr<CivilDate> NextDate(std::string_view rule,
                                   const CivilDate& anchor,
                                   const CivilDate& reference) {
  std::string_view t = TrimBlank(rule);
  if (auto cookie = internal::matchCookie(t)) {
    if (cookie->Prefix == "+") return Step(anchor, cookie->Count, cookie->Unit);
    if (cookie->Prefix == ".+") {
      return Step(reference, cookie->Count, cookie->Unit);
    }
    return internal::catchUp(anchor, cookie->Count, cookie->Unit, reference);
  }
  if (auto s = internal::parseSchedule(t)) {
    // A "+" schedule moves on from the anchor however old it is; the others start from the later
    // of the two dates. For mondays with anchor 2023-09-06 and reference 2024-05-10, that is
    // 2023-09-11 against 2024-05-13.
    const CivilDate& after =
        (s->Prefix == "+" || Compare(anchor, reference) >= 0) ? anchor
                                                              : reference;
    return internal::occurrenceAfter(anchor, after, *s);
  }
  return absl::InvalidArgumentError("not a repeater cookie: " +
                                    internal::quoteText(rule));
}

absl::StatusOr<std::vector<CivilDate>> Occurrences(std::string_view rule,
                                                   const CivilDate& anchor,
                                                   const CivilDate& reference,
                                                   int64_t n) {
  std::vector<CivilDate> dates;
  CivilDate a = anchor;
  CivilDate r = reference;
  for (int64_t i = 0; i < n; ++i) {
    absl::StatusOr<CivilDate> d = NextDate(rule, a, r);
    if (!d.ok()) return d.status();
    dates.push_back(*d);
    // Both dates move to the result, so the next call has to go past it. A clamped day stays
    // clamped: 2024-03-29, reached from a 31st, is followed by 2024-04-29.
    a = *d;
    r = *std::move(d);
  }
  return dates;
}

}  // namespace zorvil::recur
