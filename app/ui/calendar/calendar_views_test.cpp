// The calendar lines and their labels and detail, offscreen: the measures
// at each text zoom, the tooltip and detail of an event with and without its
// calendar, the calendar application's start and the unchosen line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <memory>

#include "calendar/calendar_context.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "testing/fake_calendar_provider.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "ui/calendar/calendar_lines.h"
#include "ui/calendar/event_views.h"
#include "ui/calendar/view_hooks.h"
#include "ui/common/text_zoom.h"
#include "workspace/workspace.h"

namespace orvanta::ui::calendar {
namespace {

namespace cal = orvanta::calendar;

absl::TimeZone utcZone() { return absl::UTCTimeZone(); }

// A one-hour event on the day the fixture's window covers. The event and its span carry the same
// times, and `calendar` is the id the context looks up, so an id the provider lacks gives an event
// without a source.
cal::DayEvent timedEntry(std::string calendar,
                         std::optional<std::string> location = {}) {
  cal::DayEvent entry;
  entry.event.id = "e1";
  entry.event.calendar = std::move(calendar);
  entry.event.title = "Design review";
  entry.event.location = std::move(location);
  const absl::Time start = absl::FromUnixSeconds(1741078800);  // 09:00 UTC
  entry.event.when = cal::Timed{start, start + absl::Hours(1)};
  entry.day = "2025-03-04";
  entry.span = cal::span::Timed{start, start + absl::Hours(1)};
  return entry;
}

// Gives each test a context already loaded with two calendars, and a host widget from which the
// lines take their zoom.
class CalendarViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults.setBool("calendar.enabled", true);
    auto fake = std::make_unique<orvanta::testing::FakeCalendarProvider>();
    // One calendar has an account and the other an empty one, which covers both forms of the
    // tooltip.
    fake->calendarsAnswer = {
        {"work", "Work", "iCloud", {0.9, 0.2, 0.1}},
        {"home", "Home", "", {0.1, 0.5, 0.9}},
    };
    context = std::make_unique<cal::CalendarContext>(
        std::move(fake), std::make_unique<cal::CalendarDefaults>(defaults));
    orvanta::testing::runTask(
        context->setWindow("2025-03-04", "2025-03-04", utcZone()));
    // A failure here keeps the test body from running, so the tests can rely on both calendars
    // being loaded.
    ASSERT_EQ(context->calendars().size(), 2u);
  }
  // The zoom and the hooks are shared by the whole process. The hooks set below also capture
  // locals of the test body by reference, so they must be cleared before anything else could call
  // them.
  void TearDown() override {
    common::TextZoom::instance().setValue(1.0);
    CalendarViewHooks::shared() = {};
  }

  // Declared before the context that is built on it, so it is destroyed after it.
  core::MemoryDefaults defaults;
  std::unique_ptr<cal::CalendarContext> context;
  QWidget host;
};

