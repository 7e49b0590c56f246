/*
 * Checks noon dates, day steps and labels against fixed texts. The fixture sets TZ before each
 * test, because noonDate converts in the system zone, and clears it afterwards. The tables hold
 * one case a row, and the row's key is printed on failure. The expected times are those of a US
 * English default locale.
 */
#include "list/day_labels.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "absl/time/civil_time.h"

namespace orvanta::list {
namespace {

// Every test here runs in one system zone with daylight saving time.
class DayLabels : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TZ", "America/New_York", 1); }
  void TearDown() override { unsetenv("TZ"); }
};

engine::ClockTime at(std::string local, std::optional<std::string> zone = {},
                     std::string instant = {}) {
  engine::ClockTime time;
  time.local = std::move(local);
  time.timezone = std::move(zone);
  time.instant = std::move(instant);
  return time;
}

TEST_F(DayLabels, NoonDatesAndDaySteps) {
  // New York is five hours behind UTC on 5 March, before daylight saving time starts on 8 March,
  // so noon is 17:00 UTC.
  EXPECT_EQ(noonDate("2026-03-05"),
            absl::FromCivil(absl::CivilSecond(2026, 3, 5, 17, 0, 0),
                            absl::UTCTimeZone()));
  // Out-of-range parts carry over.
  EXPECT_EQ(noonDate("2026-02-30"), noonDate("2026-03-02"));
  EXPECT_EQ(noonDate("2026-03"), std::nullopt);
  EXPECT_EQ(noonDate("soon"), std::nullopt);

  // 8 March lasts 23 hours in New York yet counts as one day. 2024 is a leap year, so 366 days
  // back from its last day reach the last day of 2023.
  const struct {
    std::int64_t days;
    const char* key;
    const char* result;
  } steps[] = {
      {1, "2026-12-31", "2027-01-01"},
      {-1, "2026-03-01", "2026-02-28"},
      {1, "soon", "soon"},
      {1, "2026-03-08", "2026-03-09"},
      {0, "2026-1-5", "2026-01-05"},
      {-366, "2024-12-31", "2023-12-31"},
      {1, "", ""},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(addingDays(s.days, s.key), s.result) << s.key;
  }
}

TEST_F(DayLabels, DayAndTimeLabels) {
  EXPECT_EQ(dayLabel("x", "x"), "Today");
  EXPECT_EQ(dayLabel("2026-03-06", "2026-03-05"), "Tomorrow");
  EXPECT_EQ(dayLabel("2026-03-04", "2026-03-05"), "Mar 4");
  EXPECT_EQ(dayLabel("2027-01-05", "2026-12-31"), "Jan 5, 2027");
  EXPECT_EQ(dayLabel("someday", "2026-03-05"), "someday");

  // Today is 5 March for each row, so that key shows the time alone. 14:05 UTC on 9 March is 07:05
  // in Los Angeles, already on daylight saving time, hence PDT.
  const struct {
    const char* key;
    std::optional<engine::ClockTime> time;
    const char* label;
  } cases[] = {
      {"2026-03-06", at("18:00"), "Tomorrow \u00b7 6:00\u202fPM"},
      {"2026-03-05", at("18:00"), "6:00\u202fPM"},
      {"2026-03-09", std::nullopt, "Mar 9"},
      {"2026-03-09", at("07:05", "America/Los_Angeles", "2026-03-09T14:05:00Z"),
       "Mar 9 \u00b7 7:05\u202fAM PDT"},
      // Without a readable instant, the day's own clock time picks the
      // abbreviation: before the change of 8 March.
      {"2026-03-07", at("07:05", "America/Los_Angeles", "later"),
       "Mar 7 \u00b7 7:05\u202fAM PST"},
      // A zone whose abbreviation is only its offset shows its name.
      {"2026-03-05", at("09:00", "Europe/Istanbul", "2026-03-05T06:00:00Z"),
       "9:00\u202fAM Europe/Istanbul"},
      {"2026-03-05", at("09:00", "Nowhere/City"), "9:00\u202fAM"},
      {"soon", at("09:00"), "soon"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dateTimeLabel(c.key, c.time, "2026-03-05"), c.label) << c.key;
  }
}

}  // namespace
}  // namespace orvanta::list
