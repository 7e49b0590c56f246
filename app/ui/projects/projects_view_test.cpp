// The Areas & Projects page and an area's project rows: what they list for a
// search and the closed switch, what their rows say, open and offer, task
// drops on them, the progress ring, the real engine, and their pictures.
#include "ui/projects/projects_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "ordering/task_drag.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "testing/screenshot.h"
#include "testing/scripted_library.h"
#include "ui/list/task_list.h"
#include "ui/ordering/drag_runner.h"
#include "ui/sidebar/sidebar.h"
#include "ui/window/library_view.h"
#include "ui/window/library_window.h"
#include "workspace/workspace.h"

namespace orvanta::ui::projects {
namespace {

using orvanta::list::testing::projectJson;
using orvanta::list::testing::sectionJson;
using orvanta::list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using workspace::Workspace;
using Json = nlohmann::json;

// The library's namespace in the scripted tests. SetUp() builds a defaults key from it and start()
// puts it into the library's location, so both uses have to keep the same value.
const QString kProjectsViewNamespace =
    QStringLiteral("0123456789abcdef0123bbbb");

QString labelText(const QWidget& row, const char* name) {
  const auto* label = row.findChild<QLabel*>(QString::fromLatin1(name));
  return label != nullptr ? label->text() : QStringLiteral("<none>");
}

// The titles of a menu's actions, "—" for a separator, a submenu's own
// after its title in brackets, a checked action marked with "✓".
std::vector<std::string> actionTitles(const QMenu& menu) {
  std::vector<std::string> titles;
  for (const QAction* action : menu.actions()) {
    // A separator is an action as well, so it is caught before its text is read and never appears
    // as a title.
    if (action->isSeparator()) {
      titles.push_back("—");
      continue;
    }
    std::string title = action->text().toStdString();
    if (action->isChecked()) title = "✓" + title;
    titles.push_back(title);
    if (action->menu() != nullptr) {
      titles.push_back("[");
      // The submenu is flattened into the same list by recursion. Café plans' "Move to Area" thus
      // reads "Move to Area", "[", "✓Home", "Work", "—", "No Area", "]".
      for (std::string& inner : actionTitles(*action->menu())) {
        titles.push_back(std::move(inner));
      }
      titles.push_back("]");
    }
  }
  return titles;
}

// Searches depth first in menu order and returns the first action whose text is exactly `title`,
// its "…" included, or null. The action belongs to the menu, so the pointer is good only while the
// menu lives.
QAction* actionTitled(const QMenu& menu, const QString& title) {
  for (QAction* action : menu.actions()) {
    if (action->text() == title) return action;
    if (action->menu() != nullptr) {
      if (QAction* inner = actionTitled(*action->menu(), title)) return inner;
    }
  }
  return nullptr;
}

// Runs drags as a hand-made entry, move and drop at the middle of `target`;
// `accepted` tells whether the drop was taken.
void dropOnRow(QWidget& target, bool& accepted) {
  // The runner stays installed after this function returns and keeps references to `target` and
  // `accepted`. Both must live through each later drag, until another runner is set or TearDown
  // clears it.
  ui::ordering::setDragRunner([&target, &accepted](QDrag& drag,
                                                   Qt::DropActions actions) {
    const QMimeData* data = drag.mimeData();
    const QPoint at = target.rect().center();
    // Enter, move and drop follow the order of a real drag, as Qt offers a widget the move and the
    // drop only once it has taken the enter.
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &enter);
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &move);
    QDropEvent drop(QPointF(at), actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &drop);
    // Only the drop's answer counts. It is written anew on each run, so a caller can use one
    // variable for several drags.
    accepted = drop.isAccepted();
    return accepted ? Qt::MoveAction : Qt::IgnoreAction;
  });
}

// Drags `data` through runDrag, as a task row does.
void runTaskDrag(std::unique_ptr<QMimeData> data) {
  // The drag is declared after its parent widget and so is destroyed before it; the other way
  // round, the parent would delete an object on the stack.
  QWidget source;
  QDrag drag(&source);
  // QDrag takes ownership of the data, hence release(): keeping the unique_ptr's hold would delete
  // it twice.
  drag.setMimeData(data.release());
  (void)ui::ordering::runDrag(drag, Qt::MoveAction);
}

// The colour of `image` at `at` over white.
QColor overWhite(const QImage& image, QPoint at) {
  // pixelColor() gives the colour without its alpha applied, so a faint stroke would read as
  // strongly as a solid one. Blending with white sets them apart: pure blue at alpha 0.2 becomes
  // (0.8, 0.8, 1.0), a blueness of 51 instead of 255.
  const QColor c = image.pixelColor(at);
  const double a = c.alphaF();
  return QColor::fromRgbF(c.redF() * a + (1 - a), c.greenF() * a + (1 - a),
                          c.blueF() * a + (1 - a));
}

