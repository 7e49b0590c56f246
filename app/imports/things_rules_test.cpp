/*
 * Checks the readers of packed days, times and repeat rules against small inputs built in memory.
 * The rule tests assemble a property list with the fixture's builder, pass it on as binary or XML
 * and compare whole rules, so a field set by mistake fails too. A few also compare the JSON text,
 * which pins the order of its keys.
 */
#include "imports/things_rules.h"

#include <gtest/gtest.h>

#include "imports/things_fixtures.h"

namespace orvanta::imports::things {
namespace {

using fixtures::Plist;
using Rule = ThingsDocument::Rule;
using Weekday = ThingsDocument::Weekday;
using End = ThingsDocument::End;

// Everything but the frequency is unset, so equality with it proves that no interval, day, month
// or end was read.
Rule named(const char* frequency) {
  Rule rule;
  rule.frequency = frequency;
  return rule;
}

// Parts are not checked, so a test can pack impossible ones; month 13 still fits its four bits and
// doesn't spill into the year.
constexpr std::int64_t day(std::int64_t y, std::int64_t m, std::int64_t d) {
  return y << 16 | m << 12 | d << 7;
}

TEST(ThingsPacked, DaysAndTimes) {
  EXPECT_EQ(dateText(2024 << 16 | 5 << 12 | 9 << 7), "2024-05-09");
  // The 0x7F fills the seven unused low bits, which must not change the text. The 31st of February
  // passes, as days are not checked against the month.
  EXPECT_EQ(dateText(day(2024, 2, 31) | 0x7F), "2024-02-31");
  EXPECT_EQ(dateText(day(12345, 1, 1)), "12345-01-01");
  for (const std::int64_t none : {std::int64_t{0}, day(0, 5, 9), day(-3, 5, 9),
                                  day(2024, 0, 9), day(2024, 13, 9)}) {
    EXPECT_EQ(dateText(none), std::nullopt) << none;
  }
  // Day 0 passes too: only year and month can make a day unreadable.
  EXPECT_EQ(dateText(day(2024, 5, 0)), "2024-05-00");

  EXPECT_EQ(timeText(9 << 26 | 5 << 20), "09:05");
  EXPECT_EQ(timeText(0), "00:00");
  // The low 20 bits below the minute are filled and have to be ignored.
  EXPECT_EQ(timeText(std::int64_t{23} << 26 | 59 << 20 | 0xFFFFF), "23:59");
  EXPECT_EQ(timeText(std::int64_t{24} << 26), std::nullopt);
  EXPECT_EQ(timeText(9 << 26 | 60 << 20), std::nullopt);
  // With all bits set the shift gives hour -1, which is refused.
  EXPECT_EQ(timeText(-1), std::nullopt);

  EXPECT_EQ(shiftDay(day(2024, 2, 28), 2), day(2024, 3, 1));
  // 2024 is a leap year, so the day before 1 March is the 29th.
  EXPECT_EQ(shiftDay(day(2024, 3, 1), -1), day(2024, 2, 29));
  EXPECT_EQ(shiftDay(day(2023, 12, 31), 1), day(2024, 1, 1));
  // A shift of 0 days still normalizes the parts.
  EXPECT_EQ(shiftDay(day(2024, 13, 1), 0), day(2025, 1, 1));
  // The distance is refused before any calendar arithmetic, as 2^60 is beyond the limit of 2^46.
  EXPECT_EQ(shiftDay(day(2024, 1, 1), std::int64_t{1} << 60), std::nullopt);
}

TEST(ThingsRules, FrequencyIntervalAndEnd) {
  EXPECT_EQ(ThingsDocument::rules(std::nullopt), std::nullopt);
  EXPECT_EQ(ThingsDocument::rules(std::string("not a plist")), std::nullopt);
  // 32 is none of the four known units.
  EXPECT_EQ(ThingsDocument::rules(
                Plist().integer("fu", 32).integer("fa", 1).binary()),
            std::nullopt);
  EXPECT_EQ(ThingsDocument::rules(
                Plist().integer("fu", 16).integer("fa", 0).binary()),
            std::nullopt);
  EXPECT_EQ(ThingsDocument::rules(
                Plist().integer("fu", 16).integer("fa", -2).binary()),
            std::nullopt);
  EXPECT_EQ(ThingsDocument::rules(Plist().integer("fu", 16).binary()),
            std::nullopt);
  // A real where an integer belongs counts as absent.
  EXPECT_EQ(
      ThingsDocument::rules(Plist().integer("fu", 16).real("fa", 2).binary()),
      std::nullopt);

  // Expects exactly one rule, but returns an empty one otherwise, so a failure is reported without
  // reading a missing element.
  const auto one = [](const Plist& p) {
    const auto rules = ThingsDocument::rules(p.binary());
    EXPECT_TRUE(rules.has_value() && rules->size() == 1);
    return rules && !rules->empty() ? rules->front() : Rule{};
  };
  // The offset is there to show that a daily rule ignores it.
  Rule daily =
      one(Plist().integer("fu", 16).integer("fa", 1).offsets({{{"dy", 3}}}));
  EXPECT_EQ(daily, named("daily"));
  EXPECT_EQ(daily.toJson().dump(), R"({"frequency":"daily"})");

  // Both ends are given and the count wins. The braces follow the field order: frequency,
  // interval, weekdays, days of month, months, end, from completion.
  EXPECT_EQ(
      one(Plist().integer("fu", 16).integer("fa", 3).integer("rc", 5).real(
          "ed", 1.0e9)),
      (Rule{"daily", 3, {}, {}, {}, End{5, {}}, {}}));
  // A count of 0 is no count, and the date sits exactly on the limit, which already means no end.
  EXPECT_EQ(
      one(Plist().integer("fu", 16).integer("fa", 1).integer("rc", 0).real(
          "ed", 64092211200.0)),
      named("daily"));
  // 2024-05-09T23:59:59Z, as a real and as an integer.
  EXPECT_EQ(
      one(Plist().integer("fu", 16).integer("fa", 1).real("ed", 1715299199.5))
          .end,
      (End{{}, "2024-05-09"}));
  EXPECT_EQ(
      one(Plist().integer("fu", 16).integer("fa", 1).integer("ed", 1715299199))
          .end,
      (End{{}, "2024-05-09"}));
  // Text is neither an integer nor a real, so the rule is kept and only its end is missing.
  EXPECT_EQ(
      one(Plist().integer("fu", 16).integer("fa", 1).text("ed", "soon")).end,
      std::nullopt);
}

TEST(ThingsRules, WeeklyAndMonthlyOffsets) {
  // XML here, where the test before used binary: both forms have to go through the same reader.
  const auto rules = [](const Plist& p) {
    return ThingsDocument::rules(p.xml());
  };
  // After completion the offsets are not read.
  EXPECT_EQ(
      rules(
          Plist().integer("fu", 256).integer("fa", 1).integer("tp", 1).offsets(
              {{{"wd", 1}}})),
      (std::vector<Rule>{{"weekly", {}, {}, {}, {}, {}, true}}));
  // Weekday 9 is dropped without losing its neighbours, and an ordinal of 0 on Friday reads as
  // none.
  EXPECT_EQ(
      rules(Plist().integer("fu", 256).integer("fa", 2).offsets(
          {{{"wd", 1}}, {{"wd", 9}}, {{"wd", 5}, {"wdo", 0}}})),
      (std::vector<Rule>{{"weekly",
                          2,
                          std::vector<Weekday>{{"monday", {}}, {"friday", {}}},
                          {},
                          {},
                          {},
                          {}}}));
  // Weekdays win over days of the month.
  EXPECT_EQ(rules(Plist().integer("fu", 8).integer("fa", 1).offsets(
                {{{"dy", 4}}, {{"wd", 0}, {"wdo", 3}}})),
            (std::vector<Rule>{{"monthly",
                                {},
                                std::vector<Weekday>{{"sunday", 3}},
                                {},
                                {},
                                {},
                                {}}}));
  // "dy" 0 becomes day 1 and -1 stays; the offset with only a month has no day to give and is
  // skipped.
  EXPECT_EQ(
      rules(Plist().integer("fu", 8).integer("fa", 1).offsets(
          {{{"dy", 0}}, {{"dy", -1}}, {{"mo", 4}}})),
      (std::vector<Rule>{
          {"monthly", {}, {}, std::vector<std::int64_t>{1, -1}, {}, {}, {}}}));
  // Offsets that are not all integers count as none.
  Plist mixed;
  // Built node by node to get a string among the integers. Setting and appending hand each node
  // over to its parent, so nothing is freed here.
  plist_t list = plist_new_array();
  plist_t entry = plist_new_dict();
  plist_dict_set_item(entry, "dy", plist_new_uint(4));
  plist_dict_set_item(entry, "x", plist_new_string("y"));
  plist_array_append_item(list, entry);
  mixed.integer("fu", 8).integer("fa", 1).node("of", list);
  // The readable "dy" of 4 is lost along with the string beside it.
  EXPECT_EQ(rules(mixed), (std::vector<Rule>{named("monthly")}));
}

TEST(ThingsRules, YearlyOffsetsShareARuleByDay) {
  Plist sameDay;
  sameDay.integer("fu", 4).integer("fa", 1).offsets(
      {{{"mo", 0}, {"dy", 0}}, {{"mo", 6}, {"dy", 0}}});
  // Stored months 0 and 6 become 1 and 7, and the shared "dy" 0 becomes day 1.
  const std::vector<Rule> expected = {{"yearly",
                                       {},
                                       {},
                                       std::vector<std::int64_t>{1},
                                       std::vector<std::int64_t>{1, 7},
                                       {},
                                       {}}};
  EXPECT_EQ(ThingsDocument::rules(sameDay.binary()), expected);
  EXPECT_EQ(ThingsDocument::rules(sameDay.xml()), expected);
  EXPECT_EQ(
      expected[0].toJson().dump(),
      R"({"frequency":"yearly","days_of_month":[1],"months_of_year":[1,7]})");

  Plist twoDays;
  twoDays.integer("fu", 4).integer("fa", 1).offsets(
      {{{"mo", 0}, {"dy", 0}}, {{"mo", 6}, {"dy", 14}}});
  // The keys "|[1]" and "|[15]" differ, so the two offsets stay apart.
  EXPECT_EQ(ThingsDocument::rules(twoDays.binary())->size(), 2u);

  // A weekday out of range falls back to the day of month; an offset with
  // no month is never merged.
  Plist mixed;
  mixed.integer("fu", 4).integer("fa", 1).offsets(
      {{{"mo", 2}, {"wd", 9}, {"dy", 14}},
       {{"mo", 3}, {"wd", 0}, {"wdo", 3}},
       {{"mo", 5}, {"wd", 0}, {"wdo", 3}},
       {{"wd", 0}, {"wdo", 3}}});
  const std::vector<Rule> got = *ThingsDocument::rules(mixed.binary());
  // An assertion rather than an expectation, because the lines below index up to got[2].
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].daysOfMonth, (std::vector<std::int64_t>{15}));
  EXPECT_EQ(got[0].monthsOfYear, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(got[1].daysOfWeek, (std::vector<Weekday>{{"sunday", 3}}));
  // The second and third offsets are both the third Sunday, so months 3 and 5 are gathered as 4
  // and 6.
  EXPECT_EQ(got[1].monthsOfYear, (std::vector<std::int64_t>{4, 6}));
  // The last offset has the same weekday key as got[1] but no month, so it stands alone.
  EXPECT_EQ(got[2].monthsOfYear, std::nullopt);
  EXPECT_EQ(
      got[2].toJson().dump(),
      R"({"frequency":"yearly","days_of_week":[{"day":"sunday","week":3}]})");
}

TEST(ThingsRules, DueOffsetAndOffsetReaders) {
  EXPECT_EQ(dueOffset(Plist().integer("ts", -3).binary()), -3);
  // A real is not taken for an integer, even when its value is whole.
  EXPECT_EQ(dueOffset(Plist().real("ts", -3).binary()), 0);
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  EXPECT_EQ(dueOffset(std::string("\x00\x01", 2)), 0);
  EXPECT_EQ(dueOffset(std::nullopt), 0);
  // Negative ordinals are kept as they are; only 0 is dropped.
  EXPECT_EQ(weekday({{"wd", 6}, {"wdo", -1}}), (Weekday{"saturday", -1}));
  EXPECT_EQ(weekday({{"wd", -1}}), std::nullopt);
  EXPECT_EQ(monthDay({{"dy", 30}}), 31);
  EXPECT_EQ(monthDay({{"dy", -2}}), -2);
  EXPECT_EQ(monthDay({{"mo", 2}}), std::nullopt);
  EXPECT_EQ((End{{}, "2030-01-01"}).toJson().dump(),
            R"({"until":"2030-01-01"})");
}

}  // namespace
}  // namespace orvanta::imports::things
