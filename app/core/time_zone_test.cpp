/*
 * Checks which zone names load and how long the wait for the next local midnight is, both relying
 * on the time zone data of the machine that runs them.
 */
#include "core/time_zone.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <string>

#include "core/app_events.h"

namespace orvanta::core {
namespace {

TEST(LoadTimeZone, KnownNamesOnlyAndNeverAPath) {
  const auto berlin = loadTimeZone("Europe/Berlin");
  ASSERT_TRUE(berlin.has_value());
  EXPECT_EQ(berlin->name(), "Europe/Berlin");
  EXPECT_TRUE(loadTimeZone("UTC").has_value());

  // The explicit length of 15 covers the 13 characters of the name, the NUL and the "x". Built
  // from the literal alone, the string would end at the NUL and name a valid zone.
  const std::string withNul("Europe/Berlin\0x", 15);
  for (const std::string_view name :
       {std::string_view(""), std::string_view("/etc/localtime"),
        std::string_view("../zoneinfo/UTC"), std::string_view("Mars/Olympus"),
        std::string_view(withNul), std::string_view("Europe//Berlin"),
        std::string_view("Europe/./Berlin"), std::string_view("Europe/"),
        std::string_view("file:/etc/localtime"),
        std::string_view("\\etc\\localtime")}) {
    EXPECT_FALSE(loadTimeZone(name).has_value()) << name;
  }
}

TEST(DayChange, TheWaitEndsAtTheNextLocalMidnight) {
  const QTimeZone berlin("Europe/Berlin");
  // At 0:30 on 29 March the clock face is 23.5 hours from midnight, but one of them is skipped,
  // leaving 1350 minutes. On 25 October an hour is repeated, so the whole day lasts 1500.
  const struct {
    QDate day;
    QTime time;
    qint64 minutes;
  } cases[] = {
      {{2026, 3, 28}, {23, 30}, 30},
      // The day the clocks go forward has 23 hours.
      {{2026, 3, 29}, {0, 30}, 22 * 60 + 30},
      {{2026, 10, 25}, {0, 0}, 25 * 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        AppEvents::millisecondsToMidnight(QDateTime(c.day, c.time, berlin)),
        c.minutes * 60000)
        << c.day.toString().toStdString();
  }
  // A moment just before midnight still waits a second.
  EXPECT_EQ(AppEvents::millisecondsToMidnight(
                QDateTime({2026, 3, 28}, {23, 59, 59, 900}, berlin)),
            1000);
}

}  // namespace
}  // namespace orvanta::core
