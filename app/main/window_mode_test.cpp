#include "main/window_mode.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <random>

#include "core/app_events.h"
#include "list/list_test_snapshot.h"
#include "main/desktop_motion.h"
#include "main/gui_window_state.h"
#include "main/hand_over.h"
#include "main/orvanta_app.h"
#include "main/reminder_activity.h"
#include "main/root_hooks.h"
#include "main/single_instance.h"
#include "reminders/reminder_controller.h"
#include "testing/byte_damage.h"
#include "testing/child_process.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/xvfb.h"
#include "ui/settings/preferences.h"
#include "ui/welcome/welcome.h"
#include "ui/window/library_window.h"
#include "workspace/library_watch.h"

namespace orvanta::main {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Stands for the library's identity in the tests without a real library; settings that belong to
// one library are stored under it.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// ---- The window app over a scripted engine ----

QByteArray written(const Json& data, const std::string& revision) {
  // The engine's reply as one line of JSON, with the data and the store revision nested in the
  // body as the app expects them.
  return QByteArray::fromStdString(
      Json{{"status", 200},
           {"body", {{"data", data}, {"meta", {{"store_revision", revision}}}}}}
          .dump());
}

// The scripted engine. It always reports revision "s1" and an empty library, so whatever changes
// in the app comes from the test and not from the data. An unknown path gets a 404, which ends the
// request with an error where silence would leave it waiting.
QByteArray answer(const QByteArray& request) {
  const Json line = Json::parse(request.toStdString());
  const std::string path = line.at("path");
  // Matched by its beginning, so a snapshot request with a query after the path is answered too.
  if (path.starts_with("/api/v1/snapshot")) {
    Json document = list::testing::documentOf(Json::array(), Json::object(),
                                              "Europe/Berlin");
    // The same tag is checked in the metadata answer below. If the two differed, the poll would be
    // told of a change and read again, upsetting the counts of snapshot reads.
    document["meta_etag"] = "s1.0123456789ab";
    return written(document, "s1");
  }
  if (path == "/api/v1/history") {
    return written(
        {{"undo", nullptr}, {"redo", nullptr}, {"store_revision", "s1"}}, "s1");
  }
  if (path == "/api/v1/meta") {
    // Nothing changes behind the app: the poll's check is told so, and reads
    // nothing more however late its answer comes.
    if (line.value("if_none_match", "") == "s1.0123456789ab") {
      return R"({"status":304,"etag":"s1.0123456789ab","body":null})";
    }
    return written({{"version", "1.22.0"}}, "s1");
  }
  return R"({"status":404,"body":{"error":{"message":"No such route."}}})";
}

void settle() {
  // One pass is not enough where handling an event posts another; twenty cover the short chains in
  // these tests.
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
}

class OrvantaAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set under the fixture's own namespace and before the app is made, so it is there when the
    // app starts up.
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    transport.respond(answer);
    location.libraryNamespace = kNamespace;
  }
  void TearDown() override {
    if (app) app->window().close();
    std::size_t last = transport.requests().size();
    // Waits for ten rounds in a row without a new request. A request in round 7 sets the count
    // back to 0, and ten more quiet rounds are needed, so the app is not destroyed while one reply
    // is still leading to the next request.
    for (int quiet = 0; quiet < 10;) {
      QThreadPool::globalInstance()->waitForDone();
      QTest::qWait(5);
      settle();
      quiet = transport.requests().size() == last ? quiet + 1 : 0;
      last = transport.requests().size();
    }
    app.reset();
    // Hooks set by a test hold references to its local variables and must not reach the next test.
    RootHooks::shared() = {};
  }

  // Makes the app without showing it. Hooks and settings that should count from the start have to
  // be set before this call. The weather pass does nothing but count its runs.
  OrvantaApp& make() {
    app = std::make_unique<OrvantaApp>(OrvantaApp::Setup{
        .location = location,
        .defaults = defaults,
        .clock = clock,
        .windows = windows,
        .transport = &transport,
        .engine = std::nullopt,
        .weather = [this](workspace::Workspace&,
                          core::CancelToken) -> QCoro::Task<> {
          ++weatherRuns;
          co_return;
        }});
    return *app;
  }

  // Counts full reads of the library by the request's text, whether or not they have been
  // answered.
  [[nodiscard]] int snapshotReads() const {
    int reads = 0;
    for (const auto& request : transport.requests()) {
      reads += request.line.contains("snapshot") ? 1 : 0;
    }
    return reads;
  }

  engine::LibraryLocation location;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeWindowState windows;
  testing::FakeTransport transport;
  int weatherRuns = 0;
  // Last, so that it is destroyed before the clock, settings and transport it refers to.
  std::unique_ptr<OrvantaApp> app;
};

