// The task reminder control offscreen over a reminder controller whose
// service reads a settings file of the test's and a scripted centre.
#include "ui/reminders/reminder_control.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/defaults.h"
#include "core/files.h"
#include "reminders/reminder_controller.h"
#include "reminders/reminder_service.h"
#include "reminders/reminder_store.h"
#include "testing/fake_reminder_center.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "workspace/workspace.h"

namespace orvanta::ui::reminders {
namespace {

namespace rem = orvanta::reminders;
using rem::ReminderLead;

// Goes to both the library location and the reminder store, so the two name the same library.
const QString kControlNamespace = QStringLiteral("0123456789abcdef01234567");

// The caller must keep the two times consistent: the zone is fixed to UTC, so a local "10:00"
// pairs with an instant ending in T10:00:00Z.
engine::ClockTime clockAt(const char* local, const char* instant) {
  return engine::ClockTime{.local = local,
                           .effectiveTimezone = "UTC",
                           .instant = instant,
                           .timezone = "UTC"};
}

// A task on 2030-03-09: with a start time, a deadline time, both or none.
engine::Item controlTask(bool startTime, bool deadlineTime,
                         std::string state = "TODO") {
  engine::Item item;
  item.id = "1a2b3c4d";
  item.title = "Call the plumber";
  item.state = std::move(state);
  item.available = true;
  // Both days are set whatever the flags say; the flags only add times. controlTask(false, true)
  // has a scheduled day without a time and a deadline at 11:00.
  item.scheduled = "2030-03-09";
  item.deadline = "2030-03-09";
  if (startTime) item.scheduledTime = clockAt("10:00", "2030-03-09T10:00:00Z");
  if (deadlineTime) {
    item.deadlineTime = clockAt("11:00", "2030-03-09T11:00:00Z");
  }
  return item;
}

// The control refers to the workspace, controller and clock, and the controller to the workspace.
// The members are declared in that order of need, because C++ destroys them in reverse and the
// control must go first.
class ReminderControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    engine::LibraryLocation location;
    location.libraryNamespace = kControlNamespace;
    location.environment.insert("HOME", dir.path());
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    // Creates the store's root before the service or useSettings touches the store.
    core::makeFolders(store.root());
    // The service's task source returns an empty list, so the item under test reaches the control
    // only through make(). What the control shows then follows from that item and the report.
    controller = std::make_unique<rem::ReminderController>(
        *ws,
        rem::ReminderService(
            store, center,
            []() -> QCoro::Task<std::vector<engine::Item>> { co_return {}; },
            clock));
    QObject::connect(controller.get(), &rem::ReminderController::queueChanged,
                     [this] {
                       // Only growth is recorded: going from 0 to 1 entries stores the newest
                       // action, going from 1 to 0 stores nothing.
                       if (controller->queue().size() > queued) {
                         performed.push_back(controller->queue().back());
                       }
                       // Updated on shrinking too; otherwise the next action, taking the queue
                       // from 0 to 1 again, would not count as growth.
                       queued = controller->queue().size();
                     });
  }
  void TearDown() override {
    // The control is a child of the panel and is also held by its own pointer. Resetting the panel
    // first would delete the control, and its pointer would then delete it a second time.
    control.reset();
    panel.reset();
    // Lets pending events run while the controller and workspace still exist.
    QCoreApplication::processEvents();
  }

