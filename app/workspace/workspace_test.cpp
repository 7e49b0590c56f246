/*
 * Exercises Workspace against defaults in memory, a fake clock and a scripted transport, with a
 * few tests on a real engine. The first tests set fields directly and check the rules that follow
 * for route, selection and sort. The read tests answer from an EngineState that a test changes
 * between refreshes, and judge by the requests sent as well as by the state reached. The smart
 * list tests use a store in a temporary folder. Coroutines run to their end in runTask, but work
 * that a refresh spawns must be waited for separately.
 */
#include "workspace/workspace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <cstdlib>
#include <random>

#include "list/list_test_snapshot.h"
#include "smartlists/smart_list_store.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"
#include "workspace/editor_fields.h"
#include "workspace/library_read.h"

namespace orvanta::workspace {
namespace {

using list::testing::snapshotOf;
using list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;
using ::testing::ElementsAre;
using Json = nlohmann::json;
using DrainedWorkspace = orvanta::testing::Drained<Workspace>;

// Prefixes the keys in the defaults, as in kNamespace + ".route", which keeps the settings of two
// libraries apart.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// Counts every signal of one object.
class SignalCounter : public QObject {
  Q_OBJECT

 public:
  // Starts at methodOffset, so it counts the signals the watched object's own class declares and
  // leaves out inherited ones such as destroyed. hit() takes no arguments and can therefore be
  // connected to a signal of any signature.
  explicit SignalCounter(QObject* watched) {
    const QMetaMethod hit =
        metaObject()->method(metaObject()->indexOfSlot("hit()"));
    const QMetaObject* meta = watched->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      if (meta->method(i).methodType() == QMetaMethod::Signal) {
        connect(watched, meta->method(i), this, hit);
      }
    }
  }
  int count = 0;

 public slots:
  void hit() { ++count; }
};

// The stand-in controllers with the arguments their factories were given.
class RecordedSync : public SyncController {
 public:
  // Keeps a copy of the settings, so that a test can look at what the factory was given after the
  // call is over.
  explicit RecordedSync(sync::LinkSettings settings)
      : settings(std::move(settings)) {}
  sync::LinkSettings settings;
};

smartlists::SmartList smartList(std::string id, std::string base,
                                std::string sort) {
  smartlists::SmartList list;
  list.id = std::move(id);
  list.name = "List";
  list.base = std::move(base);
  list.sort = std::move(sort);
  return list;
}

class WorkspaceTest : public ::testing::Test {
 protected:
  // A fixed time zone keeps local days, and with them midnight, the same on each machine that runs
  // the tests.
  void SetUp() override { setenv("TZ", "Europe/Berlin", 1); }
  // The factories are shared by the whole process and the lambdas put there capture locals of a
  // test. Left in place, they would be called by a later test after those locals are gone.
  void TearDown() override {
    unsetenv("TZ");
    ControllerFactories::shared() = {};
  }

  // The environment is part of the location, so paths come from these made-up folders and not from
  // the user's own.
  engine::LibraryLocation location(const QString& ns = kNamespace) const {
    engine::LibraryLocation l;
    l.libraryNamespace = ns;
    l.environment.insert("XDG_DATA_HOME", "/tmp/orvanta-data");
    l.environment.insert("HOME", "/tmp/orvanta-home");
    return l;
  }

  // Workspaces made in one test share the fixture's defaults, clock and transport. A second one
  // therefore sees what the first stored, which the tests of restored routes rely on.
  DrainedWorkspace make(const QString& ns = kNamespace) {
    return DrainedWorkspace(
        new Workspace(location(ns), defaults, clock, transport), {&transport});
  }