TEST_F(OrvantaAppTest, TheWindowAndWhatRunsWhileItIsOpen) {
  int quickEntryObservers = 0;
  // Set before the app exists; the count at the end shows that showing the window twice still
  // registers one observer.
  RootHooks::shared().quickEntryObserver = [&](workspace::QuickEntryController&,
                                               core::Defaults& d) {
    // Compares addresses: the hook must be given the app's own settings object and not a copy.
    EXPECT_EQ(&d, &defaults);
    ++quickEntryObservers;
  };
  OrvantaApp& orvanta = make();
  auto& window = orvanta.window();
  EXPECT_FALSE(window.isVisible());
  orvanta.showWindow();
  ASSERT_TRUE(
      testing::waitUntil([&] { return !orvanta.workspace().loading(); }));
  settle();
  EXPECT_EQ(window.objectName(), "library");
  EXPECT_EQ(window.size(), QSize(1060, 740));
  EXPECT_EQ(window.centralWidget()->minimumSize(), QSize(710, 485));
  EXPECT_EQ(window.windowTitle(), "Today");
  EXPECT_EQ(orvanta.quitAction().shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(weatherRuns, 1);
  EXPECT_EQ(snapshotReads(), 1);
  // The window presents the workspace's sheet.
  orvanta.workspace().setSheet(workspace::sheet::Shortcuts{});
  settle();
  const auto* sheet = window.findChild<QDialog*>("sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  orvanta.workspace().setSheet(std::nullopt);
  settle();

  // Each outside change starts a full read of its own.
  emit core::AppEvents::shared().libraryDidChange();
  emit core::AppEvents::shared().libraryDidChange();
  // One read from the start plus one for each of the two signals makes 3. Signals sent back to
  // back are not merged.
  ASSERT_TRUE(testing::waitUntil([&] { return snapshotReads() == 3; }));

  // The weather pass repeats after 600 seconds. 599 must not start it, and the one second that
  // follows must.
  clock.advance(absl::Seconds(599));
  settle();
  EXPECT_EQ(weatherRuns, 1);
  clock.advance(absl::Seconds(1));
  settle();
  EXPECT_EQ(weatherRuns, 2);

  // Closed, the window is only hidden: nothing runs and nothing reads.
  workspace::Workspace* ws = &orvanta.workspace();
  window.close();
  settle();
  EXPECT_FALSE(window.isVisible());
  // Two full periods pass while the window is hidden, so a timer left running would show in the
  // count.
  clock.advance(absl::Seconds(1200));
  settle();
  EXPECT_EQ(weatherRuns, 2);
  const int reads = snapshotReads();
  emit core::AppEvents::shared().libraryDidChange();
  settle();
  EXPECT_EQ(snapshotReads(), reads);

  // Opened again: the same workspace, the checks at once, a full read, and
  // no second quick-entry observer.
  orvanta.showWindow();
  settle();
  EXPECT_EQ(&orvanta.workspace(), ws);
  // Showing the window runs the pass at once: two runs before the close and this one make 3, with
  // no time passed on the clock since.
  EXPECT_EQ(weatherRuns, 3);
  ASSERT_TRUE(testing::waitUntil([&] { return snapshotReads() == reads + 1; }));
  EXPECT_EQ(quickEntryObservers, 1);
}

// The reminders' minute pass runs as long as the window's visit, as the
// weather checks do: once the window is hidden nothing sleeps on the clock,
// whatever the application's state does meanwhile.
TEST_F(OrvantaAppTest, TheRemindersPassEndsWithTheWindowsVisit) {
  QTemporaryDir home;
  location.environment.insert("HOME", home.path());
  location.environment.insert("XDG_DATA_HOME", home.filePath("data"));
  auto& factories = workspace::ControllerFactories::shared();
  // Puts the factory back in its destructor, so it is restored even when a failed ASSERT leaves
  // the test early.
  struct Restore {
    workspace::ControllerFactories& factories;
    decltype(workspace::ControllerFactories::reminders) saved;
    ~Restore() { factories.reminders = saved; }
  } restore{factories, factories.reminders};
  reminders::registerReminderController();
  installReminderActivity();
  std::vector<bool> opens;
  RootHooks::shared().reminderActivity =
      [&opens, real = RootHooks::shared().reminderActivity](
          workspace::ReminderController& controller, bool open, bool active,
          const std::function<void()>& openWindow) {
        opens.push_back(open);
        real(controller, open, active, openWindow);
      };

  OrvantaApp& orvanta = make();
  orvanta.showWindow();
  ASSERT_TRUE(
      testing::waitUntil([&] { return !orvanta.workspace().loading(); }));
  settle();
  ASSERT_FALSE(opens.empty());
  EXPECT_TRUE(opens.back());
  EXPECT_GE(clock.sleepers(), 2u);  // the weather's 600 s, the reminders' 60 s

  orvanta.window().close();
  settle();
  EXPECT_FALSE(opens.back());
  // None may remain, where the open window was only required to have at least two.
  EXPECT_EQ(clock.sleepers(), 0u);
  // Activating the app and passing two of the reminders' minutes would restart or reveal a pass
  // that was still tied to the application's state.
  windows.activate();
  clock.advance(absl::Seconds(120));
  settle();
  EXPECT_FALSE(opens.back());
  EXPECT_EQ(clock.sleepers(), 0u);

  orvanta.showWindow();
  settle();
  EXPECT_TRUE(opens.back());
  EXPECT_GE(clock.sleepers(), 2u);
}

TEST_F(OrvantaAppTest, TheActivitiesHearTheRevisionAndTheDay) {
  std::vector<std::optional<std::string>> revisions;
  std::vector<std::string> days;
  RootHooks::shared().syncActivity = [&](workspace::SyncController&,
                                         const RootHooks::SyncScene&,
                                         const std::optional<std::string>& r,
                                         bool) { revisions.push_back(r); };
  RootHooks::shared().calendarActivity =
      [&](workspace::CalendarContext&, const std::string& today,
          const std::string& last, const std::string& zone,
          bool) { days.push_back(today + " " + last + " " + zone); };
  OrvantaApp& orvanta = make();
  orvanta.showWindow();
  ASSERT_FALSE(revisions.empty());
  EXPECT_EQ(revisions.front(), std::nullopt);  // nothing read yet
  // The three dates and the zone are still empty before the first read, which leaves just the two
  // separating spaces.
  EXPECT_EQ(days.front(), "  ");
  ASSERT_TRUE(testing::waitUntil([&] { return revisions.back() == "s1"; }));
  // The second date lies seven days after the first, and the zone is the one the scripted snapshot
  // names.
  EXPECT_EQ(days.back(), "2026-03-05 2026-03-12 Europe/Berlin");
}

TEST_F(OrvantaAppTest, TheAppearanceAndTheTextSizeKey) {
  OrvantaApp& orvanta = make();
  orvanta.showWindow();
  settle();
  auto& window = orvanta.window();
  // Lightness runs from 0 for black to 255 for white, so the bounds below leave room for the exact
  // shades.
  const auto windowLightness = [&] {
    return window.palette().color(QPalette::Window).lightness();
  };
  // Taken before a preference is set; an unknown value must bring back exactly this.
  const int platform = windowLightness();
  defaults.setText("appearance", "dark");
  settle();
  EXPECT_LT(windowLightness(), 100);
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  defaults.setText("appearance", "light");
  settle();
  EXPECT_GT(windowLightness(), 180);
  // Anything but "dark" and "light" follows the system.
  defaults.setText("appearance", "Dark");
  settle();
  EXPECT_EQ(windowLightness(), platform);

  // The key monitor reaches every window of the app.
  defaults.setText("textSize", "90");
  // Sent to the window itself and not to a particular view, since the key must work wherever the
  // focus is. One press takes the stored 90 to 115.
  QTest::keyClick(&window, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(defaults.textValue("textSize"), "115");
}

TEST_F(OrvantaAppTest, ALaterStartShowsTheWindowAndEnds) {
  // This process takes the role of the running app, so the executable started below finds it and
  // hands its arguments over.
  std::unique_ptr<SingleInstance> instance = SingleInstance::claim({});
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->listening());
  QStringList handed;
  RootHooks::shared().laterStart = [&](const QStringList& arguments) {
    handed = arguments;
  };
  OrvantaApp& orvanta = make();
  orvanta.serve(*instance);
  ASSERT_FALSE(orvanta.window().isVisible());

  QProcess later;
  later.setProgram(QStringLiteral(ORVANTA_EXECUTABLE));
  later.setArguments({"orvanta://task/aaaa0001"});
  later.setProcessChannelMode(QProcess::ForwardedChannels);
  later.start();
  // Waits while handling events, not with QProcess's blocking wait: this process has to accept the
  // connection and answer it before the other one can end.
  ASSERT_TRUE(
      testing::waitUntil([&] { return later.state() == QProcess::NotRunning; },
                         std::chrono::seconds(20)));
  EXPECT_EQ(later.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(later.exitCode(), 0);
  // The window was hidden until now, so the hand-over alone brought it up.
  ASSERT_TRUE(testing::waitUntil([&] { return orvanta.window().isVisible(); }));
  EXPECT_EQ(handed, QStringList{"orvanta://task/aaaa0001"});
  // The link was read: the library holds no such task.
  ASSERT_TRUE(testing::waitUntil(
      [&] { return orvanta.workspace().notice().has_value(); }));
  // The scripted library is empty, so a well-formed link ends in a notice. That also shows the
  // link went through the workspace and not just to the hook.
  EXPECT_EQ(*orvanta.workspace().notice(), "Task not found in this library");

  // The socket is the user's alone.
  const QFileInfo socket(
      SingleInstance::socketName(QProcessEnvironment::systemEnvironment()));
  EXPECT_EQ(socket.ownerId(), getuid());
  // Group and others may neither read nor write, because whoever can write to the socket can hand
  // arguments to the app.
  EXPECT_FALSE(socket.permissions() & (QFile::ReadOther | QFile::WriteOther |
                                       QFile::ReadGroup | QFile::WriteGroup));
}

TEST_F(OrvantaAppTest, MenuCommandsWithTheWindowHidden) {
  OrvantaApp& orvanta = make();
  auto& window = orvanta.window();
  ASSERT_NE(window.menuBar()->findChild<QMenu*>("menu.Tasks"), nullptr);
  // The Quit item ends File.
  const QList<QAction*> file =
      window.menuBar()->findChild<QMenu*>("menu.File")->actions();
  EXPECT_EQ(file.back(), &orvanta.quitAction());

  // "Weather Rules…" only sets the sheet.
  orvanta.menus().action("weatherRules")->trigger();
  ASSERT_TRUE(orvanta.workspace().sheet().has_value());
  // Setting a sheet does not show the window by itself; the command for a new task below does so
  // in addition.
  EXPECT_FALSE(window.isVisible());
  orvanta.workspace().setSheet(std::nullopt);

  // "New Task…" brings the window up with the capture sheet.
  orvanta.menus().action("newTask")->trigger();
  settle();
  EXPECT_TRUE(window.isVisible());
  ASSERT_TRUE(orvanta.workspace().sheet().has_value());
  EXPECT_TRUE(std::holds_alternative<workspace::sheet::Capture>(
      *orvanta.workspace().sheet()));
  const auto* sheet = window.findChild<QDialog*>("sheet");
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(sheet->isVisible());
  // While the capture sheet is open the command is off, so it cannot be started a second time on
  // top of itself.
  EXPECT_FALSE(orvanta.menus().action("newTask")->isEnabled());
}

TEST_F(OrvantaAppTest, SettingsOpenFromTheFileMenuAndTheWelcome) {
  OrvantaApp& orvanta = make();
  auto& window = orvanta.window();
  EXPECT_EQ(orvanta.settings(), nullptr);
  const QList<QAction*> file =
      window.menuBar()->findChild<QMenu*>("menu.File")->actions();
  ASSERT_GE(file.size(), 2);
  // Settings sits just before Quit, which the previous test fixes as the last item.
  QAction* settings = file[file.size() - 2];
  EXPECT_EQ(settings->text(), "Settings…");
  EXPECT_EQ(settings->shortcut(), QKeySequence("Ctrl+,"));

  // Made on first use, on the workspace's page, with the library window
  // left hidden.
  settings->trigger();
  settle();
  // Kept to compare later: closing the preferences must hide them, and opening them again must
  // give the same object.
  ui::settings::Preferences* prefs = orvanta.settings();
  ASSERT_NE(prefs, nullptr);
  EXPECT_TRUE(prefs->isVisible());
  EXPECT_TRUE(prefs->isWindow());
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(prefs->tabText(prefs->currentIndex()), "General");

  // The welcome's sync offer picks the page, then opens the same window.
  prefs->close();
  // The page is chosen on the workspace first and the window opened after it, so the reused window
  // has to follow the workspace and not its own last page.
  orvanta.workspace().setSettingsTab("Sync");
  ASSERT_TRUE(ui::welcome::WelcomeHooks::shared().openSettings);
  ui::welcome::WelcomeHooks::shared().openSettings();
  settle();
  EXPECT_EQ(orvanta.settings(), prefs);
  EXPECT_TRUE(prefs->isVisible());
  EXPECT_EQ(prefs->tabText(prefs->currentIndex()), "Sync");
}

// ---- The window app over the fixture library and the real engine ----

class OrvantaFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    location = fixture.engine().location();
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    // Made here because these tests share the same setup; the window stays hidden until a test
    // shows it or a link arrives.
    app = make();
  }
  void TearDown() override {
    app->window().close();
    settle();
    app.reset();
    RootHooks::shared() = {};
  }

  // Builds another app over the same engine, settings and clock, so a test can drop one app and go
  // on with the next.
  std::unique_ptr<OrvantaApp> make() {
    return std::make_unique<OrvantaApp>(OrvantaApp::Setup{
        .location = location,
        .defaults = defaults,
        .clock = clock,
        .windows = windows,
        .transport = &fixture.backend(),
        .engine = std::nullopt,
        .weather = [](workspace::Workspace&,
                      core::CancelToken) -> QCoro::Task<> { co_return; }});
  }

  // Shows the window and waits for its first read.
  void open() {
    app->showWindow();
    ASSERT_TRUE(testing::waitUntil(
        [&] {
          // The history arrives after the first read, so waiting for loading alone would let a
          // test look at the Undo item too early.
          return !app->workspace().loading() &&
                 app->workspace().library().history.has_value();
        },
        20s));
    settle();
  }

  // The action of the Tasks menu titled `title`, or null.
  QAction* tasksItem(const QString& title) const {
    auto* menu = app->window().menuBar()->findChild<QMenu*>("menu.Tasks");
    for (QAction* action : menu->actions()) {
      // Items that are hidden at the moment are passed over even when the title fits, so the
      // result is something the user could click.
      if (action->text() == title && action->isVisible()) return action;
    }
    return nullptr;
  }

  testing::FixtureLibrary fixture;
  engine::LibraryLocation location;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  testing::FakeWindowState windows;
  std::unique_ptr<OrvantaApp> app;
};

// The app goes while its start-up reads are out: during the first read, and
// during the reads after it. Their replies come later and find nothing of
// the app to resume into; a new app over the same engine reads as before.
TEST_F(OrvantaFixtureTest, GoingDuringTheStartUpReadsLeavesThemNothing) {
  for (const bool firstReadDone : {false, true}) {
    // Names the round in a failure's output, since both rounds run through the same lines.
    SCOPED_TRACE(firstReadDone);
    app->showWindow();
    if (firstReadDone) {
      ASSERT_TRUE(
          testing::waitUntil([&] { return !app->workspace().loading(); }, 20s));
    }
    app.reset();
    // Gives replies to the destroyed app time to arrive, so that one resuming into it would fail
    // here and not in a later test.
    QTest::qWait(300);
    app = make();
  }
  open();
  EXPECT_FALSE(app->workspace().error().has_value());
}

TEST_F(OrvantaFixtureTest, AnArchivedTasksLinkFromALaterStart) {
  // A runtime folder of its own: no other test's instance answers.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The same environment goes to the claim here and to the process below. Both derive the socket's
  // path from it and so meet at the same one.
  environment.insert("XDG_RUNTIME_DIR", fixture.engine().scratchDir());
  std::unique_ptr<SingleInstance> instance =
      SingleInstance::claim({}, environment);
  ASSERT_TRUE(instance);
  ASSERT_TRUE(instance->listening());
  app->serve(*instance);

  QProcess later;
  later.setProcessEnvironment(environment);
  later.setProgram(QStringLiteral(ORVANTA_EXECUTABLE));
  later.setArguments({"orvanta://task/b000001d"});
  later.setProcessChannelMode(QProcess::ForwardedChannels);
  later.start();
  ASSERT_TRUE(testing::waitUntil(
      [&] { return later.state() == QProcess::NotRunning; }, 20s));
  EXPECT_EQ(later.exitCode(), 0);
  workspace::Workspace& ws = app->workspace();
  // Selected at once; shown once the archive's read is applied.
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        // Two conditions, because the selected id is set as soon as the link is read while the
        // item stays null until the archive has been loaded.
        return ws.selected() == std::optional<std::string>("b000001d") &&
               ws.selectedItem() != nullptr;
      },
      20s))
      << ws.route() << " " << ws.selected().value_or("none") << " "
      << ws.notice().value_or("") << ws.error().value_or("");
  EXPECT_TRUE(app->window().isVisible());
  EXPECT_EQ(ws.route(), "archive");
  EXPECT_TRUE(ws.showInspector());
  ASSERT_NE(ws.selectedItem(), nullptr);
  EXPECT_EQ(ws.selectedItem()->title, "File last year's report");
  EXPECT_EQ(ws.error(), std::nullopt);
}

