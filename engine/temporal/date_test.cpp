/*
 * Tests civil dates through fixed tables and single checks: strict parsing, month and day
 * arithmetic, weekdays, comparison, printing and zone conversion. The expected dates are built
 * with D, which goes round both ParseDate and NewDate, so a fault in the validation cannot hide in
 * the expected values. Many rows sit on edges such as leap days, year 0, negative years and the
 * ends of int64_t.
 */
#include "temporal/date.h"

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

#include "absl/time/civil_time.h"
#include "gtest/gtest.h"
#include "temporal/test_util.h"

namespace zorvil::temporal {
namespace {

// Fills the fields unchecked, so it can also build dates that do not exist.
Date D(int64_t y, int m, int d) { return Date{y, m, d}; }

// Year 0 has a February 29 because it divides by 400, while 1900 divides by 100 only and has none.
// 1582-10-10 is accepted because the Gregorian rules are applied backwards without the gap of the
// historic reform. Spaces, signs and short fields are refused rather than trimmed or padded.
TEST(ParseDateTest, StrictStoredFormOnly) {
  struct Case {
    std::string Text;
    bool OK;
    Date Want;
  } cases[] = {
      {"2024-02-29", true, D(2024, 2, 29)},
      {"0000-01-01", true, D(0, 1, 1)},
      {"0000-02-29", true, D(0, 2, 29)},
      {"1582-10-10", true, D(1582, 10, 10)},
      {"9999-12-31", true, D(9999, 12, 31)},
      {"2023-02-29", false, {}},
      {"1900-02-29", false, {}},
      {"2024-13-01", false, {}},
      {"2024-00-10", false, {}},
      {"2024-04-31", false, {}},
      {"2024-04-00", false, {}},
      {"2024-2-29", false, {}},
      {" 2024-02-29", false, {}},
      {"2024-02-29 ", false, {}},
      {"2024/02/29", false, {}},
      {"2024-02-2x", false, {}},
      {"+024-02-20", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    auto got = ParseDate(c.Text);
    EXPECT_EQ(got.has_value(), c.OK) << c.Text;
    // Compares only when a date was both returned and expected, so an empty result is not
    // dereferenced.
    if (got && c.OK) {
      EXPECT_EQ(*got, c.Want) << c.Text;
    }
  }
}

// The rows for -12 and -13 months from January 2025 stand on the two sides of a floor division:
// -12 divides evenly and gives January 2024, while -13 has to round down to reach December 2023.
// The clamped day is lost for good: January 31 plus one month is February 29 in 2024.
TEST(DateTest, AddMonthsClampsTheDay) {
  struct Case {
    Date From;
    int64_t Months;
    Date Want;
  } cases[] = {
      {D(2024, 1, 31), 1, D(2024, 2, 29)},
      {D(2023, 1, 31), 1, D(2023, 2, 28)},
      {D(2024, 2, 29), 12, D(2025, 2, 28)},
      {D(2024, 1, 15), -1, D(2023, 12, 15)},
      {D(2024, 3, 31), -1, D(2024, 2, 29)},
      {D(2025, 12, 5), 1, D(2026, 1, 5)},
      {D(2025, 1, 5), -13, D(2023, 12, 5)},
      {D(2025, 1, 5), -12, D(2024, 1, 5)},
      {D(2025, 5, 31), 0, D(2025, 5, 31)},
      {D(1, 1, 1), -1, D(0, 12, 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.From.AddMonths(c.Months), c.Want)
        << c.From.ISO() << " + " << c.Months;
  }
}

TEST(DateTest, AddDaysSubAndWeekday) {
  EXPECT_EQ(D(2024, 2, 28).AddDays(2), D(2024, 3, 1));
  EXPECT_EQ(D(2025, 1, 1).AddDays(-1), D(2024, 12, 31));
  // 2025 has 365 days, so 365 steps reach 2025-12-31 and the last one enters 2026.
  EXPECT_EQ(D(2024, 12, 31).AddDays(366), D(2026, 1, 1));
  EXPECT_EQ(D(0, 3, 1).AddDays(-1), D(0, 2, 29));
  EXPECT_EQ(D(2024, 3, 1).Sub(D(2024, 2, 28)), 2);
  EXPECT_EQ(D(2024, 2, 28).Sub(D(2024, 3, 1)), -2);
  // Held where a 64-bit count of nanoseconds saturates.
  const Date base = D(2000, 1, 1);
  EXPECT_EQ(base.AddDays(106751).Sub(base), 106751);
  // One day past the limit reads as the limit, so a result of 106751 means that many days or more.
  EXPECT_EQ(base.AddDays(106752).Sub(base), 106751);
  EXPECT_EQ(D(1, 1, 1).Sub(D(9999, 12, 31)), -106751);

  EXPECT_EQ(D(2025, 3, 7).Weekday(), 5);
  EXPECT_EQ(D(1970, 1, 1).Weekday(), 4);
  EXPECT_EQ(D(2025, 3, 9).Weekday(), 0);
  // These days lie before 1970 and have negative day counts. 0000-01-01 is a Saturday, so the day
  // before it, in year -1, must be a Friday.
  EXPECT_EQ(D(1, 1, 1).Weekday(), 1);
  EXPECT_EQ(D(0, 1, 1).Weekday(), 6);
  EXPECT_EQ(D(-1, 12, 31).Weekday(), 5);
}

TEST(DateTest, ExtremeCountsNeverOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const Date d = D(2025, 3, 31);
  EXPECT_GT(d.AddDays(kMax).Year, 9999);
  EXPECT_LT(d.AddDays(kMin).Year, 0);
  EXPECT_GT(d.AddMonths(kMax).Year, 9999);
  EXPECT_LT(d.AddMonths(kMin).Year, 0);
  // Chains both extremes, so AddDays starts from a year already held at its lower bound.
  EXPECT_LT(d.AddMonths(kMin).AddDays(kMin).Year, 0);
  const Date far = d.AddDays(kMax);
  // A saturated date must still have a real month and day, as it is converted back from the held
  // day count.
  EXPECT_GE(far.Month, 1);
  EXPECT_LE(far.Day, 31);
  EXPECT_EQ(far.Sub(d), 106751);
}

TEST(DateTest, ComparisonsTextAndZero) {
  EXPECT_TRUE(D(2024, 12, 31).Before(D(2025, 1, 1)));
  EXPECT_FALSE(D(2025, 1, 1).Before(D(2025, 1, 1)));
  EXPECT_TRUE(D(2025, 2, 1).After(D(2025, 1, 31)));
  EXPECT_TRUE(D(2025, 2, 1).Equal(D(2025, 2, 1)));
  EXPECT_EQ(D(7, 3, 5).ISO(), "0007-03-05");
  EXPECT_EQ(D(2025, 11, 30).ISO(), "2025-11-30");
  // Years and fields outside the usual widths keep the printf form.
  const struct {
    Date Value;
    std::string Want;
  } cases[] = {
      {Date{}, "0000-00-00"},
      {Date{9999, 12, 31}, "9999-12-31"},
      {Date{10000, 1, 2}, "10000-01-02"},
      {Date{-1, 1, 1}, "-001-01-01"},
      {Date{-12345, 6, 7}, "-12345-06-07"},
      {Date{2025, 100, 1}, "2025-100-01"},
      {Date{2025, -1, 1}, "2025--1-01"},
      {Date{2025, 1, -3}, "2025-01--3"},
      {Date{2025, 1, 123}, "2025-01-123"},
  };
  for (const auto& c : cases) {
    // Fields out of range are printed as they are, without carrying: day 123 stays 123, and month
    // -1 puts a second dash after the separator.
    EXPECT_EQ(c.Value.ISO(), c.Want);
  }
  EXPECT_TRUE(Date{}.Zero());
  // January 1 of year 0 is a real date; only all three fields at zero mean "no date".
  EXPECT_FALSE(D(0, 1, 1).Zero());
}

TEST(DateTest, DaysInAndNewDate) {
  EXPECT_EQ(DaysIn(2024, 2), 29);
  EXPECT_EQ(DaysIn(2023, 2), 28);
  EXPECT_EQ(DaysIn(1900, 2), 28);
  EXPECT_EQ(DaysIn(2000, 2), 29);
  EXPECT_EQ(DaysIn(0, 2), 29);
  EXPECT_EQ(DaysIn(2025, 4), 30);
  EXPECT_EQ(DaysIn(2025, 12), 31);
  EXPECT_EQ(NewDate(2025, 2, 28), D(2025, 2, 28));
  EXPECT_EQ(NewDate(2025, 2, 29), std::nullopt);
  EXPECT_EQ(NewDate(2025, 0, 1), std::nullopt);
  EXPECT_EQ(NewDate(2025, 1, 0), std::nullopt);
  // NewDate takes years of more than four digits, which the stored text form cannot express.
  EXPECT_EQ(NewDate(12345, 1, 1), D(12345, 1, 1));
}

TEST(DateTest, DateOfShowsTheInstantInTheZone) {
  const absl::Time t = absl::FromCivil(absl::CivilSecond(2025, 3, 7, 23, 30, 0),
                                       absl::UTCTimeZone());
  absl::TimeZone paris;
  // Paris comes from the time zone database; a fatal check stops the test if it cannot be loaded.
  ASSERT_TRUE(absl::LoadTimeZone("Europe/Paris", &paris));
  EXPECT_EQ(DateOf(t, absl::UTCTimeZone()), D(2025, 3, 7));
  // Paris is one hour ahead of UTC in early March, so 23:30 on the 7th is already 00:30 on the 8th
  // there.
  EXPECT_EQ(DateOf(t, paris), D(2025, 3, 8));
}

}  // namespace
}  // namespace zorvil::temporal