// How strongly blue a colour is: its blue above its red, 0 to 255.
int blueness(const QColor& c) { return c.blue() - c.red(); }

// A page over a scripted library: the areas Home (a1) and Work (a2); in
// Home "Café plans" (p1: 3 open, 1 next, 0 held, next day tomorrow) and
// Garden (p2, done); the loose Taxes (p3, stuck); in Work nothing. The task
// t1 lies in Taxes.
class ProjectsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults.setBool(kProjectsViewNamespace + ".checklistsMigrated", true);
    library.capabilities = {{"area_projects", true}};
    library.tasks = Json::array(
        {taskJson("t1", {{"title", "File the forms"}, {"section_id", "p3"}})});
    library.sections = Json::array({
        sectionJson("a1", "Home", "area"),
        sectionJson("a2", "Work", "area"),
        sectionJson("p1", "Café plans", "project", "a1"),
        sectionJson("p2", "Garden", "project", "a1"),
        sectionJson("p3", "Taxes", "project"),
    });
    // Index 3 is p2 in the array above, so a section put in before it shifts this line's target.
    // Garden is marked done twice, here and in its project entry below.
    library.sections[3]["state"] = "DONE";
    // A row's counts come from this entry, not from the tasks: p1 reads "3 open" although the
    // library holds no task in it.
    Json cafe = projectJson("p1", "Café plans", "project", "a1", 3);
    cafe["next_count"] = 1;
    // The rows are expected to call this day "Tomorrow", so it is tied to the fake clock standing
    // at 2026-03-05.
    cafe["next_date"] = "2026-03-06";
    Json taxes = projectJson("p3", "Taxes", "project", "", 1);
    taxes["stuck"] = true;
    library.projects = Json::array({
        projectJson("a1", "Home", "area"),
        projectJson("a2", "Work", "area"),
        cafe,
        projectJson("p2", "Garden", "project", "a1", 0, "DONE"),
        taxes,
    });
    // The revision changes with the number of writes recorded, so a test can tell whether a
    // command was sent with the revision current when it was chosen. Clearing `writes` starts the
    // numbers again.
    library.write = [this](const Json&) {
      library.revision = "w" + std::to_string(library.writes.size());
      return orvanta::testing::writtenReply(Json::object(), library.revision);
    };
    // Each request is answered from `library` as it stands at that moment. Tests therefore change
    // the library first and call start() after, which makes the first read.
    transport.respond(
        [this](const QByteArray& line) { return library.answer(line); });
  }
  void TearDown() override {
    // The runner goes first, since it may still refer to a row of the view and to a local variable
    // of the finished test.
    ui::ordering::setDragRunner({});
    // The view refers to the workspace, which must outlive it, so it is dropped here and the
    // workspace only at the end.
    view.reset();
    // Writes and reads still in flight end first.
    if (ws) {
      EXPECT_TRUE(waitUntil([&] { return !ws->busy(); }));
    }
    std::size_t last = transport.requests().size();
    // Ends after five rounds in a row without a new request. If the count stands at 7 for two
    // rounds and then turns 8, `quiet` goes 1, 2, 0 and five more rounds are needed.
    for (int quiet = 0; quiet < 5;) {
      QApplication::processEvents();
      quiet = transport.requests().size() == last ? quiet + 1 : 0;
      last = transport.requests().size();
    }
    transport.drain();
    ws.reset();
  }

  // Called by each test after it has arranged `library`. It makes the workspace, reads the library
  // once and shows the page over it.
  void start() {
    engine::LibraryLocation location;
    location.libraryNamespace = kProjectsViewNamespace;
    // Both variables point into the temporary directory, so a path made from them stays out of the
    // home directory of whoever runs the tests.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    ws = std::make_unique<Workspace>(location, defaults, clock, transport);
    ws->setRoute("projects");
    // A failed ASSERT leaves start() alone, not the test that called it, and `view` then stays
    // null.
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    view = std::make_unique<ProjectsView>(*ws);
    view->resize(700, 600);
    view->show();
    settle();
  }
  static void settle() {
    // Several rounds, because handling one event can post others, such as a layout request
    // followed by a repaint.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }

  // The rows on show as "title" with "  " before an indented one.
  [[nodiscard]] std::vector<std::string> shown() const {
    std::vector<std::string> rows;
    for (const ProjectRow* row : view->rows()) {
      // The indent is read from the left margin of the row's layout, so a top-level row has to
      // keep that margin at 0 to be listed without the two spaces.
      const bool indented = row->layout()->contentsMargins().left() > 0;
      rows.push_back((indented ? "  " : "") +
                     row->accessibleName().toStdString());
    }
    return rows;
  }
  // Finds a row among those on show now. The page is drawn again when the library, search or
  // closed switch changes, so ask again after a change rather than keep the pointer. ADD_FAILURE
  // does not end the test, which leaves the null check to the caller.
  [[nodiscard]] ProjectRow* row(const std::string& id) const {
    for (ProjectRow* r : view->rows()) {
      if (r->entryId() == id) return r;
    }
    ADD_FAILURE() << "no row " << id;
    return nullptr;
  }
  [[nodiscard]] QString header(const char* name) const {
    // Labels of an earlier drawing may wait for their deletion, hidden.
    for (const QLabel* label :
         view->findChildren<QLabel*>(QString::fromLatin1(name))) {
      // isHidden() tells of the label's own flag, not of its parents', so a label counts even when
      // the page itself is not on screen.
      if (!label->isHidden()) return label->text();
    }
    return QStringLiteral("<none>");
  }
  [[nodiscard]] QString count() const {
    return view->findChild<QLabel*>(QStringLiteral("page-count"))->text();
  }

  // Members are destroyed in reverse order. What start() hands to the workspace is declared before
  // it, and the view, which refers to the workspace, comes last.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  std::unique_ptr<Workspace> ws;
  std::unique_ptr<ProjectsView> view;
};