  // The controller's report once it read `settings`.
  void useSettings(const rem::ReminderPreferences& settings) {
    store.write(settings);
    // The file was written without the controller's knowledge, so a Status action is needed to
    // bring the new settings into its report.
    controller->perform(rem::action::Status{});
    // The action finishes asynchronously, and the report is compared only once the queue is empty.
    // A failed ASSERT returns from this helper only, not from the calling test.
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return controller->queue().empty(); }));
    ASSERT_EQ(controller->report().settings, settings);
    // Drops what the Status action recorded, so a test counts only the actions it causes itself.
    performed.clear();
  }
  // The control in a shown panel.
  ReminderControl& make(engine::Item item) {
    // Same order as in TearDown: replacing the panel deletes the old one with its children, so the
    // old control must be gone by then.
    control.reset();
    panel = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(panel.get());
    control = std::make_unique<ReminderControl>(
        *ws, std::move(item), *controller, [this] { ++opened; }, clock,
        panel.get());
    layout->addWidget(control.get());
    panel->resize(320, 80);
    // isVisible() is true only if the parents are shown as well, so the visibility checks need a
    // shown panel. A control that hid itself while being constructed stays hidden through this
    // call.
    panel->show();
    return *control;
  }
  QStringList rows() const {
    QStringList labels;
    // Works only while the menu shows; otherwise menuButton() is null. The ticked row gets a
    // suffix, as in "30 minutes before ✓".
    for (QAction* action : control->menuButton()->menu()->actions()) {
      labels << action->text() + (action->isChecked() ? " ✓" : "");
    }
    return labels;
  }
  // Searches by object name through all descendants, which includes old content still waiting for
  // deletion after a redraw. The tests call it on a freshly made control, which has drawn only
  // once.
  QPushButton* settingsButton() const {
    return control->findChild<QPushButton*>("reminder-settings");
  }

  QTemporaryDir dir;
  core::MemoryDefaults defaults;
  // This is 2030-03-17 17:46:40 UTC, eight days after the day controlTask uses, so the expected
  // menus are those of a task whose times have passed.
  core::FakeClock clock{absl::FromUnixSeconds(1'900'000'000)};
  testing::FakeTransport transport;
  std::unique_ptr<workspace::Workspace> ws;
  rem::ReminderStore store{kControlNamespace, dir.filePath("Reminders")};
  // Shared with the service, so a test can change the authorization after the controller has been
  // built.
  std::shared_ptr<testing::FakeReminderCenter> center =
      std::make_shared<testing::FakeReminderCenter>();
  std::unique_ptr<rem::ReminderController> controller;
  std::vector<rem::ReminderAction> performed;
  std::size_t queued = 0;
  int opened = 0;
  std::unique_ptr<QWidget> panel;
  std::unique_ptr<ReminderControl> control;
};

// Runs one table of tasks, settings and permissions through the same checks. A timed task gets the
// settings link when reminders are off or denied, while a task with only a day then shows nothing.
TEST_F(ReminderControlTest, WhatShowsForTheTaskAndTheSettings) {
  using Timing = rem::ReminderTiming;
  const struct {
    const char* name;
    engine::Item item;
    rem::ReminderPreferences settings;
    rem::ReminderAuthorization permission;
    const char* button;  // the settings button's text, or null
    const char* menu;    // the menu's title, or null
    bool times;
  } cases[] = {
      {"done",
       controlTask(true, true, "DONE"),
       {.enabled = true},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       nullptr,
       false},
      {"no day",
       [] {
         // The summary time is set in this case, so with its days left in place the item would
         // show the menu of the "a day only, a summary" case.
         engine::Item item = controlTask(false, false);
         item.scheduled.reset();
         item.deadline.reset();
         return item;
       }(),
       {.enabled = true, .summaryTime = "09:00"},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       nullptr,
       false},
      {"off, timed",
       controlTask(true, false),
       {.enabled = false},
       rem::ReminderAuthorization::kAuthorized,
       "Reminders in Settings…",
       nullptr,
       false},
      {"denied, timed",
       controlTask(true, false),
       {.enabled = true},
       rem::ReminderAuthorization::kDenied,
       "Reminders in Settings…",
       nullptr,
       false},
      {"off, a day only",
       controlTask(false, false),
       {.enabled = false},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       nullptr,
       false},
      {"starts only, a deadline time",
       controlTask(false, true),
       {.enabled = true, .timing = Timing::kStarts},
       rem::ReminderAuthorization::kAuthorized,
       "Deadline alerts off",
       nullptr,
       false},
      {"deadlines only, a start time",
       controlTask(true, false),
       {.enabled = true, .timing = Timing::kDeadlines},
       rem::ReminderAuthorization::kAuthorized,
       "Start alerts off",
       nullptr,
       false},
      {"a day only, nothing to remind",
       controlTask(false, false),
       {.enabled = true},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       nullptr,
       false},
      {"a day only, a summary",
       controlTask(false, false),
       {.enabled = true, .summaryTime = "09:00"},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       "In daily summary",
       false},
      {"a day only, muted, no summary",
       controlTask(false, false),
       {.enabled = true, .overrides = {{"1a2b3c4d", ReminderLead::kMuted}}},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       "Reminders off",
       false},
      {"a day only, a lead of its own reads as none",
       controlTask(false, false),
       {.enabled = true, .overrides = {{"1a2b3c4d", ReminderLead::kTen}}},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       nullptr,
       false},
      {"timed, the default lead",
       controlTask(true, true),
       {.enabled = true, .leadMinutes = ReminderLead::kFifteen},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       "15 minutes before",
       true},
      {"timed, muted",
       controlTask(true, true),
       {.enabled = true, .overrides = {{"1a2b3c4d", ReminderLead::kMuted}}},
       rem::ReminderAuthorization::kAuthorized,
       nullptr,
       "Reminders off",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before useSettings, whose Status action brings the permission into the report.
    center->authorization = c.permission;
    useSettings(c.settings);
    ReminderControl& shown = make(c.item);
    QPushButton* button = settingsButton();
    // A missing button counts as empty text, so one comparison covers both its presence and its
    // wording. The menu is checked the same way.
    EXPECT_EQ(button != nullptr ? button->text() : QString(),
              c.button != nullptr ? QString::fromUtf8(c.button) : QString());
    QToolButton* menu = shown.menuButton();
    EXPECT_EQ(menu != nullptr ? menu->text() : QString(),
              c.menu != nullptr ? QString::fromUtf8(c.menu) : QString());
    // With neither button nor menu the control itself must be hidden, not merely empty, so that it
    // takes no room in the panel's layout.
    EXPECT_EQ(shown.isVisible(), c.button != nullptr || c.menu != nullptr);
    EXPECT_EQ(shown.findChild<QWidget*>("reminder-times") != nullptr, c.times);
    if (menu != nullptr) {
      EXPECT_EQ(menu->accessibleName(), "Reminder");
      EXPECT_EQ(menu->accessibleDescription(), menu->text());
      EXPECT_EQ(menu->toolTip(),
                "Change reminders for this task on this computer");
    }
  }
}

TEST_F(ReminderControlTest, TheMenuRowsAndTheirActions) {
  // A day only: the summary's two rows.
  useSettings({.enabled = true, .summaryTime = "09:00"});
  make(controlTask(false, false));
  // The task has no override here, so the first row is the ticked one.
  EXPECT_EQ(rows(),
            QStringList({"Use summary settings ✓", "Off for this task"}));

  // Timed with an override: the default row, eight leads and off.
  useSettings({.enabled = true,
               .leadMinutes = ReminderLead::kAtTime,
               .overrides = {{"1a2b3c4d", ReminderLead::kThirty}}});
  ReminderControl& shown = make(controlTask(true, true));
  // The task's own lead wins over the general one: the default is kAtTime and the override
  // kThirty, so the button reads 30 minutes, while the first row still names the default.
  EXPECT_EQ(shown.menuButton()->text(), "30 minutes before");
  EXPECT_EQ(rows(), QStringList({"Default · At the time", "At the time",
                                 "5 minutes before", "10 minutes before",
                                 "15 minutes before", "30 minutes before ✓",
                                 "1 hour before", "2 hours before",
                                 "24 hours before", "Off for this task"}));
  testing::saveScreenshot(*panel, "reminder-control");

  // Choosing the default row takes the override away.
  shown.menuButton()->menu()->actions().front()->trigger();
  // Checked without waiting, so perform has to put the action in the queue within the trigger call
  // itself.
  ASSERT_EQ(performed.size(), 1u);
  EXPECT_EQ(performed.front(), rem::ReminderAction(rem::action::Task{
                                   .id = "1a2b3c4d", .lead = std::nullopt}));
  ASSERT_TRUE(
      orvanta::testing::waitUntil([&] { return controller->queue().empty(); }));
  // An empty lead removes the task's entry from the overrides instead of storing an entry without
  // a value.
  EXPECT_TRUE(controller->report().settings.overrides.empty());
  // The new report redrew the control: the default row is the choice.
  EXPECT_EQ(shown.menuButton()->text(), "At the time");
  EXPECT_TRUE(rows().front().endsWith("✓"));
}

TEST_F(ReminderControlTest, TheSettingsButtonOpensTheRemindersTab) {
  useSettings({.enabled = false});
  make(controlTask(true, false));
  ASSERT_NE(settingsButton(), nullptr);
  // Makes sure the tab is not selected beforehand, or the check after the click would prove
  // nothing.
  ASSERT_NE(ws->settingsTab(), "Reminders");
  // click() runs the connected slot before returning, so both effects can be checked right away.
  settingsButton()->click();
  EXPECT_EQ(ws->settingsTab(), "Reminders");
  // The function given by make() only counts its calls, so no settings window is involved.
  EXPECT_EQ(opened, 1);
}

}  // namespace
}  // namespace orvanta::ui::reminders
