/*
 * Pins down the big integers and the calendar arithmetic at the points where they change
 * behaviour: the edge of the 64-bit word, negative operands, the 1582 reform, year 0 and the bound
 * between int64_t and BigInt conversions. Expected values are mostly written out as literals,
 * while round trips compare the two conversion directions with each other. The helpers D and Big
 * build inputs without reporting bad ones, so validation is tested through NewCheckedCivilDate
 * alone.
 */
#include "recur/civil.h"

#include <string>

#include "gtest/gtest.h"
#include "recur/bigint.h"

namespace zorvil::recur {
namespace {

using internal::addDays;
using internal::addMonths;
using internal::civilFromDays;
using internal::cwday;
using internal::daysFromCivil;
using internal::floorDiv;
using internal::floorQuotient;
using internal::mod;

// Fills the fields without any check, so an impossible date would pass through as given.
CivilDate D(int64_t y, int m, int d) { return CivilDate{BigInt(y), m, d}; }

// Dereferences the result directly, so the text must be one that FromDecimal accepts.
BigInt Big(const char* digits) { return *BigInt::FromDecimal(digits); }

TEST(BigInt, ArithmeticCrossesTheMachineWord) {
  BigInt max(INT64_MAX);
  BigInt over = max + 1;
  EXPECT_FALSE(over.FitsInt64());
  EXPECT_EQ(over.ToString(), "9223372036854775808");
  // Back inside the word the value is small again.
  EXPECT_TRUE((over - 1).FitsInt64());
  EXPECT_EQ((over - 1).ToInt64(), INT64_MAX);
  // Both factors fit the word but the product, 2^126 - 2^64 + 1, does not, so the multiplication
  // overflows into the slow path.
  EXPECT_EQ((max * max).ToString(), "85070591730234615847396907784232501249");
  EXPECT_EQ((BigInt(INT64_MIN) - 1).ToString(), "-9223372036854775809");
  // Negation is computed as 0 - x; for INT64_MIN that is 2^63, one more than INT64_MAX.
  EXPECT_EQ((-BigInt(INT64_MIN)).ToString(), "9223372036854775808");
  EXPECT_LT(BigInt(INT64_MIN) - 1, BigInt(INT64_MIN));
  EXPECT_GT(over, max);
  EXPECT_EQ(Big("0009223372036854775808"), over);
  EXPECT_EQ(Big("-12").ToInt64(), -12);
  EXPECT_FALSE(BigInt::FromDecimal("").has_value());
  EXPECT_FALSE(BigInt::FromDecimal("-").has_value());
  EXPECT_FALSE(BigInt::FromDecimal("1a").has_value());
  EXPECT_FALSE(BigInt::FromDecimal("+1").has_value());
}

TEST(BigInt, FloorDivisionAndRemainder) {
  struct Case {
    const char* A;
    int64_t N;
    const char* Q;
    int64_t R;
  };
  // Q * N + R must give A back with R in 0 .. N-1: -7 is -3 * 3 + 2, and -1 is -1 * 12 + 11. The
  // 24-digit rows do the same for values outside the machine word.
  const Case cases[] = {
      {"7", 3, "2", 1},
      {"-7", 3, "-3", 2},
      {"-9", 3, "-3", 0},
      {"-1", 12, "-1", 11},
      {"-100000000000000000000000", 7, "-14285714285714285714286", 2},
      {"100000000000000000000000", 7, "14285714285714285714285", 5},
  };
  for (const Case& c : cases) {
    auto [q, r] = floorDiv(Big(c.A), c.N);
    EXPECT_EQ(q.ToString(), c.Q) << c.A;
    EXPECT_EQ(r, c.R) << c.A;
    EXPECT_EQ(mod(Big(c.A), c.N), c.R) << c.A;
  }
  // -3.5 goes down to -4 and 3.5 down to 3, so the sign of the divisor counts too.
  EXPECT_EQ(floorQuotient(BigInt(7), BigInt(-2)).ToInt64(), -4);
  EXPECT_EQ(floorQuotient(BigInt(-7), BigInt(-2)).ToInt64(), 3);
  // The one 64-bit quotient that does not fit 64 bits: -2^63 / -1 = 2^63.
  EXPECT_EQ(floorQuotient(BigInt(INT64_MIN), BigInt(-1)).ToString(),
            "9223372036854775808");
}

TEST(CivilDate, Text) {
  EXPECT_EQ(D(2024, 3, 5).String(), "2024-03-05");
  EXPECT_EQ(D(999, 12, 31).String(), "0999-12-31");
  EXPECT_EQ(D(-44, 3, 15).String(), "-0044-03-15");
  EXPECT_EQ(D(12345, 1, 1).String(), "12345-01-01");
  EXPECT_EQ(D(0, 1, 1).String(), "0000-01-01");
  EXPECT_EQ((CivilDate{Big("-100000000000000000000"), 2, 9}).String(),
            "-100000000000000000000-02-09");
}

TEST(CivilDate, CheckedConstruction) {
  EXPECT_TRUE(NewCheckedCivilDate(1500, 2, 29).ok());  // Julian leap year
  EXPECT_TRUE(NewCheckedCivilDate(1600, 2, 29).ok());
  // Years 0 and -4 are multiples of 4 and hence Julian leap years; -1 in the refused list is not,
  // its Euclidean remainder being 3.
  EXPECT_TRUE(NewCheckedCivilDate(0, 2, 29).ok());
  EXPECT_TRUE(NewCheckedCivilDate(-4, 2, 29).ok());
  EXPECT_TRUE(NewCheckedCivilDate(1582, 10, 4).ok());
  EXPECT_TRUE(NewCheckedCivilDate(1582, 10, 15).ok());
  for (auto [y, m, d] : {std::tuple{1582, 10, 10},
                         {1582, 10, 5},
                         {1582, 10, 14},
                         {1700, 2, 29},
                         {-1, 2, 29},
                         {2024, 13, 1},
                         {2024, 0, 1},
                         {2024, 4, 31},
                         {2024, 1, 0}}) {
    auto got = NewCheckedCivilDate(y, m, d);
    ASSERT_FALSE(got.ok()) << y << "-" << m << "-" << d;
    EXPECT_EQ(got.status().message(), "invalid date");
  }
  BigInt year = 2024;
  CivilDate date = *NewCheckedCivilDate(year, 1, 1);
  // Changing the source afterwards must not reach the date, which holds its own year.
  year += 5;
  EXPECT_EQ(date.Year, 2024);
}

TEST(CivilDate, Compare) {
  EXPECT_EQ(Compare(D(2024, 1, 2), D(2024, 1, 2)), 0);
  EXPECT_EQ(Compare(D(2023, 12, 31), D(2024, 1, 1)), -1);
  EXPECT_EQ(Compare(D(2024, 2, 1), D(2024, 1, 31)), 1);
  EXPECT_EQ(Compare(D(-1, 12, 31), D(0, 1, 1)), -1);
  EXPECT_EQ(
      Compare(CivilDate{Big("100000000000000000000"), 1, 1}, D(9999, 12, 31)),
      1);
}

TEST(CivilDate, ReformBoundary) {
  EXPECT_EQ(daysFromCivil(D(1582, 10, 15)), -141427);
  EXPECT_EQ(daysFromCivil(D(1582, 10, 4)), -141428);
  EXPECT_EQ(daysFromCivil(D(1970, 1, 1)), 0);
  EXPECT_EQ(addDays(D(1582, 10, 4), 1), D(1582, 10, 15));
  EXPECT_EQ(addDays(D(1582, 10, 15), -1), D(1582, 10, 4));
  // The weekday runs on without a break: Thursday the 4th is followed by Friday the 15th.
  EXPECT_EQ(cwday(D(1582, 10, 4)), 4);
  EXPECT_EQ(cwday(D(1582, 10, 15)), 5);
  EXPECT_EQ(cwday(D(1970, 1, 1)), 4);
  EXPECT_EQ(cwday(D(2024, 1, 1)), 1);
  // Both steps arrive at 1582-10-10, inside the gap, and end on the 4th whichever direction they
  // came from.
  EXPECT_EQ(addMonths(D(1582, 9, 10), 1), D(1582, 10, 4));
  EXPECT_EQ(addMonths(D(1582, 11, 10), -1), D(1582, 10, 4));
}

TEST(CivilDate, AddMonthsClampsTheDay) {
  struct Case {
    CivilDate From;
    int64_t Months;
    CivilDate Want;
  };
  // Covers clamping in leap and common years and steps over a year boundary. For -1-12-31 the
  // month index is -12 + 11 = -1; one more is 0, January of year 0. The step of 1200 months starts
  // in the Julian calendar and ends in the Gregorian one.
  const Case cases[] = {
      {D(2024, 1, 31), 1, D(2024, 2, 29)},
      {D(2023, 1, 31), 1, D(2023, 2, 28)},
      {D(2024, 2, 29), 12, D(2025, 2, 28)},
      {D(2024, 1, 15), -1, D(2023, 12, 15)},
      {D(-1, 12, 31), 1, D(0, 1, 31)},
      {D(2024, 3, 31), -1, D(2024, 2, 29)},
      {D(1500, 2, 29), 12 * 100, D(1600, 2, 29)},
      {D(1700, 1, 31), 1, D(1700, 2, 28)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(addMonths(c.From, c.Months), c.Want) << c.From.String();
  }
  EXPECT_EQ(addDays(D(0, 2, 28), 1), D(0, 2, 29));
}

TEST(CivilDate, DayCountRoundTrips) {
  // Every day across the reform and across year 0, both ways.
  for (int64_t z = -800000; z <= -100000; ++z) {
    CivilDate d = civilFromDays(z);
    // ASSERT ends the test at the first bad day; the loop runs over 700001 of them.
    ASSERT_FALSE(internal::inReformGap(d)) << z;
    ASSERT_EQ(daysFromCivil(d), z) << d.String();
    ASSERT_TRUE(NewCheckedCivilDate(d.Year, d.Month, d.Day).ok()) << z;
  }
  for (int64_t z : {int64_t{0}, int64_t{2932896}, int64_t{-719528}}) {
    EXPECT_EQ(daysFromCivil(civilFromDays(z)), z);
  }
  // Julian 0000-01-03 is -365 - 1 + (306 + 3 - 719471) = -719528.
  EXPECT_EQ(civilFromDays(-719528), D(0, 1, 3));  // Julian 0000-01-03
  EXPECT_EQ(civilFromDays(2932896), D(9999, 12, 31));
}

TEST(CivilDate, HugeYearsStayExact) {
  // Far past any machine word the same rules hold.
  CivilDate big{Big("123456789012345678901234567890"), 3, 1};
  // March 1 is used because the day before it shows whether the year has a leap day.
  BigInt z = daysFromCivil(big);
  EXPECT_FALSE(z.FitsInt64());
  EXPECT_EQ(civilFromDays(z), big);
  EXPECT_EQ(civilFromDays(z - 1).Day, 28);  // divisible by 10, not by 400
  CivilDate past{Big("-123456789012345678901234567892"), 3, 1};
  EXPECT_EQ(civilFromDays(daysFromCivil(past) - 1).Day, 29);  // Julian leap
  // 1199999999988 months are 99999999999 whole years, and 2024 + 99999999999 = 100000002023.
  EXPECT_EQ(addMonths(D(2024, 3, 5), Big("1199999999988")),
            (CivilDate{Big("100000002023"), 3, 5}));
  // At the edge of the fast path and beyond it the results agree.
  for (int64_t y : {int64_t{999'999'999'999}, int64_t{1'000'000'000'000},
                    int64_t{-1'000'000'000'001}}) {
    // 999'999'999'999 is the largest year daysFromCivil converts in int64_t; the other two take
    // the BigInt path. Among the three, 10^12 alone is a leap year, being a multiple of 400.
    CivilDate d = D(y, 2, 28);
    EXPECT_EQ(addDays(d, 1).Month, internal::leapYear(y) ? 2 : 3);
    EXPECT_EQ(civilFromDays(daysFromCivil(d)), d);
  }
}

}  // namespace
}  // namespace zorvil::recur
