// The task reminder control, the Reminders pane and its background refresh
// section offscreen over a reminder controller whose service reads a
// settings file of the test's, the test's items and a scripted centre.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/defaults.h"
#include "core/files.h"
#include "core/text.h"
#include "engine/backend_error.h"
#include "engine/day_keys.h"
#include "reminders/refresh_section.h"
#include "reminders/reminder_controller.h"
#include "reminders/reminder_service.h"
#include "reminders/reminder_store.h"
#include "testing/fake_reminder_center.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/reminders/reminder_control.h"
#include "ui/reminders/reminder_refresh_section.h"
#include "ui/reminders/reminders_pane.h"
#include "workspace/workspace.h"

namespace orvanta::ui::reminders {
namespace {

namespace rem = orvanta::reminders;
using rem::ReminderLead;

// The workspace and the reminder store are both built with this namespace, so they speak of the
// same library.
const QString kControlNamespace = QStringLiteral("0123456789abcdef01234567");

// The two arguments must name the same moment, since nothing here checks them against each other:
// "10:00" goes with an instant ending in T10:00:00Z, as the zone is UTC.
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
  // Both days are set whatever the flags say, which add only times. controlTask(false, false) is
  // therefore a task with a day but no time, and a test that wants no day must reset both fields.
  item.scheduled = "2030-03-09";
  item.deadline = "2030-03-09";
  if (startTime) item.scheduledTime = clockAt("10:00", "2030-03-09T10:00:00Z");
  if (deadlineTime) {
    item.deadlineTime = clockAt("11:00", "2030-03-09T11:00:00Z");
  }
  return item;
}

// Holds what the control needs to run, with a real controller over a store in a temporary folder.
// A test writes settings with useSettings, builds the control with make, then reads the widgets
// and the actions gathered in performed.
class ReminderControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    engine::LibraryLocation location;
    location.libraryNamespace = kControlNamespace;
    // HOME in the location is the temporary folder, so the workspace is not given the user's own.
    location.environment.insert("HOME", dir.path());
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    core::makeFolders(store.root());
    controller = std::make_unique<rem::ReminderController>(
        *ws, rem::ReminderService(
                 store, center,
                 [this]() -> QCoro::Task<std::vector<engine::Item>> {
                   // A copy: GCC 12 moves a member named by co_return.
                   std::vector<engine::Item> copy = items;
                   co_return copy;
                 },
                 clock));
    // Records an action when the queue grows and only notes the size when it shrinks. Going from 0
    // to 1 appends the new last entry to performed; going back from 1 to 0 once it has run appends
    // nothing.
    QObject::connect(controller.get(), &rem::ReminderController::queueChanged,
                     [this] {
                       if (controller->queue().size() > queued) {
                         performed.push_back(controller->queue().back());
                       }
                       queued = controller->queue().size();
                     });
  }
  // The control must go before the panel. It is the panel's child but is also held by a
  // unique_ptr, so a panel deleted first would take the control with it and leave that pointer to
  // delete it again.
  void TearDown() override {
    control.reset();
    panel.reset();
    QCoreApplication::processEvents();
  }

  // The controller's report once it read `settings`.
  void useSettings(const rem::ReminderPreferences& settings) {
    // The settings go straight to the file, and the Status action makes the controller read them.
    // Clearing performed at the end drops that Status, so a test sees only the actions it causes
    // itself. A failed assertion returns from this helper, not from the test that called it.
    store.write(settings);
    controller->perform(rem::action::Status{});
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return controller->queue().empty(); }));
    ASSERT_EQ(controller->report().settings, settings);
    performed.clear();
  }
  // The control in a shown panel.
  ReminderControl& make(engine::Item item) {
    // The old control is dropped before the assignment below deletes its panel, for the same
    // ownership reason as in TearDown. References returned by an earlier call end here.
    control.reset();
    panel = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(panel.get());
    control = std::make_unique<ReminderControl>(
        *ws, std::move(item), *controller, [this] { ++opened; }, clock,
        panel.get());
    layout->addWidget(control.get());
    panel->resize(320, 80);
    panel->show();
    return *control;
  }
  // Gives the menu's rows in order, with " ✓" after a checked one, so a single comparison covers
  // wording, order and choice. It needs a control that shows a menu, because menuButton() is used
  // without a null check.
  QStringList rows() const {
    QStringList labels;
    for (QAction* action : control->menuButton()->menu()->actions()) {
      labels << action->text() + (action->isChecked() ? " ✓" : "");
    }
    return labels;
  }
  // Null when the control has no such button, which the table test relies on to tell absence.
  QPushButton* settingsButton() const {
    return control->findChild<QPushButton*>("reminder-settings");
  }

  QTemporaryDir dir;
  core::MemoryDefaults defaults;
  // This is 2030-03-17 17:46:40 UTC, eight days after the day controlTask uses, so those tasks lie
  // in the past. Tests that need coming reminders build their tasks from this clock instead.
  core::FakeClock clock{absl::FromUnixSeconds(1'900'000'000)};
  testing::FakeTransport transport;
  std::unique_ptr<workspace::Workspace> ws;
  // Built from dir, so dir has to be declared above it.
  rem::ReminderStore store{kControlNamespace, dir.filePath("Reminders")};
  // The service gets a copy of this shared pointer, so a permission set here by a test is what the
  // controller's next read meets.
  std::shared_ptr<testing::FakeReminderCenter> center =
      std::make_shared<testing::FakeReminderCenter>();
  // Declared after the workspace, store, clock and defaults, so it is destroyed before them.
  std::unique_ptr<rem::ReminderController> controller;
  // The service's source copies this list each time it is called, so a change made here counts
  // from the next read and not before.
  std::vector<engine::Item> items;
  // Actions in the order they were queued since the last clear. Tests clear it just before the
  // step they look at.
  std::vector<rem::ReminderAction> performed;
  // The queue's size at the last queueChanged, kept to tell growth from shrinking.
  std::size_t queued = 0;
  // Counts calls of the callback handed to the control for opening the settings.
  int opened = 0;
  // Declared before the control, so that even without TearDown the control would be destroyed
  // first.
  std::unique_ptr<QWidget> panel;
  std::unique_ptr<ReminderControl> control;
};

// Runs each row through a fresh control and checks which of three things shows: a button leading
// to the settings, the reminder menu, or nothing. In these rows the button and the menu never come
// together, and the list of times comes only with a menu for a timed task that is not muted.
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
         // controlTask sets both days, so they are taken away here to get a task without one.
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
    // Set before useSettings, because the report the control draws from is made by the action run
    // there.
    center->authorization = c.permission;
    useSettings(c.settings);
    ReminderControl& shown = make(c.item);
    QPushButton* button = settingsButton();
    // A missing button and a null expectation both become an empty string, so one comparison
    // checks presence and text together. The menu below is compared in the same way.
    EXPECT_EQ(button != nullptr ? button->text() : QString(),
              c.button != nullptr ? QString::fromUtf8(c.button) : QString());
    QToolButton* menu = shown.menuButton();
    EXPECT_EQ(menu != nullptr ? menu->text() : QString(),
              c.menu != nullptr ? QString::fromUtf8(c.menu) : QString());
    // With neither a button nor a menu the control hides itself, so it takes no room in the panel.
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
  // A task with only a day has no moment to lead up to, so its menu offers the summary or nothing
  // instead of leads.
  make(controlTask(false, false));
  EXPECT_EQ(rows(),
            QStringList({"Use summary settings ✓", "Off for this task"}));

  // Timed with an override: the default row, eight leads and off.
  useSettings({.enabled = true,
               .leadMinutes = ReminderLead::kAtTime,
               .overrides = {{"1a2b3c4d", ReminderLead::kThirty}}});
  // The override of 30 minutes wins over the default of "At the time". The tick is therefore on
  // the sixth row, while the first row still names the default it would return to.
  ReminderControl& shown = make(controlTask(true, true));
  EXPECT_EQ(shown.menuButton()->text(), "30 minutes before");
  EXPECT_EQ(rows(), QStringList({"Default · At the time", "At the time",
                                 "5 minutes before", "10 minutes before",
                                 "15 minutes before", "30 minutes before ✓",
                                 "1 hour before", "2 hours before",
                                 "24 hours before", "Off for this task"}));
  testing::saveScreenshot(*panel, "reminder-control");

  // Choosing the default row takes the override away.
  shown.menuButton()->menu()->actions().front()->trigger();
  // The trigger queues its action at once, so performed can be read before any event runs.
  ASSERT_EQ(performed.size(), 1u);
  // An empty lead means no override at all, which differs from an override that happens to equal
  // the default.
  EXPECT_EQ(performed.front(), rem::ReminderAction(rem::action::Task{
                                   .id = "1a2b3c4d", .lead = std::nullopt}));
  ASSERT_TRUE(
      orvanta::testing::waitUntil([&] { return controller->queue().empty(); }));
  EXPECT_TRUE(controller->report().settings.overrides.empty());
  // The new report redrew the control: the default row is the choice.
  EXPECT_EQ(shown.menuButton()->text(), "At the time");
  EXPECT_TRUE(rows().front().endsWith("✓"));
}

