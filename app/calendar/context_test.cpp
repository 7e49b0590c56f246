/*
 * Tests the calendar context, its saved settings, the activity that drives it, the installed-app
 * check and the account grouping. A fake provider supplies the answers, records the calls and can
 * hold them back, which lets a test decide the order in which overlapping refreshes go on.
 * Settings live in memory and the debounce runs on a fake clock. runTask completes an operation,
 * while startTask with waitUntil lets a test look at the state halfway.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "absl/time/civil_time.h"
#include "calendar/account_groups.h"
#include "calendar/calendar_activity.h"
#include "calendar/calendar_context.h"
#include "calendar/installed_app.h"
#include "core/app_events.h"
#include "core/clock.h"
#include "core/time_zone.h"
#include "engine/snapshot_clock.h"
#include "testing/fake_calendar_provider.h"
#include "testing/run_task.h"

namespace orvanta::calendar {
namespace {

using orvanta::testing::FakeCalendarProvider;
using orvanta::testing::runTask;
using orvanta::testing::startTask;
using orvanta::testing::waitUntil;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A fixed zone keeps the expected days independent of the machine's own zone.
const absl::TimeZone& berlin() {
  static const absl::TimeZone zone = *core::loadTimeZone("Europe/Berlin");
  return zone;
}

absl::Time at(int y, int m, int d, int h = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, 0, 0), berlin());
}

// Id and title are the same, so two sources compare equal exactly when their ids do.
CalendarSource source(std::string id) {
  return CalendarSource{id, id, "On This Computer", kGreyTint};
}

// Lasts one hour, so an event at 9:00 stays within its day and gives one entry there.
CalendarEvent event(std::string id, std::string calendar, absl::Time start) {
  CalendarEvent e;
  e.id = std::move(id);
  e.calendar = std::move(calendar);
  e.title = "Event";
  e.when = Timed{start, start + absl::Hours(1)};
  return e;
}

// Each text joins day and event id, as in "2025-03-04/w1", so one comparison checks both the event
// and the day it was put under.
std::vector<std::string> ids(const std::vector<DayEvent>& entries) {
  std::vector<std::string> out;
  for (const DayEvent& e : entries) out.push_back(e.id());
  return out;
}

list::GroupRows dayGroup(std::string id, std::string title) {
  list::GroupRows group;
  group.id = std::move(id);
  group.title = std::move(title);
  return group;
}

// Id and title together show whether a group kept its own title or got one made from its day.
std::vector<std::string> groupIds(const list::Groups& groups) {
  std::vector<std::string> out;
  for (const list::GroupRows& g : groups) out.push_back(g.id + " " + g.title);
  return out;
}

// The context owns the fake; `provider` only borrows it and is valid until the context is
// replaced. `defaults` is declared before `context` and so destroyed after it, as the settings
// store refers to it.
class CalendarContextTest : public ::testing::Test {
 protected:
  CalendarContextTest() {
    auto fake = std::make_unique<FakeCalendarProvider>();
    provider = fake.get();
    provider->calendarsAnswer = {source("work"), source("home")};
    provider->eventsAnswer = {event("w1", "work", at(2025, 3, 4, 9)),
                              event("h1", "home", at(2025, 3, 5, 9))};
    auto store = std::make_unique<CalendarDefaults>(defaults);
    context = std::make_unique<CalendarContext>(
        std::move(fake), std::move(store),
        "/home/u/.local/share/Orvanta/Calendars");
  }

  // Writes the saved value only. A context reads it when constructed, so remake() has to follow.
  void enable() { defaults.setBool("calendar.enabled", true); }
  // Builds a new context over the same defaults, as a restart would. The answers are copied before
  // the assignment to `context` destroys the old fake; call counts, `hold` and `afterRequest` are
  // not carried over.
  void remake() {
    auto fake = std::make_unique<FakeCalendarProvider>();
    fake->calendarsAnswer = provider->calendarsAnswer;
    fake->eventsAnswer = provider->eventsAnswer;
    fake->accessAnswer = provider->accessAnswer;
    provider = fake.get();
    context = std::make_unique<CalendarContext>(
        std::move(fake), std::make_unique<CalendarDefaults>(defaults),
        "/home/u/.local/share/Orvanta/Calendars");
  }
  std::optional<std::string> note() const {
    const std::optional<AccessNote> n =
        context->accessNote("computer", "system settings");
    if (!n.has_value()) return std::nullopt;
    return n->text;
  }

  core::MemoryDefaults defaults;
  FakeCalendarProvider* provider = nullptr;
  std::unique_ptr<CalendarContext> context;
};

// With nothing saved, one setWindow call runs the whole path from access to layout and saves the
// choice on the way.
TEST_F(CalendarContextTest, FirstGrantedRefreshChoosesAndStoresEveryCalendar) {
  enable();
  remake();
  runTask(context->setWindow("2025-03-03", "2025-03-10", berlin()));
  // The provider lists work before home; the saved text is sorted because it is written from a
  // set.
  EXPECT_EQ(defaults.textValue("calendar.selected"), "[\"home\",\"work\"]");
  EXPECT_THAT(context->selected(), ElementsAre("home", "work"));
  EXPECT_EQ(context->access(), CalendarAccess::kGranted);
  EXPECT_THAT(ids(context->events("2025-03-04")), ElementsAre("2025-03-04/w1"));
  EXPECT_EQ(note(), std::nullopt);
  // The fetch covers today's start to the start of the day after the last.
  ASSERT_EQ(provider->eventsCalls.size(), 1u);
  EXPECT_EQ(provider->eventsCalls[0].start, at(2025, 3, 3));
  EXPECT_EQ(provider->eventsCalls[0].end, at(2025, 3, 11));

  // A calendar made later starts unchosen; a stored id whose calendar is
  // gone is not fetched, does not count, and goes at the next choice.
  provider->calendarsAnswer = {source("work"), source("new")};
  // selected_ still holds home and work here, but only work is among the new calendars, so the
  // count is 1.
  runTask(context->refresh());
  EXPECT_EQ(context->chosenCount(), 1);
  EXPECT_EQ(provider->eventsCalls.back().calendars,
            (std::set<std::string>{"work"}));
  runTask(context->setChosen("new", true));
  // Home drops out because setChosen keeps only the ids of calendars now known.
  EXPECT_EQ(defaults.textValue("calendar.selected"), "[\"new\",\"work\"]");
}

// A saved "[]" is a choice of nothing, so the first refresh must neither fill it in nor fetch
// events.
TEST_F(CalendarContextTest, SavedEmptyChoiceAndNoCalendarsHaveNotes) {
  enable();
  defaults.setText("calendar.selected", "[]");
  remake();
  runTask(context->setWindow("2025-03-03", "2025-03-10", berlin()));
  EXPECT_TRUE(context->needsChoice());
  EXPECT_EQ(note(), "No calendars chosen. Choose the ones to show below.");
  EXPECT_EQ(defaults.textValue("calendar.selected"), "[]");
  EXPECT_TRUE(provider->eventsCalls.empty());
  // The fake has an event on this day; it is absent because its calendar is not chosen, and
  // `unchosen` lets the list say so.
  const CalendarLines today =
      context->calendarLines({}, "today", "2025-03-04", true);
  EXPECT_TRUE(today.unchosen);
  EXPECT_THAT(today.today, IsEmpty());

  // With no calendars at all there is nothing to choose from, so the other note applies and
  // needsChoice() turns false.
  provider->calendarsAnswer.clear();
  runTask(context->refresh());
  EXPECT_EQ(note(), "No calendars on this computer yet.");
  EXPECT_FALSE(context->needsChoice());
}

// Holds the provider's answers so that a later refresh finishes while an earlier one still waits
// for its calendars.
TEST_F(CalendarContextTest, OnlyTheLatestOfOverlappingRefreshesPublishes) {
  enable();
  remake();
  // Runs before `hold` is set and accounts for the first of the two event fetches counted at the
  // end. It also saves home and work as the choice.
  runTask(context->setWindow("2025-03-03", "2025-03-10", berlin()));
  provider->hold = true;
  provider->calendarsAnswer = {source("work"), source("first")};
  auto first = startTask(context->refresh());
  ASSERT_EQ(provider->waiting(), 1u);  // access()
  provider->release();
  ASSERT_TRUE(
      waitUntil([&] { return provider->waiting() == 1; }));  // calendars()
  provider->calendarsAnswer = {source("work"), source("home"),
                               source("second")};
  auto second = startTask(context->refresh());
  // Index 0 is the first refresh's calendars() and index 1 the second's access(), so release(1)
  // below moves only the second one on.
  ASSERT_EQ(provider->waiting(), 2u);
  // The second refresh goes all the way first.
  provider->release(1);
  ASSERT_TRUE(waitUntil([&] { return provider->waiting() == 2; }));
  provider->release(1);
  ASSERT_TRUE(waitUntil([&] { return provider->waiting() == 2; }));
  provider->release(1);  // events()
  // The layout runs on the thread pool after events() answers, so the end has to be waited for.
  ASSERT_TRUE(waitUntil([&] { return second.done(); }));
  // The old refresh wakes to a changed generation and returns before it can publish or fetch.
  provider->release(0);  // the first one's calendars()
  ASSERT_TRUE(waitUntil([&] { return first.done(); }));
  EXPECT_THAT(context->calendars(),
              ElementsAre(source("work"), source("home"), source("second")));
  EXPECT_THAT(ids(context->events("2025-03-05")), ElementsAre("2025-03-05/h1"));
  EXPECT_EQ(provider->eventsCalls.size(), 2u);  // the first one never fetched
}

// Follows the switch from undecided access through the prompt to granted, and then off again.
TEST_F(CalendarContextTest, SwitchingOnAsksOnceAndOffEmpties) {
  provider->accessAnswer = CalendarAccess::kNotDetermined;
  provider->afterRequest = CalendarAccess::kGranted;
  EXPECT_EQ(note(), "Orvanta needs your permission to read calendars.");
  // Stores the window although the switch is off, so that the refresh after the grant has days to
  // fetch.
  runTask(context->setWindow("2025-03-03", "2025-03-10", berlin()));
  EXPECT_TRUE(provider->eventsCalls.empty());  // off: nothing fetched
  provider->hold = true;
  auto on = startTask(context->setEnabled(true));
  provider->release();  // access()
  // access() has answered "undecided", so setEnabled now waits in requestAccess() with the
  // requesting flag set.
  ASSERT_TRUE(waitUntil([&] { return context->requesting(); }));
  EXPECT_EQ(note(), "Waiting for your answer…");
  // Neither a second switch nor a refresh acts while the prompt shows.
  runTask(context->setEnabled(false));
  EXPECT_TRUE(context->enabled());
  // An unchanged count shows that refresh() returned before its first provider call.
  const std::int64_t before = provider->accessCalls;
  runTask(context->refresh());
  EXPECT_EQ(provider->accessCalls, before);
  // Lifted before the release, so that the refresh following the answer runs through without
  // further releases.
  provider->hold = false;
  provider->release();  // requestAccess()
  ASSERT_TRUE(waitUntil([&] { return on.done(); }));
  EXPECT_EQ(provider->requestCalls, 1);
  EXPECT_FALSE(context->requesting());
  EXPECT_EQ(context->access(), CalendarAccess::kGranted);
  EXPECT_EQ(defaults.boolValue("calendar.enabled"), true);
  EXPECT_THAT(context->calendars(), ::testing::SizeIs(2));

  // Taken as a base because the refresh made while the switch was off has already reset the
  // provider.
  const int resets = provider->resets;
  int days = 0;
  QObject::connect(context.get(), &CalendarContext::daysChanged,
                   [&days] { ++days; });
  runTask(context->setEnabled(false));
  EXPECT_THAT(context->calendars(), IsEmpty());
  EXPECT_THAT(context->days(), IsEmpty());
  // The days were filled by the refresh after the grant, so emptying them is a single change with
  // a single signal.
  EXPECT_EQ(days, 1);
  EXPECT_EQ(provider->resets, resets + 1);
  // Switching off does not ask the provider again, so the last known access stays.
  EXPECT_EQ(context->access(), CalendarAccess::kGranted);
  EXPECT_EQ(defaults.boolValue("calendar.enabled"), false);
}

// Checks the note for each state that refuses reading, then how a window is defaulted and clamped.
TEST_F(CalendarContextTest, AccessNotesAndWindows) {
  enable();
  const struct {
    CalendarAccess access;
    const char* text;
    CalendarRemedy remedy;
  } notes[] = {
      {CalendarAccess::kDenied,
       "Calendar access is off for Orvanta. Allow Orvanta to read "
       "/home/u/.local/share/Orvanta/Calendars to see events here.",
       CalendarRemedy::kOpenSettings},
      {CalendarAccess::kRestricted,
       "Calendar access is restricted on this computer.",
       CalendarRemedy::kOpenSettings},
      {CalendarAccess::kWriteOnly,
       "Orvanta may add events but cannot read them. Choose Full Access in "
       "system settings to see events here.",
       CalendarRemedy::kOpenSettings},
      {CalendarAccess::kUnavailable,
       "Open the installed Orvanta app to use calendars.",
       CalendarRemedy::kNone},
  };
  for (const auto& n : notes) {
    provider->accessAnswer = n.access;
    // Needed on each pass: the new context gets a fake with the changed access and a call count
    // that starts over.
    remake();
    runTask(context->setWindow("2025-03-03", "2025-03-10", berlin()));
    EXPECT_EQ(context->accessNote("computer", "system settings"),
              (AccessNote{n.text, n.remedy}));
    EXPECT_THAT(context->calendars(), IsEmpty());
    // The refresh ends after access() when reading is not granted, so calendars() is never
    // reached.
    EXPECT_EQ(provider->calendarsCalls, 0);
  }
  // The context left by the loop is the unavailable one; any device other than "computer" gets the
  // general wording.
  EXPECT_EQ(context->accessNote("tablet", "x"),
            (AccessNote{"Calendars are unavailable on this tablet.",
                        CalendarRemedy::kNone}));

  provider->accessAnswer = CalendarAccess::kGranted;
  remake();
  // No window: calendars come, days stay empty, the zone is the system's.
  runTask(context->refresh());
  EXPECT_THAT(context->calendars(), ::testing::SizeIs(2));
  EXPECT_TRUE(provider->eventsCalls.empty());
  EXPECT_EQ(context->zone(), currentZone());
  // A last day before today is raised to today, giving a window of one day.
  runTask(context->setWindow("2025-03-03", "2025-03-01", berlin()));
  EXPECT_EQ(context->window()->last, "2025-03-03");
  // Cut to 366 days after 2025-03-03, which is 2026-03-04.
  runTask(context->setWindow("2025-03-03", "2026-07-16", berlin()));
  EXPECT_EQ(context->window()->last, "2026-03-04");
  EXPECT_EQ(context->zone(), berlin());
}

// The events lie 0, 1, 3, 7 and 10 days after today, around both ends of the seven days that
// Upcoming fills in.
TEST_F(CalendarContextTest, LinesOfTodayAndUpcoming) {
  enable();
  provider->eventsAnswer = {event("t", "work", at(2025, 3, 3, 9)),
                            event("tomorrow", "work", at(2025, 3, 4, 9)),
                            event("grouped", "work", at(2025, 3, 6, 9)),
                            event("week", "work", at(2025, 3, 10, 9)),
                            event("ten", "work", at(2025, 3, 13, 9))};
  remake();
  // The window reaches 2025-03-20, so the event on 2025-03-13 is fetched and only the horizon
  // keeps it out of Upcoming.
  runTask(context->setWindow("2025-03-03", "2025-03-20", berlin()));
  const list::Groups groups{dayGroup("2025-03-06", "Mar 6")};

  const CalendarLines today =
      context->calendarLines(groups, "today", "2025-03-03", true);
  EXPECT_THAT(ids(today.today), ElementsAre("2025-03-03/t"));
  EXPECT_EQ(today.groups, groups);
  EXPECT_FALSE(today.unchosen);

  const CalendarLines upcoming =
      context->calendarLines(groups, "upcoming", "2025-03-03", true);
  // Day 7, 2025-03-10, is still included. The group for 2025-03-06 was there already and keeps its
  // title, while the added ones get theirs from dayLabel.
  EXPECT_THAT(groupIds(upcoming.groups),
              ElementsAre("2025-03-04 Tomorrow", "2025-03-06 Mar 6",
                          "2025-03-10 Mar 10"));
  EXPECT_THAT(upcoming.byDay, ::testing::SizeIs(3));
  EXPECT_THAT(ids(upcoming.byDay.at("2025-03-06")),
              ElementsAre("2025-03-06/grouped"));
  // The Upcoming route fills `byDay` only; `today` belongs to the Today route.
  EXPECT_THAT(upcoming.today, IsEmpty());

  // A group that is no day, a list that is not plain, another route.
  const list::Groups odd{dayGroup("someday", "")};
  const CalendarLines oddLines =
      context->calendarLines(odd, "upcoming", "2025-03-03", true);
  // The group id is no day, so nothing is added although events exist in the next seven days.
  EXPECT_EQ(oddLines.groups, odd);
  EXPECT_THAT(oddLines.byDay, IsEmpty());
  EXPECT_THAT(
      context->calendarLines(groups, "today", "2025-03-03", false).today,
      IsEmpty());
  EXPECT_EQ(context->calendarLines(groups, "inbox", "2025-03-03", true).groups,
            groups);
}

// Covers the round trip through the saved text, and the difference between no choice and an empty
// one.
TEST(CalendarDefaultsTest, ASavedChoiceDiffersFromNone) {
  core::MemoryDefaults defaults;
  CalendarDefaults store(defaults);
  EXPECT_FALSE(store.enabled());
  EXPECT_EQ(store.selected(), std::nullopt);
  store.setSelected({});
  EXPECT_EQ(store.selected(), std::vector<std::string>{});
  // The quotes inside the id must be escaped in the JSON text and come back unchanged.
  store.setSelected({"a \"b\".ics", "family"});
  EXPECT_EQ(defaults.textValue("calendar.selected"),
            "[\"a \\\"b\\\".ics\",\"family\"]");
  EXPECT_EQ(store.selected(),
            (std::vector<std::string>{"a \"b\".ics", "family"}));
  // Values that are no array of texts read as never written.
  for (const char* damaged : {"", "[1]", "{\"a\":1}", "[\"a\"", "\"a\""}) {
    // Among these are an array holding a number, an object, an array cut off before its end and a
    // bare string.
    defaults.setText("calendar.selected", damaged);
    EXPECT_EQ(store.selected(), std::nullopt) << damaged;
  }
  // The entry now holds a bool, so reading it as text finds nothing.
  defaults.setBool("calendar.selected", true);
  EXPECT_EQ(store.selected(), std::nullopt);
  store.setEnabled(true);
  EXPECT_EQ(defaults.boolValue("calendar.enabled"), true);
}

// "--cli" and "--mcp" answer false even where the second argument is true, while an option it does
// not know changes nothing.
TEST(InstalledApp, CommandLineModesNeverReadCalendars) {
  EXPECT_FALSE(runsAsInstalledApp({"--cli", "view"}, true));
  EXPECT_FALSE(runsAsInstalledApp({"--mcp"}, true));
  EXPECT_TRUE(runsAsInstalledApp({}, true));
  EXPECT_TRUE(runsAsInstalledApp({"--other"}, true));
  EXPECT_FALSE(runsAsInstalledApp({}, false));
  // This test program is not installed.
  EXPECT_FALSE(runsAsInstalledApp());
  EXPECT_EQ(runsAsInstalledApp(), runsAsInstalledApp());
}

// The fake clock moves only through advance(), so each debounce ends exactly when the test says.
TEST_F(CalendarContextTest, TheActivitySetsNewWindowsAndDebouncesItsTriggers) {
  enable();
  remake();
  core::FakeClock clock;
  CalendarActivity activity(*context, clock);
  // With the switch on and no prompt open, a refresh calls access() once, so that count stands for
  // the number of refreshes. Events are processed first so that pending work can run.
  const auto refreshes = [&] {
    QCoreApplication::processEvents();
    return provider->accessCalls;
  };
  // The first values set the window; the same ones again set nothing.
  activity.update("2025-03-03", "2025-03-10", "Europe/Berlin", false);
  ASSERT_TRUE(waitUntil([&] { return !context->days().empty(); }));
  ASSERT_TRUE(context->window().has_value());
  EXPECT_EQ(context->window()->zone, berlin());
  const int first = refreshes();
  EXPECT_EQ(first, 1);
  activity.update("2025-03-03", "2025-03-10", "Europe/Berlin", false);
  EXPECT_EQ(refreshes(), first);

  // A burst of store changes 0.1 s apart: one read, 0.25 s after the last.
  for (int i = 0; i < 3; ++i) {
    // The signals come at 0, 0.1 and 0.2 s, each replacing the wait before it, so the read is due
    // at 0.45 s.
    emit provider->changed();
    clock.advance(absl::Milliseconds(100));
  }
  // The loop leaves the clock at 0.3 s. This brings it to 0.44 s, just short of the due time, and
  // the next step to 0.46 s, just past it.
  clock.advance(absl::Milliseconds(140));
  EXPECT_EQ(refreshes(), first);
  clock.advance(absl::Milliseconds(20));
  ASSERT_TRUE(waitUntil([&] { return refreshes() == first + 1; }));

  // Becoming active reads once; going inactive does nothing.
  activity.update("2025-03-03", "2025-03-10", "Europe/Berlin", true);
  clock.advance(CalendarActivity::kDebounce);
  ASSERT_TRUE(waitUntil([&] { return refreshes() == first + 2; }));
  activity.update("2025-03-03", "2025-03-10", "Europe/Berlin", false);
  // A full debounce passes, so a refresh wrongly scheduled by going inactive would show up in the
  // count.
  clock.advance(CalendarActivity::kDebounce);
  EXPECT_EQ(refreshes(), first + 2);

  // A new day and a new zone each read once.
  emit core::AppEvents::shared().dayChanged();
  // The activity listens to the shared application events itself, so no update() call is needed
  // here.
  clock.advance(CalendarActivity::kDebounce);
  ASSERT_TRUE(waitUntil([&] { return refreshes() == first + 3; }));
  emit core::AppEvents::shared().timeZoneChanged();
  clock.advance(CalendarActivity::kDebounce);
  ASSERT_TRUE(waitUntil([&] { return refreshes() == first + 4; }));

  // A zone the database lacks: the system's.
  activity.update("2025-03-04", "2025-03-10", "Mars/Olympus", false);
  // The new day makes this a new window, and the wait ends once the context has taken it over.
  ASSERT_TRUE(waitUntil([&] {
    return context->window().has_value() &&
           context->window()->today == "2025-03-04";
  }));
  EXPECT_EQ(context->window()->zone, engine::calendarFor(""));
  // No today: no window, and the context keeps the one it has.
  const int before = refreshes();
  activity.update("", "2025-03-12", "Europe/Berlin", false);
  EXPECT_EQ(refreshes(), before);
  // The last day passed with the empty today, 2025-03-12, was not taken over.
  EXPECT_EQ(context->window()->last, "2025-03-10");
  // No debounce is left waiting on the clock, so the last updates went through without scheduling
  // one.
  EXPECT_EQ(clock.sleepers(), 0u);
}

// The input is out of order on purpose, with groups interleaved and titles that differ only in
// case or in a number.
TEST(AccountGroupsTest, GroupsAndCalendarsSortAsNamesDo) {
  const auto of = [](std::string id, std::string title, std::string account) {
    return CalendarSource{std::move(id), std::move(title), std::move(account),
                          kGreyTint};
  };
  const std::vector<AccountGroup> groups = accountGroups({
      of("w10", "Team 10", "Work"),
      of("c1", "Family", "iCloud"),
      of("w9", "Team 9", "Work"),
      of("h1", "home", "On This Computer"),
      of("h2", "Birthdays", "On This Computer"),
      of("w-a", "Alpha", "Work"),
      of("w-b", "alpha", "Work"),
      of("w-c", "Alpha", "Work"),
  });
  // Each group becomes one line such as "Work: w-a w-b", so a single comparison checks the order
  // of groups and of the calendars within them.
  std::vector<std::string> seen;
  for (const AccountGroup& group : groups) {
    std::string line = group.name + ":";
    for (const CalendarSource& c : group.calendars) line += " " + c.id;
    seen.push_back(line);
  }
  // Case aside, numbers by value; equal titles in the given order.
  EXPECT_THAT(seen, ElementsAre("iCloud: c1", "On This Computer: h2 h1",
                                "Work: w-a w-b w-c w9 w10"));
  EXPECT_THAT(accountGroups({}), IsEmpty());
}

}  // namespace
}  // namespace orvanta::calendar
