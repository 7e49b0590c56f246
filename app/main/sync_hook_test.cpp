/*
 * Runs the window app over a fixture library with the sync hook installed and the sync link
 * replaced by a scripted one. The fixture puts its factory, clipboard and hook into process-wide
 * places before the app is made and takes them out again afterwards. A test sets `script` first,
 * calls start(), and then watches the notice in the window or counts the calls on the link while
 * moving the fake clock.
 */
#include "main/sync_hook.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <chrono>
#include <deque>
#include <memory>

#include "core/clipboard.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "main/orvanta_app.h"
#include "main/root_hooks.h"
#include "sync/link_failure.h"
#include "synclink/scripted_link.h"
#include "synclink/sync_controller.h"
#include "testing/fake_clipboard.h"
#include "testing/fake_window_state.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/sync/sync_controls.h"
#include "ui/sync/sync_notice.h"
#include "ui/window/library_window.h"
#include "workspace/controllers.h"

namespace orvanta::main {
namespace {

using synclink::scripted::ScriptedLink;

// Deferred deletions are sent explicitly because processEvents does not deliver them when no event
// loop is running. Several rounds are needed since handling one event can post the next.
void settleSyncHook() {
  for (int i = 0; i < 20; ++i) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
  }
}

// The window app over the fixture library, its sync controller over a
// scripted link, with the real sync hook.
class SyncHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed time zone keeps dates such as "today" the same on whatever machine runs the test.
    setenv("TZ", "Europe/Berlin", 1);
    core::Clipboard::install(&clipboard);
    // The factory is shared by the process and is called when the app sets up its workspace, so it
    // has to be in place before start().
    workspace::ControllerFactories::shared().sync =
        [this](engine::PairTransport&, const sync::LinkSettings&)
        -> std::unique_ptr<workspace::SyncController> {
      auto owned = std::make_unique<ScriptedLink>(
          clock, dir.filePath("transaction.lock"));
      // The controller owns the link; `link` is a plain pointer for the test and is valid only as
      // long as the app's controller lives.
      link = owned.get();
      script(*link);
      return std::make_unique<synclink::SyncController>(
          std::move(owned), clock,
          []() -> std::unique_ptr<system::BackgroundAgentService> {
            return nullptr;
          });
    };
    installSyncActivity();
  }
  void TearDown() override {
    // Tests that fail before start() leave `app` empty, so it is checked here.
    if (app) app->window().close();
    // The startup reads end before the app goes.
    for (int round = 0; round < 10; ++round) {
      // Finished background reads post results that may start further work, so waiting for the
      // pool and handling events take turns.
      QThreadPool::globalInstance()->waitForDone();
      QTest::qWait(5);
      settleSyncHook();
    }
    app.reset();
    // The hooks and the factory outlive this test, and the factory's function holds this fixture's
    // address. Left in place, the next test in the process would call into a destroyed object.
    RootHooks::shared() = {};
    workspace::ControllerFactories::shared().sync = nullptr;
    core::Clipboard::install(nullptr);
  }

  // The app shown and its library read.
  OrvantaApp& start() {
    const engine::LibraryLocation location = fixture.engine().location();
    // The key begins with the library's namespace, so it is built from the same location the app
    // is given.
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    app = std::make_unique<OrvantaApp>(OrvantaApp::Setup{
        .location = location,
        .defaults = defaults,
        .clock = clock,
        .windows = windows,
        .transport = &fixture.backend(),
        .engine = std::nullopt,
        .weather = [](workspace::Workspace&,
                      core::CancelToken) -> QCoro::Task<> { co_return; }});
    workspace::Workspace& ws = app->workspace();
    ws.setRoute("today");
    app->showWindow();
    EXPECT_TRUE(testing::waitUntil([&] { return !ws.loading(); },
                                   std::chrono::seconds(20)));
    // Not loading is not enough to go on: the list must hold lines too, so that a test starts from
    // a filled window.
    EXPECT_TRUE(testing::waitUntil([&] { return !ws.lines().empty(); }));
    settleSyncHook();
    return *app;
  }

  // Null until the hook has run with a synclink controller and an installed clipboard.
  ui::sync::SyncNoticeHost* host() const {
    return app->window().findChild<ui::sync::SyncNoticeHost*>();
  }

  std::function<void(ScriptedLink&)> script = [](ScriptedLink&) {};
  QTemporaryDir dir;
  testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeWindowState windows;
  testing::FakeClipboard clipboard;
  // Null until the app has asked the factory for a controller, so the tests check it after
  // start().
  ScriptedLink* link = nullptr;
  // Declared last and so destroyed first, ahead of the clock, windows and engine it refers to.
  std::unique_ptr<OrvantaApp> app;
};