// Reminders that are off, with a timed task, are the case in which the control offers the settings
// button.
TEST_F(ReminderControlTest, TheSettingsButtonOpensTheRemindersTab) {
  useSettings({.enabled = false});
  make(controlTask(true, false));
  ASSERT_NE(settingsButton(), nullptr);
  // Checked before the click, so that the later comparison proves the click changed the tab.
  ASSERT_NE(ws->settingsTab(), "Reminders");
  settingsButton()->click();
  EXPECT_EQ(ws->settingsTab(), "Reminders");
  EXPECT_EQ(opened, 1);
}

// ---- The Reminders pane ----

// The reminder background agent as the test scripts it: each operation's
// answers in order (a report, or a failure's text); a status without a
// scripted answer gets `status`.
class ScriptedRefresh {
 public:
  using Operation = rem::ReminderBackground::Operation;
  using Report = rem::ReminderBackground::Report;
  using Answer = std::variant<Report, QString>;

  // The returned function keeps a pointer to this object, so the object must outlive each section
  // that was given it.
  rem::RefreshSource source() {
    return [this](Operation operation) { return answer(operation); };
  }
  // Failed operations count too, since a call is recorded before its answer is chosen.
  [[nodiscard]] long count(Operation operation) const {
    return std::count(calls.begin(), calls.end(), operation);
  }