  core::MemoryDefaults defaults;
  core::FakeClock clock;
  FakeTransport transport;
};

TEST_F(WorkspaceTest, EachWorkspaceKeepsADragScopeOfItsOwn) {
  auto first = make();
  const std::string scope = first->dragScope();
  EXPECT_TRUE(scope.starts_with("workspace-")) << scope;
  EXPECT_EQ(first->dragScope(), scope);
  first.reset();
  // A later workspace may sit at the same address; its scope is new.
  auto second = make();
  EXPECT_NE(second->dragScope(), scope);
}

// The id tells which sheet is on show. Delegate ids are sorted, so {"b", "a"} gives "a,b" in
// either order, and an editor for a new task is "edit-new" whatever project or state it starts
// with.
TEST_F(WorkspaceTest, PresentationIdentities) {
  engine::Item task;
  task.id = "t1";
  engine::Folder folder;
  folder.id = "f1";
  smartlists::SmartList smart;
  smart.id = "s1";
  const struct {
    Presentation sheet;
    const char* id;
  } cases[] = {
      {sheet::ApproveDelegate{{"b", "a"}}, "approve-delegate-a,b"},
      {sheet::ApproveDelegate{{}}, "approve-delegate-"},
      {sheet::Editor{std::nullopt, "p1", "NEXT"}, "edit-new"},
      {sheet::Editor{std::nullopt, "p2", std::nullopt}, "edit-new"},
      {sheet::Editor{task, std::nullopt, std::nullopt}, "edit-t1"},
      {sheet::Capture{nullptr, "capture.today", "k"}, "quick"},
      {sheet::Project{}, "project-new"},
      {sheet::Project{folder}, "project-f1"},
      {sheet::ProjectInArea{"p1"}, "project-new-in-p1"},
      {sheet::Delegate{task}, "delegate-t1"},
      {sheet::Restore{"r1"}, "restore-r1"},
      {sheet::Sequence{}, "sequence-new"},
      {sheet::Sequence{task}, "sequence-t1"},
      {sheet::Flow{task}, "flow-t1"},
      {sheet::SmartList{}, "smart-new"},
      {sheet::SmartList{smart}, "smart-s1"},
      {sheet::Area{}, "area-new"},
      {sheet::Archive{}, "archive"},
      {sheet::Find{}, "find"},
      {sheet::Shortcuts{}, "shortcuts"},
      {sheet::Weather{}, "weather"},
      {sheet::Postcard{}, "postcard"},
      {sheet::ImportTasks{}, "import"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(presentationID(c.sheet), c.id);
  }
  // Two confirmations with the same text still get different ids, so asking again counts as a new
  // question.
  const Confirmation a("Delete?", "Gone.", "Delete", true, [] {});
  const Confirmation b("Delete?", "Gone.", "Delete", true, [] {});
  EXPECT_FALSE(a.id.isNull());
  EXPECT_NE(a.id, b.id);
}

TEST_F(WorkspaceTest, StartsOnTheStartListOrTheLastRouteOfItsLibrary) {
  {
    const auto ws = make();
    EXPECT_EQ(ws->route(), "today");
    EXPECT_EQ(ws->search(), "");
    EXPECT_EQ(defaults.textValue(kNamespace + ".search"), "");
    EXPECT_TRUE(ws->loading());
    EXPECT_EQ(ws->settingsTab(), "General");
    EXPECT_EQ(ws->sort(), list::Ordering::kNatural);
  }
  // A second library with keys of its own: its route "inbox" must not mix with "logbook" of the
  // first.
  const QString other = QStringLiteral("fedcba9876543210fedcba98");
  defaults.setText(kNamespace + ".route", "logbook");
  defaults.setText(kNamespace + ".search", "milk");
  defaults.setText(other + ".route", "inbox");
  {
    const auto ws = make();
    EXPECT_EQ(ws->route(), "logbook");
    EXPECT_EQ(ws->search(), "milk");
    // Restoring writes nothing but the search text.
    EXPECT_EQ(defaults.textValue(kNamespace + ".route"), "logbook");
    EXPECT_EQ(make(other)->route(), "inbox");
  }
  // A start list outranks the remembered route. The workspace opens on "upcoming" and drops the
  // search "milk", in the defaults too, while the stored route stays "logbook".
  defaults.setText("startList", "upcoming");
  const auto ws = make();
  EXPECT_EQ(ws->route(), "upcoming");
  EXPECT_EQ(ws->search(), "");
  EXPECT_EQ(defaults.textValue(kNamespace + ".search"), "");
  EXPECT_EQ(defaults.textValue(kNamespace + ".route"), "logbook");
}

TEST_F(WorkspaceTest, ChangingTheRouteClearsWhatBelongedToTheOldOne) {
  const auto ws = make();
  ws->setSelection({"a", "b"});
  ws->setSelected("a");
  ws->setSearch("x");
  ws->setContext("@h");
  ws->setTag("t");
  ws->setShowInspector(true);
  ws->setVisibleIDs({"a", "b"});
  ws->setSort(list::Ordering::kTitle);
  // "a" is in the selection already set, so selecting it keeps that selection and sets no anchor.
  ASSERT_EQ(ws->selectionAnchor(), std::nullopt);
  int hooks = 0;
  ws->setRefreshHook([&hooks] { ++hooks; });

  ws->setRoute("projects");
  EXPECT_EQ(ws->selected(), std::nullopt);
  EXPECT_EQ(ws->selectionAnchor(), std::nullopt);
  EXPECT_TRUE(ws->selection().empty());
  EXPECT_TRUE(ws->visibleIDs().empty());
  EXPECT_EQ(ws->search(), "");
  EXPECT_EQ(ws->context(), "");
  EXPECT_EQ(ws->tag(), "");
  // Going to projects closes the inspector; going to the archive further down leaves it open.
  EXPECT_FALSE(ws->showInspector());
  // The sort is no filter: between two plain routes it stays as picked.
  EXPECT_EQ(ws->sort(), list::Ordering::kTitle);
  EXPECT_EQ(defaults.textValue(kNamespace + ".route"), "projects");
  EXPECT_EQ(defaults.textValue(kNamespace + ".search"), "");
  // Projects needs nothing beyond what is loaded, so no read is asked for.
  EXPECT_EQ(hooks, 0);

  // The same route again: nothing changes, nothing is emitted.
  ws->setSelected("c");
  ws->setSearch("y");
  SignalCounter counter(ws.get());
  ws->setRoute("projects");
  EXPECT_EQ(counter.count, 0);
  EXPECT_EQ(ws->selected(), "c");
  EXPECT_EQ(ws->search(), "y");

  ws->setShowInspector(true);
  // The move to projects had closed the inspector, so this is a real change and gives exactly one
  // signal.
  EXPECT_EQ(counter.count, 1);
  // The archive route needs a part this library never loaded, so the hook runs once. The same
  // route a second time does not run it again.
  ws->setRoute("archive");
  EXPECT_EQ(hooks, 1);
  EXPECT_TRUE(ws->showInspector());
  ws->setRoute("archive");
  EXPECT_EQ(hooks, 1);
}

TEST_F(WorkspaceTest, ASelectionSurvivesOnlyWhileItHoldsTheSelectedTask) {
  const auto ws = make();
  // With no multi-selection the selected task becomes the anchor.
  ws->setSelected("a");
  ws->setSelection({"a", "b"});
  // "b" is in the selection, so the selection stays and the anchor is still "a".
  ws->setSelected("b");
  EXPECT_EQ(ws->selection(), (Workspace::Ids{"a", "b"}));
  EXPECT_EQ(ws->selectionAnchor(), "a");
  // "c" is outside the selection, which is dropped, and the anchor moves to "c".
  ws->setSelected("c");
  EXPECT_TRUE(ws->selection().empty());
  EXPECT_EQ(ws->selectionAnchor(), "c");
  ws->setSelected(std::nullopt);
  EXPECT_EQ(ws->selectionAnchor(), std::nullopt);
  // The rule runs on an unchanged assignment too.
  ws->setSelected("c");
  ws->setSelection({"a", "b"});
  ws->setSelected("c");
  EXPECT_TRUE(ws->selection().empty());
}

// ---- The multi-selection ----

class SelectionTest : public WorkspaceTest {
 protected:
  // Selected task, multi-selection and anchor are compared as one value, so a failure prints all
  // three. The printed form shows a missing id as "-".
  struct State {
    std::optional<std::string> selected;
    Workspace::Ids selection;
    std::optional<std::string> anchor;
    friend bool operator==(const State&, const State&) = default;
    friend std::ostream& operator<<(std::ostream& out, const State& s) {
      out << "selected " << s.selected.value_or("-") << ", {";
      for (const auto& id : s.selection) out << id << " ";
      return out << "}, anchor " << s.anchor.value_or("-");
    }
  };
  static State stateOf(const Workspace& ws) {
    return {ws.selected(), ws.selection(), ws.selectionAnchor()};
  }
  // A workspace showing `visible`, with `selected` and then `selection`.
  DrainedWorkspace showing(std::vector<std::string> visible,
                           std::optional<std::string> selected = {},
                           Workspace::Ids selection = {}) {
    auto ws = make();
    ws->setVisibleIDs(std::move(visible));
    // The order matters. Selecting first makes `selected` the anchor, as there is no selection
    // yet; the selection then goes in without passing the rule that would drop it when it lacks
    // the selected task.
    ws->setSelected(std::move(selected));
    ws->setSelection(std::move(selection));
    return ws;
  }
};

TEST_F(SelectionTest, ClicksWithCommandAndShift) {
  const auto ws = showing({"a", "b", "c", "d"});
  // The plain click, as the list performs it.
  ws->setSelection({});
  ws->setSelectionAnchor("b");
  ws->setSelected("b");
  // The range runs in shown order from the anchor: b to d gives b, c, d. The next click goes from
  // b back to a, and the one with Command joins b to d to the {a, b} already there.
  ws->selectTask("d", false, true);
  EXPECT_EQ(stateOf(*ws), (State{"d", {"b", "c", "d"}, "b"}));
  // A second range replaces the first and keeps its anchor.
  ws->selectTask("a", false, true);
  EXPECT_EQ(stateOf(*ws), (State{"a", {"a", "b"}, "b"}));
  // With Command the ranges add up.
  ws->selectTask("d", true, true);
  EXPECT_EQ(stateOf(*ws), (State{"d", {"a", "b", "c", "d"}, "b"}));
  // Shift-clicking the anchor alone collapses to it.
  ws->selectTask("b", false, true);
  EXPECT_EQ(stateOf(*ws), (State{"b", {}, "b"}));

  // One click each: the state before it, the id clicked, whether Command (adding) and Shift
  // (range) are held, and the state after it.
  struct Case {
    const char* name;
    State before;
    std::string id;
    bool adding;
    bool range;
    State after;
  };
  // Dropping c from {a, c, d} leaves {a, d}; a is shown first and becomes selected and anchor.
  // Dropping a from {a, x, y} leaves no shown id, so x, the smallest, is taken. A range needs both
  // its ends among the shown ids and otherwise falls back to a plain click, or to a toggle with
  // Command.
  const Case cases[] = {
      {"command on the only selected task",
       {"a", {}, "a"},
       "a",
       true,
       false,
       {std::nullopt, {}, std::nullopt}},
      {"command on a second task",
       {"a", {}, "a"},
       "c",
       true,
       false,
       {"c", {"a", "c"}, "c"}},
      {"command on one of two collapses",
       {"a", {"a", "c"}, "a"},
       "a",
       true,
       false,
       {"c", {}, "c"}},
      {"command drops one of three, the first shown left is selected",
       {"c", {"a", "c", "d"}, "c"},
       "c",
       true,
       false,
       {"a", {"a", "d"}, "a"}},
      {"command on another keeps the selected task",
       {"c", {"a", "c", "d"}, "c"},
       "a",
       true,
       false,
       {"c", {"c", "d"}, "c"}},
      {"command drops the selected task; hidden ones remain",
       {"a", {"a", "x", "y"}, "a"},
       "a",
       true,
       false,
       {"x", {"x", "y"}, "x"}},
      {"shift with neither anchor nor selected is a plain click",
       {std::nullopt, {}, std::nullopt},
       "c",
       false,
       true,
       {"c", {}, "c"}},
      {"shift on a hidden task is a plain click",
       {"a", {}, "a"},
       "x",
       false,
       true,
       {"x", {}, "x"}},
      {"shift from a hidden anchor is a plain click",
       {"a", {}, "x"},
       "c",
       false,
       true,
       {"c", {}, "c"}},
      {"command-shift on a hidden task toggles",
       {"a", {}, "a"},
       "x",
       true,
       true,
       {"x", {"a", "x"}, "x"}},
      {"shift from selected without an anchor keeps it as the anchor",
       {"c", {}, std::nullopt},
       "a",
       false,
       true,
       {"a", {"a", "b", "c"}, "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto w = showing({"a", "b", "c", "d"});
    w->setSelected(c.before.selected);
    w->setSelection(c.before.selection);
    // Set last, because selecting a task moves the anchor and would overwrite it. Some cases need
    // an anchor that differs from the selected task.
    w->setSelectionAnchor(c.before.anchor);
    w->selectTask(c.id, c.adding, c.range);
    EXPECT_EQ(stateOf(*w), c.after);
  }
}

TEST_F(SelectionTest, TheObserverOfSelectedRunsOnEveryAssignment) {
  // selectTask assigns selection before selected, so an equal selected
  // still sees (and keeps) the new multi-selection, and a range ending on
  // the selected task itself stays whole.
  const auto ws = showing({"a", "b", "c"}, "c");
  // Selecting c had made it the anchor. Moved to a, the range ends on the task that is already
  // selected.
  ws->setSelectionAnchor("a");
  ws->selectTask("c", false, true);
  EXPECT_EQ(stateOf(*ws), (State{"c", {"a", "b", "c"}, "a"}));
  int changes = 0;
  QObject::connect(ws.get(), &Workspace::selectedChanged, [&] { ++changes; });
  // The same click again leads to the state already reached.
  ws->selectTask("c", false, true);
  EXPECT_EQ(changes, 0);  // nothing changed, nothing announced
}

TEST_F(SelectionTest, ContextClickSelectAllAndCollapse) {
  auto ws = showing({"a", "b", "c"}, "a", {"a", "b"});
  ws->select("b");  // inside the multi-selection: kept
  EXPECT_EQ(stateOf(*ws), (State{"a", {"a", "b"}, "a"}));
  ws->select("c");
  EXPECT_EQ(stateOf(*ws), (State{"c", {}, "c"}));
  ws->setSelectionAnchor("x");
  ws->select("c");  // already selected: nothing changes
  EXPECT_EQ(stateOf(*ws), (State{"c", {}, "x"}));

  // The id a is shown twice but counts once. The selected b is among the shown ids and stays
  // selected.
  ws = showing({"a", "b", "a", "c"}, "b");
  ws->selectAllVisible();
  EXPECT_EQ(stateOf(*ws), (State{"b", {"a", "b", "c"}, "b"}));
  // x is not shown, so the first shown id takes over as selected task and anchor.
  ws = showing({"a", "b"}, "x");
  ws->selectAllVisible();
  EXPECT_EQ(stateOf(*ws), (State{"a", {"a", "b"}, "a"}));
  // With nothing shown there is nothing to select, and even the hidden selected task stays.
  ws = showing({}, "x");
  ws->selectAllVisible();
  EXPECT_EQ(stateOf(*ws), (State{"x", {}, "x"}));
  // A single shown task is selected alone, with an empty multi-selection.
  ws = showing({"only"}, "x");
  ws->selectAllVisible();
  EXPECT_EQ(stateOf(*ws), (State{"only", {}, "only"}));

  // A collapse leaves the anchor where it was.
  ws = showing({}, "a", {"a", "b"});
  ws->setSelectionAnchor("z");
  ws->setSelection({"b"});
  // b becomes selected through the collapse and the anchor stays z, where a plain setSelected("b")
  // without a multi-selection would have moved it.
  ws->collapseSelection();
  EXPECT_EQ(stateOf(*ws), (State{"b", {}, "z"}));
}

TEST_F(SelectionTest, CommandsTakeTheShownIdsThenTheHiddenOnesSorted) {
  // Only c is shown, so it comes first; a and z are hidden and follow in sorted order. The shown q
  // is not selected and is left out.
  auto ws = showing({"q", "c"}, "c", {"z", "a", "c"});
  EXPECT_THAT(ws->selectedTaskIDs(), ElementsAre("c", "a", "z"));
  // Shown order wins over sorted order: b comes before a, and its second appearance adds nothing.
  ws = showing({"b", "a", "b"}, "a", {"a", "b"});
  EXPECT_THAT(ws->selectedTaskIDs(), ElementsAre("b", "a"));
  // Without a multi-selection the commands act on the selected task alone, and with neither on
  // nothing.
  ws = showing({"a"}, "a");
  EXPECT_THAT(ws->selectedTaskIDs(), ElementsAre("a"));
  ws = showing({"a"});
  EXPECT_TRUE(ws->selectedTaskIDs().empty());
}

TEST_F(SelectionTest, TheShownIdsRestrictTheMultiSelection) {
  auto ws = showing({"a", "b", "c", "d"}, "d", {"b", "c", "d"});
  // {b, c, d} loses the hidden d. As d was also the selected task, b, the first shown id left,
  // takes its place; the anchor stays d.
  ws->restrictSelection({"a", "b", "c"});
  EXPECT_EQ(stateOf(*ws), (State{"b", {"b", "c"}, "d"}));
  // Of {b, c} only c is left, which collapses the multi-selection to c alone.
  ws->restrictSelection({"c", "a"});
  EXPECT_EQ(stateOf(*ws), (State{"c", {}, "d"}));
  // No multi-selection: a hidden selected task stays.
  ws->restrictSelection({"a"});
  EXPECT_EQ(stateOf(*ws), (State{"c", {}, "d"}));
  ws = showing({"a", "b"}, "a", {"a", "b"});
  // No id is shown, so the multi-selection empties, but the selected task stays.
  ws->restrictSelection({});
  EXPECT_EQ(stateOf(*ws), (State{"a", {}, "a"}));
}

TEST_F(SelectionTest, AReadDropsTasksThatAreGone) {
  // b, c and d are open and e is archived. The ids a and x are in neither part, so they are the
  // ones each case below loses.
  Json document = list::testing::documentOf(
      Json::array({taskJson("b"), taskJson("c"), taskJson("d")}));
  document["archive"] = Json::array({taskJson("e", {{"state", "DONE"}})});
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);

  // The selected task vanished: the first shown id left takes its place.
  auto ws = showing({"d", "a", "c", "b"}, "a", {"a", "b", "c", "d"});
  ws->setLibrary(library);
  ws->reconcileSelection();
  // The anchor stays a although that task is gone; reconciling does not move it.
  EXPECT_EQ(stateOf(*ws), (State{"d", {"b", "c", "d"}, "a"}));
  // None shown: the smallest; archived tasks are known.
  ws = showing({}, "a", {"a", "e", "d"});
  ws->setLibrary(library);
  ws->reconcileSelection();
  EXPECT_EQ(stateOf(*ws), (State{"d", {"d", "e"}, "a"}));
  EXPECT_TRUE(ws->isKnownTask("e"));
  EXPECT_FALSE(ws->isKnownTask("a"));
  // One left: selected alone.
  ws = showing({"a", "b"}, "a", {"a", "b", "x"});
  // Both a and x are unknown, which leaves b: a multi-selection of one collapses.
  ws->setLibrary(library);
  ws->reconcileSelection();
  EXPECT_EQ(stateOf(*ws), (State{"b", {}, "a"}));
  // The selected task is still there: only the others are dropped.
  ws = showing({}, "c", {"a", "c", "x"});
  ws->setLibrary(library);
  ws->reconcileSelection();
  EXPECT_EQ(stateOf(*ws), (State{"c", {}, "c"}));
}

TEST_F(WorkspaceTest, TheSortFollowsSmartListRoutes) {
  const auto ws = make();
  // Two lists carry the id x; the first one counts, so the route "smart:x" sorts by title and not
  // by priority.
  ws->setSmartLists({smartList("x", "all", "title"),
                     smartList("y", "today", "deadline"),
                     smartList("x", "all", "priority")});
  ws->setRoute("smart:x");
  EXPECT_EQ(ws->sort(), list::Ordering::kTitle);
  ws->setRoute("smart:y");
  // "deadline" names no ordering, while "deadlines" does elsewhere in these tests, so the list
  // falls back to the natural order.
  EXPECT_EQ(ws->sort(), list::Ordering::kNatural);
  ws->setSort(list::Ordering::kTitle);
  // Leaving a smart route resets the sort, even one picked by hand while the list was on show.
  ws->setRoute("today");
  EXPECT_EQ(ws->sort(), list::Ordering::kNatural);
  ws->setSort(list::Ordering::kTitle);
  // Between two plain routes a picked sort is kept, unlike on the way out of a smart list above.
  ws->setRoute("inbox");
  EXPECT_EQ(ws->sort(), list::Ordering::kTitle);
  // A smart route no list has keeps the sort; leaving it resets it.
  ws->setRoute("smart:gone");
  EXPECT_EQ(ws->sort(), list::Ordering::kTitle);
  ws->setRoute("upcoming");
  EXPECT_EQ(ws->sort(), list::Ordering::kNatural);
}

TEST_F(WorkspaceTest, TheListOnShowIsTheRoutesSmartListFolderOrPlace) {
  const auto ws = make();
  Json document = list::testing::documentOf(Json::array());
  // One section of each kind: an area, a project inside it and a plain list. The area gets an icon
  // of its own, the other two share the folder icon.
  document["sections"] =
      Json::array({list::testing::sectionJson("h", "Home", "area"),
                   list::testing::sectionJson("p", "Garden", "project", "h"),
                   list::testing::sectionJson("l", "Errands", "list")});
  ws->setLibrary(engine::decodeSnapshot(document));
  smartlists::SmartList flagged = smartList("s", "all", "natural");
  flagged.name = "Flagged";
  ws->setSmartLists({flagged});
  // The last four rows name nothing: a folder and a smart list that are gone, a folder route
  // without an id, and "Next", which fails because route names are matched by case.
  const struct {
    const char* route;
    const char* name;
    const char* icon;
    Tint tint;
  } cases[] = {
      {"smart:s", "Flagged", "line.3.horizontal.decrease.circle.fill",
       Tint::teal},
      {"folder:h", "Home", "square.stack.3d.up.fill", Tint::blue},
      {"folder:p", "Garden", "folder.fill", Tint::blue},
      {"folder:l", "Errands", "folder.fill", Tint::blue},
      {"next", "Next Actions", "arrow.forward.circle.fill", Tint::teal},
      {"archive", "Archive", "archivebox.fill", Tint::brown},
      {"projects", "Projects", "folder.fill", Tint::blue},
      // Routes that name nothing (any more) show Today.
      {"folder:gone", "Today", "sun.max.fill", Tint::orange},
      {"smart:gone", "Today", "sun.max.fill", Tint::orange},
      {"folder:", "Today", "sun.max.fill", Tint::orange},
      {"Next", "Today", "sun.max.fill", Tint::orange},
  };
  for (const auto& c : cases) {
    ws->setRoute(c.route);
    const Destination shown = ws->currentDestination();
    const QString route = QString::fromUtf8(c.route);
    // A row that falls back to Today expects the id "today"; the others expect their own route as
    // the id.
    EXPECT_EQ(shown.id, shown.name == "Today" ? QString("today") : route)
        << c.route;
    EXPECT_EQ(shown.name, QString::fromUtf8(c.name)) << c.route;
    EXPECT_EQ(shown.icon, QString::fromUtf8(c.icon)) << c.route;
    EXPECT_EQ(shown.tint, c.tint) << c.route;
  }
}

TEST_F(WorkspaceTest, ControllersAreMadeOnceOnFirstRead) {
  int made = 0;
  // Counts how often it runs. The count stays 0 until sync() is first called and 1 after the
  // second call, so the workspace makes the controller late and keeps it.
  ControllerFactories::shared().sync =
      [&made](engine::PairTransport&, const sync::LinkSettings& settings) {
        ++made;
        return std::make_unique<RecordedSync>(settings);
      };
  const auto ws = make();
  EXPECT_EQ(made, 0);
  SyncController& first = ws->sync();
  EXPECT_EQ(&ws->sync(), &first);
  EXPECT_EQ(made, 1);
  // The cast holds because the factory above returned a RecordedSync.
  const sync::LinkSettings& settings =
      static_cast<RecordedSync&>(first).settings;
  // The directory is built from XDG_DATA_HOME of the location and ends in the library's namespace,
  // so libraries do not share sync files.
  EXPECT_EQ(settings.directory,
            "/tmp/orvanta-data/Orvanta/Sync/" + kNamespace + "/");
  EXPECT_TRUE(settings.endpoint.toString().endsWith("/sync/v1/library"));
  EXPECT_EQ(settings.account, kNamespace);
  EXPECT_TRUE(settings.allowAuthenticationUI);
  EXPECT_EQ(settings.reviewLifetime, absl::Seconds(120));
  EXPECT_TRUE(transport.requests().empty());

  // The environment variable replaces the start of the endpoint, and the path "/sync/v1/library"
  // is still added to it.
  engine::LibraryLocation based = location();
  based.environment.insert("ORVANTA_SYNC_BASE", "http://127.0.0.1:9");
  EXPECT_EQ(sync::LinkSettings::forLibrary(kNamespace, based.environment, false)
                .endpoint,
            QUrl("http://127.0.0.1:9/sync/v1/library"));
  Workspace other(based, defaults, clock, transport);
  EXPECT_EQ(static_cast<RecordedSync&>(other.sync()).settings.endpoint,
            QUrl("http://127.0.0.1:9/sync/v1/library"));

  // Without a factory the stand-ins answer, and do nothing.
  ReminderController& reminders = ws->reminders();
  reminders.queueRefresh(true);
  EXPECT_EQ(&ws->reminders(), &reminders);
  // Read before a quick entry factory is set below, so ws already has its controller. The factory
  // then serves `other`, which has not asked for one yet.
  EXPECT_EQ(&ws->quickEntry(), &ws->quickEntry());
  Workspace* given = nullptr;
  // A factory may also return null. The workspace must still answer with one lasting object, so
  // both calls give the same address.
  ControllerFactories::shared().calendar = [](core::Defaults&) {
    return std::unique_ptr<CalendarContext>();
  };
  ControllerFactories::shared().quickEntry = [&given](Workspace& w) {
    given = &w;
    return std::make_unique<QuickEntryController>();
  };
  EXPECT_EQ(&other.calendar(), &other.calendar());
  (void)other.quickEntry();
  // The factory is handed the workspace that asked, not a copy or another one.
  EXPECT_EQ(given, &other);
  EXPECT_TRUE(transport.requests().empty());
}

TEST_F(WorkspaceTest, CalendarWindowCoversAWeekOrTheLastUpcomingDay) {
  const auto ws = make();
  ws->setLibrary(snapshotOf(Json::array()));
  // With no task the window is the week alone, seven days on from 2026-03-05.
  EXPECT_EQ(ws->calendarWindow(), "2026-03-12");
  ws->setLibrary(snapshotOf(Json::array({
      taskJson("a", {{"scheduled", "2026-03-20"}}),
      taskJson("b", {{"scheduled", "2026-03-07"}}),
  })));
  // The task on 2026-03-07 lies within the week; the one on 2026-03-20 lies beyond it and moves
  // the end.
  EXPECT_EQ(ws->calendarWindow(), "2026-03-20");
  // Seven days after 2026-12-28 is 2027-01-04, over the end of the year. The empty text and
  // "Tomorrow" are no dates, and 2026-12-30 is earlier than the week's end.
  EXPECT_EQ(upcomingWindow("2026-12-28", {"", "Tomorrow", "2026-12-30"}),
            "2027-01-04");
  // 2026-03-20 is past the week's end of 2026-03-12 and wins. "2026-99-99x" would come after it as
  // text, but it is no date and is passed over.
  EXPECT_EQ(upcomingWindow("2026-03-05", {"2026-03-20", "2026-99-99x"}),
            "2026-03-20");
}

TEST_F(WorkspaceTest, LinesFollowTheirInputsOncePerTurn) {
  const auto ws = make();
  int emitted = 0;
  QObject::connect(ws.get(), &Workspace::linesInputsChanged,
                   [&emitted] { ++emitted; });
  ws->setLibrary(snapshotOf(Json::array({
      taskJson("a", {{"title", "Beta"}, {"contexts", {"@home"}}}),
      taskJson("b", {{"title", "Alpha"}}),
  })));
  ws->setRoute("anytime");
  ws->setContext("@home");
  ws->setShowClosed(true);
  // Four inputs have changed, but the signal waits for the event loop; one pass through it then
  // announces them all together.
  EXPECT_EQ(emitted, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(emitted, 1);
  // Only "a" has the context @home, so one group with one task is left.
  ASSERT_EQ(ws->lines().size(), 1u);
  EXPECT_EQ(ws->lines()[0].items.size(), 1u);

  // Neither value is an input of the lines, so the next pass of the event loop announces nothing.
  ws->setQuick("not an input");
  ws->setBusy(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(emitted, 1);

  ws->setSmartLists({smartList("s", "all", "title")});
  // The route change also clears the context @home, which is why both tasks are back below, sorted
  // by title: Alpha before Beta.
  ws->setRoute("smart:s");
  QCoreApplication::processEvents();
  EXPECT_EQ(emitted, 2);
  const list::Groups lines = ws->lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].title, "Title");
  ASSERT_EQ(lines[0].items.size(), 2u);
  EXPECT_EQ(lines[0].items[0]->title, "Alpha");
}

TEST_F(WorkspaceTest, ReadsSinceComesFromTheMetaDocument) {
  const auto ws = make();
  int changes = 0;
  QObject::connect(ws.get(), &Workspace::readsSinceChanged,
                   [&changes] { ++changes; });
  // The scripted answer has the form of the engine's replies: a status, and a body with data and
  // meta. The value wanted sits in data.
  transport.reply(QByteArray::fromStdString(
      Json({{"status", 200},
            {"body",
             {{"data", {{"reads_since", "1.22.0"}}},
              {"meta", {{"store_revision", "s1.a"}}}}}})
          .dump()));
  runTask(ws->loadReadsSince());
  EXPECT_EQ(ws->readsSince(), "1.22.0");
  EXPECT_EQ(changes, 1);
  ASSERT_EQ(transport.requests().size(), 1u);
  // One plain GET without a token: this read takes no part in the polling of refresh.
  EXPECT_EQ(Json::parse(transport.requests()[0].line.toStdString()),
            Json({{"path", "/api/v1/meta"}, {"method", "GET"}}));
  // A failed read clears the earlier value instead of keeping one that may no longer hold.
  transport.fail(engine::BackendError("gone", 0));
  runTask(ws->loadReadsSince());
  EXPECT_EQ(ws->readsSince(), std::nullopt);
}

TEST_F(WorkspaceTest, ItsOwnEngineStartsOnTheFirstRead) {
  orvanta::testing::RealEngine engine;
  // Given a program instead of a transport, the workspace brings up an engine of its own. No test
  // transport answers here.
  Workspace ws(engine.location(), defaults, clock,
               orvanta::testing::engineProgram());
  (void)ws.sync();
  runTask(ws.loadReadsSince());
  ASSERT_TRUE(ws.readsSince().has_value());
  EXPECT_FALSE(ws.readsSince()->isEmpty());
  // Stopped while the workspace that owns the transport still lives. The cast relies on that
  // transport being a ZorvilBackend, the kind used for an engine program.
  runTask(static_cast<engine::ZorvilBackend&>(ws.transport()).stopHelper());
}

// ---- Reads ----

const char kToken[] = "s1.abc.0123456789ab";
const std::string kAlertSkipped =
    "2 tasks keep their checklist in notes: a line is too long or there are "
    "more than 500. Shorten them and reopen Orvanta.";

// Wraps the data as a successful reply. `extra` is merged at the top level, where a key that is
// already there gets replaced.
QByteArray okLine(const Json& data, const std::string& revision = "s1.a",
                  const Json& extra = Json::object()) {
  Json reply = {
      {"status", 200},
      {"body", {{"data", data}, {"meta", {{"store_revision", revision}}}}}};
  reply.update(extra);
  return QByteArray::fromStdString(reply.dump());
}

std::string pathOf(const QByteArray& line) {
  return Json::parse(line.toStdString()).at("path").get<std::string>();
}

// The library the responder answers from, request by request.
struct EngineState {
  Json tasks = Json::array();
  Json sections = Json::array();
  std::optional<Json> archive;  // answered when the read asks for it
  std::string token = kToken;
  bool unchanged = true;  // the meta answers 304 to its own token
  std::optional<std::string> undo;
  Json migration = {{"migrated_ids", Json::array()},
                    {"skipped_ids", Json::array()}};
  int migrations = 0;

  // Picks the answer by path, from the fields as they are at that moment. A test can therefore
  // change a field between two refreshes and see the new value read. A path it does not know gets
  // a 404.
  QByteArray answer(const QByteArray& request) {
    const Json line = Json::parse(request.toStdString());
    const std::string path = line.at("path");
    if (path == "/api/v1/meta") {
      // A 304 needs all three: a token in the request, `unchanged` still set, and the token equal
      // to the current one. A meta request without a token always gets the full reply.
      if (line.contains("if_none_match") && unchanged &&
          line["if_none_match"] == token) {
        return R"({"status":304,"etag":"x","body":null})";
      }
      return okLine(
          {{"version", "1.22.0"}, {"capabilities", {{"projects", true}}}});
    }
    if (path == "/api/v1/history") {
      return okLine({{"undo", undo ? Json(*undo) : Json()},
                     {"redo", nullptr},
                     {"store_revision", "s1.a"}});
    }
    if (path == "/api/v1/migrations/checklists") {
      // Counted before the reply is made, so a damaged or refused reply counts as a request too.
      ++migrations;
      return okLine(migration);
    }
    if (path.starts_with("/api/v1/snapshot")) {
      Json document =
          list::testing::documentOf(tasks, Json::object(), "Europe/Berlin");
      document["sections"] = sections;
      // The snapshot hands out the token that the next poll sends back.
      document["meta_etag"] = token;
      // Left out unless asked for, so that archiveLoaded() stays false after an ordinary read.
      if (path.find("archive=true") != std::string::npos) {
        document["archive"] = archive.value_or(Json::array());
      }
      return okLine(document);
    }
    return R"({"status":404,"body":{"error":{"message":"No such route."}}})";
  }
};

class WorkspaceReadTest : public WorkspaceTest {
 protected:
  void SetUp() override {
    WorkspaceTest::SetUp();
    // Set before a workspace is made and before the first read, so the snapshot clock starts on
    // this day.
    clock = core::FakeClock(absl::FromUnixSeconds(1772712000));  // 03-05 12:00Z
    // Calls into the fixture on each request, so it reads the current `state` and not a copy from
    // set-up.
    transport.respond(
        [this](const QByteArray& request) { return state.answer(request); });
  }

  // A workspace whose checklists were migrated already.
  DrainedWorkspace migrated() {
    // Without the flag the first snapshot would start a migration request, and the tests that
    // count or list requests would see it.
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    return make();
  }

  // Lists the paths sent from index `first` on. Tests pass the request count taken just before the
  // step they look at.
  std::vector<std::string> pathsFrom(std::size_t first) const {
    std::vector<std::string> paths;
    for (std::size_t i = first; i < transport.requests().size(); ++i) {
      paths.push_back(pathOf(transport.requests()[i].line));
    }
    return paths;
  }

  EngineState state;
};

TEST_F(WorkspaceReadTest, APollAsksTheMetaWithTheTokenWhileTheDayIsCurrent) {
  state.tasks = Json::array({taskJson("t1")});
  const auto ws = migrated();
  // The first refresh is a full one: it brings the token and the clock that the polls below need.
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  ASSERT_EQ(ws->library().token(), kToken);
  ws->setSelected("t1");
  int libraries = 0;
  QObject::connect(ws.get(), &Workspace::libraryChanged, [&] { ++libraries; });

  std::size_t sent = transport.requests().size();
  EXPECT_TRUE(runTask(ws->refresh(true, false)));
  // A 304 ends the poll after a single request; no snapshot is read, so neither the signal nor the
  // selection is touched.
  ASSERT_EQ(transport.requests().size(), sent + 1);
  EXPECT_EQ(Json::parse(transport.requests()[sent].line.toStdString()),
            Json::parse(R"({"path":"/api/v1/meta","method":"GET",
                            "if_none_match":"s1.abc.0123456789ab"})"));
  EXPECT_EQ(libraries, 0);
  EXPECT_EQ(ws->selected(), "t1");

  // Any other success reads the whole library, within the same hold.
  state.unchanged = false;
  sent = transport.requests().size();
  EXPECT_TRUE(runTask(ws->refresh(true, false)));
  EXPECT_THAT(pathsFrom(sent),
              ElementsAre("/api/v1/meta", "/api/v1/snapshot?closed=today",
                          "/api/v1/history", "/api/v1/meta"));
  // One exclusive section for each of the three refreshes so far. The conditional meta request and
  // the full read after it share one, or the count would be 4.
  EXPECT_EQ(transport.exclusiveSections(), 3);
  EXPECT_EQ(libraries, 1);

  // A refused conditional request fails the refresh.
  transport.respond([](const QByteArray&) -> QByteArray {
    // An error status is not taken for "changed": no full read follows, and the library is not
    // replaced.
    return R"({"status":500,"body":{"error":{"message":"Broken."}}})";
  });
  EXPECT_FALSE(runTask(ws->refresh(true, false)));
  EXPECT_TRUE(ws->error().has_value());
  EXPECT_EQ(libraries, 1);
}

TEST_F(WorkspaceReadTest, ANewDayOrAnAvailableTaskForcesAFullRead) {
  // At 23:59 in Berlin two minutes more make a new day. A task available at 13:00Z becomes so
  // within 61 minutes of 12:00Z. In "not yet" 13:00+01:00 is 12:00Z, the start itself, so nothing
  // new becomes available in the next 30 minutes.
  const struct {
    const char* name;
    absl::Time start;
    Json task;
    absl::Duration wait;
    bool full;
  } cases[] = {
      // 23:59 in Berlin, then past midnight.
      {"midnight", absl::FromUnixSeconds(1772751540), taskJson("t1"),
       absl::Minutes(2), true},
      {"same day", absl::FromUnixSeconds(1772712000), taskJson("t1"),
       absl::Hours(2), false},
      {"available", absl::FromUnixSeconds(1772712000),
       taskJson("t1", {{"available_at", "2026-03-05T13:00:00Z"}}),
       absl::Minutes(61), true},
      {"not yet", absl::FromUnixSeconds(1772712000),
       taskJson("t1", {{"available_at", "2026-03-05T13:00:00+01:00"}}),
       absl::Minutes(30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned before the workspace is made, so each case starts from its own time and not from
    // where the last one ended.
    clock = core::FakeClock(c.start);
    state.tasks = Json::array({c.task});
    const auto ws = migrated();
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    clock.advance(c.wait);
    const std::size_t sent = transport.requests().size();
    EXPECT_TRUE(runTask(ws->refresh(true, false)));
    // The first request tells the two apart: a snapshot at once means that no token was sent, a
    // meta request means that one was.
    EXPECT_EQ(pathOf(transport.requests()[sent].line),
              c.full ? "/api/v1/snapshot?closed=today" : "/api/v1/meta");
  }
}

TEST_F(WorkspaceReadTest, ReadsWhatTheListNeedsAlsoWhenItChangedMeanwhile) {
  defaults.setText(kNamespace + ".route", "logbook");
  const auto ws = migrated();
  // Asked only if changed, but nothing was read yet: without a clock there is no token, so the
  // read is a full one.
  EXPECT_TRUE(runTask(ws->refresh(true, false)));
  // No "closed=today" on the Logbook: all closed tasks are wanted, where Today asks for those of
  // the day.
  EXPECT_EQ(pathOf(transport.requests()[0].line), "/api/v1/snapshot");
  EXPECT_TRUE(ws->library().closedLoaded);

  ws->setRoute("today");
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_FALSE(ws->library().closedLoaded);
  // A poll started on Today that ends on the Logbook: unchanged, but
  // without the closed tasks, so they are read before anything is applied.
  std::size_t sent = transport.requests().size();
  // Starts while Today is on show, so the token is sent. The route changes before the reply is
  // handled.
  auto poll = orvanta::testing::startTask(ws->refresh(true, false));
  ws->setRoute("logbook");
  ASSERT_TRUE(orvanta::testing::waitUntil([&] { return poll.done(); }));
  EXPECT_TRUE(poll.result());
  // The meta answers unchanged, but library_ lacks the closed tasks. The loop in refresh then
  // reads the snapshot, the history and the meta without a token.
  EXPECT_THAT(pathsFrom(sent), ElementsAre("/api/v1/meta", "/api/v1/snapshot",
                                           "/api/v1/history", "/api/v1/meta"));
  EXPECT_TRUE(ws->library().closedLoaded);

  // On the archive the token is sent only once the archive is loaded.
  ws->setRefreshHook([] {});
  ws->setRoute("archive");
  sent = transport.requests().size();
  EXPECT_TRUE(runTask(ws->refresh(true, false)));
  EXPECT_EQ(pathOf(transport.requests()[sent].line),
            "/api/v1/snapshot?archive=true&closed=today");
  EXPECT_TRUE(ws->library().archiveLoaded());
  sent = transport.requests().size();
  EXPECT_TRUE(runTask(ws->refresh(true, false)));
  // With the archive loaded the token may be sent again, and the 304 makes it a single request.
  EXPECT_THAT(pathsFrom(sent), ElementsAre("/api/v1/meta"));
  EXPECT_FALSE(ws->needsRefresh(ws->library()));
  // A default snapshot holds no archive, so it would not do for this route.
  EXPECT_TRUE(ws->needsRefresh(engine::LibrarySnapshot()));
}

// Answers each exchange after a delay of its own on a clock of its own, with
// no order between exchanges, so that reads overlap.
class OverlappingTransport final : public engine::PairTransport {
 public:
  using Responder =
      std::function<std::pair<QByteArray, absl::Duration>(const QByteArray&)>;
  explicit OverlappingTransport(Responder responder)
      : responder_(std::move(responder)) {}

  QCoro::Task<QByteArray> exchangeLine(QByteArray request) override {
    // The reply is made when the request arrives and only its delivery is delayed. What a read
    // gets is thus set by the order of sending, not of ending.
    auto [reply, delay] = responder_(request);
    (void)co_await clock.sleep(delay);
    co_return reply + '\n';
  }
  // Runs the work at once without waiting for other work to finish; two refreshes can therefore be
  // under way together.
  QCoro::Task<> exclusive(HeldWork work) override { co_await work(*this); }

  core::FakeClock clock;

 private:
  Responder responder_;
};

TEST_F(WorkspaceReadTest, TheNewestRefreshWinsWhicheverEndsFirst) {
  for (const bool firstEndsLast : {true, false}) {
    SCOPED_TRACE(firstEndsLast);
    // Numbers the snapshot requests of one round: the first gets the task "first", the next gets
    // "second".
    int reads = 0;
    OverlappingTransport overlapping([&](const QByteArray& request) {
      // The first refresh's snapshot holds "first", the second's "second".
      EngineState answer;
      if (pathOf(request).starts_with("/api/v1/snapshot")) {
        answer.tasks = Json::array({taskJson(reads == 0 ? "first" : "second")});
        ++reads;
      }
      const bool first =
          answer.tasks.empty() ? false : answer.tasks[0]["id"] == "first";
      // If the first is to end last, its snapshot takes ten seconds and each other answer one.
      // Otherwise its snapshot takes one second and the other answers ten. In both rounds the two
      // reads overlap.
      const absl::Duration delay =
          first == firstEndsLast ? absl::Seconds(10) : absl::Seconds(1);
      return std::make_pair(answer.answer(request), delay);
    });
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    Workspace ws(location(), defaults, clock, overlapping);
    auto first = orvanta::testing::startTask(ws.refresh(false, false));
    // Raises the generation while the first refresh is still waiting. The first then finds its
    // ticket outdated whenever its reply comes, and returns false.
    auto second = orvanta::testing::startTask(ws.refresh(false, false));
    ASSERT_TRUE(orvanta::testing::waitUntil([&] {
      // The transport's clock moves only here, a second with each check, until both refreshes are
      // done.
      overlapping.clock.advance(absl::Seconds(1));
      return first.done() && second.done();
    }));
    EXPECT_FALSE(first.result());
    EXPECT_TRUE(second.result());
    EXPECT_NE(ws.library().item("second"), nullptr);
    EXPECT_EQ(ws.library().item("first"), nullptr);
  }
}

TEST_F(WorkspaceReadTest, ANewSnapshotSetsTheStateThatFollowsFromIt) {
  // An area alone does not count as content: isEmpty looks at tasks, closed counts, projects and
  // the undo and redo steps.
  state.sections =
      Json::array({list::testing::sectionJson("f1", "Home", "area")});
  const auto ws = migrated();
  EXPECT_TRUE(ws->loading());
  // Empty: the first library, until something was in it once.
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_FALSE(ws->loading());
  EXPECT_TRUE(ws->firstLibrary());
  // The welcome needs a first library, the Today route, an ended loading, no error and an empty
  // search, and here all of them hold.
  EXPECT_TRUE(ws->showsWelcome());
  ASSERT_TRUE(ws->clock().has_value());
  EXPECT_EQ(ws->clock()->day, "2026-03-05");

  // An undo step alone is content.
  state.undo = "Delete task";
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_FALSE(ws->firstLibrary());
  EXPECT_EQ(defaults.boolValue(kNamespace + ".hasContent"), true);
  state.undo.reset();
  // The library is empty again, but the stored ".hasContent" keeps it from counting as the first.
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_FALSE(ws->firstLibrary());

  // The shown folder and the selected task disappear.
  state.tasks = Json::array({taskJson("t1", {{"section_id", "f1"}})});
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  ws->setRoute("folder:f1");
  ws->setSelected("t1");
  state.tasks = Json::array();
  // The task is gone from the engine, but the meta still answers unchanged, so the old snapshot
  // and the selection stay.
  ASSERT_TRUE(runTask(ws->refresh(true, false)));  // 304
  EXPECT_EQ(ws->selected(), "t1");
  state.unchanged = false;
  // Now the whole library is read. The task is missing and the selection goes; the folder is still
  // there, so the route stays.
  ASSERT_TRUE(runTask(ws->refresh(true, false)));
  EXPECT_EQ(ws->selected(), std::nullopt);
  EXPECT_EQ(ws->route(), "folder:f1");
  state.sections = Json::array();
  bool hinted = false;
  QObject::connect(ws.get(), &Workspace::libraryChanged,
                   [&](bool animated) { hinted = animated; });
  ASSERT_TRUE(runTask(ws->refresh(false, true)));
  // The signal passes on the `animated` of the refresh, unless motion is reduced, as the last
  // refresh below shows.
  EXPECT_TRUE(hinted);
  // The folder of the route is gone from the snapshot, so the route falls back to its parent
  // place, projects.
  EXPECT_EQ(ws->route(), "projects");
  ws->setReduceMotion(true);
  ASSERT_TRUE(runTask(ws->refresh(false, true)));
  EXPECT_FALSE(hinted);

  // A failed read keeps the snapshot and shows the error.
  transport.respond([](const QByteArray&) -> QByteArray {
    return R"({"status":500,"body":{"error":{"message":"Broken."}}})";
  });
  EXPECT_FALSE(runTask(ws->refresh(false, false)));
  // The message of the engine's reply is shown as it stands.
  EXPECT_EQ(ws->error(), "Broken.");
  EXPECT_EQ(ws->library().folders().size(), 0u);
}

TEST_F(WorkspaceReadTest, SkippedChecklistsAreNoticedOncePerRun) {
  // One task takes the singular in both the noun and the verb; the text for two is kAlertSkipped.
  EXPECT_EQ(skippedChecklistsNotice(1),
            "1 task keeps its checklist in notes: a line is too long or there "
            "are more than 500. Shorten them and reopen Orvanta.");
  const QString flag = kNamespace + ".checklistsMigrated";
  state.migration["skipped_ids"] = {"aaaaaaaa", "bbbbbbbb"};
  // Made without the migrated flag, so the first snapshot starts the migration.
  const auto ws = make();
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  // refresh only spawns the migration and returns. Waiting for the count alone would not do: the
  // reply is handled after the request was counted, and the flag is cleared last.
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return state.migrations == 1 && !ws->migratingChecklists(); }));
  EXPECT_EQ(ws->notice(), kAlertSkipped);
  EXPECT_EQ(ws->noticeUndoRevision(), std::nullopt);
  // Two tasks were skipped, so the migration is not marked as done and is asked for again later.
  EXPECT_EQ(defaults.boolValue(flag), std::nullopt);

  // A change notice with its Undo, then the next new snapshot.
  ws->setNotice("Moved");
  ws->setNoticeUndoRevision("s1.b");
  ASSERT_TRUE(runTask(ws->refresh(false, true)));
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return state.migrations == 2 && !ws->migratingChecklists(); }));
  // The second migration skips the same tasks but leaves the notice and its Undo alone, since this
  // workspace has shown it once.
  EXPECT_EQ(ws->notice(), "Moved");
  EXPECT_EQ(ws->noticeUndoRevision(), "s1.b");

  // A reply that does not decode is silent; one that skipped nothing sets
  // the flag, after which nothing is asked again.
  for (const Json& reply :
       {Json{{"migrated_ids", {"aaaaaaaa"}}},
        Json{{"migrated_ids", {1}}, {"skipped_ids", {}}}, Json::array()}) {
    state.migration = reply;
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return !ws->migratingChecklists(); }));
    EXPECT_EQ(defaults.boolValue(flag), std::nullopt) << reply.dump();
  }
  state.migration = {{"migrated_ids", {"aaaaaaaa"}},
                     {"skipped_ids", Json::array()}};
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  // The sixth request: one for the first refresh, one for the second, three for the undecodable
  // replies and this one.
  ASSERT_TRUE(
      orvanta::testing::waitUntil([&] { return state.migrations == 6; }));
  ASSERT_TRUE(
      orvanta::testing::waitUntil([&] { return !ws->migratingChecklists(); }));
  EXPECT_EQ(defaults.boolValue(flag), true);
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  // With the flag set a new snapshot asks nothing more, so the count stays at 6.
  EXPECT_EQ(state.migrations, 6);
  EXPECT_EQ(ws->notice(), "Moved");
}

