// The sidebar: choosing and folding rows, the header buttons, the context
// menu, task drops, project drags, its widths, and the real engine.
#include "ui/sidebar/sidebar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDrag>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cstdlib>

#include "list/list_test_snapshot.h"
#include "ordering/task_drag.h"
#include "testing/fake_transport.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/common/text_zoom.h"
#include "ui/ordering/drag_runner.h"
#include "workspace/project_drag.h"

namespace orvanta::ui::sidebar {
namespace {

using list::testing::projectJson;
using list::testing::sectionJson;
using list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using ::testing::ElementsAre;
using workspace::SidebarModel;
using workspace::Workspace;
using Json = nlohmann::json;
using Section = SidebarModel::Section;

// Used both as the library's namespace and as the prefix of the defaults key in SetUp, so the two
// must stay the same.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Lists one level of the model in row order and does not descend into children.
std::vector<std::string> titles(const QAbstractItemModel& model,
                                const QModelIndex& parent) {
  std::vector<std::string> out;
  for (int row = 0; row < model.rowCount(parent); ++row) {
    out.push_back(model.index(row, 0, parent).data().toString().toStdString());
  }
  return out;
}

// Where on a row a drop lands.
enum class Spot { kTop, kMiddle, kBottom };

// Two pixels from an edge is inside the outer quarter of a row: for a height of 23 the quarter is
// 5. So kTop and kBottom reach the reordering branch of targetAt, and kMiddle the branch for
// areas.
QPoint spotOf(const QRect& row, Spot spot) {
  switch (spot) {
    case Spot::kTop:
      return {row.center().x(), row.top() + 2};
    case Spot::kMiddle:
      return row.center();
    case Spot::kBottom:
      break;
  }
  return {row.center().x(), row.bottom() - 2};
}

// What the last hand-made drop saw.
struct Dropped {
  // Reused for several drops in some tests. Each drag overwrites all the fields, so they describe
  // the latest one.
  bool moveAccepted = false;
  bool dropAccepted = false;
  QStringList formats;
};

// Runs drags as a hand-made entry, move and drop at `point` of `target`.
void dropAt(QWidget& target, QPoint point, Dropped& seen) {
  // The runner replaces the platform's drag loop and is called inside runDrag. It keeps references
  // to `target` and `seen`, so both must live until it is replaced or cleared. `point` is copied
  // and is in the coordinates of `target`, here the viewport.
  ui::ordering::setDragRunner([&target, point, &seen](QDrag& drag,
                                                      Qt::DropActions actions) {
    const QMimeData* data = drag.mimeData();
    // Copied now, because the mime data belongs to the drag and goes with it.
    seen.formats = data->formats();
    QDragEnterEvent enter(point, actions, data, Qt::LeftButton, Qt::NoModifier);
    // The enter event's answer is not looked at. Move and drop are sent even after a refusal, so a
    // test can also see that the later handlers refuse on their own.
    QCoreApplication::sendEvent(&target, &enter);
    QDragMoveEvent move(point, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &move);
    seen.moveAccepted = move.isAccepted();
    QDropEvent drop(QPointF(point), actions, data, Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    seen.dropAccepted = drop.isAccepted();
    return drop.isAccepted() ? Qt::MoveAction : Qt::IgnoreAction;
  });
}

// Drags the row of `route` with the mouse until the view starts its drag.
void dragRow(SidebarView& view, const std::string& route) {
  QWidget* viewport = view.viewport();
  const QPoint from = view.rowRect(route).center();
  // The press also chooses the row, as a real one does, so the workspace's route changes to the
  // dragged row before the drag starts.
  QTest::mousePress(viewport, Qt::LeftButton, {}, from);
  // The view starts a drag once the pointer has gone further than the platform's distance from the
  // press. With a distance of 10 the second move is 14 below it.
  const QPoint to = from + QPoint(0, QApplication::startDragDistance() + 4);
  // The first move makes the view ready to drag, the next one starts it.
  for (const QPoint& at : {from + QPoint(0, 1), to}) {
    QMouseEvent move(QEvent::MouseMove, at, viewport->mapToGlobal(at),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
  }
  // The drag has already run inside the second move, so the release just returns the view to its
  // idle state for the next drag.
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
}

// Runs a task's drag through the runner.
void dragTask(const engine::Item& item, const Workspace& ws) {
  // The drag starts from a widget of its own and not from the sidebar, so the view's dragged_
  // stays empty and targetAt takes the path for tasks. A failed ASSERT here leaves this helper,
  // not the test that called it.
  const auto payload =
      orvanta::ordering::TaskDrag::make(item, ws.dragScope(), ws.library());
  ASSERT_TRUE(payload.has_value());
  QWidget source;
  QDrag drag(&source);
  drag.setMimeData(orvanta::ordering::toMimeData(*payload).release());
  (void)ui::ordering::runDrag(drag, Qt::MoveAction);
}

// A workspace over a scripted library with two areas, two projects in Home and one outside the
// areas. Requests are answered in memory, and the writes are recorded for the tests to compare.
class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Noon UTC on the day for which t1 is scheduled, so that t1 is a task of today.
    clock = core::FakeClock(absl::FromUnixSeconds(1772712000));  // 03-05
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // The same records are given twice, as sections and as projects, and the ids and parents must
    // agree. The root "r" that holds Loose is in the sections alone.
    library.sections = Json::array(
        {sectionJson("h", "Home", "area"), sectionJson("w", "Work", "area"),
         sectionJson("g", "Garden", "project", "h"),
         sectionJson("k", "Kitchen", "project", "h"),
         sectionJson("r", "Projects", "projects_root"),
         sectionJson("l", "Loose", "project", "r")});
    library.projects = Json::array({projectJson("h", "Home", "area"),
                                    projectJson("w", "Work", "area"),
                                    projectJson("g", "Garden", "project", "h"),
                                    projectJson("k", "Kitchen", "project", "h"),
                                    projectJson("l", "Loose", "project", "r")});
    library.capabilities = {{"area_projects", true}};
    // g1 lies in Garden while Kitchen stays empty; the context menu test expects different entries
    // for the two.
    library.tasks = Json::array({taskJson("t1", {{"scheduled", "2026-03-05"}}),
                                 taskJson("g1", {{"section_id", "g"}})});
    library.write = [this](const Json&) {
      // Each write raises the revision, so the first one answers "s2". The records themselves are
      // left alone here, so Garden stays before Kitchen however many moves are sent.
      library.revision = "s" + std::to_string(++revisions);
      return orvanta::testing::writtenReply(Json::object(), library.revision);
    };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    // Both variables point to the temporary directory, which keeps the workspace's files out of
    // the home of whoever runs the tests.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    // The route is set and the library read before the sidebar is made, so its constructor already
    // finds rows to build and a route to select.
    ws->setRoute("today");
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    sidebar = std::make_unique<Sidebar>(*ws);
    // Tall enough to lay out the fixture's rows without scrolling, since clicks and drops are
    // aimed at points in the viewport.
    sidebar->resize(224, 760);
    sidebar->show();
    settle();
  }
  void TearDown() override {
    // The runner refers to locals of the test that has just ended, so it goes before any event is
    // processed.
    ui::ordering::setDragRunner({});
    // Reads still in flight (entering the archive starts one) end first.
    std::size_t last = transport.requests().size();
    // Waits for five passes in a row without a new request. One that appears sets the count back
    // to 0, as its answer may start another.
    for (int quiet = 0; quiet < 5;) {
      QApplication::processEvents();
      quiet = transport.requests().size() == last ? quiet + 1 : 0;
      last = transport.requests().size();
    }
    // The sidebar goes before the workspace, which it refers to, and the transport is drained in
    // between while the workspace can still take the answers.
    sidebar.reset();
    transport.drain();
    ws.reset();
  }

  static void settle() {
    // One pass can post further events, such as a layout after a reset, so several are made.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  SidebarView& view() { return sidebar->view(); }

  // Runs `start`; waits for `notice` when one is wanted. Answers the writes.
  std::vector<Json> run(const std::function<void()>& start,
                        const std::optional<std::string>& notice) {
    // Earlier writes and the notice are cleared first, so what is found afterwards comes from
    // `start`.
    library.writes.clear();
    ws->showNotice(std::nullopt, std::nullopt);
    start();
    if (notice.has_value()) {
      // A notice tells that the write has been answered. The value is compared after the wait, so
      // a wrong notice fails with its text and not by running into the time limit.
      EXPECT_TRUE(waitUntil([&] { return ws->notice().has_value(); }))
          << *notice;
      EXPECT_EQ(ws->notice(), notice);
      settle();
    } else {
      // With no notice to wait for, the events are processed and the notice must still be empty.
      // Callers check the returned writes to see that nothing was sent.
      settle();
      EXPECT_EQ(ws->notice(), std::nullopt);
    }
    return library.writes;
  }

  // Members are destroyed in reverse order, so the workspace and the sidebar are declared after
  // the defaults, clock and transport that they use.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  int revisions = 1;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<Sidebar> sidebar;
};

TEST_F(SidebarTest, ChoosingAndFoldingRows) {
  // SetUp chose "today" before the view existed, so this checks the selection made by the
  // constructor.
  EXPECT_EQ(view().currentIndex().data(SidebarModel::kRouteRole), "today");
  QTest::mouseClick(view().viewport(), Qt::LeftButton, {},
                    view().rowRect("logbook").center());
  EXPECT_EQ(ws->route(), "logbook");
  QTest::mouseClick(view().viewport(), Qt::LeftButton, {},
                    view().rowRect("folder:g").center());
  EXPECT_EQ(ws->route(), "folder:g");
  QTest::mouseClick(view().viewport(), Qt::RightButton, {},
                    view().rowRect("folder:k").center());
  EXPECT_EQ(ws->route(), "folder:g");  // the menu's button chooses nothing
  // The route chosen elsewhere is selected here.
  ws->setRoute("someday");
  EXPECT_EQ(view().currentIndex().data(SidebarModel::kRouteRole), "someday");

  // The chevron folds and unfolds; a route inside unfolds it again.
  auto* fold = view().findChild<QToolButton*>("fold-showAreas");
  ASSERT_NE(fold, nullptr);
  // The click goes to the model, which stores the state under the key that is also in the button's
  // name, and the tree follows from there.
  fold->click();
  EXPECT_EQ(defaults.boolValue("showAreas"), false);
  EXPECT_FALSE(
      view().isExpanded(sidebar->model().sectionIndex(Section::kAreas)));
  // Kitchen is in the folded section. Its row cannot be shown until the section opens, and opening
  // it is stored like a fold made by hand.
  ws->setRoute("folder:k");
  EXPECT_EQ(defaults.boolValue("showAreas"), true);
  EXPECT_TRUE(
      view().isExpanded(sidebar->model().sectionIndex(Section::kAreas)));
  EXPECT_EQ(view().currentIndex().data(SidebarModel::kRouteRole), "folder:k");
  // Written straight to the defaults, without the view, to show that a change made elsewhere folds
  // the tree too.
  defaults.setBool("showReview", false);
  EXPECT_FALSE(
      view().isExpanded(sidebar->model().sectionIndex(Section::kReview)));

  // The header buttons open the editors.
  auto* area = view().findChild<QToolButton*>("new-area");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->toolTip(), "New Area");
  area->click();
  ASSERT_TRUE(ws->sheet().has_value());
  EXPECT_TRUE(std::holds_alternative<workspace::sheet::Area>(*ws->sheet()));
  ws->setSheet(std::nullopt);
  auto* add = view().findChild<QToolButton*>("new-project-or-area");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->toolTip(), "New Project or Area");
  ASSERT_NE(add->menu(), nullptr);
  // The entries are triggered on the menu itself, because pressing the button would open a popup
  // that waits for input.
  const QList<QAction*> entries = add->menu()->actions();
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0]->text(), "New Project…");
  EXPECT_EQ(entries[1]->text(), "New Area…");
  entries[0]->trigger();
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* project = std::get_if<workspace::sheet::Project>(&*ws->sheet());
  ASSERT_NE(project, nullptr);
  // No project in the sheet means a new one is made; a value would mean an existing one is edited.
  EXPECT_FALSE(project->project.has_value());
}

