/*
 * Checks typed date parsing and labels through tables of input and expected result, using fixed
 * instants so that no result depends on the real clock. Opts pins Today to Friday 7 March 2025,
 * Ctx and At build the reference time, and V builds expected values directly. Refusal tables
 * compare whole messages, so rewording an error in the parser means changing it here too. The
 * daylight saving cases rely on the real rules for Europe/Paris and America/New_York from the time
 * zone data.
 */
#include "temporal/expression.h"

#include <optional>
#include <ostream>
#include <string>

#include "absl/time/civil_time.h"
#include "gtest/gtest.h"
#include "timezones/timezones.h"

namespace zorvil::temporal {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it has
// to stay in Value's own namespace and outside the unnamed one below.
void PrintTo(const Value& v, std::ostream* os) {
  *os << v.Date.ISO() << " [" << v.LocalTime << "] [" << v.Timezone << "] "
      << v.Fold;
}

namespace {

// Reads the fields as wall-clock time in the named zone. Cases near a clock change pass "UTC"
// instead, where each local time names exactly one instant.
absl::Time At(const std::string& zone, int y, int mo, int d, int h, int mi,
              int s = 0) {
  auto z = timezones::Load(zone);
  EXPECT_TRUE(z.ok());
  return absl::FromCivil(absl::CivilSecond(y, mo, d, h, mi, s), *z);
}

Context Ctx(const std::string& zone, absl::Time now, int format = 24) {
  auto context = NewContext(now, zone, format);
  EXPECT_TRUE(context.ok()) << context.status();
  return *context;
}

// Without a context, floating times are not checked for existence and clock-relative input is
// refused; tests that need either pass one in.
ParseOptions Opts(std::optional<Context> context = std::nullopt) {
  ParseOptions o;
  o.Today = Date{2025, 3, 7};
  o.Context = std::move(context);
  return o;
}

// Fills the fields without going through NewValue, so it can also hold a malformed time, as the
// label test needs.
Value V(Date d, std::string local = "", std::string zone = "", int fold = 0) {
  return Value{d, std::move(local), std::move(zone), fold};
}

TEST(ParseExpressionTest, DatesWithTimes) {
  // Covers both separators, a space and a "t" in either case, and a line break inside the date.
  // Today is itself a Friday, so "fri" means the 14th and not the 7th.
  struct Case {
    std::string Text;
    Value Want;
  } cases[] = {
      {"tomorrow at noon", V({2025, 3, 8}, "12:00")},
      {"tomorrow AT  5pm", V({2025, 3, 8}, "17:00")},
      {"fri 17:30", V({2025, 3, 14}, "17:30")},
      {"2025-03-07T09:30", V({2025, 3, 7}, "09:30")},
      {"2025-03-07t9:30am", V({2025, 3, 7}, "09:30")},
      {"next mon noon", V({2025, 3, 10}, "12:00")},
      {"march 8 midnight", V({2025, 3, 8}, "00:00")},
      {"march\n8 5pm", V({2025, 3, 8}, "17:00")},
      {"3/8 12am", V({2025, 3, 8}, "00:00")},
      {"3/8 12PM", V({2025, 3, 8}, "12:00")},
      {" tomorrow ", V({2025, 3, 8})},
  };
  for (const Case& c : cases) {
    auto got = ParseExpression(c.Text, Opts());
    // ASSERT rather than EXPECT, because the next line dereferences got.
    ASSERT_TRUE(got.ok()) << c.Text << ": " << got.status();
    EXPECT_EQ(*got, c.Want) << c.Text;
  }
}

TEST(ParseExpressionTest, Refusals) {
  // Sets both options with a text that has no time, which shows that the conflict is reported
  // ahead of the missing time.
  ParseOptions both = Opts();
  both.Timezone = "Europe/Paris";
  both.Floating = true;
  ParseOptions bad_fold = Opts();
  bad_fold.Fold = 2;
  ParseOptions zone = Opts();
  zone.Timezone = "Europe/Paris";
  ParseOptions fold_given = Opts();
  fold_given.FoldGiven = true;
  // "tomorrow 5 pm" and "tomorrow at 9" fail as dates because neither ends in a form SplitTime
  // takes, while "13:00pm" is split off and fails as a time. Paris clocks jump from 02:00 to 03:00
  // on 2025-03-30, so 02:30 is skipped.
  struct Case {
    std::string Text;
    ParseOptions Options;
    std::string Message;
  } cases[] = {
      {"", Opts(), "could not understand that date"},
      {"tomorrow 5 pm", Opts(), "could not understand that date"},
      {"tomorrow at 9", Opts(), "could not understand that date"},
      {"someday", Opts(), "could not understand that date"},
      {"tomorrow", both, "--timezone and --floating are mutually exclusive"},
      {"tomorrow", bad_fold, "fold must be 0 or 1"},
      {"fri 13:00pm", Opts(), "invalid 12-hour time \"13:00pm\""},
      {"fri 0:30am", Opts(), "invalid 12-hour time \"0:30am\""},
      {"tomorrow", zone,
       "a time is required with --timezone, --floating, or --fold"},
      {"tomorrow", fold_given,
       "a time is required with --timezone, --floating, or --fold"},
      {"2025-03-30 02:30", zone,
       "2025-03-30 02:30 does not exist in Europe/Paris; first valid time "
       "is 03:00"},
  };
  for (const Case& c : cases) {
    auto got = ParseExpression(c.Text, c.Options);
    ASSERT_FALSE(got.ok()) << c.Text;
    EXPECT_EQ(got.status().message(), c.Message) << c.Text;
    // The payload has to be there for the generic message and absent for the more specific
    // refusals.
    EXPECT_EQ(IsNotUnderstood(got.status()),
              c.Message == "could not understand that date");
  }
}

TEST(ParseExpressionTest, ContextCatchesFloatingTimesInAGap) {
  const absl::Time now = At("UTC", 2025, 3, 7, 10, 0);
  // The text names no zone, so the gap can only be found through the context. The same text passes
  // below with a UTC context, and the value stays floating.
  ParseOptions paris = Opts(Ctx("Europe/Paris", now));
  auto refused = ParseExpression("2025-03-30 02:30", paris);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(),
            "2025-03-30 02:30 does not exist in Europe/Paris; first valid "
            "time is 03:00");
  auto fine = ParseExpression("2025-03-30 02:30", Opts(Ctx("UTC", now)));
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, V({2025, 3, 30}, "02:30"));
}

