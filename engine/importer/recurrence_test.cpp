/*
 * Checks the way from RRULE text to a stored repeat, first step by step and then as a whole.
 * Parsing, conversion and merging are tested on rules alone, while the Apply helper sends rules
 * through applyRules on a new item and hands back the repeat and the losses. The date helpers are
 * checked last, with forward() compared against the same search made from the untouched anchor.
 * All parsers share one fixed today, so the expected dates do not depend on the day the tests run.
 */
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"
#include "recur/civil.h"
#include "recur/next.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A Friday and the last day of its month. The next dates expected below are counted from here.
const temporal::Date kToday{2025, 1, 31};

// Options stay at their defaults; the fixed day is what the expected results depend on.
parser NewParser() {
  Environment env;
  env.Today = kToday;
  env.Timezone = "Europe/Berlin";
  return parser(Options{}, env);
}

// A failed parse is reported with its text and an empty rule is returned, so the test goes on. An
// ASSERT could not be used here, as it needs a function that returns nothing.
rule Parsed(std::string_view text) {
  absl::StatusOr<rule> r = parseRRule(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.status();
  return r.ok() ? *r : rule{};
}

// Covers number overflow, zero, missing values and impossible dates, and expects the exact message
// with the offending text quoted. The last case is 11 + 1012 + 2 = 1025 bytes long, one more than
// is read.
TEST(ParseRRule, Errors) {
  struct Case {
    std::string Text;
    // Empty when the text must parse.
    std::string Error;
  } cases[] = {
      {"FREQ=DAILY;INTERVAL=99999999999999999999",
       "recurrence interval \"99999999999999999999\" is not a positive number"},
      {"FREQ=DAILY;INTERVAL=0",
       "recurrence interval \"0\" is not a positive number"},
      {"FREQ=DAILY;INTERVAL=two",
       "recurrence interval \"two\" is not a positive number"},
      {"FREQ=DAILY;COUNT=-3",
       "recurrence count \"-3\" is not a positive number"},
      {"FREQ=DAILY;COUNT=9223372036854775808",
       "recurrence count \"9223372036854775808\" is not a positive number"},
      {"FREQ=MONTHLY;BYMONTHDAY=1,99999999999999999999",
       "recurrence part \"BYMONTHDAY=1,99999999999999999999\" is not a list of "
       "numbers"},
      {"FREQ=MONTHLY;BYSETPOS=0",
       "recurrence part \"BYSETPOS=0\" is not a list of numbers"},
      {"FREQ=YEARLY;BYMONTH=1,,2",
       "recurrence part \"BYMONTH=1,,2\" is not a list of numbers"},
      {"FREQ=WEEKLY;BYDAY=MO,XX", "recurrence weekday \"XX\" is not a day"},
      {"FREQ=WEEKLY;BYDAY=0MO", "recurrence weekday \"0MO\" is not a day"},
      {"FREQ=WEEKLY;BYDAY=M", "recurrence weekday \"M\" is not a day"},
      {"FREQ=WEEKLY;BYDAY=99999999999999999999MO",
       "recurrence weekday \"99999999999999999999MO\" is not a day"},
      {"FREQ=DAILY;UNTIL=2024130", "recurrence end \"2024130\" is not a date"},
      {"FREQ=DAILY;UNTIL=20240230",
       "recurrence end \"20240230\" is not a date"},
      {"FREQ=DAILY;RDATE", "recurrence part \"RDATE\" has no value"},
      {" INTERVAL=2 ", "recurrence rule \" INTERVAL=2 \" has no FREQ"},
      {"FREQ=", "recurrence rule \"FREQ=\" has no FREQ"},
      {"FREQ=DAILY;X=\x01", ""},  // any other part is kept for the reason
      {"FREQ=DAILY;" + std::string(1012, 'X') + "=y",
       "the rule is 1025 bytes long, and a repeat rule is far shorter"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<rule> got = parseRRule(c.Text);
    if (c.Error.empty()) {
      EXPECT_TRUE(got.ok()) << c.Text;
    } else {
      // Stops the test here if the rule was accepted, since there would be no message to compare.
      ASSERT_FALSE(got.ok()) << c.Text;
      EXPECT_EQ(got.status().message(), c.Error);
    }
  }
}

// One text with mixed case, stray spaces, an empty part and repeated names. It shows that a second
// FREQ replaces the first while a second BYMONTHDAY adds to the list.
TEST(ParseRRule, Parts) {
  const rule r = Parsed(
      " freq = Weekly ; interval=2;byday=mo, -1fr,+2TU;wkst=su;BYHOUR=9;"
      "UNTIL=20250301T000000Z;COUNT=4;BYMONTHDAY=1;BYMONTHDAY=-1;;FREQ="
      "monthly ");
  EXPECT_EQ(r.Frequency, "monthly");
  EXPECT_EQ(r.Interval, 2);
  // The space before "-1fr" is trimmed and the plus sign of "+2TU" is accepted. A weekday without
  // a number gets ordinal 0.
  EXPECT_THAT(r.ByDay, ElementsAre(ruleDay{0, "mon"}, ruleDay{-1, "fri"},
                                   ruleDay{2, "tue"}));
  EXPECT_EQ(r.WeekStart, "SU");
  // The unknown part is set aside instead of failing the parse; cookie() is what refuses it.
  EXPECT_THAT(r.Other, ElementsAre("BYHOUR=9"));
  // The time after the first eight digits is dropped.
  EXPECT_EQ(r.Until, "2025-03-01");
  EXPECT_EQ(r.Count, 4);
  EXPECT_THAT(r.ByMonthDay, ElementsAre(1, -1));
  // The description follows its own order and leaves out WKST, although the week start was read.
  EXPECT_EQ(r.describe(),
            "FREQ=MONTHLY;INTERVAL=2;BYDAY=MO,-1FR,2TU;BYMONTHDAY=1,-1;"
            "BYHOUR=9;COUNT=4;UNTIL=2025-03-01");
  // 1024 bytes are read.
  EXPECT_TRUE(parseRRule("FREQ=DAILY;" + std::string(1011, 'X') + "=y").ok());
}

// Goes through the branches of cookie() by frequency. Neighbouring cases differ in one part to
// show where the line runs: two weekdays with WKST=SU are refused in a two-week repeat, while the
// same with WKST=MO or with a single weekday is kept. BYDAY=-1FR and BYDAY=FR with BYSETPOS=-1
// must give the same text, as they name the same day.
TEST(Cookie, Conversions) {
  struct Case {
    std::string RRule;
    std::string Want;  // the text, or "!" and the reason
  } cases[] = {
      {"FREQ=DAILY", "++1d"},
      {"FREQ=WEEKLY;INTERVAL=2", "++2w"},
      {"FREQ=WEEKLY;BYDAY=WE,MO", "w:wed,mon"},
      {"FREQ=DAILY;BYDAY=MO,TU,WE,TH,FR", "w:mon,tue,wed,thu,fri"},
      {"FREQ=DAILY;BYDAY=1MO", "!a daily repeat cannot number its weekdays"},
      {"FREQ=DAILY;INTERVAL=2;BYDAY=MO",
       "!a daily repeat limited to certain days has no equivalent"},
      {"FREQ=DAILY;BYMONTH=1",
       "!a daily repeat limited to certain days has no equivalent"},
      {"FREQ=WEEKLY;BYMONTHDAY=1",
       "!a weekly repeat limited by month or position has no equivalent"},
      {"FREQ=WEEKLY;BYDAY=2MO", "!a weekly repeat cannot number its weekdays"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;WKST=SU",
       "!its weeks start on SU, and multi-week repeats are counted from "
       "Monday"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;WKST=MO", "2w:mon,wed"},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=MO;WKST=SU", "2w:mon"},
      {"FREQ=MONTHLY;BYMONTHDAY=-1", "m:last"},
      {"FREQ=MONTHLY;BYMONTHDAY=-2",
       "!it counts days back from the end of the month, and only the last day "
       "of the month can be kept"},
      {"FREQ=MONTHLY;BYMONTHDAY=32", "!day 32 is not a day of the month"},
      {"FREQ=MONTHLY;INTERVAL=3;BYMONTHDAY=1,15", "3m:1,15"},
      {"FREQ=MONTHLY;BYDAY=TH;BYSETPOS=3", "m:3thu"},
      {"FREQ=MONTHLY;BYDAY=-1FR", "m:lastfri"},
      {"FREQ=MONTHLY;BYDAY=FR;BYSETPOS=-1", "m:lastfri"},
      {"FREQ=MONTHLY;BYDAY=6FR",
       "!weekday position 6 has no equivalent; only the 1st to 5th and the "
       "last are kept"},
      {"FREQ=MONTHLY;BYDAY=MO",
       "!a monthly repeat on every mon has no equivalent; a numbered weekday "
       "is needed"},
      {"FREQ=MONTHLY;BYDAY=MO,TU;BYSETPOS=1",
       "!it picks a position among several days, which has no equivalent"},
      {"FREQ=MONTHLY;BYDAY=MO;BYMONTHDAY=1;BYSETPOS=1",
       "!it picks a position among several days, which has no equivalent"},
      {"FREQ=MONTHLY;BYDAY=MO;BYSETPOS=1,2",
       "!it picks several positions in the month, which has no equivalent"},
      {"FREQ=MONTHLY;BYDAY=2MO;BYSETPOS=1", "!it numbers a weekday twice"},
      {"FREQ=MONTHLY;BYSETPOS=1",
       "!it picks a position among several days, which has no equivalent"},
      {"FREQ=MONTHLY;BYMONTH=1",
       "!a monthly repeat limited to certain months has no equivalent"},
      {"FREQ=YEARLY;BYMONTH=7;BYMONTHDAY=4", "y:07-04"},
      {"FREQ=YEARLY;BYMONTH=11;BYDAY=4TH", "y:11:4thu"},
      {"FREQ=YEARLY;INTERVAL=2;BYMONTH=1,7;BYMONTHDAY=1", "2y:01-01,07-01"},
      {"FREQ=YEARLY;BYMONTH=7", "!it names no day"},
      {"FREQ=YEARLY;BYMONTHDAY=4", "!a yearly repeat must name its month"},
      {"FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=-1",
       "!a yearly repeat on the last day of a month has no equivalent"},
      {"FREQ=HOURLY",
       "!repeats are kept by day, week, month or year, not hourly"},
      {"FREQ=DAILY;BYHOUR=9;BYMINUTE=0",
       "!it uses BYHOUR=9, BYMINUTE=0, which cannot be kept as a repeat"},
  };
  for (const Case& c : cases) {
    const rule::conversion got = Parsed(c.RRule).cookie();
    // The mark is cut off before the comparison. Both members are checked each time, because a
    // conversion must fill one and leave the other empty.
    if (c.Want[0] == '!') {
      EXPECT_EQ(got.Reason, c.Want.substr(1)) << c.RRule;
      EXPECT_EQ(got.Text, "") << c.RRule;
    } else {
      EXPECT_EQ(got.Text, c.Want) << c.RRule;
      EXPECT_EQ(got.Reason, "") << c.RRule;
    }
  }
}

// No part of an RRULE sets this flag in parseRRule, so the test sets it by hand. A plain interval
// is kept with ".+", and a named weekday is refused because it ties the repeat to the calendar.
TEST(Cookie, FromCompletion) {
  rule plain = Parsed("FREQ=WEEKLY");
  plain.FromCompletion = true;
  EXPECT_EQ(plain.cookie().Text, ".+1w");
  EXPECT_EQ(plain.describe(), "FREQ=WEEKLY;from completion");
  rule days = Parsed("FREQ=WEEKLY;BYDAY=MO");
  days.FromCompletion = true;
  EXPECT_EQ(days.cookie().Reason,
            "a repeat counted from completion can only be a plain interval");
}

// The merge works for rules that share an interval and have no end; each refused pair breaks one
// of these conditions.
TEST(MergedYearly, OneScheduleOrNone) {
  EXPECT_EQ(mergedYearly({Parsed("FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1"),
                          Parsed("FREQ=YEARLY;BYMONTHDAY=4;BYMONTH=7")}),
            "y:01-01,07-04");
  // The shared interval is written once in front, and a date and a numbered weekday may stand side
  // by side.
  EXPECT_EQ(
      mergedYearly({Parsed("FREQ=YEARLY;INTERVAL=2;BYMONTHDAY=1;BYMONTH=1"),
                    Parsed("FREQ=YEARLY;INTERVAL=2;BYMONTH=11;BYDAY=4TH")}),
      "2y:01-01,11:4thu");
  // A single rule is not a merge; applyRules converts it on its own.
  EXPECT_EQ(mergedYearly({Parsed("FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1")}),
            std::nullopt);
  // The monthly rule could be converted by itself, but it does not fit into a yearly list.
  EXPECT_EQ(mergedYearly({Parsed("FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1"),
                          Parsed("FREQ=MONTHLY;BYMONTHDAY=1")}),
            std::nullopt);
  // Two intervals cannot share one prefix.
  EXPECT_EQ(
      mergedYearly({Parsed("FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1"),
                    Parsed("FREQ=YEARLY;INTERVAL=2;BYMONTHDAY=1;BYMONTH=2")}),
      std::nullopt);
  // A count on one of the rules would be lost in the joined text.
  EXPECT_EQ(
      mergedYearly({Parsed("FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1"),
                    Parsed("FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=2;COUNT=2")}),
      std::nullopt);
  // A plain yearly rule has no list of dates to join.
  EXPECT_EQ(mergedYearly({Parsed("FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1"),
                          Parsed("FREQ=YEARLY")}),  // plain: ++1y
            std::nullopt);
}

// One item through applyRules: the task, its dates and the rules.
struct Applied {
  std::optional<recurrence> Recur;
  std::vector<Loss> Losses;
};
// Builds a new parser and item for each call, so losses from one case cannot show up in another.
// The field name matters to the result, since it appears in the losses and chooses the wording for
// short months. A value in repeats_from lets the start date take over as the anchor.
Applied Apply(std::vector<std::string> rrules, std::optional<When> due,
              std::optional<When> start = std::nullopt,
              std::string field = "RRULE", int further = 0,
              bool completed = false, std::string repeats_from = "") {
  parser p = NewParser();
  // The item is given the parser's counters, so the parser is created first and outlives it.
  node item(p.Counts.get(), 1);
  item.Due = due;
  item.Start = start;
  item.Completed = completed;
  item.RepeatsFrom = repeats_from;
  std::vector<rule> rules;
  for (const std::string& r : rrules) rules.push_back(Parsed(r));
  p.applyRules(item, field, rules, further);
  // The results are copied out before the item and the parser go away.
  return Applied{item.Recur, item.Losses};
}

// A bare date, with the other two texts left empty.
When Day(std::string date) { return When{std::move(date), "", ""}; }

// Repeats that survive unchanged and therefore must not leave any loss behind.
TEST(ApplyRules, KeepsExactRepeats) {
  Applied weekly = Apply({"FREQ=WEEKLY;BYDAY=WE,MO"}, Day("2025-02-03"));
  ASSERT_TRUE(weekly.Recur);
  // The stored text has the days in week order, while the source below keeps the order of the
  // rule.
  EXPECT_EQ(weekly.Recur->Cookie, "w:mon,wed");
  EXPECT_EQ(weekly.Recur->Source, "FREQ=WEEKLY;BYDAY=WE,MO");
  // The due date, Monday 3 February, is not listed again; the first entry is the Wednesday after
  // it.
  EXPECT_THAT(weekly.Recur->Next,
              ElementsAre("2025-02-05", "2025-02-10", "2025-02-12"));
  EXPECT_EQ(weekly.Recur->Anchor, "");
  EXPECT_FALSE(weekly.Recur->FromCompletion);
  EXPECT_THAT(weekly.Losses, IsEmpty());

  // The 15th exists in every month, so the plain form stays. January's date has passed, which
  // makes February the first one listed.
  Applied mid_month = Apply({"FREQ=MONTHLY"}, Day("2025-01-15"));
  ASSERT_TRUE(mid_month.Recur);
  EXPECT_EQ(mid_month.Recur->Cookie, "++1m");
  EXPECT_THAT(mid_month.Recur->Next,
              ElementsAre("2025-02-15", "2025-03-15", "2025-04-15"));
  EXPECT_THAT(mid_month.Losses, IsEmpty());
}

// A day that some months lack changes the stored form and adds a loss of kind "changed", but the
// repeat is kept.
TEST(ApplyRules, ShortMonths) {
  Applied monthly = Apply({"FREQ=MONTHLY"}, Day("2025-01-31"));
  ASSERT_TRUE(monthly.Recur);
  EXPECT_EQ(monthly.Recur->Cookie, "m:31");
  EXPECT_THAT(
      monthly.Losses,
      ElementsAre(Loss{"repeat_short_month", "RRULE", "FREQ=MONTHLY", "changed",
                       "iCalendar skips a month that has no day 31; "
                       "here the repeat lands on the last day of that "
                       "month instead, so the task comes up there too",
                       0}));

  // The due date is 29 February and the rule names no date, so steadyCookie has to write it out.
  // This field counts as an iCalendar rule and gets the same wording as RRULE.
  Applied leap =
      Apply({"FREQ=YEARLY"}, Day("2024-02-29"), std::nullopt, "@repeat-rule");
  ASSERT_TRUE(leap.Recur);
  EXPECT_EQ(leap.Recur->Cookie, "y:02-29");
  ASSERT_EQ(leap.Losses.size(), 1u);
  EXPECT_EQ(leap.Losses[0].Reason,
            "iCalendar skips a year that has no 29 February; here the repeat "
            "lands on 28 February instead, so the task comes up there too");

  // Calls setRecurrence directly with a field that is not an iCalendar rule, which selects the
  // more careful wording. The 30th turns "++2m" into "2m:30", with the interval kept in front.
  parser p = NewParser();
  node todo(p.Counts.get(), 1);
  todo.Due = Day("2024-12-30");
  ASSERT_TRUE(p.setRecurrence(todo, "DATE", "every 2 months", "++2m"));
  EXPECT_EQ(todo.Recur->Cookie, "2m:30");
  EXPECT_EQ(todo.Losses.back().Reason,
            "in a month that has no day 30 the repeat lands on the last day of "
            "that month; the file does not say whether the source skips it "
            "instead");
}

// Each case stops at a different check and must leave exactly one loss and no repeat. 31 April
// passes the conversion and is refused only when the text is parsed. The largest interval does get
// a text, but its next date lies in a year with 17 digits, which cannot be stored. The values show
// the rule as describe() writes it, not as it was given.
TEST(ApplyRules, Drops) {
  struct Case {
    std::vector<std::string> RRules;
    std::optional<When> Due;
    bool Completed;
    Loss Want;
  } cases[] = {
      {{"FREQ=YEARLY;BYMONTH=7"},
       Day("2025-02-01"),
       false,
       Loss{"repeat_unsupported", "RRULE", "FREQ=YEARLY;BYMONTH=7", "dropped",
            "no exact equivalent: it names no day", 0}},
      {{"FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31"},
       Day("2025-02-01"),
       false,
       Loss{"repeat_unsupported", "RRULE",
            "FREQ=YEARLY;BYMONTHDAY=31;BYMONTH=4", "dropped",
            "this repeat has no exact equivalent", 0}},
      {{"FREQ=DAILY;UNTIL=20250130"},
       Day("2025-01-01"),
       false,
       Loss{"repeat_ended", "RRULE", "FREQ=DAILY;UNTIL=2025-01-30", "dropped",
            "the repeat ended on 2025-01-30, so the task is imported once", 0}},
      {{"FREQ=DAILY"},
       Day("2025-01-01"),
       true,
       Loss{"repeat_on_finished", "RRULE", "FREQ=DAILY", "dropped",
            "a finished task is imported without its repeat", 0}},
      {{"FREQ=DAILY"},
       std::nullopt,
       false,
       Loss{"repeat_without_date", "RRULE", "FREQ=DAILY", "dropped",
            "a repeat needs a date to repeat from, and this task has none", 0}},
      {{"FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1", "FREQ=MONTHLY"},
       Day("2025-01-01"),
       false,
       Loss{"repeat_multiple", "RRULE",
            "FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1 + FREQ=MONTHLY", "dropped",
            "one repeat is kept per task; this one has several", 0}},
      {{"FREQ=DAILY;INTERVAL=9223372036854775807"},
       Day("2025-01-01"),
       false,
       Loss{"repeat_out_of_range", "RRULE",
            "FREQ=DAILY;INTERVAL=9223372036854775807", "dropped",
            "no next date can be reached for it: the repeat would roll to "
            "25252734927768579-07-28, outside the years that can be stored",
            0}},
  };
  for (const Case& c : cases) {
    const Applied got =
        Apply(c.RRules, c.Due, std::nullopt, "RRULE", 0, c.Completed);
    EXPECT_FALSE(got.Recur) << c.RRules[0];
    // The whole list is compared, so a second loss for the same repeat would fail the test as
    // well.
    EXPECT_THAT(got.Losses, ElementsAre(c.Want)) << c.RRules[0];
  }
}

// The repeat is kept without its end, and the loss says so under the field name followed by "end".
TEST(ApplyRules, EndsAreReported) {
  Applied counted = Apply({"FREQ=DAILY;COUNT=10"}, Day("2025-01-20"));
  ASSERT_TRUE(counted.Recur);
  EXPECT_EQ(counted.Recur->Cookie, "++1d");
  EXPECT_THAT(
      counted.Losses,
      ElementsAre(Loss{"repeat_end", "RRULE end", "after 10 times", "dropped",
                       "the end of a repeat is not kept; this one "
                       "keeps repeating until you stop it",
                       0}));
  // The rule ends today, which does not yet count as ended, so it is stored and only the end is
  // reported as lost.
  Applied today = Apply({"FREQ=DAILY;UNTIL=20250131T235959Z"},
                        Day("2025-01-20"), std::nullopt, "recurrence");
  ASSERT_TRUE(today.Recur);
  ASSERT_EQ(today.Losses.size(), 1u);
  EXPECT_EQ(today.Losses[0].Field, "recurrence end");
  EXPECT_EQ(today.Losses[0].Value, "until 2025-01-31");
}

// The same two yearly rules are merged when they are the whole set and dropped when more rules are
// known to exist.
TEST(ApplyRules, MergedYearlyAndFurtherRules) {
  Applied merged = Apply({"FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1",
                          "FREQ=YEARLY;BYMONTHDAY=4;BYMONTH=7"},
                         Day("2025-01-01"));
  ASSERT_TRUE(merged.Recur);
  EXPECT_EQ(merged.Recur->Cookie, "y:01-01,07-04");
  EXPECT_EQ(merged.Recur->Source,
            "FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1 + "
            "FREQ=YEARLY;BYMONTHDAY=4;BYMONTH=7");
  // 1 January 2025 is already past, so the list starts in July and then alternates between the two
  // dates.
  EXPECT_THAT(merged.Recur->Next,
              ElementsAre("2025-07-04", "2026-01-01", "2026-07-04"));

  // The 2 stands for rules that were not handed over. Merging the two that are present would hide
  // them, so the task gets no repeat at all.
  Applied further = Apply({"FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1",
                           "FREQ=YEARLY;BYMONTHDAY=4;BYMONTH=7"},
                          Day("2025-01-01"), std::nullopt, "recurrence", 2);
  EXPECT_FALSE(further.Recur);
  ASSERT_EQ(further.Losses.size(), 1u);
  EXPECT_EQ(further.Losses[0].Code, "repeat_multiple");
  // The number of unseen rules is part of the reported value.
  EXPECT_EQ(further.Losses[0].Value,
            "FREQ=YEARLY;BYMONTHDAY=1;BYMONTH=1 + "
            "FREQ=YEARLY;BYMONTHDAY=4;BYMONTH=7 + 2 more");
}

// Covers which date a repeat is counted from, and then texts given straight to setRecurrence.
TEST(SetRecurrence, AnchorsAndForms) {
  // A start date and a deadline: the deadline, unless the repeat follows
  // the start.
  Applied due = Apply({"FREQ=WEEKLY"}, Day("2025-02-07"), Day("2025-02-03"));
  ASSERT_TRUE(due.Recur);
  // One week after the deadline of 7 February.
  EXPECT_EQ(due.Recur->Next[0], "2025-02-14");
  Applied start = Apply({"FREQ=WEEKLY"}, Day("2025-02-07"), Day("2025-02-03"),
                        "RRULE", 0, false, "DTSTART");
  ASSERT_TRUE(start.Recur);
  // One week after the start of 3 February, although the deadline is still there. The anchor is
  // then marked so that later steps know which date was used.
  EXPECT_EQ(start.Recur->Next[0], "2025-02-10");
  EXPECT_EQ(start.Recur->Anchor, "scheduled");
  Applied only_start = Apply({"FREQ=WEEKLY"}, std::nullopt, Day("2025-02-03"));
  ASSERT_TRUE(only_start.Recur);
  // The start serves as the anchor here merely because there is no deadline, so it is not marked.
  EXPECT_EQ(only_start.Recur->Anchor, "");

  parser p = NewParser();
  node item(p.Counts.get(), 1);
  item.Due = Day("2025-01-10");
  // Free text and a word for no repeat are both refused by the parser, and each leaves its own
  // loss on the item.
  EXPECT_FALSE(p.setRecurrence(item, "DATE", "every day", "every day"));
  EXPECT_FALSE(p.setRecurrence(item, "DATE", "off", "never"));
  EXPECT_EQ(item.Losses.size(), 2u);
  EXPECT_EQ(item.Losses[0].Reason, "this repeat has no exact equivalent");
  // The upper-case unit is accepted, and the stored text is the canonical lower-case one.
  ASSERT_TRUE(p.setRecurrence(item, "DATE", "every week", ".+1W"));
  EXPECT_EQ(item.Recur->Cookie, ".+1w");
  EXPECT_TRUE(item.Recur->FromCompletion);
  // A repeat from completion is counted from today, 31 January, and not from the due date of 10
  // January.
  EXPECT_THAT(item.Recur->Next,
              ElementsAre("2025-02-07", "2025-02-14", "2025-02-21"));
}

// Tests the shortcut for old anchors by its exact results and then against the full search.
TEST(NextDates, CatchUpFromLongAgo) {
  const temporal::Date anchor{2001, 5, 9};
  absl::StatusOr<std::vector<std::string>> daily =
      nextDates("++1d", anchor, kToday, 3);
  ASSERT_TRUE(daily.ok());
  // Today itself is on the list, so the shortcut must stop at a date before today.
  EXPECT_THAT(*daily, ElementsAre("2025-01-31", "2025-02-01", "2025-02-02"));
  EXPECT_EQ(forward("++1d", anchor, kToday), (temporal::Date{2025, 1, 30}));
  // The date is not known in advance here; one more step of three weeks must reach today or later.
  EXPECT_EQ(forward("++3w", anchor, kToday).AddDays(21).Before(kToday), false);
  // From May 2001 to January 2025 there are 284 months. The estimate starts at 284 / 2 - 1 = 141
  // steps, and the last date before today is found at 142 steps, on 9 January.
  EXPECT_EQ(forward("++2m", anchor, kToday), (temporal::Date{2025, 1, 9}));
  // The same 284 months give 23 whole years, and May 2025 would be after today.
  EXPECT_EQ(forward("++1y", anchor, kToday), (temporal::Date{2024, 5, 9}));
  // Not a catch-up series, a day above 28, or not in the past.
  EXPECT_EQ(forward("+1d", anchor, kToday), anchor);
  EXPECT_EQ(forward("++1m", temporal::Date{2001, 5, 30}, kToday),
            (temporal::Date{2001, 5, 30}));
  EXPECT_EQ(forward("++1d", temporal::Date{2025, 3, 1}, kToday),
            (temporal::Date{2025, 3, 1}));
  // The same dates as without the shortcut, for every unit and step.
  for (const char* text :
       {"++1d", "++5d", "++1w", "++3w", "++1m", "++7m", "++1y", "++4y"}) {
    // The anchors are chosen for their edges: a 31st long ago, for which months and years take no
    // shortcut, a recent 28th, the day before today, and the end of February.
    for (const temporal::Date& a :
         {temporal::Date{1990, 1, 31}, temporal::Date{2024, 12, 28},
          temporal::Date{2025, 1, 30}, temporal::Date{2019, 2, 28}}) {
      const temporal::Date from = forward(text, a, kToday);
      // Starting on or after today could lose a date, unless the anchor itself was already there.
      EXPECT_TRUE(from.Before(kToday) || from == a) << text;
      absl::StatusOr<std::vector<std::string>> fast =
          nextDates(text, a, kToday, 3);
      // The same search from the original anchor, without forward().
      absl::StatusOr<std::vector<zorvil::recur::CivilDate>> slow =
          zorvil::recur::Occurrences(
              text,
              zorvil::recur::CivilDate{zorvil::recur::BigInt(a.Year), a.Month,
                                       a.Day},
              zorvil::recur::CivilDate{zorvil::recur::BigInt(kToday.Year),
                                       kToday.Month, kToday.Day},
              3);
      // Both results must be present before the loop reads three entries from each.
      ASSERT_TRUE(fast.ok() && slow.ok()) << text;
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*fast)[i], (*slow)[i].String()) << text << " " << a.ISO();
      }
    }
  }
}

