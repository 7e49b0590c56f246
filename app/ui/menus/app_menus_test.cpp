/*
 * Tests the menus through an installed bar and through lookup by id, against a real workspace with
 * in-memory defaults, a fake clock and a fake transport. Each test changes the workspace and then
 * reads the actions at once, without running an event loop, so it also relies on changes reaching
 * the actions synchronously. Links and window requests are recorded by the fixture instead of
 * reaching the desktop.
 */
#include "ui/menus/app_menus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "review/proposal_decision.h"
#include "testing/fake_transport.h"

namespace orvanta::ui::menus {
namespace {

using list::testing::snapshotOf;
using list::testing::taskJson;
using ::testing::ElementsAre;
using workspace::Workspace;
using Json = nlohmann::json;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

class AppMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both data variables point into the temporary directory, so paths derived from them stay out
    // of the user's own home.
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute("inbox");
    // The callbacks write to fixture members, which therefore have to outlive the menus.
    menus = std::make_unique<AppMenus>(
        *ws, defaults, [this] { ++windowShown; },
        [this](const QString& address) { opened.push_back(address); });
    quit = new QAction(QStringLiteral("Quit Orvanta"), &window);
    bar = menus->install(window, *quit);
  }
  void TearDown() override {
    // The order matters: the menus refer to the workspace and go first, then the transport is
    // drained while the workspace still exists, and only then is the workspace destroyed.
    menus.reset();
    transport.drain();
    ws.reset();
  }

  // The texts of `title`'s menu, "-" for a separator; hidden ones left out.
  std::vector<std::string> menuTexts(const char* title) const {
    std::vector<std::string> texts;
    // The bar's own actions are the menu titles; each one's menu() holds the entries.
    for (QAction* entry : bar->actions()) {
      if (entry->text() != QLatin1String(title)) continue;
      for (QAction* action : entry->menu()->actions()) {
        // Absent commands stay in the menu as invisible actions, so they have to be skipped to get
        // what a user would see.
        if (!action->isVisible()) continue;
        texts.push_back(action->isSeparator() ? "-"
                                              : action->text().toStdString());
      }
    }
    return texts;
  }

  // Declared first and so destroyed last, after the members that may use the directory.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<AppMenus> menus;
  QMainWindow window;
  QAction* quit = nullptr;
  QMenuBar* bar = nullptr;
  int windowShown = 0;
  std::vector<QString> opened;
};

TEST_F(AppMenusTest, TheFiveMenusInOrder) {
  std::vector<std::string> titles;
  for (QAction* entry : bar->actions()) {
    titles.push_back(entry->text().toStdString());
  }
  EXPECT_THAT(titles, ElementsAre("File", "View", "Tasks", "Go", "Help"));
  EXPECT_EQ(window.menuBar(), bar);

  EXPECT_THAT(menuTexts("File"),
              ElementsAre("New Task…", "Quick Entry…", "New Smart List…",
                          "New Sequence…", "New Project…", "New Area…", "-",
                          "Quit Orvanta"));
  // The list starts with "-" because no visible View command comes before the separator that
  // install() puts ahead of the text size actions.
  EXPECT_THAT(menuTexts("View"),
              ElementsAre("-", "Make Text Bigger", "Make Text Smaller",
                          "Make Text Normal Size", "-"));
  EXPECT_THAT(menuTexts("Tasks"),
              ElementsAre("Quick Find…", "-", "Show Details", "Edit Task…",
                          "Complete or Reopen", "-", "Undo Last Task Change",
                          "Redo Last Task Change", "Orvanta Postcard…",
                          "Weather Rules…", "Archive Completed Tasks…"));
  EXPECT_THAT(
      menuTexts("Go"),
      ElementsAre("Inbox", "Today", "Upcoming", "Next Actions", "Anytime",
                  "Someday", "-", "Projects", "Logbook", "Refresh"));
  EXPECT_THAT(menuTexts("Help"),
              ElementsAre("Orvanta Privacy Policy", "Orvanta User Guide",
                          "Orvanta in a Browser", "Connect an Agent",
                          "Orvanta Keyboard Shortcuts"));

  // Imports bring their item and its divider.
  ws->setImportAvailable(true);
  // The bar is not installed again: the two extra entries were in the menu all along and only
  // became visible, in their place before Quit's separator.
  EXPECT_THAT(menuTexts("File"),
              ElementsAre("New Task…", "Quick Entry…", "New Smart List…",
                          "New Sequence…", "New Project…", "New Area…", "-",
                          "Import Tasks…", "-", "Quit Orvanta"));

  // The Help links go to the desktop, the window stays as it is.
  menus->action("userGuide")->trigger();
  // An assertion that stops the test, since the next line indexes the first element.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].endsWith(QLatin1String("/guide/")))
      << opened[0].toStdString();
  // Opening a link must not bring up the library window, so the counter is still zero.
  EXPECT_EQ(windowShown, 0);
}