// Damaged migration replies: a reply is taken only whole, and a refused one
// leaves the flag unset and shows nothing.
TEST_F(WorkspaceReadTest, DamagedMigrationRepliesAreRefusedQuietly) {
  // A fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 random(62);
  const Json whole = {{"migrated_ids", {"aaaaaaaa"}},
                      {"skipped_ids", {"bbbbbbbb"}}};
  for (int round = 0; round < 300; ++round) {
    Json reply = whole;
    // One to three damages, in turn with the round.
    for (int i = 0; i < 1 + round % 3; ++i) {
      orvanta::testing::damageJson(reply, random, {"aaaaaaaa", {"x"}});
    }
    // Judged before decoding: a reply without both keys, or one that is no object, must not be
    // accepted.
    bool taken = reply.is_object() && reply.contains("migrated_ids") &&
                 reply.contains("skipped_ids");
    try {
      const Moved moved = Moved::fromJson(reply);
      EXPECT_TRUE(taken) << reply.dump();
      // What was accepted must read back equal to the reply: no id dropped, added or converted.
      EXPECT_EQ(Json(moved.migratedIds), reply["migrated_ids"]);
      EXPECT_EQ(Json(moved.skippedIds), reply["skipped_ids"]);
    } catch (const core::DecodingError&) {
      // A refusal is right for any damage; from here on `taken` means that the reply was really
      // accepted.
      taken = false;
    }
    // Ten of the 300 rounds also go through a workspace, which costs more. As 30 is a multiple of
    // 3, these rounds have one damage each.
    if (round % 30 != 0) continue;
    // Through the workspace: never more than the notice or the flag.
    state.migration = reply;
    const QString flag = kNamespace + ".checklistsMigrated";
    // An accepted reply in an earlier round may have set the flag to true. Setting it back is also
    // why false, and not a missing value, is expected below.
    defaults.setBool(flag, false);
    // A new workspace each time, since one that has already shown the notice would stay quiet for
    // that reason alone.
    const auto ws = make();
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    ASSERT_TRUE(orvanta::testing::waitUntil(
        [&] { return !ws->migratingChecklists(); }));
    if (!taken) {
      EXPECT_EQ(defaults.boolValue(flag), false) << reply.dump();
      EXPECT_EQ(ws->notice(), std::nullopt) << reply.dump();
    }
  }
}