TEST_F(CalendarViewsTest, LabelMeasuresFollowTheZoomButNotTheGap) {
  // The defaults scaled by 1.5: dot 7 to 10.5, gutter 32 to 48, breathing 4 to 6, minimum height
  // 26 to 39 and font 13 to 19.5. The default gap of 8 equals the row spacing, which leaves a
  // trailing of 0.
  EXPECT_EQ(labelMeasures({}, 1.5), (LabelMeasures{.dot = 10.5,
                                                   .column = 48,
                                                   .trailing = 0,
                                                   .padding = 6,
                                                   .minHeight = 39,
                                                   .fontSize = 19.5}));
  for (const double z : {0.8, 1.0, 1.5, 2.0}) {
    SCOPED_TRACE(z);
    // The trailing part is 12 - 8 = 4 at each zoom, while the column beside it grows from 25.6 at
    // 0.8 to 64 at 2.0.
    EXPECT_EQ(labelMeasures({.gap = 12}, z).trailing, 4);
    EXPECT_EQ(labelMeasures({.gap = 12}, z).column, 32 * z);
  }

  // The line as drawn at 1.5.
  common::TextZoom::instance().setValue(1.5);
  // The line reads the zoom in its constructor, so the zoom has to be set before this.
  EventLine line(*context, timedEntry("work"), &host);
  line.resize(600, line.sizeHint().height());
  line.show();
  CalendarEventLabel& label = line.label();
  EXPECT_EQ(label.findChild<QWidget*>("event-dot")->width(), 48);
  EXPECT_EQ(label.minimumHeight(), 39);
  EXPECT_GE(line.sizeHint().height(), 39);
  // Turns the point size back into pixels, the reverse of fontOf, so the check holds whatever the
  // screen's resolution is. The tolerance absorbs the rounding of the two conversions.
  EXPECT_NEAR(label.font().pointSizeF() * label.logicalDpiY() / 72.0, 19.5,
              1e-9);
  const QMargins margins = label.layout()->contentsMargins();
  EXPECT_EQ(margins.top(), 6);
  EXPECT_EQ(margins.bottom(), 6);

  // A long title stops after two lines; the time keeps its width.
  cal::DayEvent wordy = timedEntry("work");
  // Three long unbroken words need more than two lines in the space that the time leaves of 420,
  // so the title has to be cut.
  wordy.event.title = std::string(40, 'x') + " " + std::string(30, 'y') + " " +
                      std::string(30, 'z') + " the end of a long title";
  CalendarEventLabel longer(wordy, std::nullopt, utcZone(), {}, 1);
  longer.resize(420, longer.sizeHint().height());
  longer.show();
  // The title is cut in its resizeEvent, so the layout must have given it its width before the
  // text is read.
  QCoreApplication::processEvents();
  auto* title = longer.findChild<QLabel*>("event-title");
  // The title joins its wrapped lines with a newline, so splitting its text counts the lines
  // shown.
  const QStringList shown = title->text().split('\n');
  EXPECT_EQ(shown.size(), 2);
  EXPECT_TRUE(shown.back().endsWith(u'…')) << shown.back().toStdString();
  auto* time = longer.findChild<QLabel*>("event-time");
  EXPECT_GE(time->width(), time->sizeHint().width());

  // With a gap of 12 the column is 4 wider than the gutter at every zoom.
  for (const double z : {1.0, 1.5, 2.0}) {
    CalendarEventLabel wide(timedEntry("work"), std::nullopt, utcZone(),
                            {.gap = 12}, z);
    // That is 36, 52 and 68: only the 32 of the gutter is multiplied, and the 4 is added
    // afterwards.
    EXPECT_EQ(wide.findChild<QWidget*>("event-dot")->width(),
              std::lround(32 * z + 4));
  }
}

