// The Reminders import: the document writer, the panel's model over a
// scripted source, and the source over a folder of iCalendar files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/time_zone.h"
#include "imports/reminder_picker.h"
#include "imports/reminders_document.h"
#include "imports/system_reminder_source.h"
#include "testing/fake_reminder_source.h"
#include "testing/run_task.h"

namespace orvanta::imports {
namespace {

using nlohmann::json;
using Rule = SourceReminder::Rule;
using Alarm = SourceReminder::Alarm;
using Place = SourceReminder::Place;

// Set off the whole second on purpose: the texts expected below show 08:30:00Z, so the fraction
// has to be dropped and not rounded up.
const absl::Time kExported = absl::FromUnixSeconds(1740817800) +
                             absl::Milliseconds(700);  // 2025-03-01 08:30:00

// Takes one reminder through build and back through the JSON parser. Comparisons on the result
// ignore key order, which the tests on the raw text cover.
json itemOf(const SourceReminder& reminder,
            const absl::TimeZone& zone = absl::UTCTimeZone()) {
  const RemindersDocument::Built built =
      RemindersDocument::build({reminder}, kExported, zone);
  EXPECT_EQ(built.count, 1);
  return json::parse(built.text).at("items").at(0);
}

// Checks the exact bytes: keys sorted at each level, slashes left alone, é as it came, and the
// outer format and source members.
TEST(RemindersDocumentTest, AFullReminderGivesItsItemWithSortedKeys) {
  SourceReminder r;
  r.externalID = "x-1";
  r.title = "Pay rent / bills";
  r.list = "Home";
  r.notes = "Ask about the café";
  r.url = "https://example.org/a/b";
  r.priority = 5;
  // The zero second leaves no trace in the expected "14:30".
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

// An empty import is still a full document, with [] for its items.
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
  // The whole item is compared, so a stray key for the empty id, list or priority would fail here.
  EXPECT_EQ(itemOf(r), json({{"title", ""}}));
  r.completed = true;  // closed without a day: no completed_at
  r.notes = "";
  r.url = "";
  EXPECT_EQ(itemOf(r), json({{"completed", true}, {"title", ""}}));
}

TEST(RemindersDocumentTest, PrioritiesOutsideOneToNineAreLeftOut) {
  // 0 and 10 lie just outside the range, 1 and 9 are its ends. The stream after the failing check
  // names the priority that broke it.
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
  // The rows take parts away step by step: no zone, no time, no minute, no day, no year. A zone
  // without a time is dropped, an hour without a minute counts as no time, and without a day or
  // year the date is gone.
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
    SourceReminder r;
    // The same parts go into both members, which must come out alike.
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
  // Late enough in UTC that the end day differs between UTC and Berlin, which the check near the
  // end of this test relies on.
  const absl::Time lateEvening = absl::FromCivil(
      absl::CivilSecond(2025, 6, 30, 23, 30, 0), absl::UTCTimeZone());
  Rule weekly;
  weekly.frequency = 1;
  // The entry with weekday 9 must vanish without taking the other two along.
  weekly.daysOfTheWeek = {{2, 0}, {6, 0}, {9, 0}};
  Rule lastFriday;
  lastFriday.frequency = 2;
  lastFriday.interval = 2;
  lastFriday.daysOfTheWeek = {{6, -1}};
  Rule counted;
  // With interval 0 unsaid and frequency left at 0, this one becomes a plain daily rule; its count
  // beats its date.
  counted.interval = 0;
  counted.endCount = 10;
  counted.endDate = lateEvening;
  Rule until;
  until.frequency = 3;
  // A count below 1 must not hide the date that follows.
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
  // Six rules go in and five come out, in the same order, as frequency 4 has no name.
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
  // 23:30 UTC becomes 01:30 the next morning in Berlin's summer time, which moves the end to 1
  // July.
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
  // Three plain offsets, then a moment that beats its offset, then places. -90.5 becomes -91 and
  // 90.5 becomes 91. Radius 0 and proximity 3 are dropped, while Gym keeps a radius without any
  // coordinates because its title is enough.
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
  // With a title the place is written whatever its coordinates are, so the NaN reaches the JSON
  // writer and makes build throw.
  alarm.place = Place{"x", std::nan(""), 1.0, {}};
  r.alarms = {alarm};
  EXPECT_THROW(
      (void)RemindersDocument::build({r}, kExported, absl::UTCTimeZone()),
      core::Error);
}

// Runs the picker over a scripted source and a fake clock. Tests set answers and failures on
// source_, call the picker, then read its state and the source's call counters.
class ReminderPickerTest : public ::testing::Test {
 protected:
  // Five lists named id-1 to id-5 without an account; the counts of 5 in the tests come from here.
  ReminderPickerTest() {
    for (int i = 1; i <= 5; ++i) {
      source_->listsAnswer.push_back(
          {"id-" + std::to_string(i), "List " + std::to_string(i), {}});
    }
  }