TEST_F(WorkspaceReadTest, OpenTaskLooksInTheArchiveWhenItIsNotOpen) {
  state.tasks = Json::array({taskJson("t1", {{"section_id", "f1"}})});
  state.archive = Json::array(
      {taskJson("cccccccc", {{"archived", true}, {"state", "DONE"}})});
  const auto ws = migrated();
  // A search left from before would hide the task; reveal clears it on the way to the folder.
  ws->setSearch("x");
  runTask(ws->openTask("t1"));
  EXPECT_EQ(ws->route(), "folder:f1");
  EXPECT_EQ(ws->selected(), "t1");
  EXPECT_TRUE(ws->showInspector());
  EXPECT_EQ(ws->search(), "");

  std::size_t sent = transport.requests().size();
  runTask(ws->openTask("cccccccc"));
  // The refresh, then the archive read that is not applied; the route rule
  // then reads the archive into the shown snapshot.
  EXPECT_THAT(pathsFrom(sent),
              ::testing::IsSupersetOf({"/api/v1/snapshot?archive=true"}));
  // A refresh that sends no token makes three requests: snapshot, history and meta. The one at
  // offset 3 is therefore the separate read of open, closed and archived tasks.
  EXPECT_EQ(pathOf(transport.requests()[sent + 3].line),
            "/api/v1/snapshot?archive=true");
  EXPECT_EQ(ws->route(), "archive");
  EXPECT_EQ(ws->selected(), "cccccccc");
  EXPECT_TRUE(ws->showInspector());
  // The task is selected before the shown snapshot has an archive; selectedItem finds it only once
  // the read started by the route is applied.
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return ws->library().archiveLoaded(); }));
  ASSERT_NE(ws->selectedItem(), nullptr);
  EXPECT_EQ(ws->selectedItem()->id, "cccccccc");

  // Now loaded: an unknown id is not read for again.
  ws->setNotice(std::nullopt);
  sent = transport.requests().size();
  runTask(ws->openTask("dddddddd"));
  EXPECT_EQ(ws->notice(), "Task not found in this library");
  EXPECT_EQ(ws->route(), "archive");
  // Away from the archive the refresh reads a snapshot without one, so openTask makes its own full
  // read. That finds nothing either and ends in the same notice.
  ws->setRoute("today");
  ws->setNotice(std::nullopt);
  runTask(ws->openTask("dddddddd"));
  EXPECT_EQ(ws->notice(), "Task not found in this library");
}

