/*
 * Checks the next-date calculation against tables of rules with known answers, and against a plain
 * walk that takes one step at a time. The table cases go through Stored and ExpectNext, which
 * compare results as text. Separate tests cover intervals near the 64-bit limit, repeated calls,
 * single steps and date parsing. Many dates sit around October 1582, leap days and month ends,
 * where the arithmetic has special cases.
 */
#include "recur/next.h"

#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zorvil::recur {
namespace {

CivilDate D(int64_t y, int m, int d) { return CivilDate{BigInt(y), m, d}; }

// A bad literal is reported and the test goes on with a zero date; the ASSERT macros cannot be
// used in a function that returns a value.
CivilDate Stored(const char* text) {
  auto d = internal::parseStoredDate(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d.value_or(CivilDate{});
}

struct Case {
  const char* Rule;
  const char* Anchor;
  const char* Reference;
  const char* Want;  // a date, or the error message
};

// Dates and errors are both compared as text, so one table can hold cases that succeed and cases
// that fail.
void ExpectNext(const Case& c) {
  absl::StatusOr<CivilDate> got =
      NextDate(c.Rule, Stored(c.Anchor), Stored(c.Reference));
  std::string text =
      got.ok() ? got->String() : std::string(got.status().message());
  EXPECT_EQ(text, c.Want) << c.Rule << " anchor " << c.Anchor << " reference "
                          << c.Reference;
}

TEST(NextDate, Cookies) {
  const Case cases[] = {
      {"+1m", "2024-01-31", "2024-06-01", "2024-02-29"},
      {"+1y", "2024-02-29", "2024-06-01", "2025-02-28"},
      {" +2w ", "2024-01-01", "2030-01-01", "2024-01-15"},
      {"++1w", "2024-01-01", "2024-01-22", "2024-01-22"},
      {"++1w", "2024-01-01", "2024-01-23", "2024-01-29"},
      {"++1w", "2024-01-01", "2023-01-01", "2024-01-08"},
      {".+3d", "2020-01-01", "2024-05-10", "2024-05-13"},
      {"++1d", "1994-05-01", "2024-05-10", "2024-05-10"},
      {"++3d", "1994-05-01", "2024-05-10", "2024-05-11"},
      // Each step clamps the day, so the 31st stays lost after February.
      {"++1m", "2024-01-31", "2024-04-15", "2024-04-29"},
      {"++1m", "2024-01-31", "2024-02-29", "2024-02-29"},
      {"++1m", "2024-01-31", "2024-03-01", "2024-03-29"},
      {"++1y", "2024-02-29", "2027-06-01", "2028-02-28"},
      {"++12m", "2020-01-31", "2024-01-31", "2024-01-31"},
      {"+1d", "1582-10-04", "2000-01-01", "1582-10-15"},
      {"+1m", "1582-09-10", "2000-01-01", "1582-10-04"},
      {"++1m", "1582-08-10", "1582-10-03", "1582-10-04"},
      {"++1m", "1582-08-10", "1582-10-15", "1582-11-04"},
  };
  for (const Case& c : cases) ExpectNext(c);
  // 2024 + 99999999999 = 100000002023, so neither the count nor the year may pass through 32 bits.
  absl::StatusOr<CivilDate> far =
      NextDate("+99999999999y", D(2024, 3, 5), D(2024, 3, 5));
  ASSERT_TRUE(far.ok());
  EXPECT_EQ(far->String(), "100000002023-03-05");
}

// A plain day is clamped, so m:31 gives 2024-04-30, but a fifth monday is skipped where a month
// has none: after February 2024 the next is 2024-04-29, as March has four.
TEST(NextDate, Schedules) {
  const Case cases[] = {
      {"w:mon", "2024-01-01", "2024-01-01", "2024-01-08"},
      {"2w:mon", "2024-01-03", "2024-01-09", "2024-01-15"},
      {"2w:mon,fri", "2024-01-03", "2024-01-03", "2024-01-05"},
      {"w:mon,wed,fri", "1994-01-01", "2024-05-10", "2024-05-13"},
      {"+w:mon", "2023-09-06", "2024-05-10", "2023-09-11"},
      {"w:mon", "2023-09-06", "2024-05-10", "2024-05-13"},
      {"w:mon", "2025-01-01", "2024-05-10", "2025-01-06"},
      {"m:31", "2024-04-10", "2024-04-10", "2024-04-30"},
      {"m:31", "2024-02-10", "2024-02-10", "2024-02-29"},
      {"m:5mon", "2024-02-10", "2024-02-10", "2024-04-29"},
      {"m:lastfri", "1994-03-01", "2024-05-10", "2024-05-31"},
      {"m:lastfri", "1994-03-01", "2024-05-31", "2024-06-28"},
      {"m:1,15,last", "2024-01-15", "2024-01-15", "2024-01-31"},
      {"3m:15", "2024-01-20", "2024-01-20", "2024-04-15"},
      {"m:2thu", "1582-09-01", "1582-09-01", "1582-09-13"},
      {"m:1fri", "1582-09-20", "1582-09-20", "1582-10-15"},
      {"m:10", "1582-09-20", "1582-09-20", "1582-10-04"},
      {"y:02-29", "2024-03-01", "2024-03-01", "2025-02-28"},
      {"y:07-04", "2024-07-04", "2024-07-04", "2025-07-04"},
      {"2y:11:4thu", "2024-01-01", "2025-12-01", "2026-11-26"},
      {"y:05-01,05:lastmon", "2024-05-02", "2024-05-02", "2024-05-27"},
      {"4y:02:5mon", "2023-01-01", "2023-01-01",
       "no occurrence of \"4y:02:5mon\" within 2000 years from 2023-01-01 "
       "\u2014 the schedule may never fire for this anchor"},
      {"every day", "2024-01-01", "2024-01-01",
       "not a repeater cookie: \"every day\""},
      {"W:MON", "2024-01-01", "2024-01-01", "not a repeater cookie: \"W:MON\""},
      {"", "2024-01-01", "2024-01-01", "not a repeater cookie: \"\""},
  };
  for (const Case& c : cases) ExpectNext(c);
}

TEST(NextDate, HugeIntervalsStayExact) {
  absl::StatusOr<CivilDate> got =
      NextDate("9223372036854775807w:sun", D(2024, 1, 3), D(2024, 1, 3));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->String(), "2024-01-07");
  // By the 9th the first period has no monday left, so the search must add the full 2^63 - 1
  // weeks, a distance that no longer fits 64 bits in days.
  got = NextDate("9223372036854775807w:mon", D(2024, 1, 3), D(2024, 1, 9));
  ASSERT_TRUE(got.ok());
  // The Monday of the second period, 2^63-1 weeks after 2024-01-01.
  EXPECT_EQ(Compare(*got, D(9999, 1, 1)), 1);
  EXPECT_EQ(internal::cwday(*got), 1);
  EXPECT_EQ(
      internal::daysFromCivil(*got) - internal::daysFromCivil(D(2024, 1, 1)),
      BigInt(INT64_MAX) * 7);
}

TEST(Occurrences, EachAfterTheLast) {
  auto dates = Occurrences("m:1,15", D(2024, 1, 1), D(2024, 1, 1), 3);
  ASSERT_TRUE(dates.ok());
  std::vector<std::string> text;
  for (const CivilDate& d : *dates) text.push_back(d.String());
  EXPECT_EQ(text, (std::vector<std::string>{"2024-01-15", "2024-02-01",
                                            "2024-02-15"}));
  auto cookie = Occurrences("++1m", D(2024, 1, 31), D(2024, 3, 10), 2);
  ASSERT_TRUE(cookie.ok());
  EXPECT_EQ((*cookie)[0].String(), "2024-03-29");
  EXPECT_EQ((*cookie)[1].String(), "2024-04-29");
  // With a count of zero or less the loop is not entered, so the rule is not even read.
  EXPECT_TRUE(Occurrences("w:mon", D(2024, 1, 1), D(2024, 1, 1), 0)->empty());
  EXPECT_TRUE(Occurrences("w:mon", D(2024, 1, 1), D(2024, 1, 1), -5)->empty());
  auto bad = Occurrences("4y:02:5mon", D(2023, 1, 1), D(2023, 1, 1), 3);
  EXPECT_FALSE(bad.ok());
}

TEST(Step, Units) {
  EXPECT_EQ(Step(D(2024, 2, 29), 1, 'y'), D(2025, 2, 28));
  EXPECT_EQ(Step(D(2024, 1, 1), 2, 'w'), D(2024, 1, 15));
  EXPECT_EQ(Step(D(2024, 1, 31), -1, 'm'), D(2023, 12, 31));
  EXPECT_EQ(Step(D(2024, 1, 1), 1, 'x'), CivilDate{});
}

TEST(ParseStoredDate, StrictForm) {
  // 1500 is a leap year on the Julian calendar used before October 1582, though the Gregorian rule
  // would make it a common one.
  EXPECT_EQ(internal::parseStoredDate("1500-02-29"), D(1500, 2, 29));
  for (const char* bad :
       {"1582-10-10", "2023-02-29", "2024-13-01", "2024-2-29", " 2024-02-29",
        "12024-01-01", "2024-02-2x", "2024/02/20"}) {
    EXPECT_FALSE(internal::parseStoredDate(bad).has_value()) << bad;
  }
}

// The closed-form catch-up must land where stepping one period at a time
// lands, including clamped month ends, Julian leap days and the reform gap.
TEST(CatchUp, MatchesSteppingOneByOne) {
  // The fixed seed gives the same 20000 cases on each run, so a failure can be reproduced.
  std::mt19937_64 rng(20240305);
  const char units[] = {'d', 'w', 'm', 'y'};
  for (int i = 0; i < 20000; ++i) {
    char unit = units[rng() % 4];
    int64_t count = 1 + static_cast<int64_t>(rng() % (unit == 'd' ? 40 : 14));
    // Years 1560 to 1619 lie on both sides of the reform, so walks can cross it.
    int64_t year = 1560 + static_cast<int64_t>(rng() % 60);
    int month = 1 + static_cast<int>(rng() % 12);
    int day = 1 + static_cast<int>(rng() % 31);
    // Turns a day that the month lacks, such as 31 in April, into its last day, so the anchor is a
    // real date.
    CivilDate anchor = internal::clampedDay(year, month, day);
    // From 200 days before the anchor to 3799 after it, which includes references that call for
    // just the one compulsory step.
    CivilDate reference =
        internal::addDays(anchor, static_cast<int64_t>(rng() % 4000) - 200);
    // The first step is taken without a check, matching the k of at least 1 in catchUp.
    CivilDate want = Step(anchor, count, unit);
    while (Compare(want, reference) < 0) want = Step(want, count, unit);
    ASSERT_EQ(internal::catchUp(anchor, count, unit, reference), want)
        << count << unit << " from " << anchor.String() << " to "
        << reference.String();
  }
  // Stretches of months that never shorten the day stop scanning early.
  CivilDate far = internal::catchUp(D(-1000000, 1, 31), 12, 'm', D(2024, 2, 1));
  // Each step lands on a January, so the 31st is kept. 2024-01-31 is one day before the reference,
  // so another year is needed.
  EXPECT_EQ(far, D(2025, 1, 31));
  // Four-year steps from this leap day meet leap years up to 1696, but 1700 is a common year, so
  // the day drops to 28. The next check stops at 1652 and keeps 29.
  EXPECT_EQ(internal::catchUp(D(1500, 2, 29), 48, 'm', D(1700, 1, 1)),
            D(1700, 2, 28));
  EXPECT_EQ(internal::catchUp(D(1500, 2, 29), 48, 'm', D(1650, 1, 1)),
            D(1652, 2, 29));
}

}  // namespace
}  // namespace zorvil::recur
