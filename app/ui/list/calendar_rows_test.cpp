// The calendar's lines on the task list page over the real engine: the
// iCalendar files of a Calendars folder the test writes, read by the
// system provider, on Today and Upcoming, with the pictures of the page, the
// unchosen line, an open detail and the Calendar tab.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "calendar/calendar_context.h"
#include "calendar/calendar_settings.h"
#include "calendar/system_calendar_provider.h"
#include "core/clock.h"
#include "core/time_zone.h"
#include "testing/fake_window_state.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/calendar/calendar_lines.h"
#include "ui/calendar/settings_pane.h"
#include "ui/list/task_list.h"
#include "ui/sidebar/sidebar.h"
#include "ui/window/library_view.h"
#include "ui/window/library_window.h"
#include "workspace/controllers.h"
#include "workspace/workspace.h"

namespace orvanta::ui::list {
namespace {

namespace cal = orvanta::calendar;
using Kind = orvanta::list::TaskListLine::Kind;

// "YYYYMMDD" of a "YYYY-MM-DD" day key.
std::string icalDay(const QString& key) {
  // Works on a copy, because remove() changes the string in place: "2026-03-05" becomes
  // "20260305", the form the iCalendar dates need.
  QString day = key;
  return day.remove(u'-').toStdString();
}

// The library window over `engine` with a calendar context over the
// system provider of `folder`, calendars on.
class CalendarPageWindow {
 public:
  CalendarPageWindow(orvanta::testing::RealEngine& engine, QString folder,
                     const std::string& route, bool chooseNone = false) {
    // The page, the sidebar and the calendar come from registries shared by the process. They are
    // filled before the workspace and the window are made, and the destructor empties them for the
    // next test.
    window::LibraryParts::shared().taskList = makeTaskList;
    window::LibraryParts::shared().sidebar = [](workspace::Workspace& ws,
                                                window::LibraryView&) {
      return new sidebar::Sidebar(ws);
    };
    workspace::ControllerFactories::shared().calendar =
        [folder](core::Defaults& defaults)
        -> std::unique_ptr<workspace::CalendarContext> {
      return std::make_unique<cal::CalendarContext>(
          std::make_unique<cal::SystemCalendarProvider>(folder),
          std::make_unique<cal::CalendarDefaults>(defaults), folder);
    };
    // The calendar settings are stored before the workspace exists, so its context finds them from
    // the start.
    defaults.setBool("calendar.enabled", true);
    // An empty JSON list records a choice of no calendars, which differs from having no stored
    // choice at all, the case in the other tests.
    if (chooseNone) defaults.setText("calendar.selected", "[]");
    const engine::LibraryLocation location = engine.location();
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<workspace::Workspace>(
        location, defaults, clock,
        static_cast<engine::PairTransport&>(engine.backend()));
    ws->setReduceMotion(true);
    ws->setRoute(route);
    window = std::make_unique<window::LibraryWindow>(*ws, windows);
    window->show();
    window->activateWindow();
    // The result is kept for the test to check, because a fatal gtest assertion can't be used in a
    // constructor.
    loaded = orvanta::testing::waitUntil(
        [&] { return !ws->loading() && ws->readsSince().has_value(); },
        std::chrono::seconds(20));
    // What the window's calendar activity does on its first update.
    auto* context = dynamic_cast<cal::CalendarContext*>(&ws->calendar());
    if (loaded && context != nullptr) {
      // Run to its end here, so that the events have been read before a test looks at the lines.
      orvanta::testing::runTask(context->setWindow(
          ws->library().today(), ws->calendarWindow(), cal::currentZone()));
    }
    settle();
  }
  ~CalendarPageWindow() {
    // The order matters: close the window, deliver what that queued, wait for the pool's threads,
    // and only then destroy the window and after it the workspace it was built on.
    window->close();
    settle();
    QThreadPool::globalInstance()->waitForDone();
    window.reset();
    ws.reset();
    window::LibraryParts::shared() = {};
    workspace::ControllerFactories::shared().calendar = {};
  }