  std::vector<Operation> calls;
  // Answers are used up from the front, one per call. Looking up an operation with no entry
  // creates an empty queue, which then counts as unscripted.
  std::map<Operation, std::deque<Answer>> answers;
  // Read afresh at each status call without a scripted answer, so a test can change it between two
  // reads.
  Report status{.status = system::BackgroundAgentStatus::kDisabled,
                .canEnable = true,
                .message = "Keeps reminders in step after you quit."};

 private:
  // Takes the next scripted answer, or falls back to the current status for a read. A text is
  // thrown as a BackendError and reaches the section as a failed operation would; a report is
  // returned.
  QCoro::Task<Report> answer(Operation operation) {
    calls.push_back(operation);
    Answer next = status;
    std::deque<Answer>& queue = answers[operation];
    if (!queue.empty()) {
      next = queue.front();
      queue.pop_front();
    } else if (operation != Operation::kStatus) {
      // An enable or disable that no test scripted fails with this text instead of quietly
      // succeeding, so an unexpected change shows up.
      next = QStringLiteral("Not scripted.");
    }
    if (const auto* failure = std::get_if<QString>(&next)) {
      throw engine::BackendError(*failure, 0);
    }
    co_return std::get<Report>(next);
  }
};

// Adds the pane and a scripted background agent to the control fixture. A test writes the store,
// calls showPane, then alternates between acting on widgets and settlePane before it looks at the
// result.
class RemindersPaneTest : public ReminderControlTest {
 protected:
  void TearDown() override {
    // The pane goes first, while the controller, clock and scripted agent it was given still
    // exist.
    pane.reset();
    ReminderControlTest::TearDown();
  }
  // A second call replaces the pane, so widgets and sections taken from the earlier one are gone
  // and must be looked up again.
  ReminderSettings& showPane() {
    pane = std::make_unique<ReminderSettings>(*controller, refresh.source(),
                                              clock);
    pane->resize(520, 720);
    pane->show();
    settlePane();
    return *pane;
  }
  void settlePane() {
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return controller->queue().empty(); }));
    // Deferred deletes are sent explicitly because processEvents alone does not deliver those
    // posted outside an event loop. Several rounds are run, since handling one event can post
    // another.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }
  template <typename T = QWidget>
  T* paneChild(const char* name) const {
    // isVisibleTo asks whether the widget would show if the pane did, so the answer does not
    // depend on the pane's own state on screen. Null means that the widget is missing or hidden.
    T* found = pane->findChild<T*>(QString::fromLatin1(name));
    return found != nullptr && found->isVisibleTo(pane.get()) ? found : nullptr;
  }
  QString paneText(const char* name) const {
    // A missing or hidden label and an empty one both give an empty string; tests that must tell
    // them apart use paneChild.
    auto* label = paneChild<QLabel>(name);
    return label != nullptr ? label->text() : QString();
  }
  // Finds a label by its whole text, for those the tests do not look up by object name.
  bool showsText(const QString& text) const {
    for (QLabel* label : pane->findChildren<QLabel*>()) {
      if (label->text() == text && label->isVisibleTo(pane.get())) return true;
    }
    return false;
  }
  // Timed tasks from tomorrow on, one an hour.
  void timedTasks(int count) {
    items.clear();
    for (int i = 0; i < count; ++i) {
      engine::Item item = controlTask(false, false);
      item.id = "task" + std::to_string(i);
      // The first task is at 2030-03-18 17:46:40 UTC, 24 hours after the clock, and the next an
      // hour later. Day, clock text and instant all come from this one value, so they cannot
      // disagree.
      const absl::Time at = clock.now() + absl::Hours(24 + i);
      item.scheduled = engine::utcDayKey(at);
      // controlTask also sets a deadline day, which is dropped so that each task has its start as
      // its only event.
      item.deadline.reset();
      item.scheduledTime =
          engine::ClockTime{.local = engine::utcClockText(at),
                            .effectiveTimezone = "UTC",
                            .instant = absl::FormatTime(
                                "%Y-%m-%dT%H:%M:%SZ", at, absl::UTCTimeZone()),
                            .timezone = "UTC"};
      items.push_back(item);
    }
  }

  ScriptedRefresh refresh;
  std::unique_ptr<ReminderSettings> pane;
};