TEST_F(WorkspaceReadTest, RevealAndTheDerivedFlags) {
  const auto ws = migrated();
  // An empty hook, so that the routes set below start no reads.
  ws->setRefreshHook([] {});
  // The rows show which rule wins: PROPOSED and CANCELLED outrank the section, and archived
  // outranks both the state and the section.
  const struct {
    const char* state;
    std::optional<std::string> section;
    bool archived;
    const char* route;
  } cases[] = {
      {"PROPOSED", "f1", false, "inbox"},
      {"CANCELLED", "f1", false, "logbook"},
      {"DONE", std::nullopt, false, "logbook"},
      {"TODO", std::nullopt, false, "outline"},
      {"TODO", "f1", false, "folder:f1"},
      {"DONE", "f1", true, "archive"},
  };
  for (const auto& c : cases) {
    engine::Item item;
    item.id = "t1";
    item.state = c.state;
    item.sectionId = c.section;
    item.archived = c.archived;
    // Sets a starting point that reveal has to change: another route, a context filter and a
    // closed inspector.
    ws->setRoute("today");
    ws->setContext("@home");
    ws->setShowInspector(false);
    ws->reveal(item);
    EXPECT_EQ(ws->route(), c.route) << c.state;
    EXPECT_EQ(ws->selected(), "t1");
    EXPECT_EQ(ws->context(), "");
    EXPECT_TRUE(ws->showInspector());
  }

  ws->setSmartLists({smartList("s1", "logbook", "natural"),
                     smartList("s2", "today", "natural")});
  // s1 is based on the logbook and shows closed tasks with showClosed off; s2 is based on today
  // and shows none with it on. The switch counts on the outline and on folders, not on today.
  const struct {
    const char* route;
    bool showClosed;
    bool closedTasks;
  } flags[] = {{"logbook", false, true},  {"smart:s1", false, true},
               {"smart:s2", true, false}, {"outline", true, true},
               {"folder:f1", true, true}, {"outline", false, false},
               {"today", true, false}};
  for (const auto& c : flags) {
    ws->setRoute(c.route);
    ws->setShowClosed(c.showClosed);
    EXPECT_EQ(ws->showsClosedTasks(), c.closedTasks) << c.route;
  }
  ws->setShowClosed(false);
  // A plain day list needs today or upcoming, no search, context or tag, and the natural sort. The
  // tag and the sort are then broken one at a time.
  ws->setRoute("upcoming");
  EXPECT_TRUE(ws->isPlainDayList());
  ws->setTag("garden");
  EXPECT_FALSE(ws->isPlainDayList());
  ws->setTag("");
  ws->setSort(list::Ordering::kTitle);
  EXPECT_FALSE(ws->isPlainDayList());
  // A find sheet and the archive sheet need the closed tasks.
  ws->setRoute("today");
  // Nothing was read in this test, so the library lacks the closed tasks; Today alone does not
  // need them.
  EXPECT_FALSE(ws->needsRefresh(ws->library()));
  ws->setSheet(sheet::Find{});
  EXPECT_TRUE(ws->needsRefresh(ws->library()));
  ws->setSheet(sheet::Archive{});
  EXPECT_TRUE(ws->needsRefresh(ws->library()));
}

