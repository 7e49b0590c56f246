/*
 * Checks the English wording of stored rules through one table, and then the combinations of
 * fields that Explain can return. Those are a rule with dates, a cleared rule, a refused input or
 * stamp, and a valid rule that finds no date. Absent and empty fields are told apart throughout,
 * since they mean different outcomes.
 */
#include "recur/humanize.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace zorvil::recur {
namespace {

CivilDate D(int64_t y, int m, int d) { return CivilDate{BigInt(y), m, d}; }

TEST(Humanize, StoredRules) {
  struct Case {
    const char* Rule;
    const char* Want;
  };
  // The monthly rows show when "the" is shared and when items get their own: "m:last,1mon" shares
  // it, while "m:1,last,1mon" mixes a numbered day with a weekday and does not. The last three
  // rows are not canonical rules and come back as text, the first of them without its blanks.
  const Case cases[] = {
      {"+1d", "every day from the scheduled date"},
      {".+2w", "every 2 weeks from completion"},
      {"++1m", "every month from the scheduled date (catching up)"},
      {"+3y", "every 3 years from the scheduled date"},
      {"+10d", "every 10 days from the scheduled date"},
      {"+123456789012345678901234567890d",
       "every 123456789012345678901234567890 days from the scheduled date"},
      {"w:mon", "every Monday"},
      {"+w:mon", "every Monday (one hop)"},
      {"w:mon,wed,fri", "every Mon, Wed, Fri"},
      {"w:mon,tue,wed,thu,fri", "every weekday"},
      {"2w:mon,tue,wed,thu,fri", "every 2 weeks on weekdays"},
      {"w:sat,sun", "every weekend"},
      {"2w:sat,sun", "every 2 weeks on weekends"},
      {"3w:tue", "every 3 weeks on Tuesday"},
      {"2w:mon,thu", "every 2 weeks on Mon, Thu"},
      {"m:15", "monthly on the 15th"},
      {"m:1,15,last", "monthly on the 1st, 15th and last day"},
      {"m:2thu", "monthly on the 2nd Thursday"},
      {"m:lastfri", "monthly on the last Friday"},
      {"m:15,2thu", "monthly on day 15 and the 2nd Thursday"},
      {"m:1,last,1mon", "monthly on day 1, the last day and the 1st Monday"},
      {"m:last,1mon", "monthly on the last day and 1st Monday"},
      {"2m:22", "every 2 months on the 22nd"},
      {"m:11,12,13,21,23", "monthly on the 11th, 12th, 13th, 21st and 23rd"},
      {"+3m:15", "every 3 months on the 15th (one hop)"},
      {"y:07-04", "yearly on July 4"},
      {"y:02-01,03-01", "yearly on February 1 and March 1"},
      {"2y:11:4thu", "every 2 years on the 4th Thursday of November"},
      {"y:05:lastmon", "yearly on the last Monday of May"},
      {" W:MON ", "W:MON"},
      {"1w:mon", "1w:mon"},
      {"recur-v9:thing", "recur-v9:thing"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> got = Humanize(c.Rule);
    // Stops here on an empty result, because the next line dereferences it.
    ASSERT_TRUE(got.has_value()) << c.Rule;
    EXPECT_EQ(*got, c.Want) << c.Rule;
  }
  // Blank text gives no value at all, not an empty string.
  EXPECT_FALSE(Humanize("").has_value());
  EXPECT_FALSE(Humanize(" \t\n").has_value());
}

TEST(Explain, ParsedRuleWithDates) {
  // With an empty stamp the dates count from today. 2024-01-10 itself is not listed; the first
  // date is 14 days later, 2024-01-24.
  RuleExplanation e = Explain("every 2 weeks", D(2024, 1, 10), 3, "");
  EXPECT_EQ(e.Input, "every 2 weeks");
  EXPECT_EQ(e.Canonical, ".+2w");
  EXPECT_EQ(e.Human, "every 2 weeks from completion");
  ASSERT_TRUE(e.Next.has_value());
  std::vector<std::string> dates;
  for (const CivilDate& d : *e.Next) dates.push_back(d.String());
  EXPECT_EQ(dates, (std::vector<std::string>{"2024-01-24", "2024-02-07",
                                             "2024-02-21"}));
  EXPECT_EQ(e.Error, "");

  // The dates start from the stamp and not from today in May: the first Monday after Wednesday
  // 2024-01-03 is 2024-01-08. Input keeps the blanks as typed, while Canonical drops them.
  RuleExplanation stamped =
      Explain(" +w:mon ", D(2024, 5, 10), 2, "2024-01-03");
  EXPECT_EQ(stamped.Input, " +w:mon ");
  EXPECT_EQ(stamped.Canonical, "+w:mon");
  ASSERT_TRUE(stamped.Next.has_value());
  ASSERT_EQ(stamped.Next->size(), 2u);
  EXPECT_EQ((*stamped.Next)[0].String(), "2024-01-08");
  EXPECT_EQ((*stamped.Next)[1].String(), "2024-01-15");
}

TEST(Explain, ClearedRule) {
  // The stamp is deliberately unreadable, to show that a cleared rule returns before reading it.
  RuleExplanation e = Explain("never", D(2024, 1, 10), 5, "not a date");
  EXPECT_EQ(e.Canonical, "");
  EXPECT_EQ(e.Human, "no recurrence");
  ASSERT_TRUE(e.Next.has_value());
  EXPECT_TRUE(e.Next->empty());
  EXPECT_EQ(e.Error, "");
}

TEST(Explain, Refusals) {
  // A refused input leaves the three optional fields absent, and the message quotes the offending
  // part alone.
  RuleExplanation bad = Explain("w:funday", D(2024, 1, 10), 5, "");
  EXPECT_EQ(bad.Input, "w:funday");
  EXPECT_EQ(bad.Error, R"(unknown day of week: "funday")");
  EXPECT_FALSE(bad.Canonical.has_value());
  EXPECT_FALSE(bad.Human.has_value());
  EXPECT_FALSE(bad.Next.has_value());

  // The rule parses but February 2024 has 29 days, so the stamp is refused and the already parsed
  // rule is not reported either.
  RuleExplanation stamp = Explain("daily", D(2024, 1, 10), 5, "2024-02-30");
  EXPECT_EQ(stamp.Error,
            R"(stamp must be a real YYYY-MM-DD date: "2024-02-30")");
  EXPECT_FALSE(stamp.Canonical.has_value());
  EXPECT_FALSE(stamp.Human.has_value());
  EXPECT_FALSE(stamp.Next.has_value());

  // A fifth Monday in February needs a February of 29 days. Steps of 4 years from 2023 reach 2027,
  // 2031 and so on, all odd and so never leap years. The rule is still valid, which is why its
  // wording is returned along with the error.
  RuleExplanation never = Explain("4y:02:5mon", D(2023, 1, 1), 5, "");
  EXPECT_EQ(never.Canonical, "4y:02:5mon");
  EXPECT_EQ(never.Human, "every 4 years on the 5th Monday of February");
  ASSERT_TRUE(never.Next.has_value());
  EXPECT_TRUE(never.Next->empty());
  EXPECT_EQ(never.Error,
            "no occurrence of \"4y:02:5mon\" within 2000 years from "
            "2023-01-01 \u2014 the schedule may never fire for this anchor");
}

TEST(Explain, CountIsLimited) {
  // Limits at both ends: 80 is cut to 50, 50 passes as it is, and -1 is raised to 0, giving an
  // empty list.
  EXPECT_EQ(Explain("daily", D(2024, 1, 10), 80, "").Next->size(), 50u);
  EXPECT_EQ(Explain("daily", D(2024, 1, 10), 50, "").Next->size(), 50u);
  EXPECT_TRUE(Explain("daily", D(2024, 1, 10), -1, "").Next->empty());
}

}  // namespace
}  // namespace zorvil::recur
