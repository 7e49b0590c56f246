/*
 * Checks date reading, zone attachment, storage checks and completion dates against a parser whose
 * today is fixed at 2025-01-31. Each test passes a `node` to the parser's methods and then
 * compares the value returned as well as the losses and warnings collected on that node. Notices
 * are compared in order and often word for word, so changing a message or the order of two checks
 * in the parser shows up here.
 */
#include <optional>
#include <string>
#include <vector>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fixed day makes relative text repeatable: "tomorrow" is 2025-02-01, across a month end, and
// "March 4" falls in 2025. With an empty order, numeric dates read month first, as the "3/4/25"
// row below shows.
parser NewParser(std::string order, std::string zone = "Europe/Berlin") {
  Options options;
  options.DateOrder = std::move(order);
  Environment env;
  env.Today = temporal::Date{2025, 1, 31};
  env.Timezone = std::move(zone);
  return parser(options, env);
}

// Codes keep the order in which they were recorded, so a comparison with the result checks order
// as well as content.
std::vector<std::string> LossCodes(const node& item) {
  std::vector<std::string> out;
  for (const Loss& l : item.Losses) out.push_back(l.Code);
  return out;
}
std::vector<std::string> WarningCodes(const node& item) {
  std::vector<std::string> out;
  for (const Warning& w : item.Warnings) out.push_back(w.Code);
  return out;
}

// One row of the table. An empty `Want` means the text must not be read, and empty lists mean that
// no notice may appear.
struct DateCase {
  std::string Order;
  std::string Text;
  std::optional<When> Want;
  std::vector<std::string> Losses;
  std::vector<std::string> Warnings;
};

// The first block of rows covers `readISO`, the second the expression reader. A malformed ISO row
// such as "2024-03-05T24:00" has to be refused by both, since the first refusal only passes the
// text on.
TEST(ReadDate, Forms) {
  // Some rows worked through: 01:30:30+05:30 on 2024-03-01 is 90 - 330 = -240 minutes, so it lands
  // at 20:00 on 29 February of a leap year, and its 30 seconds are lost first. "31.12.2024"
  // becomes "31/12/2024", which fails month first because there is no month 31. "3/4/25" has two
  // swappable numbers and no run of four digits, so it draws both warnings, while "12/25" draws
  // only the second because 25 cannot be a month.
  const DateCase cases[] = {
      // ISO forms.
      {"", "2024-03-05", When{"2024-03-05", "", ""}, {}, {}},
      {"", "2024-03-05T14:30:00", When{"2024-03-05", "14:30", ""}, {}, {}},
      {"",
       "2024-03-05 14:30:15",
       When{"2024-03-05", "14:30", ""},
       {"seconds"},
       {}},
      {"", "2024-03-05T14:30:00.000", When{"2024-03-05", "14:30", ""}, {}, {}},
      {"",
       "2024-03-05T14:30:00.010",
       When{"2024-03-05", "14:30", ""},
       {"seconds"},
       {}},
      {"",
       "2024-03-05T14:30:60",
       When{"2024-03-05", "14:30", ""},
       {"seconds"},
       {}},
      {"", "2024-03-05T14:30:61", std::nullopt, {}, {}},
      {"", "2024-03-05T24:00", std::nullopt, {}, {}},
      {"", "2024-03-05T14:30Z", When{"2024-03-05", "14:30", "UTC"}, {}, {}},
      {"",
       "2024-03-05T14:30+00:00",
       When{"2024-03-05", "14:30", "UTC"},
       {},
       {}},
      {"", "2024-03-05T14:30-0000", When{"2024-03-05", "14:30", "UTC"}, {}, {}},
      {"",
       "2024-03-05T23:30-0500",
       When{"2024-03-06", "04:30", "UTC"},
       {"utc_offset"},
       {}},
      {"",
       "2024-03-01T01:30:30+05:30",
       When{"2024-02-29", "20:00", "UTC"},
       {"seconds", "utc_offset"},
       {}},
      {"", "2024-03-05T10:00+25:00", std::nullopt, {}, {}},
      {"", "  2024-03-05 \t 14:30  ", When{"2024-03-05", "14:30", ""}, {}, {}},
      {"", "2024-02-30", std::nullopt, {}, {}},
      // Everything else through the date-expression reader.
      {"dmy", "31.12.2024", When{"2024-12-31", "", ""}, {}, {}},
      {"mdy", "31.12.2024", std::nullopt, {}, {}},
      {"", "March 4, 2025 3 PM", When{"2025-03-04", "15:00", ""}, {}, {}},
      {"", "March 4", When{"2025-03-04", "", ""}, {}, {"relative_date"}},
      {"", "tomorrow", When{"2025-02-01", "", ""}, {}, {"relative_date"}},
      {"", "in 3 hours", std::nullopt, {}, {}},
      {"mdy", "03/04/2024", When{"2024-03-04", "", ""}, {}, {"ambiguous_date"}},
      {"dmy", "03/04/2024", When{"2024-04-03", "", ""}, {}, {"ambiguous_date"}},
      {"", "04/04/2024", When{"2024-04-04", "", ""}, {}, {}},
      {"dmy", "13/04/2024", When{"2024-04-13", "", ""}, {}, {}},
      {"",
       "3/4/25",
       When{"2025-03-04", "", ""},
       {},
       {"ambiguous_date", "relative_date"}},
      {"",
       "12/25 9:30am",
       When{"2025-12-25", "09:30", ""},
       {},
       {"relative_date"}},
      {"", "", std::nullopt, {}, {}},
      {"", " \n ", std::nullopt, {}, {}},
      {"", "not a date", std::nullopt, {}, {}},
  };
  for (const DateCase& c : cases) {
    // A new parser and node for each row keep notices from carrying over. The node is given a raw
    // pointer taken from the parser, so the parser is declared first and destroyed last.
    parser p = NewParser(c.Order);
    node item(p.Counts.get(), 1);
    EXPECT_EQ(p.readDate(item, "due", c.Text), c.Want) << c.Text;
    EXPECT_EQ(LossCodes(item), c.Losses) << c.Text;
    EXPECT_EQ(WarningCodes(item), c.Warnings) << c.Text;
  }
}

