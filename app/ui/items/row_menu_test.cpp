// The task list's row menu with the item actions: over a scripted library
// and over the real engine, with a picture of the open menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "items/item_actions.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/list/task_list.h"
#include "workspace/workspace.h"

namespace orvanta::ui::items {
namespace {

using orvanta::list::testing::taskJson;
using ::testing::ElementsAre;
using workspace::Workspace;
using Json = nlohmann::json;

// Used both for the library's location and as the prefix of its keys in the defaults, so the two
// have to stay the same string.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// The list over a workspace, with the item actions as its rows' menu.
struct ListWithMenus {
  explicit ListWithMenus(Workspace& workspace) : list(workspace) {
    // The registry of row menus is shared by the whole process. The destructor empties it again,
    // so that a later test doesn't inherit these entries.
    list::RowMenus::shared().item = orvanta::items::itemActionEntries;
    // Tall enough for the whole menu in the picture.
    list.resize(800, 720);
    list.show();
    // Lets the list lay out its rows, because rightClick() takes its position from their
    // rectangles.
    QCoreApplication::processEvents();
  }
  ~ListWithMenus() { list::RowMenus::shared() = {}; }

  // Right-clicks the row of task `id` and answers the menu it opened, or
  // null.
  QMenu* rightClick(const std::string& id) {
    int row = -1;
    // Row keys end in a colon and the task's id. Matching the colon too keeps an id from matching
    // the tail of a longer one. When a task has several rows, the last one is taken, since the
    // loop doesn't stop at the first.
    for (const std::string& key : list.rowKeys()) {
      if (key.ends_with(":" + id)) row = list.model().rowOf(key);
    }
    if (row < 0) return nullptr;
    QWidget* viewport = list.view().viewport();
    const QPoint at =
        list.view().visualRect(list.model().index(row, 0)).center();
    // Straight to the viewport: a real display server would add its own
    // pointer's events and menu in between.
    const QPoint global = viewport->mapToGlobal(at);
    // The events follow the order of a real right-click: move, press, release, then the menu
    // request. Each carries the viewport position and the matching global one.
    QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    // The buttons argument is the state after the event, so the press lists the right button as
    // held and the release below lists none.
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton,
                      Qt::RightButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &release);
    // Mouse events sent directly to a widget don't produce a context menu event, because that
    // normally comes from the window system's side. It has to be sent explicitly.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, global);
    QCoreApplication::sendEvent(viewport, &menuEvent);
    QCoreApplication::processEvents();
    // The menu is looked up by name among the list's children. One that exists but isn't visible
    // counts as not opened.
    auto* menu = list.findChild<QMenu*>(QStringLiteral("row-menu"));
    return menu != nullptr && menu->isVisible() ? menu : nullptr;
  }

