/*
 * Checks NextTemporalDate from the outside, with now pinned by the context that At builds. AllDay
 * and Timed make the dated values, and Roll flattens the outcome to a string, so that a date and a
 * refusal are compared in the same way. The cases cover clock changes, catching up with now,
 * counting from completion, calendar schedules and the texts of refusals.
 */
#include "recur/roll.h"

#include <string>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gtest/gtest.h"
#include "temporal/temporal.h"

namespace zorvil::recur {
namespace {

temporal::Date Day(int64_t y, int m, int d) { return temporal::Date{y, m, d}; }

// A context at a local wall-clock time in `zone`.
temporal::Context At(const char* zone, int64_t y, int m, int d, int hour,
                     int minute = 0) {
  // The zone fixes the instant of now and is also handed to the context, where floating values
  // pick it up as the reader's zone.
  absl::TimeZone tz;
  EXPECT_TRUE(absl::LoadTimeZone(zone, &tz)) << zone;
  absl::Time now =
      absl::FromCivil(absl::CivilMinute(y, m, d, hour, minute), tz);
  absl::StatusOr<temporal::Context> context =
      temporal::NewContext(now, zone, 24);
  EXPECT_TRUE(context.ok()) << context.status();
  return *context;
}

// LocalTime keeps its default, which makes the value a whole day.
temporal::Value AllDay(temporal::Date date) {
  temporal::Value v;
  v.Date = date;
  return v;
}

// An empty zone makes the time float, so it is read in the context's zone.
temporal::Value Timed(temporal::Date date, const char* local,
                      const char* zone = "", int fold = 0) {
  temporal::Value v;
  v.Date = date;
  v.LocalTime = local;
  v.Timezone = zone;
  v.Fold = fold;
  return v;
}

// Returns the ISO date on success and the bare error message otherwise.
std::string Roll(std::string_view rule, bool use_instant,
                 const temporal::Value& value, const temporal::Context& context,
                 const DateTest& test = nullptr) {
  absl::StatusOr<temporal::Date> got =
      NextTemporalDate(rule, use_instant, test, value, context);
  return got.ok() ? got->ISO() : std::string(got.status().message());
}

TEST(NextTemporalDate, SkipsDatesWhereTheTimeDoesNotExist) {
  // Clocks in Paris jump from 02:00 to 03:00 on 2025-03-30.
  auto context = At("Europe/Paris", 2025, 3, 1, 12);
  // One day on is 2025-03-30, where 02:30 falls in the gap, so the walk takes another step to the
  // 31st.
  auto value = Timed(Day(2025, 3, 29), "02:30", "Europe/Paris");
  EXPECT_EQ(Roll("+1d", true, value, context), "2025-03-31");
  // A floating time meets the gap in the reader's zone instead.
  EXPECT_EQ(Roll("+1d", true, Timed(Day(2025, 3, 29), "02:30"), context),
            "2025-03-31");
  EXPECT_EQ(Roll("+1d", true, Timed(Day(2025, 3, 29), "02:30"),
                 At("UTC", 2025, 3, 1, 12)),
            "2025-03-30");
}

TEST(NextTemporalDate, RepeatedHourIsKept) {
  // 01:00-02:00 happens twice in New York on 2025-11-02.
  auto context = At("America/New_York", 2025, 10, 1, 12);
  // Fold 1 picks the second 01:30, which exists on 2025-11-02 as well, so the first candidate
  // stands.
  auto value = Timed(Day(2025, 10, 26), "01:30", "America/New_York", 1);
  EXPECT_EQ(Roll("+1w", true, value, context), "2025-11-02");
}

TEST(NextTemporalDate, CatchUpComparesWithNow) {
  auto at10 = At("Europe/Paris", 2024, 5, 10, 10);
  auto old = AllDay(Day(2024, 1, 1));
  // Deadline: the end of today is still ahead. Scheduled: its start passed.
  EXPECT_EQ(Roll("++1d", false, old, at10), "2024-05-10");
  // Catching up stops at 10 May, whose start at 00:00 is before 10:00, so one more step is taken.
  EXPECT_EQ(Roll("++1d", true, old, at10), "2024-05-11");
  auto eight = Timed(Day(2024, 1, 1), "08:00");
  EXPECT_EQ(Roll("++1d", true, eight, at10), "2024-05-11");
  EXPECT_EQ(Roll("++1d", true, eight, At("Europe/Paris", 2024, 5, 10, 7)),
            "2024-05-10");
  // Thirty years back, by weeks and by clamped months.
  EXPECT_EQ(Roll("++1w", false, AllDay(Day(1994, 5, 2)), at10), "2024-05-13");
  // The first step clamps 31 January to 28 February 1994. The later months are counted from that
  // date, hence the 28th and not the 31st.
  EXPECT_EQ(Roll("++1m", false, AllDay(Day(1994, 1, 31)), at10), "2024-05-28");
}

TEST(NextTemporalDate, FromCompletionUsesTodayInTheValuesZone) {
  // 12:00 UTC is already the next day on Kiritimati (UTC+14).
  auto context = At("UTC", 2024, 5, 10, 12);
  // Today is 11 May in the value's zone, and 14 days on is the 25th; the all-day value below uses
  // UTC and gets the 24th.
  EXPECT_EQ(
      Roll(".+2w", true, Timed(Day(2020, 1, 1), "09:00", "Pacific/Kiritimati"),
           context),
      "2024-05-25");
  EXPECT_EQ(Roll(".+2w", true, AllDay(Day(2020, 1, 1)), context), "2024-05-24");
}

TEST(NextTemporalDate, Schedules) {
  auto context = At("Europe/Paris", 2024, 5, 10, 10);  // a Friday
  auto old = AllDay(Day(2023, 9, 6));
  // Without a prefix the search starts from today, Friday 10 May. With "+" it starts from the
  // stored Wednesday and returns the Monday after it, though that is long past.
  EXPECT_EQ(Roll("w:mon", false, old, context), "2024-05-13");
  EXPECT_EQ(Roll("+w:mon", false, old, context), "2023-09-11");
  EXPECT_EQ(Roll(" m:lastfri ", false, AllDay(Day(1994, 3, 1)), context),
            "2024-05-31");
  // Today's occurrence has started already when the rule counts the start.
  EXPECT_EQ(Roll("w:fri", true, AllDay(Day(2024, 5, 3)), context),
            "2024-05-17");
  // The caller's test moves the walk on, aligned to the first anchor.
  auto fromJuly = [](const temporal::Date& d) { return d.Month >= 7; };
  // Every second Monday from 13 May gives 05-27, 06-10 and 06-24, all refused by the test, then
  // 07-08.
  EXPECT_EQ(Roll("2w:mon", false, AllDay(Day(2024, 5, 13)), context, fromJuly),
            "2024-07-08");
}

TEST(NextTemporalDate, Refusals) {
  auto context = At("UTC", 2024, 3, 5, 12);
  EXPECT_EQ(Roll("+1y", false, AllDay(Day(9999, 6, 1)), context),
            "recurrence left the storable year range at 10000-06-01");
  EXPECT_EQ(Roll("+99999999999y", false, AllDay(Day(2024, 3, 5)), context),
            "recurrence left the storable year range at 100000002023-03-05");
  // 1500-02-29 exists only on the Julian calendar.
  EXPECT_EQ(Roll("+4y", false, AllDay(Day(1496, 2, 29)), context),
            "recurrence produced the impossible date 1500-02-29");
  EXPECT_EQ(Roll("++4y", false, AllDay(Day(1496, 2, 29)), context),
            "recurrence produced the impossible date 1500-02-29");
  EXPECT_EQ(Roll("++1y", false, AllDay(Day(1400, 1, 1)), context),
            "2025-01-01");
  // A fifth Monday in February needs 29 days, but every fourth year from 2023 (2027, 2031 and so
  // on) is never a leap year.
  EXPECT_EQ(Roll("4y:02:5mon", false, AllDay(Day(2023, 1, 1)), context),
            "no occurrence of \"4y:02:5mon\" within 2000 years from "
            "2023-01-01 \u2014 the schedule may never fire for this anchor");
  int calls = 0;
  auto never = [&calls](const temporal::Date&) {
    ++calls;
    return false;
  };
  EXPECT_EQ(Roll(" every day ", false, AllDay(Day(2024, 1, 1)), context, never),
            "not a repeater cookie: \"every day\"");
  // The rule is refused before any candidate is built, so the test is not called.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Roll("+1d", false, AllDay(Day(2024, 1, 1)), context, never),
            "recurrence could not find a valid local date/time");
  // Each whole day exists, so all 1000 candidates of the walk reach the test.
  EXPECT_EQ(calls, 1000);
}

}  // namespace
}  // namespace zorvil::recur
