/*
 * Checks the date reader through tables of typed text and expected dates, one table for each kind
 * of wording. Check runs the rows against a given today, and a row without a date expects the text
 * to be refused. Most tables use Friday 7 March 2025; others start at a month end or in the year
 * 9999 to reach the edges. The included PrintTo shows dates as ISO days when a row fails.
 */
#include "temporal/when.h"

#include <optional>
#include <ostream>
#include <string>

#include "gtest/gtest.h"
#include "temporal/test_util.h"

namespace zorvil::temporal {
namespace {

constexpr Order kMDY = Order::kMonthDayYear;
constexpr Order kDMY = Order::kDayMonthYear;

// Rows may leave out the last member, which then means month first. Its type is written with the
// namespace because the member has the same name as the type.
struct Case {
  std::string Text;
  std::optional<Date> Want;
  temporal::Order Order = kMDY;
};

// Uses EXPECT, not ASSERT, so one failing row does not hide the rest; the message names the text,
// the day and the order.
void Check(const Date& today, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(ParseWhen(c.Text, today, c.Order), c.Want)
        << "\"" << c.Text << "\" on " << today.ISO() << " "
        << OrderString(c.Order);
  }
}

// Friday.
const Date kToday{2025, 3, 7};

// Keywords must match exactly after trimming and lower-casing, so "next  week" with two blanks is
// refused. Weekdays may be cut to three letters but not extended: "frid" works, "fr" and "fridays"
// do not. As today is a Friday, "friday" means 14 March, a week on, and never today.
TEST(ParseWhenTest, KeywordsAndWeekdays) {
  Check(kToday, {
                    {"Tomorrow ", Date{2025, 3, 8}},
                    {"TODAY", kToday},
                    {"next week", Date{2025, 3, 14}},
                    {"next month", Date{2025, 4, 7}},
                    {"next year", Date{2026, 3, 7}},
                    {"yesterday", std::nullopt},
                    {"next  week", std::nullopt},
                    {"friday", Date{2025, 3, 14}},
                    {"next friday", Date{2025, 3, 14}},
                    {"fri", Date{2025, 3, 14}},
                    {"frid", Date{2025, 3, 14}},
                    {"sat", Date{2025, 3, 8}},
                    {"thu", Date{2025, 3, 13}},
                    {"Sunday", Date{2025, 3, 9}},
                    {"fr", std::nullopt},
                    {"fridays", std::nullopt},
                    {"this friday", std::nullopt},
                    {"last friday", std::nullopt},
                    {"", std::nullopt},
                    {"  ", std::nullopt},
                });
  // Typed on a Thursday, "next friday" is tomorrow.
  EXPECT_EQ(ParseWhen("next friday", Date{2025, 3, 6}, kMDY),
            (Date{2025, 3, 7}));
  // February 29 plus twelve months.
  EXPECT_EQ(ParseWhen("next year", Date{2024, 2, 29}, kMDY),
            (Date{2025, 2, 28}));
}

// Covers the three spellings of an offset: a plus sign, a number joined to its unit letter, and a
// worded count. "in 21 d" fits none of them, because the letter form allows no blank and "d" is
// not a unit word. "five hundred and days" counts as 500, while "two thousand and days" is
// refused. Spans in hours or shorter units give no date, and numbers of twenty digits are refused,
// not wrapped.
TEST(ParseWhenTest, RelativeOffsets) {
  Check(kToday, {
                    {"+0", kToday},
                    {"+30", Date{2025, 4, 6}},
                    {"3d", Date{2025, 3, 10}},
                    {"in 2w", Date{2025, 3, 21}},
                    {"6m from now", Date{2025, 9, 7}},
                    {"1y", Date{2026, 3, 7}},
                    {"in 21 d", std::nullopt},
                    {"in twenty-one days", Date{2025, 3, 28}},
                    {"21 days from now", Date{2025, 3, 28}},
                    {"in 21d", Date{2025, 3, 28}},
                    {"in two weeks", Date{2025, 3, 21}},
                    {"a month", Date{2025, 4, 7}},
                    {"an year", Date{2026, 3, 7}},
                    {"in +5 days", Date{2025, 3, 12}},
                    {"zero days", kToday},
                    {"twenty one days", Date{2025, 3, 28}},
                    // A count may be split by any white space.
                    {"twenty\none days", Date{2025, 3, 28}},
                    {"ninety-nine days", Date{2025, 6, 14}},
                    {"five hundred and days", kToday.AddDays(500)},
                    {"five hundred and five days", kToday.AddDays(505)},
                    {"nine hundred ninety nine days", kToday.AddDays(999)},
                    {"one thousand and five days", kToday.AddDays(1005)},
                    {"two thousand days", kToday.AddDays(2000)},
                    {"two thousand and days", std::nullopt},
                    {"thousand days", std::nullopt},
                    {"one thousand thousand days", std::nullopt},
                    {"zero thousand days", std::nullopt},
                    {"a hundred days", std::nullopt},
                    {"hundred days", std::nullopt},
                    {"ten ten days", std::nullopt},
                    {"twenty ten days", std::nullopt},
                    {"-5 days", std::nullopt},
                    {"a day day", std::nullopt},
                    {"2 hours", std::nullopt},
                    {"90 minutes", std::nullopt},
                    {"in 30 seconds", std::nullopt},
                    {"99999999999999999999 days", std::nullopt},
                    {"+99999999999999999999", std::nullopt},
                    {"99999999999999999999d", std::nullopt},
                });
  // February 2025 has no 31st, so a month on from 31 January is cut back to the 28th. "+30" counts
  // real days instead: 28 of them reach 28 February, and two more reach 2 March.
  Check(Date{2025, 1, 31}, {
                               {"next month", Date{2025, 2, 28}},
                               {"1m", Date{2025, 2, 28}},
                               {"+30", Date{2025, 3, 2}},
                           });
  // Nothing past December 9999.
  Check(Date{9999, 6, 1}, {
                              {"+300", std::nullopt},
                              {"+200", Date{9999, 12, 18}},
                              {"1y", std::nullopt},
                              {"0y", Date{9999, 6, 1}},
                              {"6m", Date{9999, 12, 1}},
                              {"7m", std::nullopt},
                              {"29w", Date{9999, 12, 21}},
                              {"31w", std::nullopt},
                          });
}

// A day without a year is the next one due, with today included: "march 7" is today, while "march
// 5" has passed and moves to 2026. "feb 29" is refused because neither 2025 nor 2026 is a leap
// year. The ordinal ending is not compared with the number, so "1nd" is read as 1. A year after a
// month name needs four digits and is taken as written, which is why 0000 gives year 0.
TEST(ParseWhenTest, MonthNames) {
  Check(kToday, {
                    {"march 8", Date{2025, 3, 8}},
                    {"march 7", kToday},
                    {"march 5", Date{2026, 3, 5}},
                    {"mar. 5th", Date{2026, 3, 5}},
                    {"March 5, 2026", Date{2026, 3, 5}},
                    {"5 march", Date{2026, 3, 5}},
                    {"5th mar 2026", Date{2026, 3, 5}},
                    {"may 5", Date{2025, 5, 5}},
                    {"jun 1", Date{2025, 6, 1}},
                    {"jul 1", Date{2025, 7, 1}},
                    {"sept 3", Date{2025, 9, 3}},
                    {"5 march 0000", Date{0, 3, 5}},
                    {"1nd dec", Date{2025, 12, 1}},
                    {"ma 5", std::nullopt},
                    {"ju 1", std::nullopt},
                    {"feb 29", std::nullopt},
                    {"feb 29 2028", Date{2028, 2, 29}},
                    {"feb 30 2028", std::nullopt},
                    {"march 0", std::nullopt},
                    {"march 123", std::nullopt},
                    {"march 5 26", std::nullopt},
                    {"marching 5", std::nullopt},
                });
}

// The order matters only when the year does not come first. On 7 March 2025, "3/5" is 5 March 2026
// with the month first, but 3 May 2025 with the day first, which is still ahead. "13/5" is refused
// in month-first order and not retried the other way round. The two separators may be mixed, and
// years below 100 are moved into the 2000s.
TEST(ParseWhenTest, NumericDates) {
  Check(kToday, {
                    {"3/5", Date{2026, 3, 5}},
                    {"3/5", Date{2025, 5, 3}, kDMY},
                    {"3/7", kToday},
                    {"3-8", Date{2025, 3, 8}},
                    {"2026-3-5", Date{2026, 3, 5}},
                    {"2026/03/05", Date{2026, 3, 5}, kDMY},
                    {"2026-03/05", Date{2026, 3, 5}},
                    {"3/5/26", Date{2026, 3, 5}},
                    {"03-05-2026", Date{2026, 5, 3}, kDMY},
                    {"3/5/0026", Date{2026, 3, 5}},
                    {"01/02/99", Date{2099, 1, 2}},
                    {"01/02/99", Date{2099, 2, 1}, kDMY},
                    {"2026-02-30", std::nullopt},
                    {"31/4/2026", std::nullopt, kDMY},
                    {"13/5", std::nullopt},
                    {"2/29", std::nullopt},
                    {"3/5/202", std::nullopt},
                    {"3.5", std::nullopt},
                });
}

// Case and outer blanks are ignored when naming an order, and the names OrderString gives lead
// back to the same order. Text that is not recognised, such as "ymd", means month first.
TEST(OrderTest, NamedAndString) {
  EXPECT_EQ(OrderNamed(" DMY "), kDMY);
  EXPECT_EQ(OrderNamed("dmy"), kDMY);
  EXPECT_EQ(OrderNamed("mdy"), kMDY);
  EXPECT_EQ(OrderNamed(""), kMDY);
  EXPECT_EQ(OrderNamed("ymd"), kMDY);
  EXPECT_EQ(OrderString(kDMY), "dmy");
  EXPECT_EQ(OrderString(kMDY), "mdy");
}

}  // namespace
}  // namespace zorvil::temporal
