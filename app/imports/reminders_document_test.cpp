/*
 * Checks the document writer through its public build, mostly by giving it one reminder and
 * looking at the item that comes back. Two tests compare the whole text, which pins key order,
 * escaping and the outer members; the others go through itemOf, which parses the text so that key
 * order no longer matters. Comparing a whole item or list also shows that no unexpected key was
 * written. The last test covers the one input here that makes build throw.
 */
#include "imports/reminders_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/time_zone.h"

namespace orvanta::imports {
namespace {

using nlohmann::json;
using Rule = SourceReminder::Rule;
using Alarm = SourceReminder::Alarm;
using Place = SourceReminder::Place;

// The 700 milliseconds are there to be lost: the expected texts end in 08:30:00Z, which shows that
// moments are cut to whole seconds.
const absl::Time kExported = absl::FromUnixSeconds(1740817800) +
                             absl::Milliseconds(700);  // 2025-03-01 08:30:00

// Goes through the written text and not through entry, so the writer is exercised too. at() throws
// when a member is missing, which fails the test at once.
json itemOf(const SourceReminder& reminder,
            const absl::TimeZone& zone = absl::UTCTimeZone()) {
  const RemindersDocument::Built built =
      RemindersDocument::build({reminder}, kExported, zone);
  EXPECT_EQ(built.count, 1);
  return json::parse(built.text).at("items").at(0);
}

// Compares raw text, so it also holds the sorted keys, the unescaped slashes in title and url, and
// the é kept as UTF-8.
TEST(RemindersDocumentTest, AFullReminderGivesItsItemWithSortedKeys) {
  SourceReminder r;
  r.externalID = "x-1";
  r.title = "Pay rent / bills";
  r.list = "Home";
  r.notes = "Ask about the café";
  r.url = "https://example.org/a/b";
  r.priority = 5;
  // The second is set here but the expected time is "14:30", as seconds are not written.
  r.due = DateParts{2025, 11, 2, 14, 30, 0, "America/New_York"};
  r.completed = true;
  r.completionDate = absl::FromUnixSeconds(1740817800);
  r.location = "Office";
  r.created = absl::FromUnixSeconds(1740000000);
  r.modified = absl::FromUnixSeconds(1740000060);
  const auto built =
      RemindersDocument::build({r}, kExported, absl::UTCTimeZone());
  EXPECT_EQ(built.count, 1);
  EXPECT_EQ(
      built.text,
      R"({"format":"zorvil-import/1","items":[{"completed":true,)"
      R"("completed_at":"2025-03-01T08:30:00Z","created_at":)"
      R"("2025-02-19T21:20:00Z","due":{"date":"2025-11-02","time":"14:30",)"
      R"("timezone":"America/New_York"},"id":"x-1","list":"Home",)"
      R"("location":"Office","modified_at":"2025-02-19T21:21:00Z",)"
      R"("notes":"Ask about the café","priority":5,"title":"Pay rent / bills",)"
      R"("url":"https://example.org/a/b"}],"source":{"app":"Apple Reminders",)"
      R"("exported_at":"2025-03-01T08:30:00Z"}})");
}

// The item list must be [] and the source must still be described.
TEST(RemindersDocumentTest, NoRemindersGiveAnEmptyItemList) {
  const auto built =
      RemindersDocument::build({}, kExported, absl::UTCTimeZone());
  EXPECT_EQ(built.count, 0);
  EXPECT_EQ(
      built.text,
      R"({"format":"zorvil-import/1","items":[],"source":)"
      R"({"app":"Apple Reminders","exported_at":"2025-03-01T08:30:00Z"}})");
}

TEST(RemindersDocumentTest, ATitleAloneGivesJustTheTitle) {
  SourceReminder r;  // empty title, no list, no id
  // Equality with a one-member object shows that empty id and list, priority 0 and the unset dates
  // leave no key behind.
  EXPECT_EQ(itemOf(r), json({{"title", ""}}));
  r.completed = true;  // closed without a day: no completed_at
  r.notes = "";
  r.url = "";
  EXPECT_EQ(itemOf(r), json({{"completed", true}, {"title", ""}}));
}

TEST(RemindersDocumentTest, PrioritiesOutsideOneToNineAreLeftOut) {
  // Covers both ends of the range, 1 and 9, and the first value outside each, 0 and 10.
  for (const int priority : {0, 10, -1, 1, 5, 9}) {
    SourceReminder r;
    r.priority = priority;
    const json item = itemOf(r);
    if (priority >= 1 && priority <= 9) {
      EXPECT_EQ(item.at("priority"), priority);
    } else {
      EXPECT_FALSE(item.contains("priority")) << priority;
    }
  }
}

TEST(RemindersDocumentTest, DatePartsGiveADayATimeAndAZone) {
  struct Case {
    DateParts parts;
    std::optional<json> when;
  };
  // In order: everything set; a time without a zone; a zone without a time, which is dropped; an
  // hour without a minute, which gives the day alone; no day; no year. The last two give no date.
  const std::vector<Case> cases = {
      {{2025, 3, 7, 9, 5, 59, "Europe/Berlin"},
       json{{"date", "2025-03-07"},
            {"time", "09:05"},
            {"timezone", "Europe/Berlin"}}},
      {{2025, 3, 7, 9, 5, {}, {}},
       json{{"date", "2025-03-07"}, {"time", "09:05"}}},
      {{2025, 3, 7, {}, {}, {}, "Europe/Berlin"}, json{{"date", "2025-03-07"}}},
      {{2025, 3, 7, 9, {}, {}, {}}, json{{"date", "2025-03-07"}}},
      {{2025, 3, {}, 9, 5, {}, {}}, std::nullopt},
      {{{}, 3, 7, {}, {}, {}, {}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Start and due take the same parts, so one table checks both members.
    SourceReminder r;
    r.start = c.parts;
    r.due = c.parts;
    const json item = itemOf(r);
    if (c.when) {
      EXPECT_EQ(item.at("start"), *c.when);
      EXPECT_EQ(item.at("due"), *c.when);
    } else {
      EXPECT_FALSE(item.contains("start"));
      EXPECT_FALSE(item.contains("due"));
    }
  }
}

TEST(RemindersDocumentTest, RulesGiveTheirRepeats) {
  // Half an hour before midnight in UTC, so that a zone east of it puts the end on the next day.
  const absl::Time lateEvening = absl::FromCivil(
      absl::CivilSecond(2025, 6, 30, 23, 30, 0), absl::UTCTimeZone());
  Rule weekly;
  weekly.frequency = 1;
  // Weekday 9 does not exist and is dropped, leaving monday and friday.
  weekly.daysOfTheWeek = {{2, 0}, {6, 0}, {9, 0}};
  Rule lastFriday;
  lastFriday.frequency = 2;
  lastFriday.interval = 2;
  lastFriday.daysOfTheWeek = {{6, -1}};
  Rule counted;
  // Frequency stays at its default 0, daily. Interval 0 is left out, and the count of 10 wins over
  // the date.
  counted.interval = 0;
  counted.endCount = 10;
  counted.endDate = lateEvening;
  Rule until;
  until.frequency = 3;
  // A count of 0 is no end, so the date is used.
  until.endCount = 0;
  until.endDate = lateEvening;
  Rule lists;
  lists.frequency = 3;
  lists.daysOfTheMonth = {1, -1};
  lists.monthsOfTheYear = {2};
  lists.setPositions = {-1};
  lists.weeksOfTheYear = {5};
  lists.daysOfTheYear = {100};
  lists.firstDayOfTheWeek = 2;
  Rule unknown;
  unknown.frequency = 4;
  SourceReminder r;
  // The unknown rule sits in the middle to show that dropping it neither leaves a gap nor stops
  // the rules after it.
  r.rules = {weekly, lastFriday, counted, unknown, until, lists};
  EXPECT_EQ(itemOf(r).at("recurrence"), json::parse(R"([
    {"days_of_week":[{"day":"monday"},{"day":"friday"}],"frequency":"weekly"},
    {"days_of_week":[{"day":"friday","week":-1}],"frequency":"monthly",
     "interval":2},
    {"end":{"count":10},"frequency":"daily"},
    {"end":{"until":"2025-06-30"},"frequency":"yearly"},
    {"days_of_month":[1,-1],"days_of_year":[100],"first_day_of_week":"monday",
     "frequency":"yearly","months_of_year":[2],"set_positions":[-1],
     "weeks_of_year":[5]}])"));
  // The end day is the zone's.
  r.rules = {until};
  // Berlin is two hours ahead of UTC in June, so 23:30 on the 30th is 01:30 on 1 July.
  EXPECT_EQ(itemOf(r, *core::loadTimeZone("Europe/Berlin"))
                .at("recurrence")
                .at(0)
                .at("end"),
            json({{"until", "2025-07-01"}}));
  // Only dropped rules still give the list.
  r.rules = {unknown};
  EXPECT_EQ(itemOf(r).at("recurrence"), json::array());
}

TEST(RemindersDocumentTest, AlarmsGiveOffsetsMomentsOrPlaces) {
  SourceReminder r;
  const auto timed = [](double offset,
                        std::optional<absl::Time> at = std::nullopt) {
    Alarm alarm;
    alarm.relativeOffset = offset;
    alarm.absoluteDate = at;
    return alarm;
  };
  const auto placed = [](Place place, int proximity) {
    Alarm alarm;
    alarm.place = std::move(place);
    alarm.proximity = proximity;
    return alarm;
  };
  // The half seconds round away from zero, to -91 and 91. The moment wins over its offset of -60.
  // Radius 0 is left out, and proximity 3 has no name, so Gym gets no proximity.
  r.alarms = {
      timed(-900),
      timed(-90.5),
      timed(90.5),
      timed(-60, absl::FromUnixSeconds(1740817800)),
      placed(Place{"Office", 52.5, 13.4, 0}, 2),
      placed(Place{"", 1.25, -2.5, 150}, 1),
      placed(Place{"Gym", {}, {}, 100}, 3),
      // No title and half a coordinate: a time alarm.
      placed(Place{"", 1.0, {}, 5}, 1),
  };
  EXPECT_EQ(itemOf(r).at("alarms"), json::parse(R"([
    {"offset_seconds":-900},{"offset_seconds":-91},{"offset_seconds":91},
    {"at":"2025-03-01T08:30:00Z"},
    {"location":{"latitude":52.5,"longitude":13.4,"title":"Office"},
     "proximity":"leave"},
    {"location":{"latitude":1.25,"longitude":-2.5,"radius":150},
     "proximity":"enter"},
    {"location":{"radius":100,"title":"Gym"}},
    {"offset_seconds":0}])"));
}

TEST(RemindersDocumentTest, ACoordinateThatIsNoNumberFailsTheWriter) {
  SourceReminder r;
  Alarm alarm;
  // The title makes the place count, so the NaN latitude gets as far as the writer, which refuses
  // it because JSON has no such number.
  alarm.place = Place{"x", std::nan(""), 1.0, {}};
  r.alarms = {alarm};
  EXPECT_THROW(
      (void)RemindersDocument::build({r}, kExported, absl::UTCTimeZone()),
      core::Error);
}

}  // namespace
}  // namespace orvanta::imports