  static void settle() {
    // Handling one event can queue others, so a single pass may not be enough for the lines to be
    // rebuilt and laid out.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  }
  [[nodiscard]] TaskList& list() const {
    return *window->findChild<TaskList*>(QStringLiteral("task-list"));
  }
  // The page's lines as their ids.
  [[nodiscard]] std::vector<std::string> lineIds() const {
    std::vector<std::string> out;
    for (const auto& line : list().model().lines()) out.push_back(line.id);
    return out;
  }
  // The event lines, top to bottom.
  [[nodiscard]] std::vector<calendar::EventLine*> eventLines() const {
    auto found = list().view().viewport()->findChildren<calendar::EventLine*>(
        QStringLiteral("event-row"));
    // The search gives no promise about position on the page, so the lines are sorted by their y
    // coordinate.
    std::sort(found.begin(), found.end(),
              [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
    return {found.begin(), found.end()};
  }

  // Destroyed in reverse, so the window goes before the workspace, and the workspace before the
  // defaults and clock it is built on.
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  orvanta::testing::FakeWindowState windows;
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<window::LibraryWindow> window;
  bool loaded = false;
};

// Each test gets a fixture library and its own calendar folder, with three events placed relative
// to the fixture's day: a timed and an all-day one today, and one three days later.
class CalendarRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The event times below are in UTC, and Berlin is one or two hours ahead. The dentist at 09:00
    // UTC is therefore at 10:00 or 11:00 local time, on the same day in summer and winter.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    folder = dir.filePath("Orvanta/Calendars");
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::string today = icalDay(fixture.dayKey(0));
    const std::string tomorrow = icalDay(fixture.dayKey(1));
    const std::string later = icalDay(fixture.dayKey(3));
    // The all-day event ends on tomorrow's date because DTEND is exclusive in iCalendar, so it
    // covers today alone. The file's name matters as well: "Work" is the calendar name the tests
    // expect to see.
    write("Work.ics",
          "BEGIN:VEVENT\r\nUID:dentist\r\nSUMMARY:Dentist\r\n"
          "LOCATION:Kastanienallee 12\r\n"
          "DTSTART:" +
              today + "T090000Z\r\nDTEND:" + today +
              "T100000Z\r\nEND:VEVENT\r\n"
              "BEGIN:VEVENT\r\nUID:offsite\r\nSUMMARY:Team offsite\r\n"
              "DTSTART;VALUE=DATE:" +
              today + "\r\nDTEND;VALUE=DATE:" + tomorrow +
              "\r\nEND:VEVENT\r\n"
              "BEGIN:VEVENT\r\nUID:tiles\r\nSUMMARY:Tiles delivered\r\n"
              "DTSTART:" +
              later + "T130000Z\r\nDTEND:" + later +
              "T140000Z\r\nEND:VEVENT\r\n");
  }
  void TearDown() override { unsetenv("TZ"); }

  void write(const QString& name, const std::string& events) {
    QFile file(folder + "/" + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Wraps the events in a calendar, so callers pass whole VEVENT blocks with CRLF line ends, the
    // last one included.
    file.write(("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
                "X-APPLE-CALENDAR-COLOR:#E5484DFF\r\n" +
                events + "END:VCALENDAR\r\n")
                   .c_str());
  }

  orvanta::testing::FixtureLibrary fixture;
  QTemporaryDir dir;
  QString folder;
};

TEST_F(CalendarRowsTest, TodayListsTheDaysEventsAllDayFirst) {
  CalendarPageWindow w(fixture.engine(), folder, "today");
  ASSERT_TRUE(w.loaded);
  ASSERT_FALSE(w.ws->error().has_value()) << *w.ws->error();
  const std::string today = fixture.dayKey(0).toStdString();
  const std::vector<std::string> ids = w.lineIds();
  // Two events and at least one task, which makes the indexes 0 to 2 below valid.
  ASSERT_GE(ids.size(), 3u);
  // The id is made of the day, the event's UID and its start in Unix seconds. An all-day event
  // starts at local midnight, so on 2026-03-05 in Berlin this would be
  // "event:2026-03-05/offsite@1772665200", which is 23:00 UTC the day before.
  EXPECT_EQ(ids[0], "event:" + today + "/offsite@" +
                        std::to_string(absl::ToUnixSeconds(absl::FromCivil(
                            absl::CivilDay(std::stoi(today.substr(0, 4)),
                                           std::stoi(today.substr(5, 2)),
                                           std::stoi(today.substr(8, 2))),
                            cal::currentZone()))));
  EXPECT_TRUE(ids[1].starts_with("event:" + today + "/dentist@")) << ids[1];
  // The tasks follow; the cursor's rows are the tasks alone.
  EXPECT_EQ(w.list().model().lines()[2].kind == Kind::kEvent, false);
  EXPECT_FALSE(w.list().rowKeys().empty());
  EXPECT_TRUE(std::none_of(
      w.list().rowKeys().begin(), w.list().rowKeys().end(),
      [](const std::string& key) { return key.starts_with("event:"); }));

  const std::vector<calendar::EventLine*> lines = w.eventLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->entry().event.title, "Team offsite");
  EXPECT_EQ(lines[1]->entry().event.title, "Dentist");
  // The first part is the name of the file without its ending.
  EXPECT_EQ(lines[0]->toolTip(), "Work · On This Computer");
  EXPECT_EQ(lines[0]->findChild<QLabel*>("event-time")->text(), "All day");
  // A row has the height its delegate reads from the line widget, so these bounds show that the
  // widgets were placed and measured, not merely created.
  for (calendar::EventLine* line : lines) {
    EXPECT_TRUE(line->isVisible());
    EXPECT_GE(line->height(), 26);
    EXPECT_GT(line->width(), 300);
  }
  orvanta::testing::saveScreenshot(*w.window, QStringLiteral("calendar-today"));

  // The timed event's detail opens below it.
  QTest::mouseClick(lines[1], Qt::LeftButton);
  ASSERT_TRUE(lines[1]->isOpen());
  QFrame* popup = lines[1]->popup();
  // Lets the popup finish its layout before its contents and its position are used.
  CalendarPageWindow::settle();
  EXPECT_NE(popup->findChild<QWidget*>("event-detail-location"), nullptr);
  // The window with the popup over it, as the screen shows them.
  QPixmap shot = w.window->grab();
  {
    // The popup is a window of its own and isn't part of the window's grab, so it's painted in at
    // its place. The block ends the painter before the pixmap is used again.
    QPainter painter(&shot);
    painter.drawPixmap(w.window->mapFromGlobal(popup->pos()), popup->grab());
  }
  QLabel picture;
  picture.setPixmap(shot);
  // A pixmap's size is in device pixels and a widget's is not: at a ratio of 2, a shot 1600 pixels
  // wide needs a label 800 wide.
  picture.resize(shot.size() / shot.devicePixelRatio());
  orvanta::testing::saveScreenshot(picture, QStringLiteral("calendar-detail"));
  popup->close();

  // The Calendar tab over the same folder.
  auto* context = dynamic_cast<cal::CalendarContext*>(&w.ws->calendar());
  ASSERT_NE(context, nullptr);
  calendar::CalendarSettings pane(*context, w.windows);
  pane.resize(560, 420);
  pane.show();
  // The pane may fill its list of calendars after it is shown, so the picture waits for the row of
  // the Work calendar.
  ASSERT_TRUE(orvanta::testing::waitUntil([&] {
    return pane.findChild<QWidget*>(QStringLiteral("calendar-Work")) != nullptr;
  }));
  orvanta::testing::saveScreenshot(pane, QStringLiteral("calendar-settings"));
}

TEST_F(CalendarRowsTest, UpcomingGainsTheDaysThatOnlyHaveEvents) {
  CalendarPageWindow w(fixture.engine(), folder, "upcoming");
  ASSERT_TRUE(w.loaded);
  const std::string later = fixture.dayKey(3).toStdString();
  const std::vector<std::string> ids = w.lineIds();
  // The day gets a heading of its own, and its event has to come directly below it. Both iterators
  // are checked against the end before they are read.
  const auto heading = std::find(ids.begin(), ids.end(), "heading:" + later);
  ASSERT_NE(heading, ids.end());
  ASSERT_NE(heading + 1, ids.end());
  EXPECT_TRUE((heading + 1)->starts_with("event:" + later + "/tiles@"));
  // Today's events are not Upcoming's.
  EXPECT_TRUE(std::none_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return id.starts_with("event:" + fixture.dayKey(0).toStdString());
  }));
}

TEST_F(CalendarRowsTest, NoChosenCalendarShowsTheUnchosenLineFirst) {
  // The last argument stores the empty choice of calendars. The folder still holds the three
  // events.
  CalendarPageWindow w(fixture.engine(), folder, "today", true);
  ASSERT_TRUE(w.loaded);
  const std::vector<std::string> ids = w.lineIds();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids[0], "calendars-unchosen");
  // The line stands in place of the events: with no calendar chosen, not one event widget is made.
  EXPECT_TRUE(w.eventLines().empty());
  // The widget is found by the same name as the line's id, which ties the entry in the model to
  // what the view shows.
  auto* line = w.list().view().viewport()->findChild<QWidget*>(
      QStringLiteral("calendars-unchosen"));
  ASSERT_NE(line, nullptr);
  EXPECT_TRUE(line->isVisible());
  orvanta::testing::saveScreenshot(*w.window,
                                   QStringLiteral("calendar-unchosen"));
}

}  // namespace
}  // namespace orvanta::ui::list