TEST_F(WorkspaceReadTest, ReadsARealLibrary) {
  orvanta::testing::RealEngine engine;
  engine.writeLibrary(engine::starterLibrary());  // its Inbox alone
  Workspace ws(engine.location(), defaults, clock, engine.backend());
  // A real engine has to start and answer, hence the longer limit.
  ASSERT_TRUE(runTask(ws.refresh(false, false), std::chrono::seconds(20)));
  EXPECT_EQ(ws.error(), std::nullopt);
  EXPECT_TRUE(ws.library().history.has_value());
  EXPECT_TRUE(ws.firstLibrary());
  // Waited for before the signals are counted, because a migration that changed something
  // refreshes the library and would add to the count.
  ASSERT_TRUE(orvanta::testing::waitUntil(
      [&] { return !ws.migratingChecklists(); }, std::chrono::seconds(20)));

  int libraries = 0;
  QObject::connect(&ws, &Workspace::libraryChanged, [&] { ++libraries; });
  ASSERT_TRUE(runTask(ws.refresh(true, false), std::chrono::seconds(20)));
  // The engine's own token matches, so the poll applies nothing.
  EXPECT_EQ(libraries, 0);

  (void)runTask(engine.backend().sendRequest(
                    QStringLiteral("/projects"), QStringLiteral("POST"),
                    nlohmann::ordered_json{{"title", "Garden"}}),
                std::chrono::seconds(20));
  // The project was added directly through the backend, not by the workspace. The poll has to
  // notice the change by the token.
  ASSERT_TRUE(runTask(ws.refresh(true, false), std::chrono::seconds(20)));
  EXPECT_EQ(libraries, 1);
  // The key belongs to the namespace of the engine's location. The constant used by the other
  // tests stays unset.
  EXPECT_EQ(defaults.boolValue(kNamespace + ".hasContent"), std::nullopt);
  EXPECT_EQ(
      defaults.boolValue(engine.location().libraryNamespace + ".hasContent"),
      true);
  // A project counts as content, unlike the lone area in the test above.
  EXPECT_FALSE(ws.firstLibrary());
  EXPECT_EQ(ws.error(), std::nullopt);
}