TEST_F(SidebarTest, ARereadKeepsTheSelectionAndTheScrolledPlace) {
  // A low pane forces a scroll bar. The assertion below guards the test: without a range, the kept
  // place would be 0 and prove nothing.
  sidebar->resize(224, 200);
  ws->setRoute("archive");
  settle();
  QScrollBar* bar = view().verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // Halfway is away from where scrolling to the selected row would leave the list, so the test
  // sees whether the saved offset wins over followRoute.
  bar->setValue(bar->maximum() / 2);
  const int place = bar->value();
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  settle();
  EXPECT_EQ(bar->value(), place);
  EXPECT_EQ(view().currentIndex().data(SidebarModel::kRouteRole), "archive");
  // A reset drops the header widgets, so finding the button shows that they were built again.
  EXPECT_NE(view().findChild<QToolButton*>("new-area"), nullptr);
}

TEST_F(SidebarTest, TheContextMenuOfAreaAndProjectRows) {
  // Turns a menu into plain text: "-" for a separator and " (off)" after a disabled entry. A row
  // without a menu gives an empty list, the same as an empty menu would.
  const auto entries = [&](const std::string& route) {
    std::unique_ptr<QMenu> menu(
        view().menuFor(sidebar->model().indexForRoute(route)));
    std::vector<std::string> out;
    if (menu == nullptr) return out;
    for (QAction* action : menu->actions()) {
      out.push_back(action->isSeparator()
                        ? std::string("-")
                        : action->text().toStdString() +
                              (action->isEnabled() ? "" : " (off)"));
    }
    return out;
  };
  // Garden is first of two, so it cannot go up, and it holds g1 and offers no removal. Kitchen is
  // last and empty. Loose has no siblings, so both of its moves are off.
  EXPECT_THAT(entries("folder:g"), ElementsAre("Move Up (off)", "Move Down"));
  EXPECT_THAT(entries("folder:k"), ElementsAre("Move Up", "Move Down (off)",
                                               "-", "Remove Project…"));
  EXPECT_THAT(
      entries("folder:l"),
      ElementsAre("Move Up (off)", "Move Down (off)", "-", "Remove Project…"));
  EXPECT_THAT(entries("folder:w"),
              ElementsAre("Move Up", "Move Down (off)", "-", "Remove Area…"));
  EXPECT_TRUE(entries("today").empty());

  std::unique_ptr<QMenu> menu(
      view().menuFor(sidebar->model().indexForRoute("folder:k")));
  // Moving Kitchen up is sent as "before g", a place next to a neighbour and not an index. The
  // revision in if_match is the one read in SetUp, as nothing was written before.
  const std::vector<Json> sent =
      run([&] { menu->actions()[0]->trigger(); }, "Project moved");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Json({{"path", "/api/v1/projects/k/move"},
                           {"method", "POST"},
                           {"body", {{"before", "g"}}},
                           {"if_match", "s1"}}));
}