TEST(ParseExpressionTest, ClockRelative) {
  // The first case rounds 11:45:20 up to 11:46. The two 30-second cases meet at 10:01: one rounds
  // up from 10:00:30, the other lands on the minute exactly. In New York, 04:30 UTC is 00:30
  // before the change, so one hour gives the first 01:30 and two hours the second.
  struct Case {
    std::string Text;
    std::string Zone;
    absl::Time Now;
    std::string TimezoneOption;
    Value Want;
  } cases[] = {
      {"in 90 minutes", "Europe/Paris",
       At("Europe/Paris", 2025, 3, 7, 10, 15, 20), "",
       V({2025, 3, 7}, "11:46")},
      {"2 hours from now", "Europe/Paris",
       At("Europe/Paris", 2025, 3, 7, 23, 30), "", V({2025, 3, 8}, "01:30")},
      {"in 30 seconds", "UTC", At("UTC", 2025, 3, 7, 10, 0, 0), "",
       V({2025, 3, 7}, "10:01")},
      {"In 30 Seconds", "UTC", At("UTC", 2025, 3, 7, 10, 0, 30), "",
       V({2025, 3, 7}, "10:01")},
      {"an hour", "UTC", At("UTC", 2025, 3, 7, 10, 0), "",
       V({2025, 3, 7}, "11:00")},
      {"in 0 minutes", "UTC", At("UTC", 2025, 3, 7, 10, 0), "",
       V({2025, 3, 7}, "10:00")},
      // Lands on the second 01:30 of the night the clocks go back.
      {"in 2 hours", "America/New_York", At("UTC", 2025, 11, 2, 4, 30), "",
       V({2025, 11, 2}, "01:30", "", 1)},
      {"in 1 hour", "America/New_York", At("UTC", 2025, 11, 2, 4, 30), "",
       V({2025, 11, 2}, "01:30", "", 0)},
      // With a zone option the value is fixed in that zone.
      {"in 1 hour", "UTC", At("UTC", 2025, 3, 7, 10, 0), "Asia/Tokyo",
       V({2025, 3, 7}, "20:00", "Asia/Tokyo")},
  };
  for (const Case& c : cases) {
    ParseOptions o = Opts(Ctx(c.Zone, c.Now));
    // The zone option changes only the clock the result is written in: 11:00 UTC becomes 20:00 in
    // Asia/Tokyo.
    o.Timezone = c.TimezoneOption;
    auto got = ParseExpression(c.Text, o);
    ASSERT_TRUE(got.ok()) << c.Text << ": " << got.status();
    EXPECT_EQ(*got, c.Want) << c.Text;
  }
}