TEST_F(OrvantaFixtureTest, CompleteThenUndoFromTheTasksMenu) {
  open();
  workspace::Workspace& ws = app->workspace();
  ws.setRoute("inbox");
  ws.setSelected("b0000001");  // "Call the plumber": open, no subtasks
  ASSERT_NE(ws.selectedItem(), nullptr);
  // The state is copied, since the item may be replaced by the reads that follow; undo must bring
  // back exactly this value.
  const std::string open = ws.selectedItem()->state;

  QAction* complete = tasksItem("Complete or Reopen");
  ASSERT_NE(complete, nullptr);
  ASSERT_TRUE(complete->isEnabled());
  complete->trigger();
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        // Looked up afresh on each try, because a read can replace the library's items and leave
        // an older pointer behind.
        const engine::Item* task = ws.library().item("b0000001");
        // An empty `checking` means the completion has run its course; the state alone could
        // already be "DONE" before that.
        return ws.checking().empty() && task != nullptr &&
               task->state == "DONE";
      },
      20s));
  EXPECT_EQ(ws.error(), std::nullopt);

  // The item's title names the change and the task, so finding it also shows that the history was
  // read again after the completion.
  QAction* undo = tasksItem("Undo edit state: Call the plumber");
  ASSERT_NE(undo, nullptr) << app->menus().action("undo")->text().toStdString();
  ASSERT_TRUE(undo->isEnabled());
  undo->trigger();
  ASSERT_TRUE(testing::waitUntil(
      [&] {
        const engine::Item* task = ws.library().item("b0000001");
        return task != nullptr && task->state == open;
      },
      20s));
  // Undo reports its success as a notice, and an error must not appear along with it.
  EXPECT_EQ(ws.error(), std::nullopt);
  EXPECT_EQ(ws.notice(), "Change undone");
}