const QString kOffFooter = QStringLiteral(
    "Get a notification when a task starts or is due at a specific time. You "
    "can change individual reminders in task details.");

// Walks one pane through the permission states while the settings file changes beneath it. Refusal
// blocks turning reminders on but not turning them off, and an error takes the place of the
// permission text.
TEST_F(RemindersPaneTest, ThePermissionAndTheErrorDecideTheStateBlock) {
  // Off and refused: nothing to turn on; the way to the settings.
  center->authorization = rem::ReminderAuthorization::kDenied;
  // Written before the pane is made, so its first read already finds reminders off.
  store.write({.enabled = false});
  showPane();
  auto* toggle = paneChild<QCheckBox>("reminders-enabled");
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->text(), "Remind me on this computer");
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_EQ(paneText("reminders-denied"),
            "Allow Orvanta in system settings under Notifications.");
  EXPECT_NE(paneChild("reminders-open-settings"), nullptr);
  EXPECT_TRUE(showsText(kOffFooter));

  // On and refused: it can go off; no next reminders, no check.
  store.write({.enabled = true});
  // The file was changed behind the controller's back, so a refresh is asked for before the pane
  // can show it.
  controller->queueRefresh(true);
  settlePane();
  ASSERT_TRUE(controller->report().settings.enabled);
  toggle = paneChild<QCheckBox>("reminders-enabled");
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_NE(paneChild("reminders-denied"), nullptr);
  EXPECT_EQ(paneChild("reminders-next"), nullptr);
  EXPECT_EQ(paneChild("reminders-none"), nullptr);
  EXPECT_EQ(paneChild("reminders-check"), nullptr);
  EXPECT_FALSE(showsText(kOffFooter));

  // Not the installed app: its text, unless an error takes the place.
  center->authorization = rem::ReminderAuthorization::kUnavailable;
  controller->queueRefresh(true);
  settlePane();
  EXPECT_EQ(paneText("reminders-unavailable"),
            "Open the installed Orvanta app to use notifications.");
  // A muted default lead is refused, as muting belongs to a single task. That makes it a simple
  // way to put an error on the controller.
  controller->perform(rem::action::Lead{.lead = ReminderLead::kMuted});
  settlePane();
  ASSERT_TRUE(controller->error().has_value());
  EXPECT_EQ(paneText("reminders-error"), *controller->error());
  EXPECT_EQ(paneChild("reminders-unavailable"), nullptr);
  performed.clear();
  auto* again = paneChild<QPushButton>("reminders-refresh-now");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->text(), "Refresh");
  again->click();
  ASSERT_FALSE(performed.empty());
  // Only the first action is compared, so the test leaves room for others queued after the Sync.
  EXPECT_EQ(performed.front(), rem::ReminderAction(rem::action::Sync{}));
}

