// The reminder views offscreen: the delivery check driven by a fake clock
// over scripted centres, the settings link, and one task's alert times
// across a minute boundary. Each saves a screenshot.
#include "ui/reminders/reminder_views.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "absl/time/civil_time.h"
#include "core/clock.h"
#include "core/files.h"
#include "testing/fake_reminder_center.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"

namespace orvanta::ui::reminders {
namespace {

namespace rem = orvanta::reminders;
using orvanta::testing::FakeReminderCenter;
using orvanta::testing::waitUntil;

// Both the store and the settings it writes live under this name within the temporary folder, so a
// run leaves the user's own reminder settings alone.
constexpr char kNamespace[] = "0123456789abcdef01234567";

// A moment of one fixed day in UTC. Clocks and alert times built with it share that day, so they
// can be compared by hour and minute alone.
absl::Time utc(int h, int min, int s = 0) {
  return absl::FromCivil(absl::CivilSecond(2025, 3, 9, h, min, s),
                         absl::UTCTimeZone());
}

// The width the views are drawn at, and the height their wrapped texts need.
void fit(QWidget& view, int width) {
  // Twice: a wrapped label answers its height once it was laid out wide.
  for (int pass = 0; pass < 2; ++pass) {
    QCoreApplication::sendPostedEvents();
    if (view.layout() != nullptr) view.layout()->activate();
    view.resize(width, view.heightForWidth(width));
  }
}

// A missing child is recorded as a failure, but the null still comes back and the test goes on.
// Assert on the result before using it where the child may be absent.
template <typename T>
T* child(QWidget& view, const char* name) {
  T* found = view.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// A missing label, a hidden one and an empty one all answer an empty string. isVisibleTo asks
// whether the label would show if the view did, so this also works on a view that was never shown.
QString labelText(QWidget& view, const char* name) {
  QLabel* label = view.findChild<QLabel*>(QString::fromLatin1(name));
  return label != nullptr && label->isVisibleTo(&view) ? label->text()
                                                       : QString();
}

// False means either that no widget has the name or that it is hidden, so a test need not know
// whether a view drops a widget or hides it.
bool shown(QWidget& view, const char* name) {
  QWidget* widget = view.findChild<QWidget*>(QString::fromLatin1(name));
  return widget != nullptr && widget->isVisibleTo(&view);
}

// Two fake centres are in play: the service gets one of its own, while the check is handed
// system_. Tests therefore script and inspect the notifications through system_ only.
class ReminderCheckViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test works on a store without a
    // folder.
    ASSERT_TRUE(dir_.isValid());
    core::makeFolders(store_.root());
    store_.write({.enabled = true, .sound = true});
  }
  // A cancelled sleep ends on the event loop: let the checks' runs end.
  void TearDown() override { QCoreApplication::processEvents(); }

  // The settings come from the handed report and the task source answers an empty list, so what is
  // drawn depends on `report` and system_. The caller owns the view and drops it before the
  // fixture's clock goes.
  std::unique_ptr<ReminderCheck> view(rem::ReminderReport report) {
    rem::ReminderService service(
        store_, std::make_shared<FakeReminderCenter>(),
        []() -> QCoro::Task<std::vector<engine::Item>> { co_return {}; },
        clock_);
    auto check = std::make_unique<ReminderCheck>(std::move(service), system_,
                                                 clock_, std::move(report));
    check->show();
    fit(*check, 380);
    return check;
  }

  // Returns once the run has put up its first feedback, which takes turns of the event loop and no
  // clock time. A failed assertion leaves only this helper, not the calling test.
  void press(ReminderCheck& check) {
    QPushButton* test = child<QPushButton>(check, "reminders-test");
    ASSERT_NE(test, nullptr);
    QTest::mouseClick(test, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
      return labelText(check, "reminders-feedback") ==
             QStringLiteral("Look for a test notification in a few seconds.");
    }));
  }

  // Declared before store_, whose initialiser reads the path; members are built in this order and
  // the folder is removed after the store is gone.
  QTemporaryDir dir_;
  rem::ReminderStore store_{QString::fromLatin1(kNamespace), dir_.path()};
  std::shared_ptr<FakeReminderCenter> system_ =
      std::make_shared<FakeReminderCenter>();
  // Starts at 14:30:00.7, off the whole second, so the waits of the check are also tried from an
  // uneven moment.
  core::FakeClock clock_{utc(14, 30) + absl::Milliseconds(700)};
};