TEST(ParseExpressionTest, ClockRelativeRefusals) {
  const absl::Time now = At("UTC", 2025, 3, 7, 10, 0);
  ParseOptions fold = Opts(Ctx("UTC", now));
  fold.Fold = 1;
  // Fold stays 0 here, so this case depends on FoldGiven alone.
  ParseOptions fold_given = Opts(Ctx("UTC", now));
  fold_given.FoldGiven = true;
  // Has a current time but no zone, which is refused just like having no context.
  Context zoneless = Ctx("UTC", now);
  zoneless.Timezone.reset();
  ParseOptions bad_zone = Opts(Ctx("UTC", now));
  bad_zone.Timezone = "Mars/Olympus";
  // Each count is one above the limit for its unit. The 9999 case passes those limits but ends at
  // 01:00 on 1 January 10000, past the last year allowed.
  struct Case {
    std::string Text;
    ParseOptions Options;
    std::string Message;
  } cases[] = {
      {"in 2 hours", Opts(),
       "a current time context is required for relative seconds, minutes, "
       "or hours"},
      {"in 2 hours", Opts(zoneless),
       "a current time context is required for relative seconds, minutes, "
       "or hours"},
      {"in 2 hours", fold,
       "--fold is not applicable to clock-relative input; the duration "
       "already selects an exact instant"},
      {"in 2 hours", fold_given,
       "--fold is not applicable to clock-relative input; the duration "
       "already selects an exact instant"},
      {"in 2562048 hours", Opts(Ctx("UTC", now)),
       "relative duration is too large"},
      {"153722868 minutes", Opts(Ctx("UTC", now)),
       "relative duration is too large"},
      {"9223372037 seconds", Opts(Ctx("UTC", now)),
       "relative duration is too large"},
      {"in 2 hours", Opts(Ctx("UTC", At("UTC", 9999, 12, 31, 23, 0))),
       "relative duration is outside the supported date range"},
      {"in 2 hours", bad_zone, "unknown IANA time zone \"Mars/Olympus\""},
  };
  for (const Case& c : cases) {
    auto got = ParseExpression(c.Text, c.Options);
    ASSERT_FALSE(got.ok()) << c.Text;
    EXPECT_EQ(got.status().message(), c.Message) << c.Text;
  }
  // The largest hour count is still accepted; it reaches about 292 years ahead, well inside year
  // 9999.
  EXPECT_TRUE(ParseExpression("in 2562047 hours", Opts(Ctx("UTC", now))).ok());
}

TEST(ParseTextTest, TrailingZoneAndFoldWords) {
  // Paris clocks go back on 2025-10-26, so 02:30 occurs twice and "fold=later" picks the second.
  // "utc" is stored in capitals, and "floating" leaves the zone empty. 5 March is already past, so
  // "3/5" moves on to 2026.
  struct Case {
    std::string Text;
    Value Want;
  } cases[] = {
      {"tomorrow 5pm Europe/Paris", V({2025, 3, 8}, "17:00", "Europe/Paris")},
      {"2025-10-26 02:30 Europe/Paris fold=later",
       V({2025, 10, 26}, "02:30", "Europe/Paris", 1)},
      {"fri 9am utc", V({2025, 3, 14}, "09:00", "UTC")},
      {"fri 9am floating", V({2025, 3, 14}, "09:00")},
      {"fri 9am fold=earlier", V({2025, 3, 14}, "09:00")},
      // "3/5" has no letter, so it is the date and not a zone.
      {"3/5", V({2026, 3, 5})},
  };
  for (const Case& c : cases) {
    auto got = ParseText(c.Text, Opts());
    ASSERT_TRUE(got.ok()) << c.Text << ": " << got.status();
    EXPECT_EQ(*got, c.Want) << c.Text;
  }
}