TEST_F(ProjectsViewTest, TheSectionsFollowTheSearchAndTheClosedSwitch) {
  start();
  // Garden is done and left out while the closed switch is off, so the count is 4 of the library's
  // 5 entries.
  EXPECT_EQ(shown(), (std::vector<std::string>{"Home", "  Café plans", "Work",
                                               "Taxes"}));
  EXPECT_EQ(count(), "4");
  EXPECT_EQ(header("areas-header"), "Areas");
  EXPECT_EQ(header("projects-header"), "Projects");

  // The area does not match: it heads its one matching project, uncounted.
  ws->setSearch("cafe");
  settle();
  // "cafe" finds "Café plans", so the search ignores case and accents. Two rows are on show but
  // the count is 1, as Home is there only to head its project.
  EXPECT_EQ(shown(), (std::vector<std::string>{"Home", "  Café plans"}));
  EXPECT_EQ(count(), "1");
  EXPECT_EQ(header("projects-header"), "Projects");

  // Nothing listed: the title with 0, an empty "Projects" section and the
  // buttons; no empty state of its own.
  ws->setSearch("zzz");
  settle();
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(count(), "0");
  EXPECT_EQ(header("areas-header"), "<none>");
  EXPECT_EQ(header("projects-header"), "");
  EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("new-project"))
                  ->isVisibleTo(view.get()));
  EXPECT_TRUE(orvanta::testing::saveScreenshot(
                  *view, QStringLiteral("projects-view-empty"))
                  .endsWith(".png"));

  // Search and switch filter together, so the search is cleared first. With closed entries on,
  // Garden joins under Home and the count goes from 4 to 5.
  ws->setSearch("");
  ws->setShowClosed(true);
  settle();
  EXPECT_EQ(shown(), (std::vector<std::string>{"Home", "  Café plans",
                                               "  Garden", "Work", "Taxes"}));
  EXPECT_EQ(count(), "5");
}

TEST_F(ProjectsViewTest, ALibraryWithoutAreasHasAnEmptyHeader) {
  // Index 4 is Taxes in both arrays. Projects and sections are cut down alike, and before start(),
  // so that the first read already finds no area.
  library.projects = Json::array({library.projects[4]});
  library.sections = Json::array({library.sections[4]});
  start();
  EXPECT_EQ(shown(), (std::vector<std::string>{"Taxes"}));
  EXPECT_EQ(header("areas-header"), "<none>");
  EXPECT_EQ(header("projects-header"), "");
}

