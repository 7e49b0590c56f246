// The settings window over the fixture library served by the real engine,
// with every pane made by its own subsystem over scripted sources: one
// picture per page at its window size, for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QThreadPool>
#include <memory>
#include <vector>

#include "calendar/calendar_context.h"
#include "calendar/calendar_settings.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "core/files.h"
#include "reminders/reminder_controller.h"
#include "reminders/reminder_service.h"
#include "reminders/reminder_store.h"
#include "synclink/scripted_link.h"
#include "synclink/sync_controller.h"
#include "system/library_page.h"
#include "system/quick_entry_controller.h"
#include "testing/fake_calendar_provider.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_reminder_center.h"
#include "testing/fake_window_state.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/settings/preferences.h"
#include "workspace/controllers.h"
#include "workspace/workspace.h"

namespace orvanta::ui::settings {
namespace {

using orvanta::testing::waitUntil;

// Sync after quitting is never switched on here.
class IdleSyncAgent final : public system::BackgroundAgentService {
 public:
  // The answer is fixed, so it stays kDisabled even after registerAgent(), which does nothing.
  QCoro::Task<system::BackgroundAgentStatus> status() override {
    co_return system::BackgroundAgentStatus::kDisabled;
  }
  QCoro::Task<> registerAgent() override { co_return; }
  QCoro::Task<> unregisterAgent() override { co_return; }
};

// Ignores the operation asked for and answers at once that background refresh is unavailable, so
// no real background job is touched.
QCoro::Task<orvanta::reminders::ReminderBackground::Report> idleRefresh(
    orvanta::reminders::ReminderBackground::Operation) {
  orvanta::reminders::ReminderBackground::Report report;
  report.status = system::BackgroundAgentStatus::kUnavailable;
  report.message = "Background refresh needs the installed app.";
  co_return report;
}

// Answers each action with a default report, without contacting any service.
QCoro::Task<synclink::SyncBackground::Report> idleSyncBackground(
    synclink::SyncBackground::Action) {
  synclink::SyncBackground::Report report;
  co_return report;
}

// The real engine serves the library, while reminders, sync, calendars and quick entry come from
// factories replaced in SetUp. The workspace gets its controllers through those shared factories,
// so they are replaced before it is made and put back after it is gone.
class SettingsScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed zone keeps local times in the pictures from following the machine the test runs on.
    setenv("TZ", "Europe/Berlin", 1);
    ASSERT_TRUE(dir.isValid());
    location = fixture.engine().location();
    // The key begins with the library's namespace, so the location has to be read from the engine
    // first.
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    auto& factories = workspace::ControllerFactories::shared();
    // Copied before the first change below; TearDown writes this copy back, so later tests in the
    // same process get the usual factories.
    saved = factories;
    const QString reminderRoot = dir.filePath("Reminders");
    core::makeFolders(reminderRoot);
    // The path is captured by value because the factory runs later, when the local variable of
    // SetUp may be gone.
    factories.reminders = [this, reminderRoot](workspace::Workspace& ws) {
      return std::make_unique<orvanta::reminders::ReminderController>(
          ws, orvanta::reminders::ReminderService(
                  orvanta::reminders::ReminderStore(location.libraryNamespace,
                                                    reminderRoot),
                  std::make_shared<testing::FakeReminderCenter>(),
                  []() -> QCoro::Task<std::vector<engine::Item>> {
                    // The reminder service is given no items, so no task of the fixture library
                    // reaches it.
                    std::vector<engine::Item> none;
                    co_return none;
                  },
                  clock));
    };
    // The transport and link settings passed in are ignored: a scripted link takes their place,
    // with its lock file in the temporary directory.
    factories.sync = [this](engine::PairTransport&, const sync::LinkSettings&)
        -> std::unique_ptr<workspace::SyncController> {
      return std::make_unique<synclink::SyncController>(
          std::make_unique<synclink::scripted::ScriptedLink>(
              clock, dir.filePath("transaction.lock")),
          clock, []() -> std::unique_ptr<system::BackgroundAgentService> {
            return std::make_unique<IdleSyncAgent>();
          });
    };
    factories.calendar = [this](core::Defaults& store)
        -> std::unique_ptr<workspace::CalendarContext> {
      auto provider = std::make_unique<testing::FakeCalendarProvider>();
      // Filled in before the provider is moved into the context, after which this pointer is
      // empty.
      provider->calendarsAnswer = {
          {"w1", "Team", "Work", {0.2, 0.4, 0.9}},
          {"h1", "Birthdays", "On This Computer", {0.8, 0.2, 0.5}},
      };
      return std::make_unique<orvanta::calendar::CalendarContext>(
          std::move(provider),
          std::make_unique<orvanta::calendar::CalendarDefaults>(store),
          dir.filePath("Calendars"));
    };
    // Returns a plain registration without using the shortcut or its callback, so the test claims
    // no key combination on the machine it runs on.
    factories.quickEntry = [](workspace::Workspace& ws)
        -> std::unique_ptr<workspace::QuickEntryController> {
      return std::make_unique<system::QuickEntryController>(
          ws.defaults(),
          [](system::QuickEntryShortcut, std::function<void()>) {
            return std::make_unique<system::QuickEntryRegistration>();
          },
          [] {});
    };
    ws = std::make_unique<workspace::Workspace>(
        location, defaults, clock,
        static_cast<engine::PairTransport&>(fixture.backend()));
    ws->setReduceMotion(true);
  }
  // Queued events run while the workspace still exists, and the thread pool is waited for so that
  // no worker is left using it. Only then do the workspace and, last, the replaced factories go.
  void TearDown() override {
    window.reset();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    QThreadPool::globalInstance()->waitForDone();
    ws.reset();
    workspace::ControllerFactories::shared() = saved;
  }

