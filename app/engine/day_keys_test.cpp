/*
 * Tests the day-key functions from three sides: a table of texts with the times they must give,
 * round trips under a far-off TZ, and display texts under several locales. The last two change
 * process-wide state, the TZ variable and ICU's default locale, and undo the change at their end
 * because later tests share the process.
 */
#include "engine/day_keys.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include <cstdlib>

namespace orvanta::engine {
namespace {

absl::Time utc(int y, int m, int d, int hh, int mm) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, hh, mm, 0),
                         absl::UTCTimeZone());
}

// Comparing whole optionals lets one loop cover both the times and the refusals, which are
// expected as nullopt.
TEST(DateFromDayKey, ReadsDaysAndClocks) {
  const struct {
    const char* day;
    std::optional<std::string_view> clock;
    std::optional<absl::Time> time;
  } cases[] = {
      {"2026-03-05", std::nullopt, utc(2026, 3, 5, 9, 0)},
      {"2026-03-05", "14:30", utc(2026, 3, 5, 14, 30)},
      {"2026-3-5", std::nullopt, utc(2026, 3, 5, 9, 0)},
      {"2026--03-05", std::nullopt, utc(2026, 3, 5, 9, 0)},
      {"+2026-03-05", std::nullopt, utc(2026, 3, 5, 9, 0)},
      {"2026-03-05", "7", utc(2026, 3, 5, 7, 0)},
      {"2026-03-05", "7:30:15", utc(2026, 3, 5, 7, 0)},
      {"2026-03-05", "", utc(2026, 3, 5, 9, 0)},
      {"2026-03-05", "x:15", utc(2026, 3, 5, 15, 0)},
      // Out-of-range parts carry over into the next unit.
      {"2026-04-31", std::nullopt, utc(2026, 5, 1, 9, 0)},
      {"2026-13-01", "30:00", utc(2027, 1, 2, 6, 0)},
      // A piece that is no 64-bit number is dropped, so three remain.
      {"2026-03-05-99999999999999999999", std::nullopt, utc(2026, 3, 5, 9, 0)},
      {"2026-03", std::nullopt, std::nullopt},
      {"2026-03-05-01", std::nullopt, std::nullopt},
      {"2026-03-xx", std::nullopt, std::nullopt},
      {"2026-03-5x", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"2026-+-05", std::nullopt, std::nullopt},
      {"9223372036854775807-01-01", std::nullopt, std::nullopt},
      {"2026-03-05", "9223372036854775807", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dateFromDayKey(c.day, c.clock), c.time)
        << c.day << " " << c.clock.value_or("(none)");
  }
}

TEST(DayKeys, RoundTripInAnyTimeZone) {
  // This zone is 14 hours ahead of UTC. Reading a key as 09:00 local time and writing it back in
  // UTC would give 19:00 on the day before.
  setenv("TZ", "Pacific/Kiritimati", 1);
  // Covers a year's last day, a leap day, and the first and last years that fit four digits, where
  // zero padding matters.
  for (const char* key :
       {"2026-03-05", "1999-12-31", "2024-02-29", "0001-01-01", "9999-12-31"}) {
    const auto time = dateFromDayKey(key);
    ASSERT_TRUE(time.has_value()) << key;
    EXPECT_EQ(utcDayKey(*time), key);
    for (const char* clock : {"00:00", "09:05", "23:59"}) {
      EXPECT_EQ(utcClockText(*dateFromDayKey(key, clock)), clock);
    }
  }
  unsetenv("TZ");
}

// The expected texts are English with the month first, so the process must start in a locale such
// as en_US.
TEST(FormatDayKey, ShowsTheYearOnlyWhenItDiffers) {
  EXPECT_EQ(formatDayKey("2026-03-05", "2026-01-01"), "Mar 5");
  EXPECT_EQ(formatDayKey("2026-03-05", "2025-12-31"), "Mar 5, 2026");
  EXPECT_EQ(formatDayKey("2026-3-5", "2026-12-31"), "Mar 5");
  EXPECT_EQ(formatDayKey("someday soon", "2026-01-01"), "someday soon");
}

TEST(FormatDayKey, FollowsTheProcessLocale) {
  // A copy, since setDefault() changes what getDefault() refers to.
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("de_DE"), status);
  const std::string german = formatDayKey("2026-03-05", "2025-01-01");
  // A locale whose own calendar is not the Gregorian one still shows 2026.
  icu::Locale::setDefault(icu::Locale("th_TH"), status);
  const std::string thai = formatDayKey("2026-03-05", "2025-01-01");
  icu::Locale::setDefault(before, status);
  EXPECT_EQ(german, "5. März 2026");
  // Looks for the year alone, as the rest of the Thai text depends on ICU's locale data.
  EXPECT_NE(thai.find("2026"), std::string::npos) << thai;
  // Back in the first locale, the formatters cached for Thai must have been replaced.
  EXPECT_EQ(formatDayKey("2026-03-05", "2026-01-01"), "Mar 5");
}

}  // namespace
}  // namespace orvanta::engine