TEST_F(ProjectsViewTest, RowsSayTheirCountsStateAndDay) {
  start();
  ws->setShowClosed(true);
  settle();
  struct Case {
    std::string id;
    QString summary;
    QString stuck;
    QString day;
    bool drops;
  };
  // An open project tells three counts, an area only its open one, and a closed project its state
  // in place of counts. Of the four only the closed one takes no drops; being stuck does not
  // matter.
  const std::vector<Case> cases = {
      {"p1", QStringLiteral("3 open  \u00B7  1 next  \u00B7  0 on hold"),
       QStringLiteral("<none>"), QStringLiteral("Tomorrow"), true},
      {"p3", QStringLiteral("1 open  \u00B7  0 next  \u00B7  0 on hold"),
       QStringLiteral("No next action"), QStringLiteral("<none>"), true},
      {"a2", QStringLiteral("0 open"), QStringLiteral("<none>"),
       QStringLiteral("<none>"), true},
      {"p2", QStringLiteral("Done"), QStringLiteral("<none>"),
       QStringLiteral("<none>"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ProjectRow* r = row(c.id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(labelText(*r, "row-summary"), c.summary);
    EXPECT_EQ(labelText(*r, "row-stuck"), c.stuck);
    EXPECT_EQ(labelText(*r, "row-day"), c.day);
    EXPECT_EQ(r->acceptDrops(), c.drops);
  }
}

TEST_F(ProjectsViewTest, ClicksOpenTheListsAndTheSheets) {
  start();
  // A click on the row's empty space opens it too.
  ProjectRow* taxes = row("p3");
  ASSERT_NE(taxes, nullptr);
  QTest::mouseClick(taxes, Qt::LeftButton, {},
                    QPoint(taxes->width() / 2, taxes->height() / 2));
  EXPECT_EQ(ws->route(), "folder:p3");
  // The route is "folder:p3" by now, but the test made the page itself and no window swaps it out,
  // so its buttons can still be pressed.
  QTest::mouseClick(
      view->findChild<QPushButton*>(QStringLiteral("new-project")),
      Qt::LeftButton);
  ASSERT_TRUE(ws->sheet().has_value());
  const auto* project = std::get_if<workspace::sheet::Project>(&*ws->sheet());
  ASSERT_NE(project, nullptr);
  // A sheet without a project in it is the one for a new project.
  EXPECT_FALSE(project->project.has_value());
  QTest::mouseClick(view->findChild<QPushButton*>(QStringLiteral("new-area")),
                    Qt::LeftButton);
  // The area sheet takes the place of the project sheet, which the test never closed.
  EXPECT_TRUE(std::holds_alternative<workspace::sheet::Area>(*ws->sheet()));
  EXPECT_TRUE(library.writes.empty());
}

TEST_F(ProjectsViewTest, TheRowsMenusAndTheirCommands) {
  // A plain list in Home, added before the first read. It is what gives a1 the entry "Make Lists
  // into Projects…", which a2, without a list, lacks.
  library.sections.push_back(sectionJson("l1", "Groceries", "list", "a1"));
  start();
  ws->setShowClosed(true);
  settle();
  using Titles = std::vector<std::string>;
  struct Case {
    std::string id;
    Titles titles;
  };
  // The closed p2 can be reopened or archived but offers no adding, completing or moving. The tick
  // in p1's submenu marks the area it is in. Each menu ends with a separator, which is part of the
  // expected titles.
  const std::vector<Case> cases = {
      {"p2", {"Rename…", "Reopen Project", "Archive Project…", "—"}},
      {"a1",
       {"Rename…", "Add Task…", "New Project in Area…",
        "Make Lists into Projects…", "—"}},
      {"a2", {"Rename…", "Add Task…", "New Project in Area…", "—"}},
      {"p1",
       {"Rename…", "Add Task…", "Complete Project…", "Cancel Project…",
        "Move to Area", "[", "✓Home", "Work", "—", "No Area", "]", "—"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ProjectRow* r = row(c.id);
    ASSERT_NE(r, nullptr);
    std::unique_ptr<QMenu> menu(r->makeMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(actionTitles(*menu), c.titles);
  }

  // Cancel Project asks with the project's title and a destructive button,
  // then sends with the revision of the moment it was chosen.
  const std::string revision = library.revision;
  std::unique_ptr<QMenu> menu(row("p1")->makeMenu());
  QAction* cancel = actionTitled(*menu, QStringLiteral("Cancel Project…"));
  ASSERT_NE(cancel, nullptr);
  cancel->trigger();
  // Choosing the command only puts up the question; the write is sent by the confirmation's
  // action, which the test calls itself below.
  ASSERT_TRUE(ws->confirmation().has_value());
  EXPECT_EQ(ws->confirmation()->title, "Café plans");
  EXPECT_EQ(ws->confirmation()->button, "Cancel Project");
  EXPECT_TRUE(ws->confirmation()->destructive);
  ws->confirmation()->action();
  // Both halves are needed: a recorded write shows only that the request went out, while the
  // notice and the new revision checked below need the workspace to be through with the reply.
  ASSERT_TRUE(
      waitUntil([&] { return library.writes.size() == 1 && !ws->busy(); }));
  // Compared as a whole, so an added key would fail: this command carries no body.
  EXPECT_EQ(library.writes[0], Json({{"path", "/api/v1/projects/p1/drop"},
                                     {"method", "POST"},
                                     {"if_match", revision}}));
  EXPECT_EQ(ws->notice(), "Project updated");

  // No Area of a project in an area sends at once.
  const std::string now = library.revision;
  // The menu is made anew from the row as it is after the first write; the reset also deletes the
  // old menu, and `cancel` with it.
  menu.reset(row("p1")->makeMenu());
  QAction* noArea = actionTitled(*menu, QStringLiteral("No Area"));
  ASSERT_NE(noArea, nullptr);
  noArea->trigger();
  ASSERT_TRUE(
      waitUntil([&] { return library.writes.size() == 2 && !ws->busy(); }));
  // Leaving the area is sent as an explicit null, so the key "area_id" has to be there. The
  // revision is the one the first write brought, not the one the test began with.
  EXPECT_EQ(library.writes[1], Json({{"path", "/api/v1/projects/p1/place"},
                                     {"method", "POST"},
                                     {"body", {{"area_id", nullptr}}},
                                     {"if_match", now}}));
  EXPECT_EQ(ws->notice(), "Moved to Projects");
}

TEST_F(ProjectsViewTest, OneOwnTaskDropMovesItToAnOpenRow) {
  start();
  ws->setShowClosed(true);
  settle();
  const engine::Item* task = ws->library().item("t1");
  ASSERT_NE(task, nullptr);
  const auto payload =
      orvanta::ordering::TaskDrag::make(*task, ws->dragScope(), ws->library());
  ASSERT_TRUE(payload.has_value());

  // Dropped on the open project p1 through a drag of this process.
  bool accepted = false;
  // This only installs the runner for the row; the drag itself happens in runTaskDrag() on the
  // next line.
  dropOnRow(*row("p1"), accepted);
  runTaskDrag(orvanta::ordering::toMimeData(*payload));
  EXPECT_TRUE(accepted);
  ASSERT_TRUE(
      waitUntil([&] { return library.writes.size() == 1 && !ws->busy(); }));
  // The move of t1 to the end of p1.
  EXPECT_TRUE(library.writes[0].at("path").get<std::string>().starts_with(
      "/api/v1/tasks/t1"))
      << library.writes[0].dump();
  // Searches the body's text for the quoted id, so the test holds the target project without
  // fixing the shape of the body.
  EXPECT_NE(library.writes[0].at("body").dump().find("\"p1\""),
            std::string::npos)
      << library.writes[0].dump();

  // Refused: a drop on a closed row, the same data from outside (no drag
  // of this process), and data holding anything but one task.
  library.writes.clear();
  // `accepted` is still true from the first drop, so the false below can only come from this drag.
  dropOnRow(*row("p2"), accepted);
  runTaskDrag(orvanta::ordering::toMimeData(*payload));
  EXPECT_FALSE(accepted);
  // Back to the open p1, so that the refusals from here on are due to the data and not to a closed
  // row.
  dropOnRow(*row("p1"), accepted);
  std::unique_ptr<QMimeData> outside = orvanta::ordering::toMimeData(*payload);
  // The same payload as in the accepted drop, but sent as bare events with no runDrag() around
  // them. The events only point to the data, so `outside` has to outlive them.
  QDragEnterEvent enter(QPoint(5, 5), Qt::MoveAction, outside.get(),
                        Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(row("p1"), &enter);
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent drop(QPointF(5, 5), Qt::MoveAction, outside.get(), Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(row("p1"), &drop);
  EXPECT_FALSE(drop.isAccepted());
  // Two valid tasks in an array, an object without fields, and no bytes at all: each is refused as
  // a whole, and the pair does not move its first task.
  for (const QByteArray& bytes :
       {QByteArray("[") + payload->toJson() + "," + payload->toJson() + "]",
        QByteArray("{}"), QByteArray()}) {
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(orvanta::ordering::kTaskOrderMimeType),
                  bytes);
    runTaskDrag(std::move(data));
    EXPECT_FALSE(accepted) << bytes.toStdString();
  }
  // Gives a write that was wrongly started time to reach the library before the list is checked
  // for being empty.
  settle();
  EXPECT_TRUE(library.writes.empty());
}

TEST_F(ProjectsViewTest, DamagedDragDataIsRefused) {
  start();
  // The scope and process are the live ones, so the undamaged payload is not foreign to this page
  // and the damage has to be caught for its own sake.
  const QByteArray good =
      orvanta::ordering::TaskDrag{"t1", "v1.a.b.c", ws->dragScope(),
                                  orvanta::ordering::currentProcess()}
          .toJson();
  // A fixed seed gives the same 300 payloads on each run, so a failure can be repeated.
  QRandomGenerator random(87);
  bool accepted = false;
  dropOnRow(*row("p1"), accepted);
  for (int round = 0; round < 300; ++round) {
    QByteArray bytes = good;
    const int cuts = 1 + random.bounded(4);
    // Removals can use up all the bytes, and the index below needs at least one, so emptiness is
    // checked before each cut. bounded(4) gives 0 to 3, hence 1 to 4 cuts a round.
    for (int i = 0; i < cuts && !bytes.isEmpty(); ++i) {
      const int at = random.bounded(bytes.size());
      switch (random.bounded(3)) {
        case 0:
          bytes[at] = static_cast<char>(random.bounded(256));
          break;
        case 1:
          bytes.remove(at, 1 + random.bounded(4));
          break;
        default:
          // The string has seven characters, so bounded(7) picks index 0 to 6 and never the
          // closing null. Six are marks of JSON syntax; the seventh, 0x80, is not valid UTF-8 on
          // its own.
          bytes.insert(at, "\"{[,:\\\x80"[random.bounded(7)]);
      }
    }
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(orvanta::ordering::kTaskOrderMimeType),
                  bytes);
    runTaskDrag(std::move(data));
  }
  settle();
  // A damaged payload either fails to decode or to resolve, or still names
  // t1 as it is (a change in a part the check ignores): then it is a move
  // of t1 and nothing else.
  for (const Json& write : library.writes) {
    // The number of moves is left open: with no write at all the loop passes too.
    EXPECT_TRUE(
        write.at("path").get<std::string>().starts_with("/api/v1/tasks/t1"))
        << write.dump();
  }
}

TEST_F(ProjectsViewTest, TheRingStartsAtTheTop) {
  // One open and one done task make the share 1/2, the 0.5 expected of the ring. The ring follows
  // these tasks while the row's "3 open" still comes from the project entry.
  library.tasks =
      Json::array({taskJson("t1", {{"section_id", "p1"}}),
                   taskJson("t2", {{"section_id", "p1"}, {"state", "DONE"}})});
  start();
  AreaProjectRows rows(*ws, "a1");
  rows.resize(500, rows.sizeHint().height());
  rows.show();
  settle();
  ASSERT_EQ(rows.rows().size(), 1u);
  EXPECT_EQ(rows.rows()[0]->objectName(), "area-project-p1");
  // Inside an area's list the row tells only the open count, where the page's row for the same
  // project tells three.
  EXPECT_EQ(labelText(*rows.rows()[0], "row-summary"), "3 open");
  const auto* ring = rows.findChild<ProgressRing*>();
  ASSERT_NE(ring, nullptr);
  EXPECT_DOUBLE_EQ(ring->value(), 0.5);
  const QImage image = rows.grab().toImage();
  const double scale = image.devicePixelRatio();
  const QRect box(ring->mapTo(&rows, QPoint(0, 0)), ring->size());
  // Turns a point within the ring into a pixel of the picture, which is in device pixels. With the
  // ring at left 10 and a scale of 2, x = 3.5 gives pixel 27.
  const auto at = [&](double x, double y) {
    return blueness(
        overWhite(image, QPoint(static_cast<int>((box.left() + x) * scale),
                                static_cast<int>((box.top() + y) * scale))));
  };
  // For a ring 15 points wide this is 7.5, and the four samples lie at (13.5, 7.5), (0.5, 7.5),
  // (9.5, 0.5) and (4.5, 0.5).
  const double mid = box.width() / 2.0;
  const double edge = 1.0;  // the middle of the 2-point line
  // Half done: the arc covers the right half from the top, the left half
  // shows only the faint circle.
  const int right = at(box.width() - edge - 0.5, mid);
  const int left = at(edge - 0.5, mid);
  const int topRight = at(mid + 2, edge - 0.5);
  const int topLeft = at(mid - 3, edge - 0.5);
  EXPECT_GT(right, 120);
  EXPECT_GT(topRight, 100);
  EXPECT_LT(left, right / 2);
  // The two samples beside the top fix where the arc starts: a half arc begun at the right would
  // run through the lower half and leave both of them faint.
  EXPECT_LT(topLeft, topRight / 2);
  EXPECT_GT(left, 5) << "the faint circle";
}

TEST_F(ProjectsViewTest, AnAreasListShowsItsProjectRows) {
  // Has to come before the task list is made, as the list gets its area rows from what is
  // registered here.
  registerProjectsView();
  start();
  ws->setRoute("folder:a1");
  list::TaskList list(*ws);
  list.resize(700, 500);
  list.show();
  settle();
  auto* rows = list.findChild<AreaProjectRows*>();
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows->areaId(), "a1");
  ASSERT_EQ(rows->rows().size(), 1u);
  ProjectRow* cafe = rows->rows()[0];
  EXPECT_EQ(cafe->objectName(), "area-project-p1");
  // The same project takes drops as a row of the page; as an area's row it does not.
  EXPECT_FALSE(cafe->acceptDrops());
  QTest::mouseClick(cafe, Qt::LeftButton);
  EXPECT_EQ(ws->route(), "folder:p1");
  settle();
  EXPECT_EQ(list.findChild<AreaProjectRows*>(), nullptr)
      << "a project's list has no area rows";
  // Both registries are shared by the whole process, so they are emptied again for the tests that
  // follow.
  window::LibraryParts::shared() = {};
  list::AreaRowsPart::shared() = {};
}

// ---- Over the real engine ----

// Two areas, a plain list, loose projects and stuck ones; days relative to
// the day of copying.
constexpr char kRealLibrary[] =
    R"({"type":"meta","version":2}
{"type":"section","id":"a0000001","title":"Inbox"}
{"type":"task","id":"b0000001","parent":"a0000001","state":"INBOX","title":"Call the plumber"}
{"type":"section","id":"c0000001","title":"Home"}
{"type":"section","id":"c0000002","title":"Renovate the kitchen","parent":"c0000001","role":"project"}
{"type":"task","id":"b0000002","parent":"c0000002","state":"NEXT","title":"Order the cabinets","deadline":"{day+2}"}
{"type":"task","id":"b0000003","parent":"c0000002","state":"TODO","title":"Choose the tiles"}
{"type":"task","id":"b0000004","parent":"c0000002","state":"DONE","title":"Measure the walls","closed":"{day-3}"}
{"type":"task","id":"b0000005","parent":"c0000002","state":"DONE","title":"Remove the old tiles","closed":"{day-1}"}
{"type":"section","id":"c0000003","title":"Plan the garden","parent":"c0000001","role":"project"}
{"type":"task","id":"b0000006","parent":"c0000003","state":"TODO","title":"Buy seeds"}
{"type":"section","id":"c0000004","title":"Groceries","parent":"c0000001"}
{"type":"task","id":"b0000007","parent":"c0000004","state":"TODO","title":"Milk"}
{"type":"section","id":"c0000005","title":"Work"}
{"type":"section","id":"c0000006","title":"Hire a designer","parent":"c0000005","role":"project"}
{"type":"task","id":"b0000008","parent":"c0000006","state":"NEXT","title":"Post the job","deadline":"{day}"}
{"type":"task","id":"b0000009","parent":"c0000006","state":"WAITING","title":"Portfolio from Sam"}
{"type":"section","id":"c0000007","title":"Projects"}
{"type":"section","id":"c0000008","title":"Write the annual report","parent":"c0000007"}
{"type":"task","id":"b000000a","parent":"c0000008","state":"NEXT","title":"Gather the figures","deadline":"{day+5}"}
{"type":"task","id":"b000000b","parent":"c0000008","state":"DONE","title":"Book the room","closed":"{day-2}"}
{"type":"section","id":"c0000009","title":"Learn Italian","parent":"c0000007"}
{"type":"task","id":"b000000c","parent":"c0000009","state":"TODO","title":"Find a course"}
)";

// Runs the page and the area rows over a real engine. Each test gets its own library written from
// kRealLibrary, and reads results back from the workspace or from the engine's task file.
class ProjectsOverEngineTest : public ::testing::Test {
 protected:
  // A ceiling for a slow engine, not a pause: the waits end as soon as their condition holds.
  static constexpr auto kWait = std::chrono::seconds(20);

  void SetUp() override {
    // Replaces the day marks by dates counted from today: on 5 March "{day+2}" becomes 7 March.
    // The workspace runs on the system clock here, so both mean the same today.
    engine.writeLibrary(orvanta::testing::FixtureLibrary::withDays(
        QByteArray(kRealLibrary), QDate::currentDate()));
    location = engine.location();
    defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
    ws = std::make_unique<Workspace>(
        location, defaults, clock,
        static_cast<engine::PairTransport&>(engine.backend()));
    ws->setReduceMotion(true);
  }
  void TearDown() override {
    ui::ordering::setDragRunner({});
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    // Waits for the jobs of the global thread pool, so that none is still running when the
    // workspace is destroyed.
    QThreadPool::globalInstance()->waitForDone();
    ws.reset();
    window::LibraryParts::shared() = {};
    list::AreaRowsPart::shared() = {};
  }
  [[nodiscard]] QByteArray recordOf(const QByteArray& id) const {
    QFile file(engine.tasksFile());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    for (const QByteArray& line : file.readAll().split('\n')) {
      // The file has one record a line. Matching the key along with the value keeps out records
      // that name the id only as their parent; without a match the result is empty.
      if (line.contains("\"id\":\"" + id + "\"")) return line;
    }
    return {};
  }

  orvanta::testing::RealEngine engine;
  engine::LibraryLocation location;
  core::MemoryDefaults defaults;
  core::SystemClock clock;
  std::unique_ptr<Workspace> ws;
};

TEST_F(ProjectsOverEngineTest, CompletingAProjectCompletesItsTask) {
  ws->setRoute("projects");
  ASSERT_TRUE(runTask(ws->refresh(false, false), kWait))
      << ws->error().value_or("");
  ProjectsView view(*ws);
  view.show();
  QCoreApplication::processEvents();
  ProjectRow* garden = nullptr;
  for (ProjectRow* row : view.rows()) {
    if (row->entryId() == "c0000003") garden = row;
  }
  ASSERT_NE(garden, nullptr);
  std::unique_ptr<QMenu> menu(garden->makeMenu());
  ASSERT_NE(menu, nullptr);
  actionTitled(*menu, QStringLiteral("Complete Project…"))->trigger();
  ASSERT_TRUE(ws->confirmation().has_value());
  // Completing is not marked destructive, unlike cancelling in the scripted menu test.
  EXPECT_FALSE(ws->confirmation()->destructive);
  ws->confirmation()->action();
  ASSERT_TRUE(waitUntil([&] { return ws->notice().has_value(); }, kWait))
      << ws->error().value_or("");
  EXPECT_EQ(ws->notice(), "Project updated");
  EXPECT_FALSE(ws->error().has_value()) << *ws->error();
  // Read from the engine's file, so this shows that completing the project was saved and reached
  // its one open task.
  EXPECT_TRUE(recordOf("b0000006").contains("\"state\":\"DONE\""))
      << recordOf("b0000006").toStdString();
}

TEST_F(ProjectsOverEngineTest, ATaskRowDroppedOnAProjectRowMovesThere) {
  registerProjectsView();
  ws->setRoute("folder:c0000003");
  ASSERT_TRUE(runTask(ws->refresh(false, false), kWait))
      << ws->error().value_or("");
  list::TaskList list(*ws);
  list.resize(700, 500);
  list.show();
  ProjectsView view(*ws);
  view.resize(600, 700);
  view.show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // The route is the garden project, whose single task is the row dragged below.
  ASSERT_EQ(list.rowKeys().size(), 1u);
  ProjectRow* report = nullptr;
  for (ProjectRow* row : view.rows()) {
    if (row->entryId() == "c0000008") report = row;
  }
  ASSERT_NE(report, nullptr);
  bool accepted = false;
  // The runner has to be in place before the mouse moves, since the list starts its drag from
  // within the move events.
  dropOnRow(*report, accepted);
  // A real drag of the task's row: pressed and moved with the mouse.
  QWidget& viewport = *list.view().viewport();
  const QPoint at = list.view()
                        .visualRect(list.model().index(
                            list.model().rowOf(list.rowKeys()[0]), 0))
                        .center();
  QTest::mousePress(&viewport, Qt::LeftButton, {}, at);
  // Moves of 12, 24 and 36 pixels: already the first goes beyond Qt's default drag distance of 10.
  for (int step = 1; step <= 3; ++step) {
    // A move has no button of its own, hence NoButton, but it must state the left one as held to
    // count as dragging.
    QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(12 * step, 0)),
                     viewport.mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&viewport, &move);
  }
  QTest::mouseRelease(&viewport, Qt::LeftButton, {}, at);
  ASSERT_TRUE(accepted);
  ASSERT_TRUE(waitUntil([&] { return ws->notice().has_value(); }, kWait))
      << ws->error().value_or("");
  EXPECT_FALSE(ws->error().has_value()) << *ws->error();
  const engine::Item* moved = ws->library().item("b0000006");
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->sectionId, "c0000008");
}

TEST_F(ProjectsOverEngineTest, ThePictures) {
  registerProjectsView();
  // The window builds itself from these shared parts, so they are set before it is made.
  window::LibraryParts::shared().taskList = ui::list::makeTaskList;
  window::LibraryParts::shared().sidebar = [](Workspace& workspace,
                                              window::LibraryView&) {
    return new sidebar::Sidebar(workspace);
  };
  orvanta::testing::FakeWindowState windows;
  ws->setRoute("projects");
  auto window = std::make_unique<window::LibraryWindow>(*ws, windows);
  window->resize(1060, 740);
  window->show();
  // No refresh is called here; the test waits for the read that comes with the window. "Not
  // loading" is also true before a read begins, so the projects have to be there too.
  ASSERT_TRUE(waitUntil(
      [&] { return !ws->loading() && !ws->library().projects().empty(); },
      kWait));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  auto* view = window->findChild<ProjectsView*>();
  ASSERT_NE(view, nullptr);
  // Home with two projects, Work with one, and the two loose projects. The Inbox, the plain list
  // Groceries and the section "Projects" itself get no row.
  EXPECT_EQ(view->rows().size(), 7u);
  EXPECT_FALSE(
      orvanta::testing::saveScreenshot(*window, QStringLiteral("projects-view"))
          .isEmpty());

  ws->setRoute("folder:c0000001");
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  auto* rows = window->findChild<AreaProjectRows*>();
  ASSERT_NE(rows, nullptr);
  // The kitchen and the garden; Groceries lies in Home as well but is a plain list.
  EXPECT_EQ(rows->rows().size(), 2u);
  EXPECT_FALSE(orvanta::testing::saveScreenshot(
                   *window, QStringLiteral("area-project-rows"))
                   .isEmpty());
  // The window is closed and its remaining events and pool jobs are finished before it is
  // destroyed, which in turn comes before `windows` and the workspace it refers to.
  window->close();
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  QThreadPool::globalInstance()->waitForDone();
  window.reset();
}

}  // namespace
}  // namespace orvanta::ui::projects