TEST_F(OrvantaFixtureTest, ScreenshotsOfTheOpenMenus) {
  open();
  workspace::Workspace& ws = app->workspace();
  ws.setRoute("today");
  ws.setSelected("b000000d");
  settle();
  auto& window = app->window();
  ASSERT_EQ(window.size(), QSize(1060, 740));
  for (const char* name : {"File", "Tasks", "Go"}) {
    auto* menu = window.menuBar()->findChild<QMenu*>(QStringLiteral("menu.") +
                                                     QLatin1String(name));
    ASSERT_NE(menu, nullptr) << name;
    // The menu opens under its title, as a click opens it.
    QAction* title = menu->menuAction();
    const QRect at = window.menuBar()->actionGeometry(title);
    // The title's rectangle is relative to the menu bar, so its bottom left corner is turned into
    // screen coordinates before the menu opens there.
    menu->popup(window.menuBar()->mapToGlobal(at.bottomLeft()));
    settle();
    ASSERT_TRUE(menu->isVisible()) << name;
    // The popup is a window of its own: drawn over the window's picture.
    QPixmap picture = window.grab();
    {
      QPainter painter(&picture);
      // Both positions are on the screen, and their difference is the place in the picture: a menu
      // at (108, 74) over a window at (100, 50) is drawn at (8, 24). The block ends the painter
      // before the picture is used again.
      painter.drawPixmap(menu->pos() - window.mapToGlobal(QPoint(0, 0)),
                         menu->grab());
    }
    menu->hide();
    // The picture is put into a label because saveScreenshot is given a widget.
    QLabel shot;
    shot.setPixmap(picture);
    shot.resize(picture.size());
    testing::saveScreenshot(shot,
                            QStringLiteral("menus-%1").arg(name).toLower());
  }
}