  list::TaskList list;
};

// Separators become a dash, so that one comparison covers the texts, their order and the grouping.
QStringList titles(const QMenu& menu) {
  QStringList out;
  for (const QAction* action : menu.actions()) {
    out << (action->isSeparator() ? QStringLiteral("—") : action->text());
  }
  return out;
}

// Compares the whole text and looks at this menu's own entries alone. An entry in a submenu has to
// be searched for through that submenu, as chooseCancel() does.
QAction* action(const QMenu& menu, const QString& title) {
  for (QAction* each : menu.actions()) {
    if (each->text() == title) return each;
  }
  return nullptr;
}

// "Cancel Task" from the row menu's State submenu.
bool chooseCancel(QMenu& menu) {
  // Triggers the entry without opening the submenu. Triggering an action this way doesn't close
  // the menu it belongs to, so that is done by hand. False means that an entry was missing and
  // nothing was triggered.
  QAction* state = action(menu, QStringLiteral("State"));
  if (state == nullptr || state->menu() == nullptr) return false;
  QAction* cancel = action(*state->menu(), QStringLiteral("Cancel Task"));
  if (cancel == nullptr) return false;
  cancel->trigger();
  menu.close();
  return true;
}

TEST(RowMenuTest, ARightClickShowsTheTasksActionsAndCancelsIt) {
  // The C library reads TZ again on tzset(), so both calls are needed before a local day is worked
  // out.
  setenv("TZ", "UTC", 1);
  tzset();
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  defaults.setBool(kNamespace + ".checklistsMigrated", true);
  // This is noon UTC on 2026-03-05, the day the task below is scheduled for, so the task belongs
  // to Today. Changing either one alone would take it off that day.
  core::FakeClock clock{absl::FromUnixSeconds(1772712000)};
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  library.tasks =
      Json::array({taskJson("0a1b2c3d", {{"title", "Call the plumber"},
                                         {"scheduled", "2026-03-05"},
                                         {"revision", "r1"}})});
  int revisions = 1;
  // Each write moves the library to a new revision, and the reply carries it. The counter starts
  // at 1 and is raised first, so the first write gives "s2".
  library.write = [&](const Json&) {
    library.revision = "s" + std::to_string(++revisions);
    return orvanta::testing::writtenReply(Json::object(), library.revision);
  };
  transport.respond(
      [&](const QByteArray& request) { return library.answer(request); });
  engine::LibraryLocation location;
  location.libraryNamespace = kNamespace;
  // Points both variables at the temporary folder, so that paths taken from this environment don't
  // lead into the home of whoever runs the test.
  location.environment.insert("XDG_DATA_HOME", dataDir.path());
  location.environment.insert("HOME", dataDir.path());
  Workspace ws(location, defaults, clock, transport);
  ws.setRoute("today");
  // The task has to be loaded before the list is made, otherwise rightClick() finds no row and
  // answers null.
  ASSERT_TRUE(orvanta::testing::runTask(ws.refresh(false, false)));

  ListWithMenus shown(ws);
  QMenu* menu = shown.rightClick("0a1b2c3d");
  ASSERT_NE(menu, nullptr);
  // The right-click also selects the row.
  EXPECT_EQ(ws.selected(), "0a1b2c3d");
  // The full list is compared in order, so adding, renaming or moving an entry in the item actions
  // needs a change here.
  EXPECT_EQ(titles(*menu), (QStringList{"Complete",
                                        "Edit…",
                                        "Add Subtask…",
                                        "State",
                                        "When",
                                        "Priority",
                                        "Move Up",
                                        "Move Down",
                                        "Move to End",
                                        "—",
                                        "Move to",
                                        "Delegate…",
                                        "Add Follow-ups…",
                                        "Create Sequence…",
                                        "—",
                                        "Copy Task Link",
                                        "Copy as Markdown",
                                        "Copy ID",
                                        "—",
                                        "Delete…"}));
  QAction* remove = action(*menu, QStringLiteral("Delete…"));
  ASSERT_NE(remove, nullptr);
  EXPECT_TRUE(remove->property("destructive").toBool());

  // Clears the notice, so that the wait below can be met only by the one the cancellation sets.
  ws.showNotice(std::nullopt, std::nullopt);
  ASSERT_TRUE(chooseCancel(*menu));
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return ws.notice() == "Task cancelled"; }));
  ASSERT_EQ(library.writes.size(), 1U);
  // The condition sent is "r1", the revision of the task itself, and not the library's revision,
  // which has the form "s2". Only the state is in the body, so the other fields aren't rewritten.
  EXPECT_EQ(library.writes[0], Json::parse(R"({"path":"/api/v1/tasks/0a1b2c3d",
    "method":"PATCH","body":{"state":"CANCELLED"},"if_match":"r1"})"));
  // The notice can appear before the work behind it is finished. Waiting here keeps the scripted
  // library and the transport, both locals, alive until the workspace is done with them.
  ASSERT_TRUE(orvanta::testing::waitUntil([&] { return !ws.busy(); }));
}

