// Quick find: its hits and their order, the highlight keys, choosing a hit,
// the stored query and the sheet.
#include "ui/find/quick_find.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "smartlists/smart_list.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/places.h"
#include "workspace/presentation.h"
#include "workspace/workspace.h"

namespace orvanta::ui::find {
namespace {

using list::testing::projectJson;
using list::testing::taskJson;
using orvanta::testing::runTask;
using workspace::QuickFindModel;
using workspace::Workspace;
using Json = nlohmann::json;
using Key = QuickFindModel::Key;

const QString kNamespace = QStringLiteral("0123456789abcdef01234567");
// The key the tests expect the query under: the library namespace followed by ".find".
const QString kFindKey = kNamespace + ".find";

std::vector<std::string> idsOf(const std::vector<QuickFindModel::Hit>& hits) {
  std::vector<std::string> ids;
  for (const auto& hit : hits) ids.push_back(hit.id);
  return ids;
}

// Gives each test a refreshed workspace over a scripted library: one project, one area, four tasks
// of which t2 is done, and two smart lists. The titles overlap on purpose, so "outdoor" finds a
// smart list, a project and a task.
class QuickFindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library.projects =
        Json::array({projectJson("p1", "Outdoor gear", "project"),
                     projectJson("a1", "Home", "area")});
    library.tasks =
        Json::array({taskJson("t1", {{"title", "Paint the outdoor bench"},
                                     {"project", "Outdoor gear"}}),
                     taskJson("t2", {{"title", "Milk run"}, {"state", "DONE"}}),
                     taskJson("t3", {{"title", "Buy milk"}}),
                     taskJson("t4", {{"title", "Call Anna"}})});
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables point into the temporary directory, so paths derived from them stay out of
    // the user's own data.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    smartlists::SmartList outdoor;
    outdoor.id = "s1";
    outdoor.name = "Outdoor";
    smartlists::SmartList errands;
    errands.id = "s2";
    errands.name = "Errands";
    ws->setSmartLists({outdoor, errands});
    // A known starting route lets a test tell whether choosing a hit changed it.
    ws->setRoute("inbox");
    // The tasks and projects must be loaded before a model is asked for hits. A failure here stops
    // the test body from running.
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
  }
  void TearDown() override {
    // Queued events run while the workspace still exists.
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    // The builders are shared by the whole process, so a registration would otherwise carry over
    // into the next test.
    sheets::SheetBuilders::shared().clear();
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  testing::FakeTransport transport;
  testing::ScriptedLibrary library;
  // Declared last and so destroyed first, before the defaults, clock and transport it was built
  // with.
  std::unique_ptr<Workspace> ws;
};

TEST_F(QuickFindTest, HitsAreListsContainingTheWholeQueryThenTasks) {
  int dismissed = 0;
  QuickFindModel model(*ws, [&] { ++dismissed; });
  EXPECT_EQ(model.query(), "");

  model.setQuery("out");
  const auto hits = model.hits();
  // Matching goes by title and not by id: "repeat" is found because its title, Routines, contains
  // "out" in the middle. Fixed places come first, then smart lists, then projects, then tasks.
  EXPECT_THAT(idsOf(hits),
              ::testing::ElementsAre("repeat", "outline", "smart:s1",
                                     "folder:p1", "t1"));
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].title, "Routines");
  EXPECT_EQ(hits[1].title, "Outline");
  EXPECT_EQ(hits[2].icon, "line.3.horizontal.decrease.circle.fill");
  EXPECT_EQ(hits[3].icon, "folder");
  EXPECT_EQ(hits[4].icon, "circle");
  ASSERT_NE(hits[4].item, nullptr);
  // A null item marks a list entry; the case loop below uses this to tell lists from tasks.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(hits[i].item, nullptr);

  struct Case {
    const char* query;
    std::vector<std::string> tail;  // the hits after the list entries
    std::size_t lists;              // how many list entries come first
  };
  // Counted at run time, so adding a place does not break the empty query case. The two twos added
  // below are the smart lists and the projects.
  const std::size_t places = workspace::Destination::all().size();
  const Case cases[] = {
      // Open title matches first, the done one last, with its own icon.
      {"milk", {"t3", "t2"}, 0},
      // No words: the open tasks, all lists kept.
      {"", {}, places + 2 + 2},
      // Used whole: "door gear" is one piece of the project's title.
      {"door gear", {}, 1},
      {"zzzq", {}, 0},
  };
  for (const Case& c : cases) {
    model.setQuery(c.query);
    const auto found = model.hits();
    std::vector<std::string> lists;
    std::vector<std::string> tasks;
    for (const auto& hit : found) {
      (hit.item ? tasks : lists).push_back(hit.id);
    }
    EXPECT_EQ(lists.size(), c.lists) << c.query;
    // An empty tail means the tasks are not compared in this case, not that there must be none.
    if (!c.tail.empty()) {
      EXPECT_EQ(tasks, c.tail) << c.query;
    }
    if (std::string(c.query).empty()) {
      EXPECT_EQ(lists.front(),
                workspace::Destination::all().front().id.toStdString());
      // t2 is missing because it is done. The order is left open here.
      EXPECT_THAT(tasks, ::testing::UnorderedElementsAre("t1", "t3", "t4"));
    }
    if (std::string(c.query) == "milk") {
      EXPECT_EQ(found.back().icon, "checkmark.circle");
    }
  }
  // Changing the query and reading hits must not close the sheet.
  EXPECT_EQ(dismissed, 0);
}