TEST_F(ReminderCheckViewTest, TestFoundAmongDeliveredOnes) {
  rem::ReminderReport report;
  report.settings = {.enabled = true, .sound = true};
  // With both off the warning joins two sentences, and the link is there before a check has run.
  report.delivery = rem::ReminderDelivery{.banners = false, .sounds = false};
  auto check = view(report);
  EXPECT_EQ(labelText(*check, "reminders-warning"),
            QStringLiteral("Banners are off in notification settings. "
                           "Notification sounds are off in system settings."));
  EXPECT_TRUE(shown(*check, "reminders-settings-link"));
  QPushButton* test = child<QPushButton>(*check, "reminders-test");
  EXPECT_EQ(test->text(), QStringLiteral("Send Test Notification"));
  EXPECT_FALSE(test->icon().isNull());

  press(*check);
  // The button stays locked for the whole run, so a second test can't start beside the first.
  EXPECT_FALSE(test->isEnabled());
  EXPECT_EQ(test->text(), QStringLiteral("Checking delivery\u2026"));
  fit(*check, 380);
  orvanta::testing::saveScreenshot(*check,
                                   QStringLiteral("reminder-check-waiting"));

  // Exactly one test notification may be waiting. Copying it to the delivered list has to come
  // before the clock moves, because the advance wakes the run that looks there.
  ASSERT_EQ(system_->pending.size(), 1u);
  system_->delivered = system_->pending;  // shown at its moment
  clock_.advance(absl::Seconds(5));
  EXPECT_EQ(labelText(*check, "reminders-feedback"),
            QStringLiteral("Test delivered to the notification list."));
  EXPECT_TRUE(shown(*check, "reminders-feedback-icon"));
  EXPECT_TRUE(test->isEnabled());
  EXPECT_EQ(test->text(), QStringLiteral("Send Test Notification"));
  fit(*check, 380);
  orvanta::testing::saveScreenshot(*check, QStringLiteral("reminder-check"));

  // The delivery fixed: no warning, and a confirmed check needs no link.
  report.delivery = rem::ReminderDelivery{.banners = true, .sounds = true};
  check->setReport(report);
  EXPECT_FALSE(shown(*check, "reminders-warning"));
  EXPECT_FALSE(shown(*check, "reminders-settings-link"));
}

// Nothing is ever put into the delivered list here, so the run goes on until it gives up. That
// outcome brings the link although the report itself gives no warning.
TEST_F(ReminderCheckViewTest, TestNeverSeenShowsTheLink) {
  rem::ReminderReport report;
  report.settings = {.enabled = true};
  auto check = view(report);  // no delivery settings: no warning, no link
  EXPECT_FALSE(shown(*check, "reminders-warning"));
  EXPECT_FALSE(shown(*check, "reminders-settings-link"));
  press(*check);
  EXPECT_FALSE(shown(*check, "reminders-settings-link"));
  // The two steps pin the moment of giving up: 12 s after the press the button is still locked, at
  // 13 s the run has ended.
  clock_.advance(absl::Seconds(12));
  EXPECT_TRUE(child<QPushButton>(*check, "reminders-test")->isEnabled() ==
              false);
  clock_.advance(absl::Seconds(1));
  EXPECT_EQ(labelText(*check, "reminders-feedback"),
            QStringLiteral("Didn\u2019t see a banner? Check Do Not Disturb and "
                           "notification settings. Dismissed alerts can\u2019t "
                           "be verified."));
  // The icon belongs to a confirmed delivery only; the note under the link waits for a press on
  // its button.
  EXPECT_FALSE(shown(*check, "reminders-feedback-icon"));
  ASSERT_TRUE(shown(*check, "reminders-settings-link"));
  EXPECT_FALSE(shown(*check, "reminders-settings-note"));

  auto* link = child<ReminderSettingsLink>(*check, "reminders-settings-link");
  QPushButton* open = child<QPushButton>(*check, "reminders-open-settings");
  EXPECT_EQ(open->text(), QStringLiteral("Open Notification Settings"));
  QTest::mouseClick(open, Qt::LeftButton);
  EXPECT_TRUE(link->unavailable());
  EXPECT_EQ(
      labelText(*check, "reminders-settings-note"),
      QStringLiteral("Open Settings, choose Notifications, then Orvanta."));
  fit(*check, 380);
  orvanta::testing::saveScreenshot(*check,
                                   QStringLiteral("reminder-settings-link"));

  // Leaving during a check cancels it without a word.
  press(*check);
  // The sleep must be gone from the clock as soon as the view is, with no event loop turn between.
  // What is left of the run ends in TearDown.
  check.reset();
  EXPECT_EQ(clock_.sleepers(), 0u);
}

// A start at 10:00 and a deadline at 10:05 UTC. With the 15 minute lead of timesReport() the
// alerts fall at 09:45 and 09:50.
engine::Item task() {
  const auto at = [](const char* instant) {
    return engine::ClockTime{.local = "10:00",
                             .effectiveTimezone = "UTC",
                             .instant = instant,
                             .timezone = "UTC"};
  };
  engine::Item item;
  item.id = "1a2b3c4d";
  item.title = "Call the plumber";
  item.state = "TODO";
  item.scheduledTime = at("2025-03-09T10:00:00Z");
  item.deadlineTime = at("2025-03-09T10:05:00Z");
  return item;
}

