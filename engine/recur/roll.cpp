/*
 * Moves a dated value to the next date its repeat rule allows. NextTemporalDate trims the rule and
 * asks temporalPlan for a first candidate and a step function, then walks from candidate to
 * candidate until acceptable agrees. Interval cookies and calendar schedules yield the same kind
 * of plan, so the walk needs no knowledge of the rule. Arithmetic runs on CivilDate, whose year is
 * a BigInt, and fromCivil turns each result back into a stored date or an error that ends the
 * walk.
 */
#include "recur/roll.h"

#include <optional>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "recur/next.h"
#include "recur/rule.h"

namespace zorvil::recur {
namespace internal {
namespace {

absl::Status refuse(std::string message) {
  return absl::InvalidArgumentError(std::move(message));
}

// The first candidate of a "++" cookie that is not before today. Dates from
// 1583 on are Gregorian on both calendars, so the periods in between are
// skipped in one go; earlier ones are stepped so that a date that exists
// only in the Julian calendar is still refused on the way.
absl::StatusOr<temporal::Date> catchUpTo(temporal::Date candidate,
                                         const cookieParts& cookie,
                                         const temporal::Date& today) {
  while (candidate.Before(today) && candidate.Year < 1583) {
    // With "++4y" from 1492-02-29 the first candidate is 1496-02-29 and this step reaches
    // 1500-02-29, which fromCivil refuses; a jump would pass over it.
    absl::StatusOr<temporal::Date> next =
        fromCivil(Step(ToCivil(candidate), cookie.Count, cookie.Unit));
    if (!next.ok()) return next.status();
    candidate = *next;
  }
  if (!candidate.Before(today)) return candidate;
  // A today beyond the storable years would stop the stepping at the first
  // candidate past 9999, so the jump aims no further than that.
  CivilDate target = ToCivil(today);
  if (today.Year > 9999) target = CivilDate{BigInt(10000), 1, 1};
  return fromCivil(
      catchUp(ToCivil(candidate), cookie.Count, cookie.Unit, target));
}

}  // namespace

// A huge count can push the year far out: "+99999999999y" from 2024 gives 100000002023. The range
// check comes first, so NewDate sees years from 1 to 9999 and is left to refuse days that do not
// exist.
absl::StatusOr<temporal::Date> fromCivil(const CivilDate& date) {
  std::optional<int64_t> year = date.Year.ToInt64();
  if (!year || *year < 1 || *year > 9999) {
    return refuse("recurrence left the storable year range at " +
                  date.String());
  }
  std::optional<temporal::Date> out =
      temporal::NewDate(*year, date.Month, date.Day);
  if (!out) {
    return refuse("recurrence produced the impossible date " + date.String());
  }
  return *out;
}

// Today depends on the value's zone: at 12:00 UTC on 10 May it is already 11 May at UTC+14.
temporal::Date localToday(const temporal::Value& value,
                          const temporal::Context& context) {
  return temporal::DateOf(context.Now, value.EffectiveZone(context));
}

absl::StatusOr<absl::Time> boundaryOf(const temporal::Value& value,
                                      bool use_instant,
                                      const temporal::Context& context) {
  return use_instant ? value.Instant(context) : value.DueBoundary(context);
}

bool acceptable(const temporal::Date& candidate, const temporal::Value& value,
                bool use_instant, const temporal::Context& context,
                bool must_be_after_now, const DateTest& test) {
  // The candidate takes over the value's time, zone and fold. A date that lacks that time fails
  // here or at the boundary, and the walk moves on.
  absl::StatusOr<temporal::Value> moved = temporal::NewValue(
      candidate, value.LocalTime, value.Timezone, value.Fold, true);
  if (!moved.ok()) return false;
  absl::StatusOr<absl::Time> boundary =
      boundaryOf(*moved, use_instant, context);
  if (!boundary.ok()) return false;
  if (test && !test(candidate)) return false;
  // The comparison is strict, so a boundary equal to now is refused.
  if (must_be_after_now && !(*boundary > context.Now)) return false;
  return true;
}

absl::StatusOr<rollPlan> temporalPlan(std::string_view rule,
                                      const temporal::Context& context,
                                      const temporal::Value& value) {
  temporal::Date today = localToday(value, context);
  if (std::optional<cookieParts> cookie = matchCookie(rule)) {
    rollPlan plan;
    plan.Step = [count = cookie->Count,
                 unit = cookie->Unit](const temporal::Date& d) {
      return fromCivil(Step(ToCivil(d), count, unit));
    };
    // ".+" counts from today, the other prefixes from the stored date, which moves by one period
    // even when it lies ahead.
    absl::StatusOr<temporal::Date> first =
        plan.Step(cookie->Prefix == ".+" ? today : value.Date);
    if (first.ok() && cookie->Prefix == "++") {
      first = catchUpTo(*first, *cookie, today);
    }
    if (!first.ok()) return first.status();
    plan.First = *first;
    // "+" may return a date that is still past, since it advances a single period.
    plan.MustBeAfterNow = cookie->Prefix == "++";
    return plan;
  }
  if (std::optional<schedule> s = parseSchedule(rule)) {
    CivilDate anchor = ToCivil(value.Date);
    CivilDate after = anchor;
    rollPlan plan;
    if (s->Prefix != "+") {
      plan.MustBeAfterNow = true;
      CivilDate now = ToCivil(today);
      // The search starts from the later of today and the stored date, so a task dated ahead is
      // searched from its own date.
      if (Compare(now, anchor) > 0) after = std::move(now);
    }
    absl::StatusOr<CivilDate> first = occurrenceAfter(anchor, after, *s);
    if (!first.ok()) return first.status();
    absl::StatusOr<temporal::Date> stored = fromCivil(*first);
    if (!stored.ok()) return stored.status();
    plan.First = *stored;
    // The anchor stays the stored date while d moves, so intervals keep their phase: "2w:mon" from
    // 2024-05-13 goes on to 05-27 and 06-10. The first search must come before this line, which
    // moves the schedule out of s.
    plan.Step = [anchor, sched = *std::move(s)](
                    const temporal::Date& d) -> absl::StatusOr<temporal::Date> {
      absl::StatusOr<CivilDate> next =
          occurrenceAfter(anchor, ToCivil(d), sched);
      if (!next.ok()) return next.status();
      return fromCivil(*next);
    };
    return plan;
  }
  return refuse("not a repeater cookie: " + quoteText(rule));
}

}  // namespace internal

absl::StatusOr<temporal::Date> NextTemporalDate(
    std::string_view rule, bool use_instant, const DateTest& test,
    const temporal::Value& value, const temporal::Context& context) {
  absl::StatusOr<internal::rollPlan> plan =
      internal::temporalPlan(TrimBlank(rule), context, value);
  if (!plan.ok()) return plan.status();
  temporal::Date candidate = plan->First;
  // The cap ends the walk when the caller's test refuses one date after another.
  for (int examined = 0; examined < 1000; ++examined) {
    if (internal::acceptable(candidate, value, use_instant, context,
                             plan->MustBeAfterNow, test)) {
      return candidate;
    }
    absl::StatusOr<temporal::Date> next = plan->Step(candidate);
    if (!next.ok()) return next.status();
    candidate = *next;
  }
  return absl::InvalidArgumentError(
      "recurrence could not find a valid local date/time");
}

CivilDate ToCivil(const temporal::Date& date) {
  return CivilDate{BigInt(date.Year), date.Month, date.Day};
}

}  // namespace zorvil::recur