  // The list is given by its title, such as "List 1", and not by its id.
  static SourceReminder reminder(std::string title, std::string list,
                                 bool completed) {
    SourceReminder r;
    r.title = std::move(title);
    r.list = std::move(list);
    r.completed = completed;
    return r;
  }

  // Made on first use, so a test can set the source's access beforehand and see it in access()
  // before any load. Later calls give the same picker with its state.
  ReminderPicker& picker() {
    if (!picker_) {
      picker_ = std::make_unique<ReminderPicker>(source_, clock_,
                                                 absl::UTCTimeZone());
    }
    return *picker_;
  }

  // Shared with the picker, so a test can go on changing the answers after the picker exists.
  std::shared_ptr<testing::FakeReminderSource> source_ =
      std::make_shared<testing::FakeReminderSource>();
  core::FakeClock clock_{kExported};
  // Declared after the source and the clock, so it is destroyed before them.
  std::unique_ptr<ReminderPicker> picker_;
};

TEST_F(ReminderPickerTest, AnUndecidedAccessIsAskedOnceAndChoosesEveryList) {
  source_->access = ReminderAccess::kNotDetermined;
  EXPECT_EQ(picker().access(), ReminderAccess::kNotDetermined);
  EXPECT_EQ(picker().accessMessage(), std::nullopt);
  // The load does the asking: access turns from undecided to authorized within it, and the lists
  // are read in the same call.
  testing::runTask(picker().loadLists());
  EXPECT_EQ(source_->requestCalls, 1);
  EXPECT_EQ(picker().access(), ReminderAccess::kAuthorized);
  EXPECT_EQ(picker().lists(), source_->listsAnswer);
  EXPECT_EQ(picker().chosen().size(), 5u);

  // Two unchecked, then a fresh read chooses all five again.
  int chosenSignals = 0;
  // Connected after the first load, so that load's own change is not counted.
  QObject::connect(&picker(), &ReminderPicker::chosenChanged,
                   [&] { ++chosenSignals; });
  picker().toggleList("id-2");
  picker().toggleList("id-4");
  EXPECT_EQ(picker().chosen().size(), 3u);
  EXPECT_EQ(picker().reviewTitle(), "Review 3 Lists");
  testing::runTask(picker().loadLists());
  // Still one request, because access was decided by the first load.
  EXPECT_EQ(source_->requestCalls, 1);
  EXPECT_EQ(picker().chosen().size(), 5u);
  // One signal for each of the two toggles and one for the reload that chose all five again.
  EXPECT_EQ(chosenSignals, 3);
  EXPECT_FALSE(picker().loading());
}

TEST_F(ReminderPickerTest, AccessWithheldShowsWhyAndReadsNothing) {
  struct Case {
    ReminderAccess access;
    QString message;
  };
  // The messages are compared word for word, so a change of wording in the picker has to be made
  // here as well.
  const std::vector<Case> cases = {
      {ReminderAccess::kDenied,
       "Orvanta is not allowed to read Reminders. Allow Orvanta to read "
       "/home/someone/Calendars, then come back."},
      {ReminderAccess::kRestricted,
       "Reminders access is restricted on this device, so Orvanta cannot "
       "read them. Export a file from another app instead."},
      {ReminderAccess::kWriteOnly,
       "Orvanta can add to Reminders but not read them. Allow full access in "
       "system settings."},
  };
  for (const Case& c : cases) {
    source_->access = c.access;
    // A new picker for each access, hiding the fixture's function of the same name, so no message
    // or state carries over from the case before.
    ReminderPicker picker(source_, clock_, absl::UTCTimeZone());
    testing::runTask(picker.loadLists());
    EXPECT_EQ(picker.accessMessage(), c.message);
    EXPECT_TRUE(picker.lists().empty());
    EXPECT_FALSE(picker.loading());
  }
  // The source is shared by the three cases, so zero here means that none of them asked for access
  // or read the lists.
  EXPECT_EQ(source_->requestCalls, 0);
  EXPECT_EQ(source_->listsCalls, 0);

  // Allowed since: the next load sees it and reads the lists.
  source_->access = ReminderAccess::kDenied;
  // From here on the fixture's picker is used for both loads, so the one that was denied is the
  // one that must recover.
  testing::runTask(picker().loadLists());
  source_->access = ReminderAccess::kAuthorized;
  testing::runTask(picker().loadLists());
  EXPECT_EQ(picker().accessMessage(), std::nullopt);
  EXPECT_EQ(picker().lists().size(), 5u);
}

TEST_F(ReminderPickerTest, OneLoadOrReadAtATime) {
  // Keeps the source from answering until release(), which leaves the first load hanging while the
  // others are tried.
  source_->hold = true;
  // Starts the load without waiting for its end; runTask would not return while the source is
  // held.
  auto first = testing::startTask(picker().loadLists());
  EXPECT_TRUE(picker().loading());
  // Returns although the source is held, since a load during a load does nothing. The single list
  // call checked below confirms it.
  testing::runTask(picker().loadLists());
  picker().toggleList("id-1");  // something to read, were it not busy
  EXPECT_EQ(testing::runTask(picker().readDocument()), std::nullopt);
  EXPECT_TRUE(source_->remindersCalls.empty());
  EXPECT_EQ(source_->listsCalls, 1);
  source_->release();
  // The held load may finish some time after release(), so the test waits for it before looking at
  // the picker.
  ASSERT_TRUE(testing::waitUntil([&] { return first.done(); }));
  EXPECT_FALSE(picker().loading());
  // The toggle made during the load is gone: a finished load chooses every list again.
  EXPECT_EQ(picker().chosen().size(), 5u);
}

TEST_F(ReminderPickerTest, EmptyAndFailedReadsSayWhyAndGiveNothing) {
  // The one open reminder is in List 3, which is unchecked below, so the chosen lists hold
  // finished ones only.
  source_->remindersAnswer = {reminder("Done", "List 1", true),
                              reminder("Also done", "List 2", true),
                              reminder("Elsewhere", "List 3", false)};
  testing::runTask(picker().loadLists());
  picker().toggleList("id-3");
  picker().toggleList("id-4");
  picker().toggleList("id-5");
  EXPECT_EQ(testing::runTask(picker().readDocument()), std::nullopt);
  EXPECT_EQ(picker().problem(),
            "Those lists have no open reminders. Turn on completed reminders "
            "to include finished ones.");
  ASSERT_EQ(source_->remindersCalls.size(), 1u);
  // The source is asked for the chosen ids alone, in the order of the lists.
  EXPECT_EQ(source_->remindersCalls[0].ids,
            (std::vector<std::string>{"id-1", "id-2"}));

  picker().setIncludeCompleted(true);
  const auto built = testing::runTask(picker().readDocument());
  ASSERT_TRUE(built.has_value());
  // Both finished reminders and not the one in the unchecked List 3. The earlier problem is
  // cleared by a read that succeeds.
  EXPECT_EQ(built->count, 2);
  EXPECT_EQ(picker().problem(), std::nullopt);
  EXPECT_EQ(json::parse(built->text)["items"][1]["title"], "Also done");

  // A failed read keeps the chosen lists and says so; so does a failed
  // list read, which keeps the lists read before.
  source_->failReminders = true;
  EXPECT_EQ(testing::runTask(picker().readDocument()), std::nullopt);
  EXPECT_EQ(picker().problem(),
            "Orvanta couldn’t read those reminders. Try again.");
  source_->failLists = true;
  // Emptied so that the five lists found afterwards can only be those kept from the earlier load.
  source_->listsAnswer.clear();
  testing::runTask(picker().loadLists());
  EXPECT_EQ(picker().problem(),
            "Orvanta couldn’t read your Reminders lists. Try again.");
  EXPECT_EQ(picker().lists().size(), 5u);
  // A failed load must not choose every list again; id-1 and id-2 stay as they were.
  EXPECT_EQ(picker().chosen().size(), 2u);

  // Lists holding nothing at all, completed ones included.
  source_->failLists = false;
  source_->failReminders = false;
  source_->listsAnswer = {{"empty", "Empty", {}}};
  testing::runTask(picker().loadLists());
  // Completed reminders are still included from above, so the message has nothing to turn on and
  // differs from the first one.
  EXPECT_EQ(testing::runTask(picker().readDocument()), std::nullopt);
  EXPECT_EQ(picker().problem(), "Those lists have no reminders to import.");
}

TEST_F(ReminderPickerTest, TheReviewTitleCountsTheChosenLists) {
  // Nothing is chosen before the first load, which gives the same title as unchecking everything
  // later.
  EXPECT_EQ(picker().reviewTitle(), "Choose a List");
  testing::runTask(picker().loadLists());
  // A load chooses all five, so toggling each one leaves none.
  for (int i = 1; i <= 5; ++i) picker().toggleList("id-" + std::to_string(i));
  EXPECT_EQ(picker().reviewTitle(), "Choose a List");
  // With nothing chosen the read gives nothing, reports no problem and never reaches the source.
  EXPECT_EQ(testing::runTask(picker().readDocument()), std::nullopt);
  EXPECT_EQ(picker().problem(), std::nullopt);
  EXPECT_TRUE(source_->remindersCalls.empty());
  picker().toggleList("id-1");
  // One list takes the singular.
  EXPECT_EQ(picker().reviewTitle(), "Review 1 List");
  source_->listsAnswer.clear();
  // Enough lists to need a thousands separator in the title. The ids must differ; the titles need
  // not.
  for (int i = 0; i < 1200; ++i) {
    source_->listsAnswer.push_back({std::to_string(i), "L", {}});
  }
  testing::runTask(picker().loadLists());
  EXPECT_EQ(picker().reviewTitle(), "Review 1,200 Lists");
}

TEST_F(ReminderPickerTest, EqualAssignmentsAreSilent) {
  int notified = 0;
  // The signals can share one loop because their pointers have the same type. One counter serves
  // them all, so any signal too many shows up in the totals.
  for (auto signal :
       {&ReminderPicker::accessChanged, &ReminderPicker::listsChanged,
        &ReminderPicker::chosenChanged, &ReminderPicker::problemChanged,
        &ReminderPicker::includeCompletedChanged}) {
    QObject::connect(&picker(), signal, [&] { ++notified; });
  }
  // False is already the value, so this must not be notified.
  picker().setIncludeCompleted(false);
  testing::runTask(picker().loadLists());
  EXPECT_EQ(notified, 2);  // the lists and the chosen ones
  // The same lists are read and the same ones chosen, so the second load changes nothing and stays
  // silent.
  testing::runTask(picker().loadLists());
  EXPECT_EQ(notified, 2);
}

// A calendar folder written by the test: "Errands" (a titled file with
// to-dos), "events.ics" (events only, not a list) and "work/" (a folder).
constexpr char kErrands[] =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
    "X-WR-CALNAME:Errands\r\n"
    "BEGIN:VTODO\r\nUID:due-ny\r\nSUMMARY:Call the bank\r\n"
    "DESCRIPTION:About the card\r\nURL:https://example.org/a/b\r\n"
    "PRIORITY:1\r\nDUE;TZID=America/New_York:20251102T143000\r\n"
    "DTSTART:20251101T090000Z\r\nLOCATION:Main street\r\n"
    "CREATED:20250101T120000Z\r\nLAST-MODIFIED:20250102T120000Z\r\n"
    "RRULE:FREQ=WEEKLY;INTERVAL=1;BYDAY=MO,FR\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER;VALUE=DATE-TIME:"
    "20251102T180000Z\r\nEND:VALARM\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:PT0S\r\n"
    "X-APPLE-STRUCTURED-LOCATION;VALUE=URI;X-APPLE-RADIUS=0;"
    "X-TITLE=Office:geo:52.5,13.4\r\nX-APPLE-PROXIMITY:DEPART\r\n"
    "END:VALARM\r\n"
    "END:VTODO\r\n"
    "BEGIN:VTODO\r\nUID:all-day\r\nSUMMARY:Buy stamps\r\nPRIORITY:0\r\n"
    "DUE;VALUE=DATE:20251103\r\n"
    "RRULE:FREQ=MONTHLY;BYDAY=-1FR;COUNT=10\r\nEND:VTODO\r\n"
    "BEGIN:VTODO\r\nUID:floating\r\nSUMMARY:Water plants\r\nPRIORITY:5\r\n"
    "DUE:20251104T080000\r\nRRULE:FREQ=HOURLY\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=1,-1;BYSETPOS=-1;WKST=SU;"
    "UNTIL=20261231T235959Z\r\nEND:VTODO\r\n"
    "BEGIN:VTODO\r\nUID:done\r\nSUMMARY:Old chore\r\nPRIORITY:9\r\n"
    "STATUS:COMPLETED\r\nCOMPLETED:20250301T083000Z\r\nEND:VTODO\r\n"
    "END:VCALENDAR\r\n";

// Runs the real source over a temporary folder holding the files described above, so these tests
// cover the way from iCalendar text to the items of the document.
class SystemReminderSourceTest : public ::testing::Test {
 protected:
  // Creates the folder and its subfolder in one step before any file is written. A failed
  // assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    folder_ = root_.filePath("Calendars");
    ASSERT_TRUE(QDir().mkpath(folder_ + "/work"));
    write("errands.ics", kErrands);
    write("events.ics",
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:e\r\n"
          "DTSTART:20250101T100000Z\r\nSUMMARY:Party\r\nEND:VEVENT\r\n"
          "END:VCALENDAR\r\n");
    write("work/a.ics",
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VTODO\r\nUID:w\r\n"
          "SUMMARY:Report\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
  }