TEST_F(RemindersPaneTest, TheNextRemindersAndTheAlertSettings) {
  // At most 60 reminders are scheduled at once, so 63 tasks of one event each leave 3 for later,
  // the two numbers the pane must name.
  timedTasks(63);
  store.write({.enabled = true});
  showPane();
  controller->perform(rem::action::Sync{});
  settlePane();
  ASSERT_EQ(controller->report().upcoming.size(), 60u);
  ASSERT_EQ(controller->report().later, 3);
  EXPECT_EQ(paneText("reminders-next"),
            QString::fromStdString(core::mediumDateShortTime(
                controller->report().upcoming.front().fire)));
  EXPECT_EQ(paneText("reminders-later"),
            "The next 60 reminders are scheduled. Open Orvanta to schedule "
            "the remaining 3 as they approach.");
  EXPECT_NE(paneChild("reminders-check"), nullptr);

  auto* lead = paneChild<QComboBox>("reminders-lead");
  ASSERT_NE(lead, nullptr);
  // The default lead offers the eight leads without the muted one, whose wording is meant for a
  // single task's menu.
  ASSERT_EQ(lead->count(), 8);
  for (int i = 0; i < lead->count(); ++i) {
    EXPECT_NE(lead->itemText(i), "Off for this task");
  }
  const int thirty = lead->findText("30 minutes before");
  ASSERT_GE(thirty, 0);
  performed.clear();
  // Setting the index from code does not emit activated, which Qt keeps for the user's own choice,
  // so the test emits it itself.
  lead->setCurrentIndex(thirty);
  emit lead->activated(thirty);
  ASSERT_EQ(performed.size(), 1u);
  EXPECT_EQ(
      performed.front(),
      rem::ReminderAction(rem::action::Lead{.lead = ReminderLead::kThirty}));
  settlePane();
  EXPECT_EQ(paneChild<QComboBox>("reminders-lead")->currentText(),
            "30 minutes before");

  auto* timing = paneChild<QComboBox>("reminders-timing");
  ASSERT_NE(timing, nullptr);
  EXPECT_EQ(timing->count(), 3);
  performed.clear();
  // The second of the three rows is the one for starts only.
  timing->setCurrentIndex(1);
  emit timing->activated(1);
  ASSERT_EQ(performed.size(), 1u);
  EXPECT_EQ(performed.front(), rem::ReminderAction(rem::action::Timing{
                                   .timing = rem::ReminderTiming::kStarts}));
}