// ---- Reads of the editor ----

TEST_F(WorkspaceTest, GetDecodedIsOnePlainRead) {
  const auto ws = make();
  ws->setBusy(true);  // a read is no change: it is not refused
  // An empty object is a valid date reply and gives a default EditorDate.
  transport.reply(okLine(Json::object()));
  EXPECT_EQ(runTask(ws->getDecoded<editor::EditorDate>(
                QStringLiteral("/dates/parse?input=next%20friday"))),
            editor::EditorDate{});
  ASSERT_EQ(transport.requests().size(), 1u);
  // The whole request: no body and no conditions.
  EXPECT_EQ(Json::parse(transport.requests()[0].line.toStdString()),
            Json::parse(R"({"path":"/api/v1/dates/parse?input=next%20friday",)"
                        R"("method":"GET"})"));

  transport.reply(
      R"({"status":422,"body":{"error":{"code":"validation_failed",)"
      R"("message":"Invalid request","details":{"fields":)"
      R"({"input":["must be non-empty text"]}}}}})");
  try {
    (void)runTask(ws->getDecoded<editor::EditorDate>(
        QStringLiteral("/dates/parse?input=%20")));
    ADD_FAILURE() << "no error";
  } catch (const engine::BackendError& e) {
    EXPECT_EQ(e.status(), 422);
    // The detail for the field replaces the general "Invalid request": the field name,
    // capitalised, is put before its text.
    EXPECT_EQ(e.message(), "Input must be non-empty text");
  }

  // A time that holds `local` alone is incomplete. Decoding throws instead of returning a date
  // without its time.
  transport.reply(okLine({{"date", "2026-05-01"}, {"time", {{"local", "9"}}}}));
  EXPECT_THROW((void)runTask(ws->getDecoded<editor::EditorDate>(
                   QStringLiteral("/dates/parse?input=x"))),
               core::DecodingError);
  transport.reply(okLine({{"canonical", ".+1d"}}));
  EXPECT_EQ(runTask(ws->getDecoded<Workspace::Answer>(
                        QStringLiteral("/recurrence/explain?input=daily")))
                .canonical,
            ".+1d");
  transport.reply(okLine(taskJson("0000000a", {{"title", "Call"}})));
  EXPECT_EQ(
      runTask(ws->getDecoded<engine::Item>(QStringLiteral("/tasks/0000000a")))
          .title,
      "Call");
  EXPECT_EQ(pathOf(transport.requests().back().line), "/api/v1/tasks/0000000a");
  EXPECT_FALSE(ws->notice().has_value());
  // getDecoded takes no ticket and applies nothing: no refresh is made stale, and library and
  // notice are as before.
  EXPECT_EQ(ws->generation(), 0);
  EXPECT_EQ(ws->library().items().size(), 0u);
}

TEST_F(WorkspaceTest, QuickEntryFieldsReadTheDatesThroughTheWorkspace) {
  const auto ws = make();
  editor::EditorDraft draft = editor::EditorDraft::fromItem(nullptr);
  draft.title = "Call";
  // The spaces around the text are trimmed before it is sent, while the one inside becomes %20.
  draft.scheduled = " next friday ";
  draft.deadline = "a+b";
  // Replies are used in the order they are queued: this one answers the start date, the next one
  // the deadline.
  transport.reply(okLine({{"input", "next friday"}, {"date", "2026-05-01"}}));
  transport.reply(okLine({{"input", "a+b"}, {"error", "Not a date"}}));
  try {
    (void)runTask(quickEntryFields(draft, std::nullopt, *ws));
    ADD_FAILURE() << "no error";
  } catch (const editor::EditorInputError& e) {
    // The engine answers 200 with an "error" in the data. It becomes an input error that names the
    // field it belongs to.
    EXPECT_EQ(e.message(), "Deadline: Not a date");
  }
  ASSERT_EQ(transport.requests().size(), 2u);
  EXPECT_EQ(pathOf(transport.requests()[0].line),
            "/api/v1/dates/parse?input=next%20friday");
  // The plus is escaped, since a bare one in a query can be read as a space.
  EXPECT_EQ(pathOf(transport.requests()[1].line),
            "/api/v1/dates/parse?input=a%2Bb");
}

TEST_F(WorkspaceTest, RequestFieldsOverTheRealEngine) {
  orvanta::testing::RealEngine engine(
      {.timezone = QStringLiteral("Europe/Berlin")});
  Workspace ws(engine.location(), defaults, clock, engine.backend());
  editor::EditorDraft draft = editor::EditorDraft::fromItem(nullptr);
  draft.title = "Call";
  // One text with three parts: the engine splits it into the date 2026-05-01, the local time 09:30
  // and the time zone.
  draft.scheduled = "2026-05-01 09:30 Europe/Berlin";
  EXPECT_EQ(runTask(quickEntryFields(draft, std::nullopt, ws),
                    std::chrono::seconds(20))
                .dump(),
            R"({"title":"Call","scheduled":"2026-05-01","scheduled_time":)"
            R"({"local":"09:30","fold":0,"timezone":"Europe/Berlin"}})");

  draft.scheduled = "blorp";
  try {
    (void)runTask(editor::requestFields(draft, std::nullopt, dateResolver(ws)),
                  std::chrono::seconds(20));
    ADD_FAILURE() << "no error";
  } catch (const editor::EditorInputError& e) {
    EXPECT_TRUE(e.message().startsWith("Start: ")) << e.message().toStdString();
    // "Start: " has seven characters, so a longer message proves that the engine's own text
    // follows the label.
    EXPECT_GT(e.message().size(), 7);
  }
}

// The smart lists of a library in a folder of the test's own.
class SmartListWorkspaceTest : public ::testing::Test {
 protected:
  // The location is filled in here because its paths come from the temporary folder. The store
  // then reads and writes real files below it.
  SmartListWorkspaceTest() {
    location_.libraryNamespace = kNamespace;
    location_.environment.insert("XDG_DATA_HOME", dir_.path() + "/data");
    location_.environment.insert("HOME", dir_.path());
    ws_ = DrainedWorkspace(
        new Workspace(location_, defaults_, clock_, transport_), {&transport_});
    // A new workspace counts as loading, and reloadSmartLists shows a file error only then.
    // Switched off, so that a test can turn it on where it matters.
    ws_->setLoading(false);
  }

  // A stored list named `name` over `base`, sorted by `sort`.
  smartlists::SmartList stored(const std::string& name,
                               const std::string& base = "all",
                               const std::string& sort = "natural") {
    // Saved to the file alone; the workspace learns of the list when a test reloads.
    smartlists::SmartList list = smartlists::SmartList::makeNew();
    list.name = name;
    list.base = base;
    list.sort = sort;
    (void)store().save(list, std::nullopt);
    return list;
  }
  smartlists::SmartListStore store() const {
    return smartlists::SmartListStore(location_);
  }
  // Runs a step and gives the text of the error it throws, or an empty text if it throws none.
  // Exceptions other than core::Error pass through and fail the test.
  static std::string refusal(const std::function<void()>& step) {
    try {
      step();
    } catch (const core::Error& e) {
      return e.description().toStdString();
    }
    return "";
  }

  QTemporaryDir dir_;
  engine::LibraryLocation location_;
  core::MemoryDefaults defaults_;
  core::FakeClock clock_;
  FakeTransport transport_;
  // Declared last and so destroyed first, while the defaults, clock, transport and folder it uses
  // still exist.
  DrainedWorkspace ws_;
};