// The record of `id` in the library file, parsed; null when it is missing.
Json record(const QString& file, const std::string& id) {
  // The file holds one JSON object per line, so it's read line by line up to the first record with
  // that id.
  QFile tasks(file);
  if (!tasks.open(QIODevice::ReadOnly)) return nullptr;
  while (!tasks.atEnd()) {
    // With exceptions off, a line that doesn't parse gives a discarded value, which isn't an
    // object and is passed over.
    const Json line = Json::parse(tasks.readLine().toStdString(), nullptr,
                                  /*allow_exceptions=*/false);
    if (line.is_object() && line.value("id", "") == id) return line;
  }
  return nullptr;
}

// The list with the open menu and its open submenu over it.
QImage composed(QWidget& window, const std::vector<QMenu*>& menus) {
  // Menus are windows of their own and don't appear in a grab of the list, so they are painted on
  // top. Subtracting the list's origin turns a menu's screen position into one in the image: a
  // list at (100, 50) and a menu at (300, 200) give (200, 150). Later menus cover earlier ones, so
  // a submenu comes after its parent.
  QImage image = window.grab().toImage();
  QPainter painter(&image);
  const QPoint origin = window.mapToGlobal(QPoint(0, 0));
  for (QMenu* menu : menus) {
    painter.drawImage(menu->pos() - origin, menu->grab().toImage());
  }
  return image;
}

class RowMenuOverEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fixes the local zone, since which tasks are due or overdue depends on the local day.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override { unsetenv("TZ"); }
};

TEST_F(RowMenuOverEngineTest, CancelTaskReachesTheLibraryFile) {
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  Workspace ws(fixture.engine().location(), defaults, clock,
               static_cast<engine::PairTransport&>(fixture.backend()));
  ws.setReduceMotion(true);
  ws.setRoute("today");
  ASSERT_TRUE(orvanta::testing::runTask(ws.refresh(false, false),
                                        std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  // "Choose the tiles": TODO, overdue.
  const std::string id = "b0000005";
  // Checks the starting state in the file, so that finding CANCELLED at the end shows a real
  // change.
  ASSERT_EQ(record(fixture.engine().tasksFile(), id).value("state", ""),
            "TODO");
  {
    // The list and its menus live in this block alone and are gone before the file is read again.
    ListWithMenus shown(ws);
    QMenu* menu = shown.rightClick(id);
    ASSERT_NE(menu, nullptr);
    QAction* when = action(*menu, QStringLiteral("When"));
    ASSERT_NE(when, nullptr);
    ASSERT_NE(when->menu(), nullptr);
    EXPECT_EQ(titles(*when->menu()),
              (QStringList{"Today", "This Evening", "Tomorrow", "In a Week",
                           "Someday", "—", "Choose Dates…"}));
    // The When submenu open beside its entry, as a pointer resting on it
    // would show it.
    menu->setActiveAction(when);
    const QRect entry = menu->actionGeometry(when);
    // popup() returns at once, unlike exec(), so the test can go on to take the picture with both
    // menus open.
    when->menu()->popup(menu->mapToGlobal(entry.topRight()));
    QCoreApplication::processEvents();
    // The screenshot helper is given a widget, so the composed image is put in a label of its
    // size.
    QLabel picture;
    picture.setPixmap(
        QPixmap::fromImage(composed(shown.list, {menu, when->menu()})));
    picture.resize(picture.pixmap().size());
    orvanta::testing::saveScreenshot(picture, QStringLiteral("item-actions"));
    when->menu()->close();

    ASSERT_TRUE(chooseCancel(*menu));
    // Waits for the end of the work as well as the notice, because the file is read next.
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return !ws.busy() && ws.notice() == "Task cancelled"; },
        std::chrono::seconds(20)));
    EXPECT_FALSE(ws.error().has_value()) << ws.error().value_or("");
  }
  EXPECT_EQ(record(fixture.engine().tasksFile(), id).value("state", ""),
            "CANCELLED");
  // Lets work on the global thread pool end before the workspace and the fixture it may use are
  // destroyed.
  QThreadPool::globalInstance()->waitForDone();
}

}  // namespace
}  // namespace orvanta::ui::items