TEST_F(SidebarTest, SmartListRowsTheirButtonAndTheirMenu) {
  // The section has no row while there are no smart lists, so installHeaders makes no header for
  // it either.
  EXPECT_FALSE(sidebar->model().sectionIndex(Section::kSmartLists).isValid());
  smartlists::SmartList errands = smartlists::SmartList::makeNew();
  errands.name = "Errands";
  errands.base = "today";
  errands.tag = "errand";
  ws->setSmartLists({errands});
  settle();
  const std::string route = "smart:" + errands.id;
  // The index is taken after the rows have settled, as an index from before a reset would no
  // longer be valid.
  const QModelIndex row = sidebar->model().indexForRoute(route);
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(row.data(Qt::ToolTipRole).toString().toStdString(),
            "Errands · " + errands.summary(ws->library()));

  auto* add = view().findChild<QToolButton*>("new-smart-list");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->toolTip(), "New Smart List");
  EXPECT_EQ(add->accessibleName(), "New Smart List");
  add->click();
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* made = std::get_if<workspace::sheet::SmartList>(&*ws->sheet());
  ASSERT_NE(made, nullptr);
  // As with projects, an empty value asks for a new list, and "Edit" further down must carry the
  // very list that was chosen.
  EXPECT_FALSE(made->list.has_value());
  ws->setSheet(std::nullopt);

  std::unique_ptr<QMenu> menu(view().menuFor(row));
  ASSERT_NE(menu, nullptr);
  const QList<QAction*> actions = menu->actions();
  ASSERT_EQ(actions.size(), 2);
  EXPECT_EQ(actions[0]->text(), "Edit Smart List…");
  EXPECT_EQ(actions[1]->text(), "Remove Smart List…");
  actions[0]->trigger();
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* edited = std::get_if<workspace::sheet::SmartList>(&*ws->sheet());
  ASSERT_NE(edited, nullptr);
  EXPECT_EQ(edited->list, errands);
  ws->setSheet(std::nullopt);
  // Removing asks first: the entry sets a confirmation, and the test clears it without confirming,
  // so the list is still there for the part below.
  actions[1]->trigger();
  ASSERT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(ws->confirmation()->title, "Remove “Errands”?");
  ws->setConfirmation(std::nullopt);

  // Showing a smart list unfolds its section.
  defaults.setBool("showSmartLists", false);
  settle();
  // The row lies in a folded section, and the route alone must open it and select the row.
  ws->setRoute(route);
  settle();
  EXPECT_EQ(defaults.boolValue("showSmartLists"), true);
  EXPECT_EQ(view().currentIndex().data(SidebarModel::kRouteRole).toString(),
            QString::fromStdString(route));
}