TEST(ParseTextTest, Refusals) {
  // Each of these options clashes with a trailing word of the same kind, and the message repeats
  // the word that was typed.
  ParseOptions zone = Opts();
  zone.Timezone = "Europe/Paris";
  ParseOptions floating = Opts();
  floating.Floating = true;
  ParseOptions fold = Opts();
  fold.Fold = 1;
  struct Case {
    std::string Text;
    ParseOptions Options;
    std::string Message;
  } cases[] = {
      {"tomorrow 5pm Europe/Paris", zone,
       "the zone is given twice — use either --timezone/--floating or a "
       "trailing Europe/Paris"},
      {"tomorrow 5pm floating", floating,
       "the zone is given twice — use either --timezone/--floating or a "
       "trailing floating"},
      {"fri 9am fold=earlier", fold,
       "the fold is given twice — use either --fold or a trailing "
       "fold=earlier"},
      {"fri floating", Opts(),
       "a time is required with --timezone, --floating, or --fold"},
      // The fold word sets FoldGiven even when it names fold 0.
      {"fri fold=earlier", Opts(),
       "a time is required with --timezone, --floating, or --fold"},
      {"fri 9am Mars/Olympus", Opts(),
       "unknown IANA time zone \"Mars/Olympus\""},
      {"2025-03-30 02:30 Europe/Paris", Opts(),
       "2025-03-30 02:30 does not exist in Europe/Paris; first valid time "
       "is 03:00"},
  };
  for (const Case& c : cases) {
    auto got = ParseText(c.Text, c.Options);
    ASSERT_FALSE(got.ok()) << c.Text;
    EXPECT_EQ(got.status().message(), c.Message) << c.Text;
  }
}

TEST(ExplainTest, LabelsOrExplainsTheFailure) {
  const Context paris =
      Ctx("Europe/Paris", At("Europe/Paris", 2025, 3, 7, 10, 0), 24);
  // No context is set in the options, so Explain has to supply the one passed to it; the gap and
  // "in 90 minutes" cases below depend on that.
  ParseOptions o;
  o.Today = paris.LocalDate();

  DateExplanation ok =
      Explain(" 2025-10-26 02:30 Europe/Paris fold=later", paris, o);
  EXPECT_TRUE(ok.OK);
  EXPECT_EQ(ok.Input, " 2025-10-26 02:30 Europe/Paris fold=later");
  EXPECT_EQ(ok.Value, V({2025, 10, 26}, "02:30", "Europe/Paris", 1));
  // The year is missing because the value falls in the context's current year, 2025.
  EXPECT_EQ(ok.Label, "Sun 26 Oct, 02:30 Europe/Paris (later fold)");
  EXPECT_EQ(ok.Error, "");

  // Input keeps the spaces as typed, while the error shows the trimmed text.
  DateExplanation unread = Explain("  someday ", paris, o);
  EXPECT_FALSE(unread.OK);
  EXPECT_EQ(unread.Input, "  someday ");
  EXPECT_EQ(unread.Error, "unrecognized date: someday");
  EXPECT_EQ(unread.Label, "");

  DateExplanation gap = Explain("2025-03-30 02:30", paris, o);
  EXPECT_FALSE(gap.OK);
  EXPECT_EQ(gap.Error,
            "2025-03-30 02:30 does not exist in Europe/Paris; first valid "
            "time is 03:00");

  // The context given to Explain is what clock-relative input counts from.
  DateExplanation relative = Explain("in 90 minutes", paris, o);
  EXPECT_TRUE(relative.OK) << relative.Error;
  // 10:00 plus 90 minutes, with no zone in the label because the text named none.
  EXPECT_EQ(relative.Label, "Fri 7 Mar, 11:30");
}