// The fire times are written out by hand, so they must be kept in step with task() and the lead:
// 10:00 and 10:05 less 15 minutes. The taskID has to match the item's id.
rem::ReminderReport timesReport() {
  rem::ReminderReport report;
  report.settings = {.enabled = true,
                     .leadMinutes = rem::ReminderLead::kFifteen};
  report.authorization = rem::ReminderAuthorization::kAuthorized;
  report.upcoming = {{.id = "orvanta.reminder.x.start.1a2b3c4d",
                      .fire = utc(9, 45),
                      .kind = "start",
                      .taskID = "1a2b3c4d"},
                     {.id = "orvanta.reminder.x.deadline.1a2b3c4d",
                      .fire = utc(9, 50),
                      .kind = "deadline",
                      .taskID = "1a2b3c4d"}};
  return report;
}

class TaskReminderTimesView : public ::testing::Test {
 protected:
  // The minute loops of the views end on the event loop.
  void TearDown() override { QCoreApplication::processEvents(); }
};

TEST_F(TaskReminderTimesView, RedrawnAtEachMinute) {
  // Half a minute before the start alert, so the first advance of 30 s lands exactly on 09:45. The
  // clock and the counter are declared before the view because it uses both until it is destroyed.
  core::FakeClock clock(utc(9, 44, 30));
  int atTime = 0;
  TaskReminderTimes times(task(), timesReport(), clock, [&] { ++atTime; });
  times.resize(340, 120);
  times.show();
  const QString start = labelText(times, "reminder-scheduled-start");
  EXPECT_TRUE(start.startsWith(QStringLiteral("Start alert \u00B7 Mar 9, ")))
      << start.toStdString();
  EXPECT_TRUE(shown(times, "reminder-scheduled-deadline"));
  EXPECT_FALSE(shown(times, "reminder-at-time"));

  // 09:45: the start alert has passed, the deadline's is still ahead.
  clock.advance(absl::Seconds(30));
  // A row handed to deleteLater stays a findable child until this event is delivered. Without the
  // flush the lookups by name could still meet rows of the previous drawing.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The clock now equals the alert's fire time, so an alert counts as passed at its very moment,
  // not only after it.
  EXPECT_FALSE(shown(times, "reminder-scheduled-start"));
  EXPECT_TRUE(shown(times, "reminder-scheduled-deadline"));
  EXPECT_EQ(labelText(times, "reminder-elapsed"),
            QStringLiteral("The start alert time has passed."));
  QPushButton* button = child<QPushButton>(times, "reminder-at-time");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(),
            QStringLiteral("Use \u201CAt the time\u201D for this task"));
  fit(times, 340);
  orvanta::testing::saveScreenshot(times,
                                   QStringLiteral("task-reminder-times"));

  // 09:50 on: both passed; the click runs the host's action.
  clock.advance(absl::Minutes(5));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(labelText(times, "reminder-elapsed"),
            QStringLiteral("Both alert times have passed."));
  QTest::mouseClick(child<QPushButton>(times, "reminder-at-time"),
                    Qt::LeftButton);
  EXPECT_EQ(atTime, 1);

  // 10:05: nothing is left to show.
  clock.advance(absl::Minutes(15));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // 09:50 and 15 minutes make 10:05, the deadline itself. Once the task's own times are reached,
  // the passed alerts are no longer worth a warning.
  EXPECT_TRUE(times.empty());
  EXPECT_FALSE(shown(times, "reminder-elapsed"));
}

// The report still lists a deadline alert at 09:50, but the item has no deadline, so the warning
// speaks of the start alone. The view is never shown: its constructor already draws.
TEST_F(TaskReminderTimesView, OnlyTheStartAtTenToTen) {
  core::FakeClock clock(utc(9, 50));
  rem::ReminderReport report = timesReport();
  engine::Item item = task();
  item.deadlineTime.reset();
  TaskReminderTimes times(item, report, clock, [] {});
  EXPECT_EQ(labelText(times, "reminder-elapsed"),
            QStringLiteral("The start alert time has passed."));
  EXPECT_NE(times.findChild<QPushButton*>(QStringLiteral("reminder-at-time")),
            nullptr);

  // An alert beyond the scheduled ones shows only with a later count.
  clock.advance(absl::Minutes(60 * 24));
  // The clock stands at 09:50 on March 10 and the new start puts the alert at 09:45 on March 11.
  // That is still ahead, yet no fire time in the report matches it.
  item.scheduledTime->instant = "2025-03-11T10:00:00Z";
  report.later = 3;
  TaskReminderTimes later(item, report, clock, [] {});
  EXPECT_EQ(labelText(later, "reminder-beyond"),
            QStringLiteral("An alert is outside the next 60. Reopen Orvanta "
                           "closer to the date."));
  // The same task without a later count: the missing alert is not explained and the view stays
  // empty.
  report.later.reset();
  later.setReport(report);
  EXPECT_TRUE(later.empty());
}

}  // namespace
}  // namespace orvanta::ui::reminders
