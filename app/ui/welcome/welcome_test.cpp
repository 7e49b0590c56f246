// The welcome screen: its sync and import controls, its actions, and the
// first task through the real engine.
#include "ui/welcome/welcome.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "ui/entry/quick_entry.h"
#include "workspace/presentation.h"
#include "workspace/workspace.h"

namespace orvanta::ui::welcome {
namespace {

using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using workspace::Workspace;

// Finds a descendant by object name, at whatever depth. A missing one throws with the name, so the
// test fails there instead of dereferencing null.
template <typename T>
T& child(const QWidget& parent, const char* name) {
  T* found = parent.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) throw std::runtime_error(name);
  return *found;
}

// Each test makes its workspace as a local, so it is destroyed before the defaults, clock and
// transport it was built with.
class WelcomeTest : public ::testing::Test {
 protected:
  std::unique_ptr<Workspace> make(bool local) {
    engine::LibraryLocation location;
    location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
    location.isLocal = local;
    // Both variables point into the temporary directory, so a data path derived from this
    // environment stays out of the user's own files.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    return std::make_unique<Workspace>(location, defaults, clock, transport);
  }
  // The hooks outlive a test, and a hook set by one captures that test's locals by reference;
  // clearing them keeps a later click from calling into a dead frame.
  void TearDown() override { WelcomeHooks::shared() = {}; }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
};

// Only the library's place differs between the cases. Sync has not started in either, so the
// caption stays visible and the button keeps its set-up title.
TEST_F(WelcomeTest, CaptionAndSyncTitleFollowTheLibrarysPlace) {
  struct Case {
    bool local;
    const char* caption;
  };
  const Case cases[] = {
      {false, "Using your existing Zorvil library"},
      {true, "Your tasks stay on this computer until you turn on sync."},
  };
  for (const Case& c : cases) {
    const auto ws = make(c.local);
    Welcome welcome(*ws);
    // isVisible() is true only when the ancestors are shown too, so the screen must be shown
    // before the checks.
    welcome.show();
    EXPECT_EQ(child<QLabel>(welcome, "welcome-sync-caption").text(), c.caption);
    EXPECT_TRUE(child<QLabel>(welcome, "welcome-sync-caption").isVisible());
    EXPECT_EQ(child<QPushButton>(welcome, "welcome-sync").text(),
              "Sync with Another Device…");
    EXPECT_FALSE(welcome.syncStarted());
  }
}

TEST_F(WelcomeTest,
       ImportShowsOnlyWhileAvailableAndTheActionsGoThroughTheWorkspace) {
  const auto ws = make(false);
  int opened = 0;
  std::string tabWhenOpened;
  // Records the tab at the moment the hook runs, which proves that the tab is set before the
  // settings are opened and not after.
  WelcomeHooks::shared().openSettings = [&] {
    ++opened;
    tabWhenOpened = ws->settingsTab();
  };
  Welcome welcome(*ws);
  welcome.show();
  auto& import = child<QPushButton>(welcome, "welcome-import");
  EXPECT_FALSE(import.isVisible());
  // Changed after construction, so this passes only if the screen follows importAvailableChanged.
  ws->setImportAvailable(true);
  EXPECT_TRUE(import.isVisible());
  import.click();
  EXPECT_TRUE(
      ws->sheet().has_value() &&
      std::holds_alternative<workspace::sheet::ImportTasks>(*ws->sheet()));
  // Clears the import sheet, so that the sheet found after the next click can only come from the
  // project button.
  ws->setSheet(std::nullopt);
  ws->setImportAvailable(false);
  EXPECT_FALSE(import.isVisible());

  child<QPushButton>(welcome, "welcome-project").click();
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* project = std::get_if<workspace::sheet::Project>(&*ws->sheet());
  ASSERT_NE(project, nullptr);
  EXPECT_FALSE(project->project.has_value());

  child<QPushButton>(welcome, "welcome-sync").click();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(tabWhenOpened, "Sync");

  auto* entry = welcome.findChild<entry::QuickEntry*>();
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->bar().first());
  EXPECT_EQ(entry->field().placeholderText(), "What would you like to do?");
}

// Takes one task the whole way: typed into the entry, added by the real engine, seen by the
// workspace, which then no longer asks for the welcome.
TEST(WelcomeEngineTest, TheFirstTaskTypedEndsTheWelcome) {
  testing::RealEngine engine;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  const engine::LibraryLocation location = engine.location();
  Workspace ws(location, defaults, clock,
               static_cast<engine::PairTransport&>(engine.backend()));
  ws.setRoute("today");
  // The library has to be read before showsWelcome() is checked; the coroutine gets up to 20
  // seconds.
  ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  ASSERT_TRUE(ws.showsWelcome());

  Welcome welcome(ws);
  welcome.resize(760, 640);
  welcome.show();
  welcome.activateWindow();
  // A widget has keyboard focus only in an active window, so the focus check has to wait for
  // activation.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&welcome));
  auto& field = welcome.findChild<entry::QuickEntry*>()->field();
  EXPECT_TRUE(field.hasFocus());
  testing::saveScreenshot(welcome, QStringLiteral("welcome"));

  QTest::keyClicks(&field, QStringLiteral("First"));
  QTest::keyClick(&field, Qt::Key_Return);
  // The task is added asynchronously, so the test polls instead of checking right after the key
  // press.
  ASSERT_TRUE(
      waitUntil([&] { return !ws.showsWelcome(); }, std::chrono::seconds(20)));
  // Awaited separately, as the selection may follow the end of the welcome; the lookup below
  // dereferences it.
  ASSERT_TRUE(waitUntil([&] { return ws.selected().has_value(); },
                        std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  const engine::Item* first = ws.library().item(*ws.selected());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title, "First");
  EXPECT_EQ(first->scheduled, ws.library().today());
  // A task with no project and one in "Inbox" both pass.
  EXPECT_EQ(first->project.value_or("Inbox"), "Inbox");
  EXPECT_EQ(defaults.boolValue(location.libraryNamespace + ".hasContent"),
            true);
}

}  // namespace
}  // namespace orvanta::ui::welcome