TEST(HandOver, MessagesAndDamagedOnes) {
  // An empty string, a letter outside ASCII, quotes and a newline must all come back unchanged,
  // and so must the number of arguments.
  const QStringList arguments = {"orvanta://capture", "", "ä \"x\"\n"};
  EXPECT_EQ(readHandOver(handOverMessage(arguments)), arguments);
  // Valid JSON is not enough: an object, a bare string, a number or null among the entries and a
  // nested array are refused like broken text.
  for (const char* bad : {"", "\n", "{}", "[1]", "[\"a\",null]", "[\"a\"",
                          "\"a\"", "[[\"a\"]]"}) {
    EXPECT_EQ(readHandOver(bad), std::nullopt) << bad;
  }
  // 2 << 20 is 2,097,152 bytes. Two mebibytes of blanks have to be refused like the short bad
  // messages.
  EXPECT_EQ(readHandOver(QByteArray(2 << 20, ' ')), std::nullopt);
  // Damaged messages are refused or read, never more.
  std::mt19937 random(68);
  const QByteArray good = handOverMessage(arguments);
  for (int round = 0; round < 2000; ++round) {
    QByteArray damaged = good;
    orvanta::testing::damageBytes(damaged, random, 4);
    const auto read = readHandOver(damaged);
    if (read.has_value()) {
      // Damage can leave a message readable. Three strings went in, and at most four may come out.
      EXPECT_LE(read->size(), 4);
    }
  }
}

