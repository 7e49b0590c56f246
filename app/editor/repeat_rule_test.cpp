/*
 * Checks the repeat rules mostly through their canonical text: fixed tables of accepted and
 * refused spellings, the enum lookups, the anchor's effect on new rules, and chains of toggles.
 * Expectations within a toggle or mode test build on the same rule object, so the order of its
 * steps matters. A fake clock set to a known Wednesday makes the fallback for unusable anchors
 * predictable. The last test feeds randomly edited texts to the parser and checks that whatever it
 * accepts equals its own canonical text.
 */
#include "editor/repeat_rule.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "absl/time/civil_time.h"
#include "core/clock.h"
#include "core/text.h"

namespace orvanta::editor {
namespace {

using Rule = RepeatRule;

// 2026-03-04 is a Wednesday.
core::FakeClock clockAtMarch4() {
  // Noon at UTC keeps the date the same under small offsets; the tests need only the weekday,
  // Wednesday, and the day, 4.
  return core::FakeClock(absl::FromCivil(
      absl::CivilSecond(2026, 3, 4, 12, 0, 0), absl::UTCTimeZone()));
}

// Compares both the parsed value and the text written back, so a fault shared by reader and writer
// still shows in the value. The padded cases include an ideographic space and a Unicode line
// separator, which must be trimmed like ASCII white space. The interval 9223372036854775807 is the
// largest a signed 64-bit integer holds.
TEST(RepeatRule, ParsesTheCanonicalTextsOfEveryShape) {
  const struct {
    const char* text;
    Rule rule;
    const char* canonical;
  } cases[] = {
      {"  .+2d\n", {2, Rule::Daily{}}, ".+2d"},
      {".+1d", {1, Rule::Daily{}}, ".+1d"},
      {".+1y", {1, Rule::Yearly{}}, ".+1y"},
      {"\u3000.+12y\u2028", {12, Rule::Yearly{}}, ".+12y"},
      {"w:mon,wed",
       {1, Rule::Weekly{{RepeatWeekday::kMonday, RepeatWeekday::kWednesday}}},
       "w:mon,wed"},
      {"2w:tue", {2, Rule::Weekly{{RepeatWeekday::kTuesday}}}, "2w:tue"},
      {"m:1,15,last", {1, Rule::MonthDays{{1, 15}, true}}, "m:1,15,last"},
      {"3m:last", {3, Rule::MonthDays{{}, true}}, "3m:last"},
      {"2m:2tue",
       {2, Rule::MonthWeekdays{{{RepeatOrdinal::kSecond,
                                 RepeatWeekday::kTuesday}}}},
       "2m:2tue"},
      {"m:1mon,1fri,lastfri",
       {1,
        Rule::MonthWeekdays{{{RepeatOrdinal::kFirst, RepeatWeekday::kMonday},
                             {RepeatOrdinal::kFirst, RepeatWeekday::kFriday},
                             {RepeatOrdinal::kLast, RepeatWeekday::kFriday}}}},
       "m:1mon,1fri,lastfri"},
      {"9223372036854775807w:sun",
       {9223372036854775807, Rule::Weekly{{RepeatWeekday::kSunday}}},
       "9223372036854775807w:sun"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Rule> rule = Rule::parse(c.text);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(*rule, c.rule);
    EXPECT_EQ(rule->canonicalText(), c.canonical);
  }
}

// Many of these are well-formed item by item and fall only at the canonical comparison:
// "w:wed,mon" for its order, "w:mon,mon" for the repeat, "1w:mon,wed" for the written 1 and "m:01"
// for the zero. Others fail earlier, such as 9223372036854775808, one more than the interval can
// hold, and the full-width digit, which is not an ASCII digit.
TEST(RepeatRule, RefusesEveryOtherText) {
  for (const char* text : {"",
                           " ",
                           "w:wed,mon",
                           "1w:mon,wed",
                           "w:mon,mon",
                           "w:mon,",
                           "W:mon",
                           "w:",
                           "w:Mon",
                           "w: mon",
                           "0w:mon",
                           ".+d",
                           ".+0d",
                           ".+01d",
                           "+1d",
                           "++1d",
                           ".+1w",
                           ".+2m",
                           "1d",
                           ".+1dd",
                           "m:last,1",
                           "m:15,1",
                           "m:1,,15",
                           "m:0",
                           "m:32",
                           "m:01",
                           "m:lastfri,1mon",
                           "m:1fri,1mon",
                           "m:1,1mon",
                           "m:last,lastfri",
                           "m:5mon",
                           "m:1xyz",
                           "m:1monday",
                           "1m:2tue",
                           "m:1mon,1mon",
                           "12345678901234567890w:mon",
                           ".+9223372036854775808d",
                           "m:\xef\xbc\x91",
                           "w:mon\xff",
                           "x.+1d"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Rule::parse(text), std::nullopt);
  }
}

TEST(RepeatRule, MonthPatternsAndWeekdayCodes) {
  // monthPattern() strips leading zeros, so "001" counts as day 1 here, although a whole rule
  // spelled that way is refused by parse().
  EXPECT_EQ(monthPattern({"001", "last"}),
            Rule::Pattern(Rule::MonthDays{{1}, true}));
  EXPECT_EQ(monthPattern({}), std::nullopt);
  EXPECT_EQ(monthPattern({"lastsun"}),
            Rule::Pattern(Rule::MonthWeekdays{
                {{RepeatOrdinal::kLast, RepeatWeekday::kSunday}}}));
  EXPECT_EQ(weekdayForCode("thu"), RepeatWeekday::kThursday);
  EXPECT_EQ(weekdayForCode("Thu"), std::nullopt);
  // The repeated "sun" merges and the order of the input is lost, because the result is a set.
  EXPECT_EQ(weekdaysFromCodes({"sun", "mon", "sun"}),
            (std::set{RepeatWeekday::kMonday, RepeatWeekday::kSunday}));
  EXPECT_EQ(weekdaysFromCodes({"sun", ""}), std::nullopt);
}

TEST(RepeatRule, EnumTables) {
  EXPECT_EQ(repeatWeekday(6), RepeatWeekday::kSunday);
  EXPECT_EQ(repeatWeekday(7), std::nullopt);
  EXPECT_EQ(displayText(RepeatWeekday::kWednesday), "Wednesday");
  EXPECT_EQ(repeatOrdinal(0), std::nullopt);
  EXPECT_EQ(repeatOrdinal(5), RepeatOrdinal::kLast);
  EXPECT_EQ(code(RepeatOrdinal::kLast), "last");
  EXPECT_EQ(displayText(RepeatOrdinal::kThird), "3rd");
  EXPECT_EQ(repeatChoice("monthly"), RepeatChoice::kMonthly);
  EXPECT_EQ(repeatChoice("Monthly"), std::nullopt);
  EXPECT_EQ(rawValue(RepeatChoice::kYearly), "yearly");
  // The ordinal outranks the weekday: the first Sunday sorts before the second Monday. This order
  // is also the item order of the canonical text.
  EXPECT_LT((RepeatOrdinalDay{RepeatOrdinal::kFirst, RepeatWeekday::kSunday}),
            (RepeatOrdinalDay{RepeatOrdinal::kSecond, RepeatWeekday::kMonday}));
  EXPECT_LT((RepeatOrdinalDay{RepeatOrdinal::kFirst, RepeatWeekday::kMonday}),
            (RepeatOrdinalDay{RepeatOrdinal::kFirst, RepeatWeekday::kFriday}));
  EXPECT_EQ(unitWord(RepeatChoice::kWeekly, 1), "week");
  EXPECT_EQ(unitWord(RepeatChoice::kWeekly, 2), "weeks");
  // The argument counts from Sunday = 1, unlike the enum, which starts at Monday = 0.
  EXPECT_EQ(orderedWeekdays(1).front(), RepeatWeekday::kSunday);
  EXPECT_EQ(orderedWeekdays(1).back(), RepeatWeekday::kSaturday);
  EXPECT_EQ(orderedWeekdays(2).front(), RepeatWeekday::kMonday);
  EXPECT_EQ(orderedWeekdays(7).front(), RepeatWeekday::kSaturday);
}

TEST(RepeatRule, AnchorPartsFallBackToNowAtUtc) {
  const core::FakeClock clock = clockAtMarch4();
  const AnchorParts now{RepeatWeekday::kWednesday, 4};
  EXPECT_EQ(anchorParts("2024-05-17", clock),
            (AnchorParts{RepeatWeekday::kFriday, 17}));
  // Out-of-range parts carry over: 30 February 2024 is 1 March, a Friday.
  EXPECT_EQ(anchorParts("2024-02-30", clock),
            (AnchorParts{RepeatWeekday::kFriday, 1}));
  // Trailing text, a missing or an extra part and a month number of 99999999999 each make the
  // whole anchor unusable, so the result is the clock's day and not a partial reading.
  for (const char* anchor : {"", "soon", "2024-05-17T10", "2024-05",
                             "2024-05-17-1", "2024-99999999999-1"}) {
    SCOPED_TRACE(anchor);
    EXPECT_EQ(anchorParts(anchor, clock), now);
  }
}

TEST(RepeatRule, DefaultsAndMonthModesFollowTheAnchor) {
  const core::FakeClock clock = clockAtMarch4();
  EXPECT_EQ(Rule::defaultRule(RepeatChoice::kWeekly, "2024-05-17", 1, clock)
                .canonicalText(),
            "w:fri");
  // The interval -4 is raised to 1. The empty anchor has no effect, since a daily rule holds no
  // day.
  EXPECT_EQ(
      Rule::defaultRule(RepeatChoice::kDaily, "", -4, clock).canonicalText(),
      ".+1d");
  EXPECT_EQ(
      Rule::defaultRule(RepeatChoice::kYearly, "", 3, clock).canonicalText(),
      ".+3y");

  Rule rule = Rule::defaultRule(RepeatChoice::kMonthly, "2024-05-31", 1, clock);
  EXPECT_EQ(rule.canonicalText(), "m:31");
  // 31 May 2024 is a Friday, and a day after the 28th maps to the last ordinal, hence "lastfri"
  // and not a fifth Friday.
  rule.setMonthMode(true, "2024-05-31", clock);
  EXPECT_EQ(rule.canonicalText(), "m:lastfri");
  rule.setMonthMode(true, "2024-05-17", clock);  // already by weekday
  EXPECT_EQ(rule.canonicalText(), "m:lastfri");

  // The interval 2 survives both switches, but the days 1 and 15 do not: going back starts from
  // the anchor's day 17, not from the earlier choice.
  rule = *Rule::parse("2m:1,15");
  rule.setMonthMode(true, "2024-05-17", clock);
  EXPECT_EQ(rule.canonicalText(), "2m:3fri");
  rule.setMonthMode(false, "2024-05-17", clock);
  EXPECT_EQ(rule.canonicalText(), "2m:17");

  // A weekly rule has no month mode, so the call must leave it alone.
  rule = *Rule::parse("w:mon");
  rule.setMonthMode(true, "2024-05-17", clock);
  EXPECT_EQ(rule.canonicalText(), "w:mon");
}

TEST(RepeatRule, TogglesNeverEmptyARule) {
  Rule rule = *Rule::parse("m:31");
  rule.toggleLastDay();
  EXPECT_EQ(rule.canonicalText(), "m:31,last");
  // Day 31 can go because the last day still fills the rule. The next toggle is refused, since the
  // last day is then the only item.
  rule.toggleMonthDay(31);
  EXPECT_EQ(rule.canonicalText(), "m:last");
  rule.toggleLastDay();
  EXPECT_EQ(rule.canonicalText(), "m:last");
  // Both values lie just outside 1-31 and must be ignored; either one added to the set would show
  // up in the text.
  rule.toggleMonthDay(0);
  rule.toggleMonthDay(32);
  EXPECT_EQ(rule.canonicalText(), "m:last");
  rule.toggleMonthDay(5);
  EXPECT_TRUE(rule.containsMonthDay(5));
  // With day 5 present the last day may be removed, after which day 5 is itself the only item and
  // cannot be toggled off.
  rule.toggleLastDay();
  EXPECT_EQ(rule.canonicalText(), "m:5");
  rule.toggleMonthDay(5);
  EXPECT_EQ(rule.canonicalText(), "m:5");
  rule.toggleWeekday(RepeatWeekday::kMonday);  // another shape
  EXPECT_EQ(rule.canonicalText(), "m:5");

  rule = *Rule::parse("w:tue");
  rule.toggleWeekday(RepeatWeekday::kTuesday);
  EXPECT_EQ(rule.canonicalText(), "w:tue");
  // Sunday is added before Monday, yet the text lists Monday first, because the order comes from
  // the set and not from the clicks.
  rule.toggleWeekday(RepeatWeekday::kSunday);
  rule.toggleWeekday(RepeatWeekday::kMonday);
  EXPECT_EQ(rule.canonicalText(), "w:mon,tue,sun");
  rule.toggleWeekday(RepeatWeekday::kTuesday);
  EXPECT_EQ(rule.canonicalText(), "w:mon,sun");
  EXPECT_FALSE(rule.containsMonthDay(1));

  const RepeatOrdinalDay lastFriday{RepeatOrdinal::kLast,
                                    RepeatWeekday::kFriday};
  rule = *Rule::parse("m:lastfri");
  rule.toggleOrdinalDay(lastFriday);
  EXPECT_EQ(rule.canonicalText(), "m:lastfri");
  // Adding a second item first is what allows the last Friday to be removed, which was refused
  // while it stood alone.
  rule.toggleOrdinalDay({RepeatOrdinal::kFirst, RepeatWeekday::kMonday});
  rule.toggleOrdinalDay(lastFriday);
  EXPECT_EQ(rule.canonicalText(), "m:1mon");
  EXPECT_EQ(rule.choice(), RepeatChoice::kMonthly);
}

// Damaged texts: none crashes the parser, and whatever it accepts is its own
// canonical text once trimmed.
TEST(RepeatRule, DamagedTextsParseToTheirOwnCanonicalTextOrNothing) {
  const std::string seeds[] = {".+2d",        "2w:mon,wed,fri",
                               "m:1,15,last", "12m:1mon,2tue,lastsun",
                               ".+10y",       " m:31\n"};
  // The final three bytes form one ideographic space in UTF-8. They are drawn singly, so the
  // edited texts also contain broken sequences.
  const std::string alphabet = ".+,:0123456789dymwlastmonfri \n\t\xe3\x80\x80";
  // A fixed seed gives the generator the same number sequence in each run, so a failure can be
  // repeated.
  std::mt19937 random(75);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[random() % std::size(seeds)];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which lets an insertion append. Erasing and replacing
      // skip that position, as no character stands there.
      const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        case 1:
          if (at < text.size()) text.erase(at, 1);
          break;
        default:
          if (at < text.size()) text[at] = c;
          break;
      }
    }
    const std::optional<Rule> rule = Rule::parse(text);
    if (!rule.has_value()) continue;
    ++accepted;
    EXPECT_EQ(rule->canonicalText(), core::trimmedWhitespace(text)) << text;
  }
  // Without this floor the test would also pass if the parser refused every text, since refused
  // texts skip the comparison.
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace orvanta::editor