// Pairs on either side of each limit: day 28 keeps the plain form and day 30 does not, and in
// yearly repeats only 29 February needs its date written out.
TEST(SteadyCookie, KeepsTheDay) {
  EXPECT_EQ(steadyCookie("++1m", {2025, 1, 31}), "m:31");
  EXPECT_EQ(steadyCookie("++2m", {2025, 1, 30}), "2m:30");
  EXPECT_EQ(steadyCookie("++1m", {2025, 1, 28}), "++1m");
  EXPECT_EQ(steadyCookie("++1y", {2024, 2, 29}), "y:02-29");
  EXPECT_EQ(steadyCookie("++3y", {2024, 2, 29}), "3y:02-29");
  EXPECT_EQ(steadyCookie("++1y", {2024, 3, 31}), "++1y");
  // A repeat from completion has no fixed day to keep.
  EXPECT_EQ(steadyCookie(".+1m", {2025, 1, 31}), ".+1m");
  // Seven digits are more than the catch-up form allows, so the text is returned as given even on
  // a 31st.
  EXPECT_EQ(steadyCookie("++1234567m", {2025, 1, 31}), "++1234567m");
}

// A date that already fits the repeat is returned itself, and otherwise the next fitting one.
TEST(FirstOccurrence, OnOrAfter) {
  EXPECT_EQ(firstOccurrence("w:mon", "2025-02-03"), "2025-02-03");
  // 4 February is a Tuesday, so the answer is the Monday of the following week.
  EXPECT_EQ(firstOccurrence("w:mon", "2025-02-04"), "2025-02-10");
  EXPECT_EQ(firstOccurrence("m:last", "2025-02-04"), "2025-02-28");
  // A plain interval names no weekday or day of the month, so any date can be its first.
  EXPECT_EQ(firstOccurrence("++1w", "2025-02-04"), "2025-02-04");
  EXPECT_EQ(firstOccurrence("w:mon", "not a date"), std::nullopt);
}

}  // namespace
}  // namespace zorvil::importer::internal