TEST(DesktopMotion, TheSwitchesTexts) {
  // The texts answer whether animations are on, so the result is the opposite: "false" means
  // motion is reduced. Quotes, blanks and case do not matter, and what is neither yes nor no gives
  // no answer instead of a default.
  const struct {
    const char* text;
    std::optional<bool> reduce;
  } cases[] = {
      {"false", true},    {"'false'\n", true},   {"0", true},
      {"true", false},    {" \"TRUE\" ", false}, {"1", false},
      {"", std::nullopt}, {"'", std::nullopt},   {"maybe", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(reducesMotion(c.text), c.reduce) << c.text;
  }
}

TEST(DesktopMotion, TheGtkSettingsFile) {
  QTemporaryDir config;
  ASSERT_TRUE(QDir().mkpath(config.filePath("gtk-3.0")));
  QFile file(config.filePath("gtk-3.0/settings.ini"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[Settings]\ngtk-enable-animations=false\n");
  // Closing writes the buffered text to disk, so the settings are complete before they are read
  // below.
  file.close();
  QProcessEnvironment environment;
  environment.insert("XDG_CONFIG_HOME", config.path());
  environment.insert("PATH", "");  // no gsettings to ask
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  engine::LibraryLocation location;
  location.libraryNamespace = kNamespace;
  workspace::Workspace ws(location, defaults, clock, transport);
  followDesktopMotion(ws, environment);
  // Checked without handling events: the file's setting is applied by the time followDesktopMotion
  // returns.
  EXPECT_TRUE(ws.reduceMotion());
}

// ---- Under a real X server ----

// The window over the fixture library on the display the parent started:
// saves the server's picture of it; 0 when it is 1060 x 740 and titled
// "Today".
ORVANTA_TEST_CHILD(library_window_on_x) {
  testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  GuiWindowState windows;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  // Held by pointer so that it can be destroyed explicitly at the end, before the fixture and
  // settings it refers to.
  auto orvanta = std::make_unique<OrvantaApp>(OrvantaApp::Setup{
      .location = location,
      .defaults = defaults,
      .clock = clock,
      .windows = windows,
      .transport = &fixture.backend(),
      .engine = std::nullopt,
      .weather = [](workspace::Workspace&, core::CancelToken) -> QCoro::Task<> {
        co_return;
      }});
  auto& window = orvanta->window();
  orvanta->showWindow();
  const bool shown = testing::waitUntil(
      [&] {
        // The native window must exist and be exposed, meaning the server really shows it, and the
        // first reads must be done; otherwise the picture could be blank or half filled.
        return window.windowHandle() != nullptr &&
               window.windowHandle()->isExposed() &&
               !orvanta->workspace().loading() &&
               orvanta->workspace().readsSince().has_value();
      },
      std::chrono::seconds(20));
  // The status tells the parent which step failed: 3 for a window that never appeared, 4 for a
  // picture that could not be saved, 5 for a wrong title or size.
  if (!shown) return 3;
  QTest::qWait(200);  // the first frames drawn
  // Taken from the server and not drawn by the widget, so it shows what reached the display.
  const QPixmap picture = window.screen()->grabWindow(window.winId());
  const QString folder = QStringLiteral(ORVANTA_SCREENSHOTS);
  QDir().mkpath(folder);
  if (!picture.save(folder + "/library-window-xvfb.png")) return 4;
  std::fprintf(stderr, "%s %dx%d %dx%d\n",
               window.windowTitle().toUtf8().constData(), window.width(),
               window.height(), picture.width(), picture.height());
  const bool right = window.windowTitle() == "Today" &&
                     window.size() == QSize(1060, 740) &&
                     picture.size() == QSize(1060, 740);
  window.close();
  QTest::qWait(50);
  orvanta.reset();
  return right ? 0 : 5;
}

TEST(WindowOnX, TheLibraryWindowUnderXvfb) {
  // The screen is larger than the 1060 x 740 window, so the whole window can be in the picture.
  const testing::Xvfb server(QStringLiteral("1280x1024x24"));
  const QByteArray& display = server.display();
  ASSERT_FALSE(display.isEmpty()) << "Xvfb did not start";
  // The child inherits the environment, while this process chose its platform when it started. The
  // variables are changed just around the child's run and then put back for the tests that follow.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray previous = qgetenv("DISPLAY");
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("DISPLAY", display);
  const int status =
      testing::runChild("library_window_on_x", {}, std::chrono::seconds(60));
  qputenv("QT_QPA_PLATFORM", platform);
  qputenv("DISPLAY", previous);
  EXPECT_EQ(status, 0) << display.constData();
}

// Whether `pid` has a handler for `signal_number` (or ignores it), from the
// masks in /proc/<pid>/status.
bool signalMask(qint64 pid, const char* field, int signal_number) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(field)) {
      // The mask is hexadecimal, with signal n at bit n - 1. SIGINT is 2 and gives 0x2, SIGTERM is
      // 15 and gives 0x4000, so a mask of 4002 answers true for both. `field` includes the colon,
      // as the number starts right after it.
      const quint64 mask =
          line.mid(qstrlen(field)).trimmed().toULongLong(nullptr, 16);
      return (mask >> (signal_number - 1)) & 1;
    }
  }
  return false;
}