// Runs the same click for a calendar with an account, one without, and an id that is not among the
// loaded calendars. In the last case the tooltip and the calendar line are empty or absent, but
// the title and time must still show.
TEST_F(CalendarViewsTest, EventLinesNameTheirCalendarAndOpenTheirDetail) {
  struct Case {
    const char* calendar;
    std::optional<std::string> location;
    QString tooltip;
    QString calendarLine;  // empty: none
  };
  const Case cases[] = {
      {"work", "Room 4", "Work · iCloud", "Work · iCloud"},
      {"home", std::nullopt, "Home", "Home"},
      {"gone", std::nullopt, "", ""},
  };
  common::TextZoom::instance().setValue(1.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calendar);
    EventLine line(*context, timedEntry(c.calendar, c.location), &host);
    EXPECT_EQ(line.objectName(), "event-row");
    EXPECT_EQ(line.toolTip(), c.tooltip);
    EXPECT_FALSE(line.isOpen());
    line.resize(600, line.sizeHint().height());
    line.show();
    // The click goes through the button's clicked signal to the private openDetail, the way a user
    // reaches it.
    QTest::mouseClick(&line, Qt::LeftButton);
    ASSERT_TRUE(line.isOpen());
    QFrame* popup = line.popup();
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::Popup));
    EXPECT_TRUE(popup->isVisible());
    // 300 at zoom 1, margins included.
    EXPECT_EQ(popup->width(), 450);
    EXPECT_EQ(popup->layout()->contentsMargins(), QMargins(16, 16, 16, 16));
    // Compared as at least, not equal, because the window system may place the popup a little
    // lower than asked.
    EXPECT_GE(popup->geometry().top(),
              line.mapToGlobal(QPoint(0, line.height())).y());
    auto* detail = popup->findChild<QWidget*>("event-detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->findChild<QLabel*>("event-detail-title")->text(),
              "Design review");
    EXPECT_NE(detail->findChild<QWidget*>("event-detail-time"), nullptr);
    auto* calendarLine =
        detail->findChild<DetailLine*>("event-detail-calendar");
    // Both sides are booleans, so this fails for a missing line as well as for one that should not
    // be there.
    EXPECT_EQ(calendarLine != nullptr, !c.calendarLine.isEmpty());
    if (calendarLine != nullptr) {
      EXPECT_EQ(calendarLine->text().text(), c.calendarLine);
    }
    auto* place = detail->findChild<DetailLine*>("event-detail-location");
    EXPECT_EQ(place != nullptr, c.location.has_value());
    if (place != nullptr) {
      EXPECT_EQ(place->text().text(), "Room 4");
      EXPECT_TRUE(place->text().textInteractionFlags().testFlag(
          Qt::TextSelectableByMouse));
    }
    // Closing the popup closes the detail.
    popup->close();
    // WA_DeleteOnClose only posts the deletion, and no event loop runs here to carry it out.
    // Sending the posted deletions clears the line's QPointer, on which isOpen depends.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(line.isOpen());
  }
}

TEST_F(CalendarViewsTest, OpenCalendarAsksForTheCalendarTypesDefaultOnce) {
  std::vector<QString> asked;
  // With this hook set, openCalendarApp returns before it reaches the desktop launcher, so the
  // test starts no real application.
  CalendarViewHooks::shared().openDefaultApp = [&](const QString& type) {
    asked.push_back(type);
  };
  CalendarEventDetail detail(timedEntry("work"), std::nullopt, utcZone(), 1);
  detail.show();
  auto* open = detail.findChild<QPushButton*>("event-open-calendar");
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), "Open Calendar");
  QTest::mouseClick(open, Qt::LeftButton);
  // ElementsAre matches the whole list, so a second request would fail as much as a wrong type.
  EXPECT_THAT(asked, ::testing::ElementsAre("text/calendar"));
}

TEST_F(CalendarViewsTest, TheUnchosenLineOpensTheCalendarSettings) {
  orvanta::testing::FakeTransport transport;
  core::FakeClock clock{absl::FromUnixSeconds(1741078800)};
  engine::LibraryLocation location;
  location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
  workspace::Workspace ws(location, defaults, clock, transport);
  // Starts on another tab, so that the change made by the click can be seen.
  ws.setSettingsTab("General");
  int opened = 0;
  CalendarViewHooks::shared().openSettings = [&] {
    // Checked inside the hook to pin the order: the tab must already be chosen when the settings
    // are asked to open.
    EXPECT_EQ(ws.settingsTab(), "Calendar");
    ++opened;
  };
  // Made after the workspace, so it is destroyed first and its reference stays valid.
  CalendarUnchosenLine line(ws, &host);
  EXPECT_EQ(line.objectName(), "calendars-unchosen");
  EXPECT_EQ(line.accessibleName(), "No calendars chosen. Choose Calendars");
  line.resize(600, line.sizeHint().height());
  line.show();
  QTest::mouseClick(&line, Qt::LeftButton);
  EXPECT_EQ(ws.settingsTab(), "Calendar");
  EXPECT_EQ(opened, 1);
  EXPECT_GE(line.sizeHint().height(), 26);
}

}  // namespace
}  // namespace orvanta::ui::calendar