// Pins the full wording, and the order in which one value collects two warnings: the ambiguous
// date comes before the missing year.
TEST(ReadDate, NoticeTexts) {
  parser p = NewParser("mdy");
  node item(p.Counts.get(), 5);
  ASSERT_TRUE(p.readDate(item, "Due", "03/04"));
  EXPECT_THAT(
      item.Warnings,
      ElementsAre(
          Warning{"ambiguous_date",
                  "\"03/04\" was read month first as 2025-03-04; set the date "
                  "order if the day and month are swapped",
                  "Due", "03/04", 5},
          Warning{"relative_date",
                  "\"03/04\" names no year and was read relative to today as "
                  "2025-03-04",
                  "Due", "03/04", 5}));
  // The input ends in a space but the expected loss does not, because `readDate` hands `readISO`
  // the collapsed text. Only the last loss is compared.
  ASSERT_TRUE(p.readDate(item, "Due", "2024-03-05T23:30-0500 "));
  EXPECT_EQ(item.Losses.back(),
            (Loss{"utc_offset", "Due", "2024-03-05T23:30-0500", "changed",
                  "a UTC offset is not a time zone; the same instant is stored "
                  "in UTC",
                  0}));
}

// Covers both paths: a colon is inserted after the hours, and an offset that already has one comes
// back unchanged.
TEST(NormalOffset, AddsTheColon) {
  EXPECT_EQ(normalOffset("+0530"), "+05:30");
  EXPECT_EQ(normalOffset("-05:00"), "-05:00");
}

TEST(Zone, KnownUnknownAndDateOnly) {
  parser p = NewParser("");
  node item(p.Counts.get(), 2);
  std::optional<When> when = When{"2025-03-04", "15:00", ""};
  // The blanks around the name must be trimmed before the lookup and must not reach the stored
  // zone.
  p.zone(item, "TZID", when, " Europe/Berlin ");
  EXPECT_EQ(when->Timezone, "Europe/Berlin");

  // The value is built again because the call above filled in its zone, and `zone` leaves a value
  // that has one alone.
  when = When{"2025-03-04", "15:00", ""};
  p.zone(item, "TZID", when, "CET");
  EXPECT_EQ(when->Timezone, "");
  EXPECT_THAT(item.Warnings,
              ElementsAre(Warning{"unknown_timezone",
                                  "time zone \"CET\" is not a known zone; "
                                  "15:00 is kept as a floating time",
                                  "TZID", "CET", 2}));

  // The next three calls each meet a different early return: no time, no value at all, and a zone
  // already set. Had one of them gone on to the lookup, it would have set a zone or added a second
  // warning, and the checks below rule out both.
  std::optional<When> date_only = When{"2025-03-04", "", ""};
  p.zone(item, "TZID", date_only, "EST");
  std::optional<When> none;
  p.zone(item, "TZID", none, "EST");
  std::optional<When> zoned = When{"2025-03-04", "15:00", "UTC"};
  p.zone(item, "TZID", zoned, "EST");
  EXPECT_EQ(date_only->Timezone, "");
  EXPECT_EQ(zoned->Timezone, "UTC");
  EXPECT_EQ(item.Warnings.size(), 1u);
}