TEST_F(AppMenusTest, AShownSheetDisablesTheShortcutsButNotTheTextSize) {
  // A library with one selected task gives the commands that act on a task, such as "editTask",
  // something to work on, so that they start out enabled.
  ws->setLibrary(snapshotOf(Json::array({taskJson("t1")})));
  ws->setSelected("t1");
  defaults.setText("textSize", "115");  // every size command can act
  const char* const shortcuts[][2] = {
      {"newTask", "Ctrl+N"},     {"newProject", "Ctrl+Shift+N"},
      {"quickFind", "Ctrl+K"},   {"showDetails", "Ctrl+Alt+I"},
      {"editTask", "Ctrl+E"},    {"completeOrReopen", "Ctrl+Return"},
      {"go.inbox", "Ctrl+1"},    {"go.someday", "Ctrl+6"},
      {"go.projects", "Ctrl+7"}, {"go.logbook", "Ctrl+8"},
      {"refresh", "Ctrl+R"},     {"keyboardShortcuts", "Ctrl+/"},
  };
  for (const auto& [id, keys] : shortcuts) {
    QAction* action = menus->action(id);
    // Lookup answers null for an unknown id, and the lines below dereference the action.
    ASSERT_NE(action, nullptr) << id;
    EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(keys)))
        << id;
    // The shortcut has to work from every window of the application, not just the one with the
    // bar.
    EXPECT_EQ(action->shortcutContext(), Qt::ApplicationShortcut) << id;
    EXPECT_TRUE(action->isEnabled()) << id;
  }
  // Any effect seen below comes from the sheet alone, as the selection and library stay unchanged.
  ws->setSheet(workspace::sheet::Shortcuts{});
  for (const auto& [id, keys] : shortcuts) {
    EXPECT_FALSE(menus->action(id)->isEnabled()) << id;
  }
  // The size actions are not commands and so are never disabled by update(); the other two are
  // commands that stay available while a sheet is shown.
  for (const char* id : {"textBigger", "textSmaller", "textNormal",
                         "privacyPolicy", "connectAgent"}) {
    EXPECT_TRUE(menus->action(id)->isEnabled()) << id;
  }
  // Clearing the sheet has to bring the command back, which shows that the disabling is not
  // permanent.
  ws->setSheet(std::nullopt);
  EXPECT_TRUE(menus->action("editTask")->isEnabled());
}

TEST_F(AppMenusTest, TheApproveItemOverSeveralSelectedTasks) {
  ws->setLibrary(
      snapshotOf(Json::array({taskJson("p1", {{"state", "PROPOSED"}}),
                              taskJson("p2", {{"state", "PROPOSED"}}),
                              taskJson("t1"), taskJson("t2")})));
  // The pointer can be kept through the whole test because update() changes the action in place
  // and never replaces it.
  QAction* approve = menus->action("completeOrReopen");

  ws->setSelected("p1");
  EXPECT_EQ(approve->text(), "Approve");
  EXPECT_TRUE(approve->isEnabled());

  // Neither task is a proposal, so approveSelection() finds none and answers its fixed, disabled
  // title.
  ws->setSelection({"t1", "t2"});
  EXPECT_EQ(approve->text(), "Approve Proposals");
  EXPECT_FALSE(approve->isEnabled());

  // Three tasks are selected but only the two in the "PROPOSED" state count; `t1` is left out of
  // the number and does not block the approval.
  ws->setSelection({"p1", "p2", "t1"});
  EXPECT_EQ(approve->text(), "Approve 2 Proposals");
  EXPECT_TRUE(approve->isEnabled());
  // The proposal decisions follow it.
  EXPECT_THAT(menuTexts("Tasks"),
              ElementsAre("Quick Find…", "-", "Show Details", "Edit Task…",
                          "Approve 2 Proposals", "Approve and Complete 2",
                          "Reject 2 Proposals", "-", "Undo Last Task Change",
                          "Redo Last Task Change", "Orvanta Postcard…",
                          "Weather Rules…", "Archive Completed Tasks…"));
  // The selection is still approvable, so it is the busy flag alone that turns the item off.
  ws->setBusy(true);
  EXPECT_FALSE(approve->isEnabled());
}

}  // namespace
}  // namespace orvanta::ui::menus