  // processEvents() alone does not carry out deleteLater() calls made outside a running event
  // loop, so those are sent by hand. The rounds repeat because handling one event can post more.
  void settle() {
    for (int i = 0; i < 30; ++i) {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QCoreApplication::processEvents();
    }
  }

  QTemporaryDir dir;
  orvanta::testing::FixtureLibrary fixture;
  engine::LibraryLocation location;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  testing::FakeClipboard clipboard;
  testing::FakeWindowState windows;
  workspace::ControllerFactories saved;
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<Preferences> window;
};

TEST_F(SettingsScreensTest, EveryPageAtItsWindowSize) {
  // The library must be loaded before the window is made. The limit of 20 seconds turns a silent
  // engine into a failure instead of a hang.
  ASSERT_TRUE(orvanta::testing::runTask(ws->refresh(false, false),
                                        std::chrono::seconds(20)));
  orvanta::testing::runTask(ws->loadReadsSince(), std::chrono::seconds(20));
  // The version the engine's meta document names.
  ASSERT_TRUE(ws->readsSince().has_value());
  window = std::make_unique<Preferences>(
      *ws, PreferencesParts{.clipboard = clipboard,
                            .windows = windows,
                            .reminderRefresh = idleRefresh,
                            .syncBackground = idleSyncBackground});
  window->show();
  settle();
  for (const QString& label : Preferences::pageLabels()) {
    // The tab is changed through the workspace, so the check below also shows that the window
    // follows it.
    ws->setSettingsTab(label.toStdString());
    settle();
    ASSERT_EQ(window->currentWidget(), window->page(label));
    // The window is 635 wide on every page and 470 high, except for Reminders with 574. The size
    // is checked first, so no picture of a wrong size is saved.
    ASSERT_EQ(window->size(),
              QSize(635, label == QStringLiteral("Reminders") ? 574 : 470));
    // The label in lower case ends the name: "Reminders" gives settings-reminders.
    orvanta::testing::saveScreenshot(
        *window, QStringLiteral("settings-") + label.toLower());
  }
  // Taken from the Library page by its label, whichever page the loop ended on.
  auto* footer = window->page(QStringLiteral("Library"))
                     ->findChild<QLabel*>(QStringLiteral("version-footer"));
  ASSERT_NE(footer, nullptr);
  // The expected version is built from what the engine reported, so the test does not need
  // changing when the engine's version does. The wording is the one for a shared library.
  EXPECT_EQ(footer->text(),
            QStringLiteral("Every computer and server that edits this library "
                           "needs Zorvil ") +
                system::readsSinceVersionText(ws->readsSince()) +
                QStringLiteral(" or later. Check with zorvil version."));
}

}  // namespace
}  // namespace orvanta::ui::settings