// Los Angeles is behind UTC, so a summary time that passed through a zone conversion would no
// longer read 09:00; taken as UTC it would show as 01:00 or 02:00. The test expects the same text
// in the action, the field and the report's redraw.
TEST_F(RemindersPaneTest, TheDailySummaryTimeIsTheStoredTextInAnyZone) {
  const QByteArray zone = qgetenv("TZ");
  setenv("TZ", "America/Los_Angeles", 1);
  tzset();
  store.write({.enabled = true});
  showPane();
  // Without a summary time there is nothing to edit, so the field is absent until the box is
  // ticked.
  EXPECT_EQ(paneChild("reminders-summary-time"), nullptr);
  performed.clear();
  paneChild<QCheckBox>("reminders-summary")->click();
  ASSERT_EQ(performed.size(), 1u);
  // Ticking the box stores 09:00 as the first time, which the user can then change.
  EXPECT_EQ(performed.front(),
            rem::ReminderAction(rem::action::Summary{.time = "09:00"}));
  settlePane();
  auto* edit = paneChild<QTimeEdit>("reminders-summary-time");
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->time(), QTime(9, 0));
  EXPECT_EQ(edit->text(), "09:00");

  performed.clear();
  edit->setTime(QTime(18, 30));
  // setTime does not emit editingFinished, so the signal is sent here in place of leaving the
  // field.
  emit edit->editingFinished();
  ASSERT_EQ(performed.size(), 1u);
  EXPECT_EQ(performed.front(),
            rem::ReminderAction(rem::action::Summary{.time = "18:30"}));
  settlePane();
  EXPECT_EQ(paneChild<QTimeEdit>("reminders-summary-time")->time(),
            QTime(18, 30));
  // TZ holds for the whole process, so it is put back for the tests that follow. An unset and an
  // empty variable both arrive as an empty array, and both end as unset.
  if (zone.isEmpty()) {
    unsetenv("TZ");
  } else {
    setenv("TZ", zone.constData(), 1);
  }
  // The C library rereads TZ only when told, so the restored zone takes effect here.
  tzset();
}

TEST_F(RemindersPaneTest, TheScreenshotOfThePane) {
  timedTasks(3);
  store.write({.enabled = true, .summaryTime = "08:30"});
  // The agent's status is set before showPane, so the section's first read already gets it.
  refresh.status.status = system::BackgroundAgentStatus::kEnabled;
  refresh.status.registered = true;
  refresh.status.message = "Reminders stay up to date after you quit.";
  showPane();
  controller->perform(rem::action::Sync{});
  settlePane();
  ASSERT_EQ(controller->report().upcoming.size(), 3u);
  EXPECT_NE(paneChild("reminders-next"), nullptr);
  // Three tasks are under the limit of 60, so nothing is left for later and that line stays away.
  EXPECT_EQ(paneChild("reminders-later"), nullptr);
  testing::saveScreenshot(*pane, "reminders-pane");
  testing::saveScreenshot(pane->refreshSection(), "reminders-refresh-section");

  // Showing the pane and coming back to it read everything again.
  performed.clear();
  // Leaving the app queues nothing; only becoming active again does.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_TRUE(performed.empty());
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(performed.empty());
}