TEST_F(SmartListWorkspaceTest, ANewListStartsFromWhatIsOnShow) {
  // A stored list with a tag, a sort and a deadline, so that a copy can be told from a fresh
  // template.
  smartlists::SmartList errands = smartList("", "inbox", "priority");
  errands.id = smartlists::SmartList::makeNew().id;
  errands.name = "Errands";
  errands.tag = "errand";
  errands.deadline = smartlists::SmartList::Deadline::kWeek;
  ws_->setSmartLists({errands});
  // "projects", "archive" and a folder that is gone cannot be a base and become "all". The search
  // "milk" typed on projects is not taken over, while "oat milk" on upcoming is.
  const struct {
    std::string route;
    std::string search, context, tag;
    list::Ordering sort;
    std::string base, text, wantContext, wantTag, sortName;
  } cases[] = {
      {"today", "", "", "errand", list::Ordering::kTitle, "today", "", "",
       "errand", "title"},
      {"projects", "milk", "", "", list::Ordering::kNatural, "all", "", "", "",
       "natural"},
      {"archive", "", "", "", list::Ordering::kNatural, "all", "", "", "",
       "natural"},
      {"upcoming", "oat milk", "@home", "", list::Ordering::kDeadlines,
       "upcoming", "oat milk", "@home", "", "deadlines"},
      {"folder:gone", "", "", "", list::Ordering::kNatural, "all", "", "", "",
       "natural"},
      // On a smart list: an unnamed copy of it, with the sort on show.
      {"smart:" + errands.id, "", "", "", list::Ordering::kOldest, "inbox", "",
       "", "errand", "oldest"},
  };
  for (const auto& c : cases) {
    ws_->setRoute(c.route);
    // Filters and sort are set after the route, which would clear the filters and, on the smart
    // list, bring the list's own sort.
    ws_->setSearch(c.search);
    ws_->setContext(c.context);
    ws_->setTag(c.tag);
    ws_->setSort(c.sort);
    const smartlists::SmartList made = ws_->newSmartListTemplate();
    EXPECT_TRUE(smartlists::isUuidText(made.id)) << made.id;
    // Even the copy of the shown list has a new id, so saving it does not touch the original.
    EXPECT_NE(made.id, errands.id);
    EXPECT_EQ(made.id, QString::fromStdString(made.id).toLower().toStdString());
    EXPECT_EQ(made.name, "") << c.route;
    EXPECT_EQ(made.base, c.base) << c.route;
    EXPECT_EQ(made.text, c.text) << c.route;
    EXPECT_EQ(made.context, c.wantContext) << c.route;
    EXPECT_EQ(made.tag, c.wantTag) << c.route;
    EXPECT_EQ(made.sort, c.sortName) << c.route;
    // Only the template copied from the smart list has a deadline filter; the routes have none to
    // give.
    EXPECT_EQ(made.deadline, c.route.starts_with("smart:")
                                 ? smartlists::SmartList::Deadline::kWeek
                                 : smartlists::SmartList::Deadline::kAny);
  }
}

TEST_F(SmartListWorkspaceTest, SavingShowsTheListWithItsSortAndANotice) {
  ws_->setRoute("today");
  ws_->setSearch("milk");
  ws_->setTag("errand");
  smartlists::SmartList list = ws_->newSmartListTemplate();
  list.name = "  Errands ";
  list.sort = "priority";

  // A blank name is refused and changes nothing.
  smartlists::SmartList unnamed = list;
  // Normalizing trims the name, which leaves it empty, and validation then refuses it.
  unnamed.name = "  ";
  EXPECT_EQ(refusal([&] { ws_->saveSmartList(unnamed, std::nullopt); }),
            "Give your Smart List a name.");
  EXPECT_EQ(ws_->route(), "today");
  EXPECT_EQ(ws_->search(), "milk");
  EXPECT_FALSE(ws_->notice());
  // The refusal comes before the store is used, so there is nothing in the file.
  EXPECT_TRUE(store().load().empty());

  ws_->saveSmartList(list, std::nullopt);
  ASSERT_EQ(store().load().size(), 1u);
  const smartlists::SmartList saved = store().load()[0];
  // The saved name is the trimmed one, not "  Errands " as typed.
  EXPECT_EQ(saved.name, "Errands");
  EXPECT_EQ(ws_->smartLists(), store().load());
  EXPECT_EQ(ws_->route(), "smart:" + list.id);
  EXPECT_EQ(ws_->search(), "");
  EXPECT_EQ(ws_->tag(), "");
  EXPECT_EQ(ws_->context(), "");
  // The sort comes from the saved list, which was set to priority after the template was made.
  EXPECT_EQ(ws_->sort(), list::Ordering::kPriority);
  EXPECT_EQ(ws_->notice(), "Smart List created");

  // Editing the list on show: the filters typed since are cleared too.
  ws_->setSearch("oat");
  smartlists::SmartList edited = saved;
  edited.sort = "title";
  // The route is the same before and after, so no route change clears the search here;
  // saveSmartList has to do it.
  ws_->saveSmartList(edited, saved);
  EXPECT_EQ(ws_->search(), "");
  EXPECT_EQ(ws_->sort(), list::Ordering::kTitle);
  EXPECT_EQ(ws_->notice(), "Smart List saved");
  // A second save against the old version is the store's refusal.
  EXPECT_EQ(refusal([&] { ws_->saveSmartList(edited, saved); }),
            "This Smart List changed elsewhere. Reopen it to review the "
            "changes.");
  // The store throws before setSmartLists is reached, so the workspace keeps the list from the
  // save before.
  EXPECT_EQ(ws_->smartLists().at(0).sort, "title");
}

TEST_F(SmartListWorkspaceTest, AReloadFollowsTheFile) {
  const smartlists::SmartList shown = stored("Errands", "all", "priority");
  const smartlists::SmartList other = stored("Calls");
  ws_->reloadSmartLists();
  ASSERT_EQ(ws_->smartLists().size(), 2u);
  // Entering the route brings the list's own sort, priority.
  ws_->setRoute("smart:" + shown.id);
  EXPECT_EQ(ws_->sort(), list::Ordering::kPriority);

  // An unchanged list keeps the sort picked since.
  ws_->setSort(list::Ordering::kTitle);
  // The list read is equal to the one at hand, so setSort is not called and the user's choice
  // stays.
  ws_->reloadSmartLists();
  EXPECT_EQ(ws_->sort(), list::Ordering::kTitle);

  // Another process changes its sort: the list brings it.
  smartlists::SmartList changed = shown;
  // The list on show now differs from the copy taken before the reload, and that is what sets the
  // sort anew.
  changed.sort = "deadlines";
  (void)store().save(changed, shown);
  ws_->reloadSmartLists();
  EXPECT_EQ(ws_->smartLists().at(0), changed);
  EXPECT_EQ(ws_->sort(), list::Ordering::kDeadlines);

  // A file that does not read keeps the lists; it is an error only while
  // loading.
  QFile file(store().file());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Cut off in the middle, so the file exists but does not parse.
  file.write("[{");
  file.close();
  ws_->reloadSmartLists();
  EXPECT_EQ(ws_->smartLists().size(), 2u);
  EXPECT_FALSE(ws_->error());
  ws_->setLoading(true);
  ws_->reloadSmartLists();
  EXPECT_EQ(ws_->error(),
            "Orvanta couldn’t read the Smart Lists for this library.");
  ws_->setLoading(false);

  // The shown list is gone from the file: Today.
  ASSERT_TRUE(file.remove());
  (void)store().save(other, std::nullopt);
  ws_->reloadSmartLists();
  EXPECT_EQ(ws_->smartLists(), std::vector<smartlists::SmartList>{other});
  EXPECT_EQ(ws_->route(), "today");
  // Leaving the smart route for Today drops the sort that came with the list.
  EXPECT_EQ(ws_->sort(), list::Ordering::kNatural);
}

TEST_F(SmartListWorkspaceTest, RemovingAsksFirstAndNamesUnsavedChanges) {
  const smartlists::SmartList errands = stored("Errands");
  const smartlists::SmartList calls = stored("Calls");
  ws_->reloadSmartLists();
  ws_->setRoute("smart:" + errands.id);

  // Asks about a list that is not on show; nothing is removed until the action runs.
  ws_->confirmRemoveSmartList(calls);
  ASSERT_TRUE(ws_->confirmation());
  EXPECT_EQ(ws_->confirmation()->title, "Remove “Calls”?");
  EXPECT_EQ(ws_->confirmation()->detail, "All tasks will stay in their lists.");
  EXPECT_EQ(ws_->confirmation()->button, "Remove Smart List");
  EXPECT_TRUE(ws_->confirmation()->destructive);
  ws_->confirmation()->action();
  EXPECT_EQ(ws_->smartLists(), std::vector<smartlists::SmartList>{errands});
  // The removed list was not the one on show, so the route stays.
  EXPECT_EQ(ws_->route(), "smart:" + errands.id);
  EXPECT_EQ(ws_->notice(), "Smart List removed");

  smartlists::SmartList draft = errands;
  draft.name = "Errands and more";
  // Drafts are kept in the defaults by namespace and list id. That one exists for this list is
  // enough to change the text of the question.
  smartlists::SmartListDraft::store(smartlists::SmartListDraft{errands, draft},
                                    kNamespace, errands.id, defaults_);
  ws_->confirmRemoveSmartList(errands);
  EXPECT_EQ(ws_->confirmation()->detail,
            "This also removes your unsaved changes to this Smart List. All "
            "tasks will stay in their lists.");
  ws_->confirmation()->action();
  EXPECT_TRUE(ws_->smartLists().empty());
  // This time the list on show is removed, and the route, which would name nothing, becomes Today.
  EXPECT_EQ(ws_->route(), "today");
  EXPECT_FALSE(
      smartlists::SmartListDraft::load(kNamespace, errands.id, defaults_));

  // A list the file no longer has: an error, and the lists stay.
  ws_->setSmartLists({calls});
  ws_->removeSmartList(calls);
  EXPECT_EQ(ws_->error(),
            "This Smart List changed elsewhere. Reopen it to review the "
            "changes.");
  // removeSmartList returns at the store's error, before the lists, the draft or the route are
  // touched.
  EXPECT_EQ(ws_->smartLists(), std::vector<smartlists::SmartList>{calls});
}

}  // namespace
}  // namespace orvanta::workspace

#include "workspace_test.moc"
