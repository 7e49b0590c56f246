/*
 * Writes iCalendar files into a temporary folder, lets a SystemCalendarProvider read them and
 * checks the calendars and events that come out. runTask() runs the provider's asynchronous
 * operations to their result, so the tests read as straight sequences. The fixture sets the time
 * zone and a folder path before each test, and write() creates the folder on first use, which
 * leaves a test free to start without one. Together the tests cover recurrence, field conversion,
 * naming and colours, access, change signals, limits on endless rules, and randomly damaged input.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <random>

#include "absl/time/civil_time.h"
#include "calendar/calendar_factory.h"
#include "calendar/day_layout.h"
#include "calendar/system_calendar_provider.h"
#include "core/time_zone.h"
#include "testing/run_task.h"

namespace orvanta::calendar {
namespace {

using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

const absl::TimeZone& berlin() {
  static const absl::TimeZone zone = *core::loadTimeZone("Europe/Berlin");
  return zone;
}

// Gives expected values in Berlin time, while many of the files state UTC. In early March Berlin
// is one hour ahead, so 080000Z in a file is at(..., 9) here.
absl::Time at(int y, int m, int d, int h = 0, int min = 0) {
  return absl::FromCivil(absl::CivilSecond(y, m, d, h, min, 0), berlin());
}

// A complete definition of the zone, with the changes on the last Sundays of March and October. It
// is embedded so that a file can carry its own rules instead of naming a zone the reader has to
// know.
const char kBerlinZone[] =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:"
    "CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"
    "END:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n"
    "END:STANDARD\r\nEND:VTIMEZONE\r\n";

// The head goes before the components, where calendar-wide properties and zone definitions belong.
// Both parts must bring their own CRLF line ends, since nothing is added between them.
std::string calendar(const std::string& body, const std::string& head = "") {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + head +
         body + "END:VCALENDAR\r\n";
}

// The weekly Monday meeting of the examples: one week left out, one moved
// to Tuesday 11:00.
std::string weekly(bool ownZone) {
  // The rule has no end and repeats on Mondays from March 3. EXDATE removes March 10. The second
  // component shares the UID, and its RECURRENCE-ID names the start it replaces, March 17 at
  // 09:00, so that Monday disappears and March 18 at 11:00 takes its place.
  return calendar(
      "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\n"
      "DTSTART;TZID=Europe/Berlin:20250303T090000\r\n"
      "DTEND;TZID=Europe/Berlin:20250303T100000\r\n"
      "RRULE:FREQ=WEEKLY;BYDAY=MO\r\n"
      "EXDATE;TZID=Europe/Berlin:20250310T090000\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:standup\r\nSUMMARY:Standup\r\n"
      "RECURRENCE-ID;TZID=Europe/Berlin:20250317T090000\r\n"
      "DTSTART;TZID=Europe/Berlin:20250318T110000\r\n"
      "DTEND;TZID=Europe/Berlin:20250318T120000\r\n"
      "END:VEVENT\r\n",
      ownZone ? kBerlinZone : "");
}

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The C library's local zone is process-wide, so it is pinned for the test and tzset() makes
    // the change take effect. Results that depend on local time then agree with berlin().
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    ASSERT_TRUE(root.isValid());
    // The path is chosen but not created. Tests about a missing folder, or a plain file in its
    // place, depend on that.
    folder = root.filePath("Calendars");
  }
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // The name may contain a subfolder, as in "family/a.ics", and missing folders are created. An
  // existing file is replaced. A failed assertion in here leaves this helper only; the calling
  // test goes on. The file is closed on return, so its contents are written out before a provider
  // reads them.
  void write(const QString& name, const std::string& text) {
    const QString path = folder + "/" + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }

  std::vector<CalendarEvent> eventsOf(SystemCalendarProvider& provider,
                                      std::set<std::string> ids) {
    // The window is half open, from March 3 up to but not including March 24, 00:00. That is the
    // same 21 days as the inclusive keys March 3 to 23 in entries().
    return runTask(provider.events(at(2025, 3, 3), at(2025, 3, 24), ids));
  }

  // "day HH:MM title" of each entry in March 3 to 23.
  std::vector<std::string> entries(const std::vector<CalendarEvent>& events,
                                   std::set<std::string> ids) {
    std::vector<std::string> out;
    for (const auto& [day, list] :
         eventsByDay(events, "2025-03-03", "2025-03-23", berlin(), ids)) {
      for (const DayEvent& e : list) {
        // Spans other than span::Timed keep this text, so the part of an event that crosses
        // midnight would also read "all day".
        std::string time = "all day";
        if (const auto* t = std::get_if<span::Timed>(&e.span)) {
          time = absl::FormatTime("%H:%M", t->start, berlin());
        }
        out.push_back(day + " " + time + " " + e.event.title);
      }
    }
    return out;
  }

  // Deletes its directory when destroyed. GoogleTest makes a new fixture object for each test, so
  // no files carry over.
  QTemporaryDir root;
  QString folder;
};

TEST_F(ProviderTest, RepeatsSkipsAndMovesOccurrences) {
  write("own.ics", weekly(true));
  write("known.ics", weekly(false));
  SystemCalendarProvider provider(folder);
  EXPECT_EQ(runTask(provider.access()), CalendarAccess::kGranted);
  // The same meeting is read once with the zone defined in the file and once with the zone merely
  // named. Both must give the same local times.
  for (const char* id : {"own.ics", "known.ics"}) {
    const std::vector<CalendarEvent> events = eventsOf(provider, {id});
    EXPECT_THAT(entries(events, {id}), ElementsAre("2025-03-03 09:00 Standup",
                                                   "2025-03-18 11:00 Standup"))
        << id;
    // Counts the raw events as well, since entries() would hide one that lies outside its days.
    ASSERT_EQ(events.size(), 2u);
    // The id joins the UID and the occurrence's start in Unix seconds, which tells repeats of one
    // series apart. March 3, 09:00 in Berlin is 08:00 UTC, giving "standup@1740988800".
    EXPECT_EQ(
        events[0].id,
        "standup@" + std::to_string(absl::ToUnixSeconds(at(2025, 3, 3, 9))));
    EXPECT_EQ(events[0].calendar, id);
  }
}

TEST_F(ProviderTest, DatesAndTheFieldsOfAnEvent) {
  write("home.ics",
        calendar("BEGIN:VEVENT\r\nUID:trip\r\nSUMMARY:Trip\r\n"
                 "DTSTART;VALUE=DATE:20250305\r\nDTEND;VALUE=DATE:20250308\r\n"
                 "END:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:bare\r\nDTSTART:20250306T080000Z\r\n"
                 "LOCATION: \\n \r\nSTATUS:CANCELLED\r\nEND:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:day\r\nSUMMARY:  \r\n"
                 "DTSTART;VALUE=DATE:20250310\r\nLOCATION:  Room 4 \r\n"
                 "END:VEVENT\r\n"
                 "BEGIN:VEVENT\r\nUID:later\r\nSUMMARY:Later\r\n"
                 "DTSTART:20250401T080000Z\r\nEND:VEVENT\r\n"));
  SystemCalendarProvider provider(folder);
  const std::vector<CalendarEvent> events = eventsOf(provider, {"home.ics"});
  // The file holds four events, but the one on April 1 lies beyond the window. The indices below
  // rely on the order March 5, 6, 10.
  ASSERT_EQ(events.size(), 3u);
  // An end date in iCalendar is exclusive while AllDay::last is inclusive, so DTEND 20250308
  // becomes March 7.
  EXPECT_EQ(events[0].when, (When{AllDay{"2025-03-05", "2025-03-07"}}));
  EXPECT_EQ(events[0].title, "Trip");
  EXPECT_EQ(events[1].title, "Untitled event");
  // The location consists of spaces and an escaped line break, so trimming leaves nothing and the
  // field is absent rather than empty.
  EXPECT_EQ(events[1].location, std::nullopt);
  EXPECT_TRUE(events[1].cancelled);
  EXPECT_FALSE(events[1].declined);
  // Without DTEND the event has zero length: 08:00 UTC becomes 09:00 to 09:00 in Berlin.
  EXPECT_EQ(events[1].when,
            (When{Timed{at(2025, 3, 6, 9), at(2025, 3, 6, 9)}}));
  EXPECT_EQ(events[2].when, (When{AllDay{"2025-03-10", "2025-03-10"}}));
  EXPECT_EQ(events[2].location, "Room 4");
  // A title of spaces stays as it is.
  platform::ICalOccurrence spaces{.collection = "c",
                                  .uid = "u",
                                  .summary = "  ",
                                  .location = " \n ",
                                  .cancelled = false,
                                  .allDay = true,
                                  .start = at(2025, 3, 10),
                                  .end = at(2025, 3, 10)};
  // Calls the conversion directly, without a file. Start and end are the same midnight, which must
  // still make one whole day and not an empty or backwards range.
  const CalendarEvent kept = makeEvent(spaces, berlin());
  EXPECT_EQ(kept.title, "  ");
  EXPECT_EQ(kept.location, std::nullopt);
  EXPECT_EQ(kept.when, (When{AllDay{"2025-03-10", "2025-03-10"}}));
  EXPECT_EQ(kept.id,
            "u@" + std::to_string(absl::ToUnixSeconds(at(2025, 3, 10))));
  // Calendars not asked for, an empty set and an empty range give nothing.
  EXPECT_THAT(eventsOf(provider, {"other.ics"}), IsEmpty());
  EXPECT_THAT(eventsOf(provider, {}), IsEmpty());
  EXPECT_THAT(
      runTask(provider.events(at(2025, 3, 3), at(2025, 3, 3), {"home.ics"})),
      IsEmpty());
}

TEST_F(ProviderTest, FilesAndFoldersAreCalendars) {
  write("Work.ics", calendar("", "X-WR-CALNAME:Office\r\nCOLOR:#FF8000\r\n"));
  write("plain.ics", calendar(""));
  write("notes.txt", "not a calendar");
  write("family/a.ics", calendar("BEGIN:VEVENT\r\nUID:a\r\nSUMMARY:A\r\n"
                                 "DTSTART:20250304T080000Z\r\nEND:VEVENT\r\n",
                                 "X-APPLE-CALENDAR-COLOR:#00FF00FF\r\n"));
  write("family/b.ics", calendar("BEGIN:VEVENT\r\nUID:b\r\nSUMMARY:B\r\n"
                                 "DTSTART:20250305T080000Z\r\nEND:VEVENT\r\n"));
  write("broken.ics", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:xx");
  QDir().mkpath(folder + "/empty");
  SystemCalendarProvider provider(folder);
  // A file ending in .ics directly in the folder is one calendar, and a subfolder joins its files
  // into one. The text file and the empty subfolder yield none, but the unreadable broken.ics is
  // still listed. Titles fall back to the name without its suffix. "Work.ics" comes before the
  // lower-case names, so an order that ignores case would fail.
  const std::vector<CalendarSource> sources = runTask(provider.calendars());
  std::vector<std::string> seen;
  for (const CalendarSource& s : sources) {
    seen.push_back(s.id + "|" + s.title + "|" + s.account);
  }
  EXPECT_THAT(seen, ElementsAre("Work.ics|Office|On This Computer",
                                "broken.ics|broken|On This Computer",
                                "family|family|On This Computer",
                                "plain.ics|plain|On This Computer"));
  // Each pair of hex digits is divided by 255: FF gives 1.0, 80 gives 128/255 and 00 gives 0.
  EXPECT_EQ(sources[0].tint, (CalendarTint{1.0, 128 / 255.0, 0.0}));
  EXPECT_EQ(sources[1].tint, kGreyTint);
  // Eight digits are accepted as well. The last pair is dropped, so 00FF00FF is plain green.
  EXPECT_EQ(sources[2].tint, (CalendarTint{0.0, 1.0, 0.0}));
  EXPECT_THAT(entries(eventsOf(provider, {"family"}), {"family"}),
              ElementsAre("2025-03-04 09:00 A", "2025-03-05 09:00 B"));

  // Five digits, digits outside hex, a colour name and no value at all fall back to grey rather
  // than failing.
  EXPECT_EQ(tintOf("#12345"), kGreyTint);
  EXPECT_EQ(tintOf("#GG0000"), kGreyTint);
  EXPECT_EQ(tintOf("red"), kGreyTint);
  EXPECT_EQ(tintOf(std::nullopt), kGreyTint);
}

TEST_F(ProviderTest, AccessFollowsTheFolder) {
  {
    // A folder that doesn't exist yet counts as granted access with no calendars. The scope ends
    // this provider before a file appears at the same path.
    SystemCalendarProvider missing(folder);
    EXPECT_EQ(runTask(missing.access()), CalendarAccess::kGranted);
    EXPECT_EQ(runTask(missing.requestAccess()), CalendarAccess::kGranted);
    EXPECT_THAT(runTask(missing.calendars()), IsEmpty());
  }
  // A plain file where the folder should be means denied, and asking again doesn't change that.
  // The other operations must still finish, with empty results.
  QFile plain(folder);
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  SystemCalendarProvider provider(folder);
  EXPECT_EQ(runTask(provider.access()), CalendarAccess::kDenied);
  EXPECT_EQ(runTask(provider.requestAccess()), CalendarAccess::kDenied);
  EXPECT_THAT(runTask(provider.calendars()), IsEmpty());
  EXPECT_THAT(eventsOf(provider, {"x.ics"}), IsEmpty());
  runTask(provider.reset());

  // The factory outside an installed copy: the null provider.
  core::MemoryDefaults defaults;
  // The environment is passed in as a value, so the folder can be derived from the temporary
  // directory without touching the process's own variables.
  QProcessEnvironment env;
  env.insert("XDG_DATA_HOME", root.path());
  const std::unique_ptr<CalendarContext> context =
      makeCalendarContext(defaults, env);
  EXPECT_EQ(calendarsFolder(env), root.path() + "/Orvanta/Calendars");
  EXPECT_EQ(runTask(context->provider().access()),
            CalendarAccess::kUnavailable);
  EXPECT_EQ(runTask(context->provider().requestAccess()),
            CalendarAccess::kUnavailable);
  EXPECT_THAT(runTask(context->provider().calendars()), IsEmpty());
}

TEST_F(ProviderTest, ChangesInTheFolderAreSignalled) {
  SystemCalendarProvider provider(folder);
  int changes = 0;
  // Signals are counted but compared with "more than zero", as one change on disk may be reported
  // more than once.
  QObject::connect(&provider, &CalendarProvider::changed, [&] { ++changes; });
  // The folder appears, then a file in it.
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
  EXPECT_THAT(runTask(provider.calendars()), IsEmpty());
  // Resetting the count makes the next wait depend on a new signal, not on the one that announced
  // the folder.
  changes = 0;
  write("new.ics", calendar(""));
  ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
  EXPECT_THAT(runTask(provider.calendars()), ::testing::SizeIs(1));
}

TEST_F(ProviderTest, RunawayRulesStop) {
  write(
      "rules.ics",
      calendar(
          "BEGIN:VEVENT\r\nUID:second\r\nDTSTART:20250303T000000Z\r\n"
          "RRULE:FREQ=SECONDLY\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:never\r\nDTSTART:20250303T000000Z\r\n"
          "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=31\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:hourly\r\nDTSTART:19900101T000000Z\r\n"
          "RRULE:FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30;COUNT=3\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:daily\r\nDTSTART:19900101T070000Z\r\n"
          "RRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"));
  SystemCalendarProvider provider(folder);
  const std::vector<CalendarEvent> events = eventsOf(provider, {"rules.ics"});
  int second = 0;
  int daily = 0;
  int never = 0;
  for (const CalendarEvent& e : events) {
    if (e.id.starts_with("second@")) ++second;
    if (e.id.starts_with("daily@")) ++daily;
    if (e.id.starts_with("never@")) ++never;
  }
  // A rule firing each second from March 3 would give 86,400 occurrences a day, so the expansion
  // has to stop at the cap.
  EXPECT_EQ(second, platform::ICalCollections::kMaxOccurrences);
  EXPECT_EQ(never, 1);  // its DTSTART alone
  // A daily event begun long ago still reaches the window.
  EXPECT_EQ(daily, 21);
  // The total leaves no room for the hourly event: it began in 1990, before the window, and
  // February 30 never comes, so it must add nothing.
  EXPECT_EQ(events.size(), static_cast<std::size_t>(second + daily + never));
}

// Damaged files: every byte kind flipped, lines cut, doubled and swapped,
// and rule parts that make expansions run long. None may crash, stall or
// fail an operation.
TEST_F(ProviderTest, DamagedFilesAreReadOrSkipped) {
  const std::vector<std::string> seeds{
      weekly(true),
      calendar(
          "BEGIN:VEVENT\r\nUID:x\r\nDTSTART;VALUE=DATE:20250305\r\n"
          "DURATION:P2D\r\nRDATE;VALUE=PERIOD:20250310T100000Z/PT1H\r\n"
          "RRULE:FREQ=MONTHLY;BYDAY=1MO,-1FR;UNTIL=20260101\r\nEND:VEVENT\r\n",
          "X-WR-CALNAME:Damaged\r\n")};
  // Fragments inserted into otherwise readable text: impossible hours and offsets, a zero
  // interval, an unknown zone, an end long before the start, unbalanced BEGIN and END lines, and
  // rules that match rarely or without end.
  const std::vector<std::string> parts{
      "RRULE:FREQ=SECONDLY;BYHOUR=25\r\n",
      "RRULE:FREQ=MINUTELY;BYSETPOS=-1\r\n",
      "RRULE:FREQ=YEARLY;BYWEEKNO=53;BYDAY=SU\r\n",
      "RRULE:FREQ=DAILY;INTERVAL=0\r\n",
      "EXDATE:99999999T999999\r\n",
      "DTSTART;TZID=Nowhere/Else:20250303T090000\r\n",
      "RRULE:FREQ=WEEKLY;COUNT=2147483647\r\n",
      "DTEND:19000101T000000Z\r\n",
      "RECURRENCE-ID;RANGE=THISANDFUTURE:20250303T090000\r\n",
      "BEGIN:VEVENT\r\n",
      "END:VEVENT\r\n",
      "END:VCALENDAR\r\n",
      " folded\r\n",
      "TZOFFSETTO:+9999\r\n",
      "RRULE:FREQ=SECONDLY\r\n"};
  // The fixed seed repeats the same damage on each run, so a failing round can be reproduced.
  std::mt19937 random(107);
  SystemCalendarProvider provider(folder);
  int withEvents = 0;
  for (int round = 0; round < 150; ++round) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the size, which allows inserting at the very end. The added one
      // also avoids a division by zero once a cut has left the text empty.
      const std::size_t at = random() % (text.size() + 1);
      switch (random() % 5) {
        case 0:
          if (at < text.size()) text[at] = static_cast<char>(random() % 256);
          break;
        case 1:
          text.resize(at);
          break;
        case 2:
          text.insert(at, parts[random() % parts.size()]);
          break;
        case 3: {
          const std::size_t line = text.find("\r\n", at);
          if (line != std::string::npos) {
            // Doubles the text from the position through the next line end. For "ab\r\n" and
            // position 1 it inserts "b\r\n", giving "ab\r\nb\r\n". Starting inside a line
            // therefore leaves a fragment as a line of its own.
            text.insert(at, text.substr(at, line + 2 - at));
          }
          break;
        }
        default:
          text.erase(at, random() % 40);
          break;
      }
    }
    // The same file is overwritten in each round while the provider lives on, so it also has to
    // cope with contents that change between reads.
    write("damaged.ics", text);
    const std::vector<CalendarSource> sources = runTask(provider.calendars());
    ASSERT_LE(sources.size(), 1u);
    const std::vector<CalendarEvent> events =
        eventsOf(provider, {"damaged.ics"});
    // Counted so that the test can't pass merely because no damaged file was readable: more than
    // 30 of the 150 rounds must yield events.
    if (!events.empty()) ++withEvents;
    for (const CalendarEvent& event : events) {
      ASSERT_FALSE(event.title.empty());
      if (const auto* t = std::get_if<Timed>(&event.when)) {
        // Holds even where damage put DTEND before DTSTART, as the inserted end in 1900 does. Such
        // an event may be adjusted or left out, but not returned backwards.
        ASSERT_LE(t->start, t->end);
      }
    }
    (void)eventsByDay(events, "2025-03-03", "2025-03-23", berlin(),
                      {"damaged.ics"});
  }
  // Most damage leaves some events readable.
  EXPECT_GT(withEvents, 30);
}

}  // namespace
}  // namespace orvanta::calendar