  // Replaces a file that is already there, which the damage test uses in each round. It returns
  // nothing because the ASSERT macros need a void function.
  void write(const QString& name, const QByteArray& bytes) {
    QFile file(folder_ + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }

  // Reads errands.ics and work, then builds the document and gives back its items. The id "gone"
  // matches no list and must be ignored without an error.
  std::vector<json> items(bool completed) {
    SystemReminderSource source(folder_, absl::UTCTimeZone());
    const auto reminders = testing::runTask(
        source.reminders({"errands.ics", "work", "gone"}, completed));
    const auto built =
        RemindersDocument::build(reminders, kExported, absl::UTCTimeZone());
    return json::parse(built.text).at("items").get<std::vector<json>>();
  }

  // Deletes the folder and its files when the fixture goes away.
  QTemporaryDir root_;
  QString folder_;
};

TEST_F(SystemReminderSourceTest, CollectionsWithToDosAreTheLists) {
  SystemReminderSource source(folder_);
  EXPECT_EQ(source.currentAccess(), ReminderAccess::kAuthorized);
  EXPECT_EQ(testing::runTask(source.requestAccess()),
            ReminderAccess::kAuthorized);
  // A file's id is its name and its title comes from the calendar name inside; the folder, whose
  // file has none, is titled by its own name. events.ics is absent because it holds no to-do.
  EXPECT_EQ(testing::runTask(source.lists()),
            (std::vector<ReminderList>{{"errands.ics", "Errands", {}},
                                       {"work", "work", {}}}));
  // No ids mean no reminders, not every reminder.
  EXPECT_TRUE(testing::runTask(source.reminders({}, true)).empty());
  EXPECT_TRUE(testing::runTask(source.reminders({"gone"}, true)).empty());

  // A missing folder is no refusal; a file in its place is.
  SystemReminderSource missing(root_.filePath("nothing"));
  EXPECT_EQ(missing.currentAccess(), ReminderAccess::kAuthorized);
  EXPECT_TRUE(testing::runTask(missing.lists()).empty());
  QFile blocker(root_.filePath("file"));
  // Opening for writing is what creates the file.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  SystemReminderSource denied(root_.filePath("file"));
  EXPECT_EQ(denied.currentAccess(), ReminderAccess::kDenied);
  EXPECT_EQ(denied.deniedPlace(), root_.filePath("file"));
}

TEST_F(SystemReminderSourceTest, ToDosGiveTheirItems) {
  const std::vector<json> open = items(false);
  // Three open to-dos from errands.ics and one from work. The completed one is left out.
  ASSERT_EQ(open.size(), 4u);
  // The trigger -PT15M is 15 times 60 seconds before, so -900. The start ends in Z and gets the
  // zone UTC, while the due date keeps its named zone. DEPART becomes "leave", and the interval of
  // 1 and the radius of 0 are left out.
  EXPECT_EQ(open[0], json::parse(R"({
    "id":"due-ny","title":"Call the bank","list":"Errands",
    "notes":"About the card","url":"https://example.org/a/b","priority":1,
    "start":{"date":"2025-11-01","time":"09:00","timezone":"UTC"},
    "due":{"date":"2025-11-02","time":"14:30","timezone":"America/New_York"},
    "recurrence":[{"days_of_week":[{"day":"monday"},{"day":"friday"}],
                   "frequency":"weekly"}],
    "alarms":[{"offset_seconds":-900},{"at":"2025-11-02T18:00:00Z"},
              {"location":{"latitude":52.5,"longitude":13.4,
                           "title":"Office"},"proximity":"leave"}],
    "location":"Main street","created_at":"2025-01-01T12:00:00Z",
    "modified_at":"2025-01-02T12:00:00Z"})"));
  // A date without a time gives the day alone. Priority 0 is left out, and -1FR is split into
  // friday and week -1.
  EXPECT_EQ(open[1], json::parse(R"({
    "id":"all-day","title":"Buy stamps","list":"Errands",
    "due":{"date":"2025-11-03"},
    "recurrence":[{"days_of_week":[{"day":"friday","week":-1}],
                   "end":{"count":10},"frequency":"monthly"}]})"));
  // The due time has no zone and gets none. Of the two rules just the yearly one appears, as an
  // hourly repeat has no name in the document. Its end stays on 31 December because the fixture
  // builds in UTC.
  EXPECT_EQ(open[2], json::parse(R"({
    "id":"floating","title":"Water plants","list":"Errands","priority":5,
    "due":{"date":"2025-11-04","time":"08:00"},
    "recurrence":[{"days_of_month":[1,-1],"end":{"until":"2026-12-31"},
                   "first_day_of_week":"sunday","frequency":"yearly",
                   "months_of_year":[2],"set_positions":[-1]}]})"));
  EXPECT_EQ(open[3], json::parse(R"({"id":"w","title":"Report",
                                     "list":"work"})"));

  const std::vector<json> all = items(true);
  ASSERT_EQ(all.size(), 5u);
  // Found at index 3, after the open to-dos of its own file and before the one from work, so file
  // order is kept.
  EXPECT_EQ(all[3], json::parse(R"({
    "id":"done","title":"Old chore","list":"Errands","priority":9,
    "completed":true,"completed_at":"2025-03-01T08:30:00Z"})"));
}

TEST_F(SystemReminderSourceTest, DamagedFilesEndInResults) {
  // A fixed seed gives the same edits on each run, so a failing round can be repeated.
  std::mt19937 random(115);
  const std::string sample = kErrands;
  for (int round = 0; round < 300; ++round) {
    std::string text = sample;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      // May equal the length, where erase and insert are still allowed; one further would throw.
      // Adding 1 also keeps the divisor above zero if the text has become empty.
      const std::size_t at = random() % (text.size() + 1);
      switch (random() % 4) {
        case 0:  // cut a run
          text.erase(at, random() % 40);
          break;
        case 1:  // a random byte
          // The end position has no character to replace, so such an edit is skipped.
          if (at < text.size()) text[at] = static_cast<char>(random() % 256);
          break;
        case 2:  // a copied run elsewhere
          // Copies from the undamaged sample, 0 to 59 characters long; substr shortens a run that
          // would pass the end.
          text.insert(at,
                      sample.substr(random() % sample.size(), random() % 60));
          break;
        default:  // digits and signs where numbers are read
          // The 10 must match the number of characters in the literal.
          text.insert(at, std::string(1, "-+09:,;=TZ"[random() % 10]));
          break;
      }
    }
    write("errands.ics", QByteArray::fromStdString(text));
    // A new source each round, so nothing from the previous text can be held over.
    SystemReminderSource source(folder_, absl::UTCTimeZone());
    // Outside the try block on purpose: reading damaged text must give some list of reminders, and
    // an exception here fails the test.
    const auto reminders =
        testing::runTask(source.reminders({"errands.ics"}, true));
    try {
      (void)RemindersDocument::build(reminders, kExported, absl::UTCTimeZone());
    } catch (const core::Error&) {
      // The writer's refusal is a result too.
    }
  }
}

}  // namespace
}  // namespace orvanta::imports