TEST_F(SidebarTest, TasksDropOnTheRowsThatTakeThem) {
  const engine::Item& task = *ws->library().item("t1");
  Dropped seen;
  // The centre of the row is used throughout; for task drops the height within the row makes no
  // difference.
  dropAt(*view().viewport(), view().rowRect("someday").center(), seen);
  std::vector<Json> sent =
      run([&] { dragTask(task, *ws); }, "Moved to Someday");
  EXPECT_TRUE(seen.moveAccepted);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "PATCH");
  EXPECT_EQ(sent[0]["path"], "/api/v1/tasks/t1");
  EXPECT_EQ(sent[0]["body"], Json({{"deferred", true}}));

  // Places outside kTaskDropPlaces. The move is refused and, since the drop is sent all the same,
  // the empty writes show that dropEvent refuses as well.
  for (const char* route : {"upcoming", "inbox", "logbook", "projects"}) {
    dropAt(*view().viewport(), view().rowRect(route).center(), seen);
    // The task is looked up again for each drag, because a write can bring a new library and leave
    // an older reference behind.
    sent = run([&] { dragTask(*ws->library().item("t1"), *ws); }, std::nullopt);
    EXPECT_FALSE(seen.moveAccepted) << route;
    EXPECT_TRUE(sent.empty()) << route;
  }
  // Onto a project: to its end.
  dropAt(*view().viewport(), view().rowRect("folder:g").center(), seen);
  sent = run([&] { dragTask(*ws->library().item("t1"), *ws); }, "Task moved");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/v1/tasks/t1");

  // A drop that did not start here is refused.
  const auto payload = orvanta::ordering::TaskDrag::make(
      *ws->library().item("t1"), ws->dragScope(), ws->library());
  ASSERT_TRUE(payload.has_value());
  // This data never passes through runDrag, so isOwnDrag does not know it although its content is
  // the same as in the drags above.
  const auto data = orvanta::ordering::toMimeData(*payload);
  const QPoint point = view().rowRect("someday").center();
  QDragEnterEvent enter(point, Qt::MoveAction, data.get(), Qt::LeftButton,
                        Qt::NoModifier);
  QCoreApplication::sendEvent(view().viewport(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent drop(QPointF(point), Qt::MoveAction, data.get(), Qt::LeftButton,
                  Qt::NoModifier);
  // Sent without a successful enter, to check that dropEvent tests the origin itself.
  sent = run([&] { QCoreApplication::sendEvent(view().viewport(), &drop); },
             std::nullopt);
  EXPECT_TRUE(sent.empty());
}

TEST_F(SidebarTest, ProjectRowsAreDraggedIntoAreasAndAmongTheirSiblings) {
  const struct {
    const char* from;
    const char* to;
    Spot spot;
    const char* notice = nullptr;  // none: nothing is sent
    const char* path = nullptr;
    // Null stands for no body, in the cases where nothing is sent.
    Json body = nullptr;
  } cases[] = {
      {"folder:l",
       "folder:h",
       Spot::kMiddle,
       "Moved to Home",
       "/api/v1/projects/l/place",
       {{"area_id", "h"}}},
      {"folder:k",
       "folder:g",
       Spot::kTop,
       "Project moved",
       "/api/v1/projects/k/move",
       {{"before", "g"}}},
      {"folder:g",
       "folder:k",
       Spot::kBottom,
       "Project moved",
       "/api/v1/projects/g/move",
       {{"after", "k"}}},
      {"folder:w",
       "folder:h",
       Spot::kTop,
       "Area moved",
       "/api/v1/projects/w/move",
       {{"before", "h"}}},
      {"folder:l", "folder:g", Spot::kMiddle},  // a project on a project
      {"folder:w", "folder:h", Spot::kMiddle},  // an area on an area
      {"folder:g", "folder:g", Spot::kTop},     // where it is
      {"folder:g", "folder:l", Spot::kTop},     // another list
      {"folder:g", "someday", Spot::kMiddle},
  };
  for (const auto& c : cases) {
    Dropped seen;
    // The drop point is fixed before the drag starts. The row is then pressed and dragged, and the
    // runner sends the events to this point wherever the pointer went.
    dropAt(*view().viewport(), spotOf(view().rowRect(c.to), c.spot), seen);
    const std::vector<Json> sent =
        run([&] { dragRow(view(), c.from); },
            c.notice != nullptr ? std::optional<std::string>(c.notice)
                                : std::nullopt);
    const std::string name = std::string(c.from) + " on " + c.to;
    if (c.notice == nullptr) {
      EXPECT_TRUE(sent.empty()) << name;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << name;
    EXPECT_EQ(sent[0]["path"], c.path) << name;
    EXPECT_EQ(sent[0]["body"], c.body) << name;
  }

  // A project's drag carries its value and the row; an area's only the row.
  Dropped seen;
  // A point outside the rows: targetAt finds no index, nothing is dropped, and the runner still
  // records the formats.
  dropAt(*view().viewport(), QPoint(-10, -10), seen);
  (void)run([&] { dragRow(view(), "folder:g"); }, std::nullopt);
  EXPECT_THAT(seen.formats, ::testing::UnorderedElementsAre(
                                workspace::kRowReorderMimeType,
                                orvanta::ordering::kTaskOrderMimeType));
  // The pending drag is shared state beside the mime data, and it must name the project whose row
  // was dragged last.
  EXPECT_EQ(workspace::pendingProjectDrag().id, "g");
  (void)run([&] { dragRow(view(), "folder:h"); }, std::nullopt);
  EXPECT_THAT(seen.formats, ElementsAre(workspace::kRowReorderMimeType));

  // Without area placement a project's drag has no value to place.
  library.capabilities = {{"area_projects", false}};
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  settle();
  dropAt(*view().viewport(), view().rowRect("folder:h").center(), seen);
  EXPECT_TRUE(run([&] { dragRow(view(), "folder:l"); }, std::nullopt).empty());
  EXPECT_THAT(seen.formats, ElementsAre(workspace::kRowReorderMimeType));
}

// The expected numbers are the design lengths times the zoom: 188 * 1.5 = 282, 224 * 1.5 = 336,
// 320 * 1.5 = 480. A project row of 23 gives 34.5, which is expected as 35. Row heights are
// compared with "at least", since a tall font can raise them.
TEST_F(SidebarTest, WidthsAndRowsFollowTheZoom) {
  const struct {
    double zoom;
    int least, ideal, most, place, row;
  } cases[] = {{1.0, 188, 224, 320, 24, 23}, {1.5, 282, 336, 480, 36, 35}};
  for (const auto& c : cases) {
    common::TextZoom::instance().setValue(c.zoom);
    settle();
    EXPECT_EQ(sidebar->minimumWidth(), c.least) << c.zoom;
    EXPECT_EQ(sidebar->sizeHint().width(), c.ideal) << c.zoom;
    EXPECT_EQ(sidebar->maximumWidth(), c.most) << c.zoom;
    EXPECT_GE(view().rowRect("inbox").height(), c.place) << c.zoom;
    EXPECT_GE(view().rowRect("folder:h").height(), c.row) << c.zoom;
    EXPECT_GE(view().rowRect("folder:g").height(), c.row) << c.zoom;
  }
  // The zoom is one object for the whole process, so it is put back for the tests that follow.
  common::TextZoom::instance().setValue(1.0);
}

// ---- Over the real engine ----

const engine::Project* projectTitled(const Workspace& ws,
                                     const std::string& title) {
  // The first project with this title, or null. The pointer leads into the library as read now, so
  // use it before the next read.
  for (const engine::Project& project : ws.library().projects()) {
    if (project.title == title) return &project;
  }
  return nullptr;
}

TEST(SidebarOverTheEngine, MovesDropsAndScreenshots) {
  // Fixes the time zone so that days do not depend on the machine; it is unset again at the end.
  setenv("TZ", "Europe/Berlin", 1);
  orvanta::testing::FixtureLibrary fixture;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  const engine::LibraryLocation location = fixture.engine().location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  Workspace ws(location, defaults, clock,
               static_cast<engine::PairTransport&>(fixture.backend()));
  ws.setRoute("today");
  ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
  ASSERT_FALSE(ws.error().has_value()) << *ws.error();
  Sidebar sidebar(ws);
  sidebar.resize(sidebar.sizeHint().width(), 760);
  sidebar.show();
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  SidebarModel& model = sidebar.model();
  const QModelIndex areas = model.sectionIndex(Section::kAreas);
  // An area and its projects are rows of the same level, so one call lists them together. The
  // nesting is a role that the delegate turns into an indent.
  ASSERT_THAT(titles(model, areas),
              ElementsAre("Home", "Renovate the kitchen", "Plan the garden"));
  const engine::Project* kitchen = projectTitled(ws, "Renovate the kitchen");
  ASSERT_NE(kitchen, nullptr);
  EXPECT_EQ(model.indexForRoute("folder:" + kitchen->id)
                .data(SidebarModel::kProgressRole)
                .toDouble(),
            0.5);

  const auto wait = [&](const std::string& notice) {
    // An error also ends the wait, so a failed request is reported with its own text at once and
    // not after twenty seconds. The passes afterwards let the view take in the new rows.
    EXPECT_TRUE(waitUntil([&] { return ws.notice() == notice || ws.error(); },
                          std::chrono::seconds(20)))
        << notice;
    ASSERT_FALSE(ws.error().has_value()) << *ws.error();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  };

  // Move Down on the area's first project: it is second once read again.
  std::unique_ptr<QMenu> menu(
      sidebar.view().menuFor(model.indexForRoute("folder:" + kitchen->id)));
  ASSERT_NE(menu, nullptr);
  // Checked before it is triggered, so a changed menu fails here and does not run some other
  // entry.
  ASSERT_EQ(menu->actions()[1]->text(), "Move Down");
  menu->actions()[1]->trigger();
  wait("Project moved");
  // The section is asked for again because the move rebuilt the rows, and `areas` belongs to the
  // old ones.
  EXPECT_THAT(titles(model, model.sectionIndex(Section::kAreas)),
              ElementsAre("Home", "Plan the garden", "Renovate the kitchen"));

  // A task dropped on Someday is deferred in the library read again.
  const engine::Item* task = nullptr;
  for (const list::GroupRows& group : ws.lines()) {
    for (const engine::Item* item : group.items) {
      // Takes the first task that is not yet deferred; with a deferred one the check at the end
      // would hold without any drop.
      if (!item->deferred && task == nullptr) task = item;
    }
  }
  ASSERT_NE(task, nullptr);
  // Copied, as the pointer is tied to the lines shown before the drop and the result is looked up
  // in the library read after it.
  const std::string id = task->id;
  Dropped seen;
  dropAt(*sidebar.view().viewport(), sidebar.view().rowRect("someday").center(),
         seen);
  dragTask(*task, ws);
  wait("Moved to Someday");
  // There is no fixture to clear the runner here, and it holds references to `seen` and the
  // viewport.
  ui::ordering::setDragRunner({});
  ASSERT_NE(ws.library().item(id), nullptr);
  EXPECT_TRUE(ws.library().item(id)->deferred);

  // No button under the pointer of the earlier tests.
  const auto awayFromButtons = [&] {
    QWidget* viewport = sidebar.view().viewport();
    for (auto* button : viewport->findChildren<QToolButton*>()) {
      QTest::mouseMove(button);
    }
    QTest::mouseMove(viewport, QPoint(2, viewport->height() - 2));
  };
  awayFromButtons();
  orvanta::testing::saveScreenshot(sidebar, QStringLiteral("sidebar-100"));
  common::TextZoom::instance().setValue(1.5);
  sidebar.resize(sidebar.sizeHint().width(), 1100);
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  // 282 is the least width at this zoom, 188 * 1.5, so the pane must have grown with it.
  EXPECT_GE(sidebar.width(), 282);
  awayFromButtons();
  orvanta::testing::saveScreenshot(sidebar, QStringLiteral("sidebar-150"));
  common::TextZoom::instance().setValue(1.0);
  unsetenv("TZ");
}

}  // namespace
}  // namespace orvanta::ui::sidebar