TEST_F(SyncHookTest, ABrokenConnectionShowsTheNoticeOverTheLibraryWindow) {
  script = [](ScriptedLink& scripted) {
    std::deque<synclink::scripted::Step<synclink::LinkReceipt>>& answers =
        scripted.receipts["status"];
    // The window's read and the sheet's pane each ask.
    for (int i = 0; i < 4; ++i) {
      // The queue is filled beyond the two reads expected, so an additional read also fails and
      // the link does not appear to recover.
      answers.emplace_back().outcome =
          synclink::scripted::failing(sync::LinkFailure::Case::interrupted);
    }
  };
  OrvantaApp& orvanta = start();
  ASSERT_NE(link, nullptr);
  ui::sync::SyncNoticeHost* notice = host();
  ASSERT_NE(notice, nullptr);
  ASSERT_TRUE(testing::waitUntil(
      [&] { return notice->notice().isVisibleTo(&orvanta.window()); }));
  EXPECT_EQ(notice->notice().text(), "Sync paused · Review");
  testing::saveScreenshot(orvanta.window(), "sync-paused-notice");

  // One notice for the window, however often the scene changes.
  windows.activate();
  // The scene change calls the hook again; it must find the existing activity and leave the one
  // notice alone.
  settleSyncHook();
  EXPECT_EQ(orvanta.window().findChildren<ui::sync::SyncNoticeHost*>().size(),
            1);

  QTest::mouseClick(&notice->notice(), Qt::LeftButton);
  ASSERT_NE(notice->sheet(), nullptr);
  EXPECT_EQ(notice->sheet()
                ->controls()
                .findChild<QLabel*>("sync-status-title")
                ->text(),
            "Connection needs attention");
  // The pane can show sync after quitting, over the app's engine.
  EXPECT_NE(notice->sheet()->controls().background(), nullptr);
  QTest::mouseClick(
      notice->sheet()->findChild<QPushButton*>("sync-review-done"),
      Qt::LeftButton);
  settleSyncHook();
  EXPECT_EQ(notice->sheet(), nullptr);
}

TEST_F(SyncHookTest, ALinkedLibrarySyncsWhileTheWindowIsOnScreen) {
  script = [](ScriptedLink& scripted) {
    scripted.statusAnswer = synclink::scripted::linked();
  };
  // The scripted status reports a linked library from the first read, so passes begin without any
  // action in the window.
  start();
  ASSERT_NE(link, nullptr);
  // A pass at once, and one more when the scene turned active.
  ASSERT_TRUE(testing::waitUntil([&] { return link->count("sync") >= 1; }));
  settleSyncHook();
  // The number of first passes depends on timing, so the later checks count from here.
  const long passes = link->count("sync");
  EXPECT_FALSE(host()->notice().isVisible());

  // The next periodic pass asks nothing while no window is on screen.
  windows.onScreen = false;
  // 35 seconds reach past the next periodic pass. Starting from 2 passes, the count must still be
  // 2 after this step with no window on screen, and 3 after the same step with one.
  clock.advance(absl::Seconds(35));
  settleSyncHook();
  EXPECT_EQ(link->count("sync"), passes);
  windows.onScreen = true;
  clock.advance(absl::Seconds(35));
  EXPECT_TRUE(
      testing::waitUntil([&] { return link->count("sync") == passes + 1; }));
}

}  // namespace
}  // namespace orvanta::main