// Covers both ends of the list. "outdoor" has three hits, so Up at index 0 stays at 0 and three
// Downs stop at 2.
TEST_F(QuickFindTest, ArrowsStayWithinTheHitsAndTypingResetsTheHighlight) {
  QuickFindModel model(*ws, {});
  model.setQuery("outdoor");
  ASSERT_EQ(model.hits().size(), 3u);
  // The key counts as handled even though the index cannot move.
  EXPECT_TRUE(model.press(Key::kUp));
  EXPECT_EQ(model.index(), 0);
  for (int i = 0; i < 3; ++i) model.press(Key::kDown);
  EXPECT_EQ(model.index(), 2);
  // The shorter query is still part of the same titles, so the return to 0 comes from the edit and
  // not from a shrinking list.
  model.setQuery("outdoo");
  EXPECT_EQ(model.index(), 0);
  // No hits: Down comes back to 0 and Return does nothing.
  model.setQuery("zzzq");
  model.press(Key::kDown);
  EXPECT_EQ(model.index(), 0);
  model.press(Key::kReturn);
  EXPECT_EQ(ws->route(), "inbox");
  // Return without a hit leaves the stored query alone, unlike a real choice.
  EXPECT_EQ(defaults.textValue(kFindKey), QStringLiteral("zzzq"));
}

TEST_F(QuickFindTest, ChoosingOpensTheHitForgetsTheQueryAndDismisses) {
  struct Case {
    const char* query;
    int downs;
    const char* route;  // what the route becomes
    const char* selected;
  };
  // A null route or selection is not checked. For "milk" the open task t3 comes before the done
  // t2, so index 0 selects t3.
  const Case cases[] = {
      {"outdoor", 0, "smart:s1", nullptr},
      {"outdoor", 1, "folder:p1", nullptr},
      {"milk", 0, nullptr, "t3"},
  };
  for (const Case& c : cases) {
    // Each pass starts from the inbox again, since the previous choice may have moved the route.
    ws->setRoute("inbox");
    int dismissed = 0;
    QuickFindModel model(*ws, [&] { ++dismissed; });
    model.setQuery(c.query);
    for (int i = 0; i < c.downs; ++i) model.press(Key::kDown);
    model.press(Key::kReturn);
    EXPECT_EQ(dismissed, 1) << c.query;
    // Choosing removes the stored value altogether, so the next opening starts with an empty
    // query.
    EXPECT_FALSE(defaults.textValue(kFindKey).has_value()) << c.query;
    if (c.route) {
      EXPECT_EQ(ws->route(), c.route);
    }
    if (c.selected) {
      EXPECT_EQ(ws->selected(), std::string(c.selected));
    }
  }
}

