/*
 * Checks how lead times are parsed, put into words and turned into opening dates and instants,
 * mainly through tables of literal inputs and expected results. Table checks use EXPECT, so one
 * wrong row does not hide the others, while ASSERT guards values that are about to be
 * dereferenced. Dates and the time zone are written out, so no result depends on the day the tests
 * run.
 */
#include "lead/lead.h"

#include <optional>
#include <ostream>
#include <string>

#include "absl/time/civil_time.h"
#include "gtest/gtest.h"

namespace zorvil::temporal {
// Must live in the namespace of Date, where GoogleTest finds it by argument-dependent lookup;
// failures then show the ISO date.
void PrintTo(const Date& d, std::ostream* os) { *os << d.ISO(); }
}  // namespace zorvil::temporal

namespace zorvil::lead {
namespace {

using temporal::Date;

// Each row expects either stored text or a message, with the other empty. "007d" fails the stored
// form on its leading zero and is read as a phrase instead. The twenty-digit count is kept with
// "d" but refused with " days", because a phrase must convert its number.
TEST(ParseTest, StoredFormsWordsAndPhrases) {
  struct Case {
    std::string Text, Stored, Message;
  } cases[] = {
      {" 3D ", "3d", ""},
      {"12h", "12h", ""},
      {"NONE", "off", ""},
      {"Stop", "off", ""},
      {"never", "off", ""},
      {"in 2 days", "2d", ""},
      {"2 days before", "2d", ""},
      {"2d early", "2d", ""},
      {"2-days", "2d", ""},
      {"2, days", "2d", ""},
      {"the day before", "1d", ""},
      {"a fortnight before", "2w", ""},
      {"a week in advance", "1w", ""},
      {"quarters", "3m", ""},
      {"year", "1y", ""},
      {"hours", "1h", ""},
      {"an hour ahead", "1h", ""},
      {"48hrs", "48h", ""},
      {"48 hours prior", "48h", ""},
      {"2 wks", "2w", ""},
      {"6 mths", "6m", ""},
      {"1 mo", "1m", ""},
      {"3 yrs", "3y", ""},
      {"007d", "7d", ""},
      // Twenty digits: in the stored form, though no 64-bit count.
      {"12345678901234567890d", "12345678901234567890d", ""},
      {"", "", "no lead time given"},
      {" \t", "", "no lead time given"},
      {"0d", "", "a lead time must be at least 1 day"},
      {"0 days", "", "a lead time must be at least 1 day"},
      {"0h", "", "a lead time must be at least 1 hour"},
      {"00 wks", "", "a lead time must be at least 1 week"},
      {"Two Weeks", "", "unrecognized lead time: \"Two Weeks\""},
      {"1 quarter", "", "unrecognized lead time: \"1 quarter\""},
      {"2 fortnights", "", "unrecognized lead time: \"2 fortnights\""},
      {"30 mins", "", "unrecognized lead time: \"30 mins\""},
      {"2 weeks 3 days", "", "unrecognized lead time: \"2 weeks 3 days\""},
      {"before", "", "unrecognized lead time: \"before\""},
      {"12345678901234567890 days", "",
       "unrecognized lead time: \"12345678901234567890 days\""},
      {"3\tday\x01", "", "unrecognized lead time: \"3\\tday\\x01\""},
  };
  for (const Case& c : cases) {
    const Result got = Parse(c.Text);
    EXPECT_EQ(got.Stored, c.Stored) << c.Text;
    EXPECT_EQ(got.Message, c.Message) << c.Text;
    EXPECT_EQ(got.IsOff(), c.Stored == "off");
  }
}

// "3D" stays as it is because Humanize, unlike Parse, does not lowercase. "off" and the
// twenty-digit count also come back unchanged, and empty text gives nothing.
TEST(HumanizeTest, CountAndUnitWord) {
  struct Case {
    std::string Stored;
    std::optional<std::string> Want;
  } cases[] = {
      {"1d", "1 day"},
      {"2w", "2 weeks"},
      {"12h", "12 hours"},
      {"1h", "1 hour"},
      {"1m", "1 month"},
      {"3y", "3 years"},
      {"off", "off"},
      {"3D", "3D"},
      {"12345678901234567890d", "12345678901234567890d"},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Humanize(c.Stored), c.Want) << c.Stored;
  }
}

TEST(GateTest, GateDateAndDateBound) {
  struct Case {
    // This field hides the type Date inside the struct, so the types here are written
    // temporal::Date.
    temporal::Date Date;
    std::string Stored;
    std::optional<temporal::Date> Gate, Bound;
  } cases[] = {
      {{2025, 3, 31}, "1m", Date{2025, 2, 28}, Date{2025, 2, 28}},
      {{2025, 3, 31}, "2w", Date{2025, 3, 17}, Date{2025, 3, 17}},
      {{2024, 2, 29}, "1y", Date{2023, 2, 28}, Date{2023, 2, 28}},
      {{2025, 3, 10}, "3d", Date{2025, 3, 7}, Date{2025, 3, 7}},
      {{2025, 3, 10}, "5h", std::nullopt, Date{2025, 3, 8}},
      {{2025, 3, 10}, "24h", std::nullopt, Date{2025, 3, 8}},
      {{2025, 3, 10}, "25h", std::nullopt, Date{2025, 3, 7}},
      {{2025, 3, 10}, "3x", std::nullopt, std::nullopt},
      {{2025, 3, 10}, "12345678901234567890d", std::nullopt, std::nullopt},
  };
  // For calendar units both functions agree, and month steps stop at the month's last day: 31
  // March less 1 month is 28 February. Hours have a bound but no gate: 5h takes 0 + 1 + 1 = 2
  // days, from 10 to 8 March.
  for (const Case& c : cases) {
    EXPECT_EQ(GateDate(c.Date, c.Stored), c.Gate) << c.Stored;
    EXPECT_EQ(DateBound(c.Date, c.Stored), c.Bound) << c.Stored;
  }
}

// Counts as large as 64 bits allow open the task outside the years dates
// are stored with, without overflowing on the way.
TEST(GateTest, HugeCountsOpenOutsideStoredYears) {
  const Date due{2025, 3, 10};
  // All five counts are the largest int64 value, so weeks and years exercise the capped
  // multiplication and hours the rounding by remainder.
  for (const char* stored :
       {"9223372036854775807d", "9223372036854775807w", "9223372036854775807m",
        "9223372036854775807y", "9223372036854775807h"}) {
    auto bound = DateBound(due, stored);
    ASSERT_TRUE(bound.has_value()) << stored;
    EXPECT_LT(bound->Year, 0) << stored;
  }
  // 2562048 is 24 * 106752 with no remainder, so the one extra day makes 106753.
  EXPECT_EQ(DateBound(due, "2562048h"), due.AddDays(-106753));
}

TEST(GateTest, GateInstantCountsBackFromTheAnchorInstant) {
  auto context = temporal::NewContext(absl::UnixEpoch(), "Europe/Paris", 24);
  ASSERT_TRUE(context.ok());
  auto utc = [](int y, int mo, int d, int h) {
    return absl::FromCivil(absl::CivilSecond(y, mo, d, h, 0, 0),
                           absl::UTCTimeZone());
  };
  const temporal::Value timed{{2025, 3, 10}, "09:00", "", 0};
  const temporal::Value all_day{{2025, 3, 10}, "", "", 0};
  // Paris clocks go from 02:00 to 03:00 on this day, so 02:30 does not exist and the value has no
  // instant.
  const temporal::Value gap{{2025, 3, 30}, "02:30", "", 0};
  // Paris is at UTC+1 on this date, so 09:00 is 08:00 UTC, and five hours earlier is 03:00.
  // Likewise the all-day value starts at 23:00 UTC on 9 March.
  EXPECT_EQ(GateInstant(timed, "5h", *context), utc(2025, 3, 10, 3));
  // An all-day date starts at its first minute.
  EXPECT_EQ(GateInstant(all_day, "2h", *context), utc(2025, 3, 9, 21));
  EXPECT_EQ(GateInstant(timed, "1d", *context), std::nullopt);
  EXPECT_EQ(GateInstant(gap, "1h", *context), std::nullopt);

  EXPECT_EQ(Duration("36h"), absl::Hours(36));
  EXPECT_EQ(Duration("2d"), std::nullopt);
  EXPECT_TRUE(Clock("36h"));
  EXPECT_FALSE(Clock("2d"));
  EXPECT_FALSE(Clock("0h"));
}

TEST(AnchorDateTest, DeadlineFirst) {
  const Date scheduled{2025, 3, 1}, deadline{2025, 3, 9};
  EXPECT_EQ(AnchorDate(scheduled, Date{}), scheduled);
  // The deadline wins here although it is eight days after the scheduled date.
  EXPECT_EQ(AnchorDate(scheduled, deadline), deadline);
  EXPECT_EQ(AnchorDate(Date{}, deadline), deadline);
  EXPECT_EQ(AnchorDate(Date{}, Date{}), std::nullopt);
}

TEST(SpanTest, PatternAndCheck) {
  EXPECT_EQ(Span(), R"(\A([1-9]\d*)([dwmyh])\z)");
  for (const char* ok : {"1d", "12h", "2w", "1m", "1y", "100d"}) {
    EXPECT_TRUE(Span(std::string_view(ok))) << ok;
  }
  // Span neither trims nor lowercases, so " 3d" and "3D" fail here though Parse accepts both.
  for (const char* bad : {"0d", "01d", "d", "3", "3D", "3dd", " 3d", "3x"}) {
    EXPECT_FALSE(Span(std::string_view(bad))) << bad;
  }
}

TEST(ExplainTest, Fields) {
  const Date anchor{2025, 3, 10};
  Explanation off = Explain("off", anchor, true);
  EXPECT_TRUE(off.Read);
  EXPECT_EQ(off.Canonical, "");
  EXPECT_EQ(off.Human, "no lead time");
  EXPECT_FALSE(off.HasOpens);

  Explanation days = Explain(" 3d ", anchor, true);
  EXPECT_EQ(days.Input, " 3d ");
  EXPECT_TRUE(days.Read);
  EXPECT_EQ(days.Canonical, "3d");
  EXPECT_EQ(days.Human, "3 days");
  EXPECT_TRUE(days.HasOpens);
  // The inner parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(days.Opens, (Date{2025, 3, 7}));
  EXPECT_EQ(days.Error, "");

  EXPECT_FALSE(Explain("3d", anchor, false).HasOpens);
  // An hour lead is put into words, but GateDate has no date for it, so HasOpens stays false
  // despite the anchor.
  Explanation hours = Explain("5h", anchor, true);
  EXPECT_EQ(hours.Human, "5 hours");
  EXPECT_FALSE(hours.HasOpens);

  Explanation bad = Explain("soon", anchor, true);
  EXPECT_FALSE(bad.Read);
  EXPECT_EQ(bad.Error, "unrecognized lead time: \"soon\"");
  EXPECT_EQ(bad.Canonical, "");
  EXPECT_EQ(bad.Human, "");
}

}  // namespace
}  // namespace zorvil::lead