// The calls before the `IsEmpty` check must pass without any loss; the three after it must record
// exactly one each.
TEST(Settle, KeepsWhatCanBeStored) {
  parser p = NewParser("");
  node item(p.Counts.get(), 1);
  EXPECT_EQ(p.settle(item, "due", "x", std::nullopt), std::nullopt);
  // The limit is tested on both sides: the first day of 1900 is kept here, and the last day of
  // 1899 is dropped further down.
  EXPECT_EQ(p.settle(item, "due", "1900-01-01", When{"1900-01-01", "", ""}),
            (When{"1900-01-01", "", ""}));
  // A zone without a time is cleared, and the empty loss list below confirms that this happens
  // without a notice.
  EXPECT_EQ(p.settle(item, "due", "t", When{"2025-03-04", "", "UTC"}),
            (When{"2025-03-04", "", ""}));
  EXPECT_EQ(
      p.settle(item, "due", "t", When{"2025-03-04", "09:30", "Europe/Berlin"}),
      (When{"2025-03-04", "09:30", "Europe/Berlin"}));
  EXPECT_THAT(item.Losses, IsEmpty());

  EXPECT_EQ(p.settle(item, "due", "1899-12-31", When{"1899-12-31", "", ""}),
            std::nullopt);
  // Month 13 fails to parse, so the year is never compared with 1900 and the other message is
  // expected.
  EXPECT_EQ(p.settle(item, "due", "0000-13-01", When{"0000-13-01", "", ""}),
            std::nullopt);
  // Clocks in Berlin jump from 02:00 to 03:00 on this day, so 02:30 does not exist. The date
  // survives; the time and the zone do not.
  EXPECT_EQ(p.settle(item, "due", "2025-03-30 02:30",
                     When{"2025-03-30", "02:30", "Europe/Berlin"}),
            (When{"2025-03-30", "", ""}));
  EXPECT_THAT(
      item.Losses,
      ElementsAre(Loss{"date_out_of_range", "due", "1899-12-31", "dropped",
                       "a date before 1900 is not a task date; the task is "
                       "imported without it",
                       0},
                  Loss{"date_out_of_range", "due", "0000-13-01", "dropped",
                       "it is not a date that can be stored", 0},
                  Loss{"time_unreadable", "due", "2025-03-30 02:30", "changed",
                       "the time 02:30 cannot be stored (2025-03-30 02:30 does "
                       "not exist in Europe/Berlin; first valid time is "
                       "03:00); the date is kept without it",
                       0}));
}

// The unknown zone costs one warning and leaves the zone empty, and `settle` accepts the time as
// floating, so nothing is lost.
TEST(Settle, ReadDateFromOnePlace) {
  // What a reader does with a value: read, zone, settle.
  parser p = NewParser("");
  node item(p.Counts.get(), 3);
  std::optional<When> when = p.readDate(item, "DUE", "March 4, 2025 3 PM");
  p.zone(item, "DUE", when, "CET");
  when = p.settle(item, "DUE", "March 4, 2025 3 PM", when);
  EXPECT_EQ(when, (When{"2025-03-04", "15:00", ""}));
  EXPECT_THAT(WarningCodes(item), ElementsAre("unknown_timezone"));
  EXPECT_THAT(item.Losses, IsEmpty());
}

TEST(CloseOn, KeepsOrLosesTheDate) {
  parser p = NewParser("");
  node item(p.Counts.get(), 1);
  p.closeOn(item, "completed", "2024-05-06T10:00", "2024-05-06");
  EXPECT_EQ(item.ClosedOn, "2024-05-06");
  EXPECT_FALSE(item.ClosedLost);
  // The same node is used again on purpose: the date stored by the first call must be gone after
  // the second one fails.
  p.closeOn(item, "completed", "1899-12-31", "1899-12-31");
  EXPECT_EQ(item.ClosedOn, "");
  EXPECT_TRUE(item.ClosedLost);
  EXPECT_THAT(
      item.Losses,
      ElementsAre(Loss{"completion_date", "completed", "1899-12-31", "changed",
                       "it is not a completion date that can be "
                       "stored; the task is closed as of today",
                       0}));
}

TEST(InstantDate, InTheCallersZone) {
  const absl::Time instant = absl::FromCivil(
      absl::CivilSecond(2025, 1, 31, 23, 30, 0), absl::UTCTimeZone());
  // 23:30 UTC on 31 January is 00:30 on 1 February in Berlin, one hour ahead, but 18:30 on 31
  // January in New York, five hours behind. The unknown zone at the end gives the UTC day.
  EXPECT_EQ(NewParser("", "Europe/Berlin").instantDate(instant), "2025-02-01");
  EXPECT_EQ(NewParser("", "America/New_York").instantDate(instant),
            "2025-01-31");
  EXPECT_EQ(NewParser("", "Nowhere/Else").instantDate(instant), "2025-01-31");
}

}  // namespace
}  // namespace zorvil::importer::internal