TEST(WindowAppExecutable, QuitsWithStatusZeroOnTerminationSignals) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    QProcess process;
    process.setProgram(QStringLiteral(ORVANTA_EXECUTABLE));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    const qint64 pid = process.processId();
    // Polls for up to about one second. A signal sent before the handler is installed would end
    // the process by default and make the test fail for its timing.
    for (int i = 0; i < 500 && !signalMask(pid, "SigCgt:", signal_number);
         ++i) {
      QThread::msleep(2);
    }
    ASSERT_TRUE(signalMask(pid, "SigCgt:", signal_number));
    // With SIGPIPE ignored, writing to a closed socket or pipe gives an error instead of ending
    // the app.
    EXPECT_TRUE(signalMask(pid, "SigIgn:", SIGPIPE));
    ASSERT_EQ(kill(static_cast<pid_t>(pid), signal_number), 0);
    ASSERT_TRUE(process.waitForFinished(5000));
    // A normal exit means the handler led to an orderly end; a process killed by the signal would
    // be reported as crashed.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << signal_number;
    EXPECT_EQ(process.exitCode(), 0) << signal_number;
  }
}

// The window app on a private session bus of its own, a home of its own and
// no library yet: a gdbus capture files the task in the new library's Inbox.
TEST(WindowAppExecutable, TakesCapturesOnTheSessionBus) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Removed so that neither a configured library nor the session bus of whoever runs the test can
  // be reached.
  for (const char* name : {"ZORVIL_DIR", "ZORVIL_FILE", "ZORVIL_ARCHIVE",
                           "DBUS_SESSION_BUS_ADDRESS"}) {
    environment.remove(name);
  }
  // The variable's name also serves as its folder's name, which is why the tasks file is looked
  // for under "XDG_DATA_HOME" below.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    const QString folder = root.filePath(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    environment.insert(name, folder);
  }
  // Passed as a variable, so the script can quote it and a path with blanks still works.
  environment.insert("ORVANTA", ORVANTA_EXECUTABLE);
  QFile script(root.filePath("capture.sh"));
  ASSERT_TRUE(script.open(QIODevice::WriteOnly));
  // The script's status tells the failures apart: 3 when the app's name did not appear on the bus
  // within 30 seconds, 4 when the app did not end with 0 after the termination signal, and
  // otherwise the status of the capture call. That status is saved before the app is stopped,
  // since the next command would overwrite it.
  script.write(R"sh(
"$ORVANTA" & app=$!
if ! gdbus wait --session --timeout 30 org.orvanta.Orvanta; then
  kill "$app"; exit 3
fi
gdbus call --session --dest org.orvanta.Orvanta \
  --object-path /org/orvanta/Orvanta/Capture \
  --method org.orvanta.Orvanta.Capture.AddTask "Call Anna" "" "('', '')"
status=$?
kill -TERM "$app"
wait "$app" || status=4
exit "$status"
)sh");
  script.close();

  QProcess run;
  run.setProcessEnvironment(environment);
  // Starts a bus just for this script and ends it afterwards, so the app and gdbus meet on a bus
  // with no other users.
  run.start("dbus-run-session", {"--", "sh", script.fileName()});
  // Longer than the script's own 30 seconds of waiting, so a missing name shows up as status 3 and
  // not as a timeout here.
  ASSERT_TRUE(run.waitForFinished(60000));
  const QString output = QString::fromUtf8(run.readAllStandardOutput());
  EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
  // Only the end is compared, because the reply begins with a value this test does not fix in
  // advance.
  EXPECT_TRUE(
      output.endsWith(QStringLiteral("', 'Added “Call Anna” to Inbox.')\n")))
      << output.toStdString();

  QFile tasks(root.filePath("XDG_DATA_HOME/Orvanta/Lists/tasks.jsonl"));
  ASSERT_TRUE(tasks.open(QIODevice::ReadOnly));
  const QByteArray lines = tasks.readAll();
  EXPECT_TRUE(lines.contains(R"("title":"Call Anna")")) << lines.data();
  // The parent is the Inbox of the newly made library, so the task was filed there and not at the
  // top level.
  EXPECT_TRUE(lines.contains(R"("parent":"a0000001")")) << lines.data();
}

}  // namespace
}  // namespace orvanta::main