TEST_F(RemindersPaneTest, TheRefreshSectionFollowsTheAgentsReport) {
  using Operation = ScriptedRefresh::Operation;
  using Status = system::BackgroundAgentStatus;
  store.write({.enabled = true});
  // Before a report: off, disabled, no footer, no hint.
  ReminderRefreshSection early(*controller, refresh.source(), clock);
  // This section stands outside the pane and is never shown, so visibility is asked relative to
  // the section itself.
  auto* earlyToggle = early.findChild<QCheckBox*>("reminders-refresh-toggle");
  EXPECT_EQ(earlyToggle->text(), "Refresh reminders after quitting");
  EXPECT_FALSE(earlyToggle->isChecked());
  EXPECT_FALSE(earlyToggle->isEnabled());
  EXPECT_TRUE(earlyToggle->accessibleDescription().isEmpty());
  EXPECT_FALSE(early.findChild<QLabel*>("reminders-refresh-footer")
                   ->isVisibleTo(&early));

  // The toggle is on when the agent is registered, and usable when it is registered or can be
  // enabled. An agent that is registered but cannot be enabled therefore stays usable, so it can
  // still be switched off. The approval button follows the status alone.
  const struct {
    const char* name;
    Status status;
    bool registered, canEnable;
    bool on, enabled, approval;
  } cases[] = {
      {"disabled", Status::kDisabled, false, true, false, true, false},
      {"enabled", Status::kEnabled, true, true, true, true, false},
      {"registered, cannot enable", Status::kEnabled, true, false, true, true,
       false},
      {"cannot enable", Status::kUnavailable, false, false, false, false,
       false},
      {"requires approval", Status::kRequiresApproval, true, true, true, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    refresh.status.status = c.status;
    refresh.status.registered = c.registered;
    refresh.status.canEnable = c.canEnable;
    showPane();
    // Taken again in each round, because showPane has just replaced the pane that held the last
    // one.
    ReminderRefreshSection& section = pane->refreshSection();
    auto* toggle = section.findChild<QCheckBox*>("reminders-refresh-toggle");
    EXPECT_EQ(toggle->isChecked(), c.on);
    EXPECT_EQ(toggle->isEnabled(), c.enabled);
    EXPECT_EQ(toggle->accessibleDescription(), refresh.status.message);
    auto* approval =
        section.findChild<QPushButton*>("reminders-refresh-approval");
    EXPECT_EQ(approval->isVisibleTo(&section), c.approval);
    if (c.approval) {
      EXPECT_EQ(approval->text(), "Open system settings…");
    }
    EXPECT_EQ(section.findChild<QLabel*>("reminders-refresh-footer")->text(),
              refresh.status.message);
  }

  // Enabling fails while the status reads: its registered, the text in red.
  refresh.status = {.status = Status::kDisabled,
                    .canEnable = true,
                    .message = "Keeps reminders in step after you quit."};
  showPane();
  ReminderRefreshSection& section = pane->refreshSection();
  auto* toggle = section.findChild<QCheckBox*>("reminders-refresh-toggle");
  auto* problem = section.findChild<QLabel*>("reminders-refresh-problem");
  const QString refused =
      "Background checks require the installed Orvanta app.";
  refresh.answers[Operation::kEnable].push_back(refused);
  // Changed after the pane's first read, so only the read that follows the failed enable sees it.
  // The toggle then ends up on although enabling failed, as it shows the agent's report and not
  // the outcome of the click.
  refresh.status.registered = true;
  toggle->click();
  settlePane();
  EXPECT_EQ(refresh.count(Operation::kEnable), 1);
  EXPECT_TRUE(toggle->isChecked());
  EXPECT_TRUE(problem->isVisibleTo(&section));
  EXPECT_EQ(problem->text(), refused);

  // Switching off fails and so does the read: no report, the first text.
  refresh.answers[Operation::kDisable].push_back(QStringLiteral("Stuck."));
  // This answer serves one read, the one after the failed disable; later reads fall back to
  // refresh.status and succeed.
  refresh.answers[Operation::kStatus].push_back(QStringLiteral("Unread."));
  toggle->click();
  settlePane();
  // The failure of the change is kept over that of the read after it, so "Stuck." shows and not
  // "Unread.".
  EXPECT_EQ(problem->text(), "Stuck.");
  EXPECT_FALSE(toggle->isChecked());
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_FALSE(section.findChild<QLabel*>("reminders-refresh-footer")
                   ->isVisibleTo(&section));

  // Turning reminders off in the active pane reads the status again.
  emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  settlePane();
  // Counted after the activation's own read has settled, so that the click below accounts for
  // exactly one more.
  const long reads = refresh.count(Operation::kStatus);
  paneChild<QCheckBox>("reminders-enabled")->click();
  settlePane();
  ASSERT_FALSE(controller->report().settings.enabled);
  EXPECT_EQ(refresh.count(Operation::kStatus), reads + 1);
  EXPECT_FALSE(problem->isVisibleTo(&section));  // a good read clears it
}

}  // namespace
}  // namespace orvanta::ui::reminders