TEST(LabelTest, ClockLabel) {
  // Hours 0 and 12 both show as 12 and differ only in the suffix. Format 0 shows that a value
  // other than 24 gives the 12-hour form.
  struct Case {
    int Hour, Minute, Format;
    std::string Want;
  } cases[] = {
      {0, 0, 12, "12:00a"},  {12, 0, 12, "12:00p"}, {7, 5, 24, "07:05"},
      {0, 5, 12, "12:05a"},  {9, 0, 12, "9:00a"},   {12, 30, 12, "12:30p"},
      {21, 15, 12, "9:15p"}, {21, 30, 24, "21:30"}, {9, 5, 0, "9:05a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClockLabel(c.Hour, c.Minute, c.Format), c.Want);
  }
}

TEST(LabelTest, ValueLabel) {
  const Context paris12 =
      Ctx("Europe/Paris", At("Europe/Paris", 2025, 3, 7, 10, 0), 12);
  // A copy, so that paris12 keeps its zone for the other cases.
  Context zoneless = paris12;
  zoneless.Timezone.reset();
  // 2027 differs from the context's year and is shown. Without a zone even 2025 is shown, and
  // "9h30" comes through unchanged because it can't be split.
  struct Case {
    const temporal::Context* Context;
    temporal::Value Value;
    std::string Want;
  } cases[] = {
      {&paris12, V({2025, 3, 7}), "Fri 7 Mar"},
      {&paris12, V({2025, 3, 7}, "09:30"), "Fri 7 Mar, 9:30a"},
      {&paris12, V({2027, 1, 5}), "Tue 5 Jan 2027"},
      {&paris12, V({2025, 3, 7}, "21:15", "Asia/Tokyo"),
       "Fri 7 Mar, 9:15p Asia/Tokyo"},
      {&paris12, V({2025, 3, 7}, "9h30"), "Fri 7 Mar, 9h30"},
      {&zoneless, V({2025, 3, 7}), "Fri 7 Mar 2025"},
      {&zoneless, V({2025, 3, 7}, "00:05", "", 1),
       "Fri 7 Mar 2025, 12:05a (later fold)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Context->ValueLabel(c.Value), c.Want);
  }
}

TEST(NormalizeTimeTest, Forms) {
  // The two 12 o'clock forms go to opposite ends: 12am is 00:00 and 12pm is 12:00.
  struct Case {
    std::string Text, Want;
  } cases[] = {
      {"noon", "12:00"},    {" MIDNIGHT ", "00:00"}, {"5pm", "17:00"},
      {"12am", "00:00"},    {"12pm", "12:00"},       {"1pm", "13:00"},
      {"9:05", "09:05"},    {"7", "07:00"},          {" 5PM ", "17:00"},
      {"11:59pm", "23:59"}, {"23:59", "23:59"},      {"00:00", "00:00"},
  };
  for (const Case& c : cases) {
    auto got = NormalizeTime(c.Text);
    ASSERT_TRUE(got.ok()) << c.Text << ": " << got.status();
    EXPECT_EQ(*got, c.Want) << c.Text;
  }
  // " 13pm " keeps its spaces in the message because the original text is quoted. "12:75pm" has a
  // valid 12-hour hour and so gets the general message, and "9:5" fails because minutes need two
  // digits.
  struct Bad {
    std::string Text, Message;
  } bad[] = {
      {" 13pm ", "invalid 12-hour time \" 13pm \""},
      {"0am", "invalid 12-hour time \"0am\""},
      {"24:00", "invalid time \"24:00\""},
      {"12:60", "invalid time \"12:60\""},
      {"12:75pm", "invalid time \"12:75pm\""},
      {"5 pm", "invalid time \"5 pm\""},
      {"9:5", "invalid time \"9:5\""},
      {"", "invalid time \"\""},
  };
  for (const Bad& b : bad) {
    auto got = NormalizeTime(b.Text);
    ASSERT_FALSE(got.ok()) << b.Text;
    EXPECT_EQ(got.status().message(), b.Message);
  }
}

}  // namespace
}  // namespace zorvil::temporal