// Runs the same data through a real window and the sheet router, so key presses take the path they
// take in the app.
class QuickFindSheetTest : public QuickFindTest {
 protected:
  void SetUp() override {
    // Must come first, because presentSheets needs the workspace made there.
    QuickFindTest::SetUp();
    window.resize(800, 600);
    window.show();
    registerQuickFind();
    sheets::presentSheets(*ws, window);
  }
  // Handling one event can queue another, so a single pass might not finish opening or closing a
  // sheet.
  static void settle() {
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
  }
  QuickFind* open() {
    ws->setSheet(workspace::sheet::Find{});
    settle();
    for (QDialog* d : window.findChildren<QDialog*>("sheet")) {
      // A closed dialog may still be a child of the window, so only a visible one counts as the
      // sheet just opened.
      if (d->isVisible()) return d->findChild<QuickFind*>();
    }
    return nullptr;
  }

  // As a member of the derived fixture it is destroyed before the workspace its sheets use.
  QWidget window;
};

TEST_F(QuickFindSheetTest, EscapeKeepsTheQueryForTheNextOpening) {
  QuickFind* find = open();
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->size(), QSize(540, 400));
  EXPECT_EQ(find->field().placeholderText(),
            QStringLiteral("Find a list, project or task"));
  QTest::keyClicks(&find->field(), QStringLiteral("inv"));
  EXPECT_EQ(defaults.textValue(kFindKey), QStringLiteral("inv"));
  // The field's event filter does not take Escape, so the key gets through to close the sheet.
  // Unlike choosing, this keeps the query.
  QTest::keyClick(&find->field(), Qt::Key_Escape);
  settle();
  EXPECT_FALSE(ws->sheet().has_value());
  EXPECT_EQ(defaults.textValue(kFindKey), QStringLiteral("inv"));

  find = open();
  ASSERT_NE(find, nullptr);
  EXPECT_EQ(find->field().text(), QStringLiteral("inv"));
  // The second widget has a new model, so the text can only have come from the stored value.
  EXPECT_EQ(find->model().query(), "inv");
  // No title holds "inv": the list says so.
  EXPECT_NE(find->findChild<QLabel*>("no-results"), nullptr);
}

TEST_F(QuickFindSheetTest, KeysInTheFieldMoveAndChoose) {
  QuickFind* find = open();
  ASSERT_NE(find, nullptr);
  QTest::keyClicks(&find->field(), QStringLiteral("outdoor"));
  QTest::keyClick(&find->field(), Qt::Key_Down);
  QTest::keyClick(&find->field(), Qt::Key_Down);
  QTest::keyClick(&find->field(), Qt::Key_Down);
  EXPECT_EQ(find->model().index(), 2);
  // Leaves "outdoo", which puts the highlight back on the first hit, so Return opens smart:s1 and
  // not the task at index 2.
  QTest::keyClick(&find->field(), Qt::Key_Backspace);
  EXPECT_EQ(find->model().index(), 0);
  QTest::keyClick(&find->field(), Qt::Key_Return);
  settle();
  EXPECT_EQ(ws->route(), "smart:s1");
  EXPECT_FALSE(ws->sheet().has_value());
  EXPECT_FALSE(defaults.textValue(kFindKey).has_value());
}

TEST_F(QuickFindSheetTest, Screenshot) {
  QuickFind* find = open();
  ASSERT_NE(find, nullptr);
  QTest::keyClicks(&find->field(), QStringLiteral("out"));
  settle();
  // The same five hits the model test lists for "out", here as the widget drew them.
  EXPECT_EQ(find->shownHits().size(), 5u);
  testing::saveScreenshot(*find->window(), QStringLiteral("quick-find"));
}

}  // namespace
}  // namespace orvanta::ui::find
