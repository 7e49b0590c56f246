// The sidebar's rows, badges and reveal rules, its editing menu and the
// project drag's decisions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <random>

#include "list/list_test_snapshot.h"
#include "ordering/drag_count.h"
#include "ordering/task_drag.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/scripted_library.h"
#include "workspace/project_drag.h"
#include "workspace/sidebar_model.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

using list::testing::projectJson;
using list::testing::sectionJson;
using list::testing::taskJson;
using orvanta::testing::FakeTransport;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using ::testing::ElementsAre;
using Json = nlohmann::json;
using Section = SidebarModel::Section;
using Decision = ProjectDropDecision::Kind;
using DrainedWorkspace = orvanta::testing::Drained<Workspace>;

// Serves both as the location's library namespace in make() and as the prefix of the defaults key
// set in SetUp, so the two must stay the same string for that flag to belong to the workspace
// under test.
const QString kNamespace = QStringLiteral("0123456789abcdef01234567");

// The titles of the rows under `parent`.
std::vector<std::string> titles(const QAbstractItemModel& model,
                                const QModelIndex& parent = {}) {
  // Collects direct children only; the default invalid parent yields the top-level rows. A folded
  // section still lists its children here, because folding is a stored setting and not a change of
  // the model's rows.
  std::vector<std::string> out;
  for (int row = 0; row < model.rowCount(parent); ++row) {
    out.push_back(model.index(row, 0, parent).data().toString().toStdString());
  }
  return out;
}

// Joins a scripted library to a fake transport, so a test changes what the workspace reads by
// editing `library` and refreshing. Tests take a workspace from make() and build the model on it
// as a later local, which destroys the model first, as it needs. SetUp's callbacks capture `this`,
// so the workspace must not outlive the fixture; being a local of the test body, it does not.
class SidebarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Noon UTC on 5 March 2026, the day on which t1 is scheduled. Moving the clock or that date
    // alone would take away the one task that Today's badge counts.
    clock = core::FakeClock(absl::FromUnixSeconds(1772712000));  // 03-05
    defaults.setBool(kNamespace + ".checklistsMigrated", true);
    // Home holds Garden (half done) and Kitchen; Work is empty; Loose
    // stands under the Projects heading.
    library.sections = Json::array(
        {sectionJson("h", "Home", "area"), sectionJson("w", "Work", "area"),
         sectionJson("g", "Garden", "project", "h"),
         sectionJson("k", "Kitchen", "project", "h"),
         sectionJson("r", "Projects", "projects_root"),
         sectionJson("l", "Loose", "project", "r")});
    // The number after the parent is the row's open count: Home's 3 becomes its badge, and Work,
    // given none, shows no badge. Loose names "r" as its parent, which stands in `sections` but
    // not here, so no area claims it and it is listed as a loose project.
    library.projects =
        Json::array({projectJson("h", "Home", "area", "", 3),
                     projectJson("w", "Work", "area"),
                     projectJson("g", "Garden", "project", "h", 1),
                     projectJson("k", "Kitchen", "project", "h"),
                     projectJson("l", "Loose", "project", "r")});
    // Placing a project into an area depends on this support; the "no placement" cases below show
    // drops refused when a snapshot's areaProjects is off.
    library.capabilities = {{"area_projects", true}};
    // The states are chosen for the sums below: Garden has g1 open and g2 done, so its progress is
    // 1/2 = 0.5, while Kitchen has no task at all and must still give 0.0.
    library.tasks =
        Json::array({taskJson("i1", {{"state", "INBOX"}}),
                     taskJson("i2", {{"state", "INBOX"}}),
                     taskJson("i3", {{"state", "DONE"}}),
                     taskJson("t1", {{"scheduled", "2026-03-05"}}),
                     taskJson("g1", {{"section_id", "g"}}),
                     taskJson("g2", {{"section_id", "g"}, {"state", "DONE"}})});
    // The view names i3 although it is done. The inbox badge of 2 therefore proves that closed
    // tasks are filtered out, since the plain length of this list would give 3.
    library.views = Json::parse(R"({"inbox": {"task_ids": ["i1", "i2", "i3"],
        "groups": [{"key": "all", "label": "Inbox",
                    "task_ids": ["i1", "i2", "i3"]}]}})");
    // Every write moves the store revision on.
    library.write = [this](const Json&) {
      // `revisions` starts at 1 and is raised before use, so the first write answers "s2"; the
      // first write of a test is expected to carry "s1" in if_match. Nothing here edits
      // `library.projects` or `library.tasks`, so a later read still returns the rows as SetUp
      // left them.
      library.revision = "s" + std::to_string(++revisions);
      return orvanta::testing::writtenReply(Json::object(), library.revision);
    };
    transport.respond(
        [this](const QByteArray& request) { return library.answer(request); });
  }

  DrainedWorkspace make(const std::string& route = "today") {
    // Both variables point into the temporary directory, so that paths derived from them stay out
    // of the home of whoever runs the tests.
    engine::LibraryLocation location;
    location.libraryNamespace = kNamespace;
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    DrainedWorkspace ws(new Workspace(location, defaults, clock, transport),
                        {&transport});
    ws->setRoute(route);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_TRUE(runTask(ws->refresh(false, false)));
    return ws;
  }

  static const engine::Project& row(const Workspace& ws,
                                    const std::string& id) {
    // The result refers into the workspace's current snapshot. Fetch it again after a refresh or a
    // write instead of keeping it, as the tests do by calling row() at each use.
    for (const engine::Project& project : ws.library().projects()) {
      if (project.id == id) return project;
    }
    // Throwing makes a mistyped id fail the test with its name, where a reference return has no
    // way to say "none".
    throw std::runtime_error("no project " + id);
  }

  // Runs `start` and waits for `notice`; answers the writes it sent.
  std::vector<Json> run(Workspace& ws, const std::function<void()>& start,
                        const std::optional<std::string>& notice) {
    // Clears what earlier actions left. An old write would be returned as if `start` had sent it,
    // and an old notice with the same text would end the wait at once.
    library.writes.clear();
    ws.showNotice(std::nullopt, std::nullopt);
    start();
    if (notice.has_value()) {
      // An error ends the wait too, so a failed action is reported by the comparison below instead
      // of running into the timeout.
      EXPECT_TRUE(waitUntil([&] {
        return ws.notice() == notice || ws.error().has_value();
      })) << *notice;
      EXPECT_EQ(ws.notice(), notice);
    } else {
      // With no notice expected there is nothing to wait for, so the queued events are handled
      // once and the notice must still be unset. Callers check the returned writes to see that
      // nothing was sent.
      QCoreApplication::processEvents();
      EXPECT_EQ(ws.notice(), std::nullopt);
    }
    return library.writes;
  }

  // Members are destroyed in reverse order, so the directory declared first is removed last, after
  // the defaults, the transport and the library.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  int revisions = 1;
};

// ---- Rows ----

TEST_F(SidebarTest, TheRowsOfEachSection) {
  const auto ws = make();
  SidebarModel model(*ws);
  EXPECT_THAT(titles(model),
              ElementsAre("Inbox", "Today", "Upcoming", "Next Actions",
                          "Anytime", "Someday", "Areas", "Projects", "Review"));
  const QModelIndex areas = model.sectionIndex(Section::kAreas);
  // The section is flat: Garden and Kitchen are siblings of Home, placed right after it, and not
  // its children. Only kNestedRole tells a view to indent them, which is why the rows below are
  // addressed as 0, 1 and 2 under one parent.
  EXPECT_THAT(titles(model, areas),
              ElementsAre("Home", "Garden", "Kitchen", "Work"));
  EXPECT_TRUE(
      model.index(1, 0, areas).data(SidebarModel::kNestedRole).toBool());
  EXPECT_EQ(model.index(1, 0, areas).data(SidebarModel::kRouteRole),
            "folder:g");
  EXPECT_EQ(model.index(1, 0, areas).data(SidebarModel::kProgressRole), 0.5);
  EXPECT_EQ(model.index(2, 0, areas).data(SidebarModel::kProgressRole), 0.0);
  EXPECT_EQ(model.index(0, 0, areas).data(SidebarModel::kSymbolRole),
            "square.stack.3d.up");
  EXPECT_EQ(model.index(0, 0, areas).data(Qt::ToolTipRole), "Home");
  const QModelIndex projects = model.sectionIndex(Section::kProjects);
  // The first row is a fixed entry with the route "projects"; the loose projects start at row 1.
  EXPECT_THAT(titles(model, projects),
              ElementsAre("Areas & Projects", "Loose"));
  EXPECT_EQ(model.index(0, 0, projects).data(SidebarModel::kRouteRole),
            "projects");
  EXPECT_FALSE(
      model.index(1, 0, projects).data(SidebarModel::kNestedRole).toBool());
  EXPECT_THAT(titles(model, model.sectionIndex(Section::kReview)),
              ElementsAre("Agenda", "Quadrants", "Waiting", "Delegated",
                          "Routines", "Outline", "Logbook", "Archive"));
  EXPECT_EQ(model.indexForRoute("logbook").data(SidebarModel::kTintRole),
            static_cast<int>(Tint::secondary));
  // Section rows are not chosen; area and project rows are dragged.
  EXPECT_FALSE(model.flags(areas).testFlag(Qt::ItemIsSelectable));
  EXPECT_TRUE(
      model.flags(model.index(0, 0, areas)).testFlag(Qt::ItemIsDragEnabled));
  EXPECT_FALSE(model.flags(model.indexForRoute("inbox"))
                   .testFlag(Qt::ItemIsDragEnabled));

  // A smart list brings its section, between Projects and Review.
  smartlists::SmartList list;
  list.id = "s1";
  list.name = "Errands";
  // Rebuilds the rows without a library refresh. Indexes taken before this point, such as `areas`
  // and `projects`, must not be used after it, so each later check asks the model for a new one.
  ws->setSmartLists({list});
  EXPECT_THAT(
      titles(model),
      ElementsAre("Inbox", "Today", "Upcoming", "Next Actions", "Anytime",
                  "Someday", "Areas", "Projects", "Smart Lists", "Review"));
  EXPECT_EQ(model.indexForRoute("smart:s1").data().toString(), "Errands");
  ws->setSmartLists({});
  // Six places and three sections again: an empty list of smart lists removes the whole section,
  // not only its rows.
  EXPECT_EQ(model.rowCount({}), 9);

  // Without areas: no Areas header, the Projects section as before.
  library.sections = Json::array({sectionJson("l", "Loose", "project")});
  // Here Loose has no parent at all, where SetUp gave it the Projects heading. Both forms must end
  // up as a loose project.
  library.projects = Json::array({projectJson("l", "Loose", "project")});
  ASSERT_TRUE(runTask(ws->refresh(false, false)));
  EXPECT_THAT(titles(model),
              ElementsAre("Inbox", "Today", "Upcoming", "Next Actions",
                          "Anytime", "Someday", "Projects", "Review"));
  EXPECT_FALSE(model.sectionIndex(Section::kAreas).isValid());
  EXPECT_THAT(titles(model, model.sectionIndex(Section::kProjects)),
              ElementsAre("Areas & Projects", "Loose"));
}

TEST_F(SidebarTest, BadgesCountOpenTasksAndFollowTheSetting) {
  const auto ws = make();
  SidebarModel model(*ws);
  // Looks the row up on every call, since a change of the badge setting rebuilds the rows and
  // would leave a stored index stale.
  const auto badge = [&](const std::string& route) {
    return model.indexForRoute(route).data(SidebarModel::kBadgeRole);
  };
  EXPECT_EQ(badge("inbox"), 2);  // the closed one left out
  EXPECT_EQ(badge("today"), 1);
  // This is the open count carried by Home's own row. Counting the tasks of its projects would
  // give 1, as only g1 is open there.
  EXPECT_EQ(badge("folder:h"), 3);
  EXPECT_FALSE(badge("folder:w").isValid());  // no open task
  // Garden is in this list although its row carries an open count of 1: a project row shows
  // progress and no badge.
  for (const char* route :
       {"upcoming", "someday", "logbook", "projects", "folder:g"}) {
    EXPECT_FALSE(badge(route).isValid()) << route;
  }
  // Written straight to the defaults, not through the model, so the model has to notice the change
  // itself. No events are processed in between, so it must follow at once.
  defaults.setBool("showBadges", false);
  for (const char* route : {"inbox", "today", "folder:h"}) {
    EXPECT_FALSE(badge(route).isValid()) << route;
  }
  defaults.setBool("showBadges", true);
  EXPECT_EQ(badge("inbox"), 2);
}

TEST_F(SidebarTest, TheRouteUnfoldsItsSectionAndNeverFoldsOne) {
  const auto ws = make();
  SidebarModel model(*ws);
  // `unfolded` names the sections that must open from an all-folded start; the ones left out must
  // stay folded. An empty list means that the route touches no section.
  const struct {
    const char* route;
    std::vector<Section> unfolded;
  } cases[] = {
      {"folder:g", {Section::kAreas}},     // a project in an area
      {"folder:w", {Section::kAreas}},     // an area
      {"folder:l", {Section::kProjects}},  // a loose project
      {"projects", {Section::kProjects}},
      {"logbook", {Section::kReview}},
      {"agenda", {Section::kReview}},
      {"folder:zz", {}},  // no such project
      {"folder:r", {}},   // the projects root is no project row
      {"today", {}},
  };
  const Section all[] = {Section::kAreas, Section::kProjects,
                         Section::kSmartLists, Section::kReview};
  for (const auto& c : cases) {
    // The order matters. Going to "inbox" first makes the next setRoute a real change, even for
    // "today", and folding after it means that only the route under test can unfold anything.
    ws->setRoute("inbox");
    for (Section section : all) model.setSectionShown(section, false);
    ws->setRoute(c.route);
    for (Section section : all) {
      const bool wanted = std::find(c.unfolded.begin(), c.unfolded.end(),
                                    section) != c.unfolded.end();
      EXPECT_EQ(model.sectionShown(section), wanted)
          << c.route << " " << SidebarModel::sectionKey(section).toStdString();
    }
  }
  // The opposite start: with everything unfolded, going through the same routes must leave each
  // section open.
  for (Section section : all) model.setSectionShown(section, true);
  for (const auto& c : cases) ws->setRoute(c.route);
  for (Section section : all) EXPECT_TRUE(model.sectionShown(section));

  // Once at the start as well, and once with the first library read.
  defaults.setBool("showReview", false);
  ws->setRoute("logbook");
  // Folded a second time because `model` is still alive and unfolds Review on the route change
  // just above. Only the construction of `later` can then turn the setting back on.
  defaults.setBool("showReview", false);
  SidebarModel later(*ws);
  EXPECT_EQ(defaults.boolValue("showReview"), true);

  engine::LibraryLocation location = ws->location();
  // A second workspace that has read nothing yet. "folder:g" can be tied to the Areas section only
  // through the project rows, so the model made on it cannot reveal anything before the first
  // refresh.
  Workspace fresh(location, defaults, clock, transport);
  fresh.setRoute("folder:g");
  defaults.setBool("showAreas", false);
  SidebarModel before(fresh);
  EXPECT_EQ(defaults.boolValue("showAreas"), false);  // nothing read yet
  ASSERT_TRUE(runTask(fresh.refresh(false, false)));
  EXPECT_EQ(defaults.boolValue("showAreas"), true);
  defaults.setBool("showAreas", false);  // folded by the user
  // The route has not changed and the first snapshot has been seen, so this refresh must respect
  // the fold. Revealing on every snapshot would reopen the section each time the library is read.
  ASSERT_TRUE(runTask(fresh.refresh(false, false)));
  EXPECT_EQ(defaults.boolValue("showAreas"), false);
}

// ---- Editing ----

TEST_F(SidebarTest, MoveUpAndDownFollowTheSiblings) {
  // A closed area with an open project inside. It is present in the rows, yet the open areas do
  // not count it among their siblings.
  library.projects.push_back(projectJson("x", "Old", "area", "", 0, "DONE"));
  library.projects.push_back(projectJson("y", "Shed", "project", "x"));
  const auto ws = make();
  const auto& rows = ws->library().projects();
  // Each state reads {can move up, can move down}. Garden comes first of Home's two, giving
  // {false, true}. The closed area is found at neither end of its sibling list, so both come out
  // true, and the check after the loop shows that using them sends nothing.
  const struct {
    const char* id;
    ProjectMoveState state;
  } cases[] = {
      {"g", {false, true}},   // first of Home's
      {"k", {true, false}},   // last of Home's
      {"l", {false, false}},  // alone
      {"h", {false, true}},   // the first area
      {"x", {true, true}},    // a closed area is not among its own siblings
  };
  for (const auto& c : cases) {
    EXPECT_EQ(projectMoveState(row(*ws, c.id), rows), c.state) << c.id;
  }
  // The closed area's entries change nothing.
  EXPECT_TRUE(
      run(
          *ws, [&] { moveProjectBy(*ws, row(*ws, "x"), -1); }, std::nullopt)
          .empty());

  // Kitchen is last of Home's two and empty, so it shows the full menu: "Move Up" enabled, "Move
  // Down" disabled, then a divider and the remove entry. Garden and Home hold something, and their
  // menus stop after the two move entries.
  const std::vector<core::MenuEntry> menu = projectMenu(*ws, row(*ws, "k"));
  ASSERT_EQ(menu.size(), 4u);  // Kitchen holds nothing
  EXPECT_EQ(menu[0].title, "Move Up");
  EXPECT_TRUE(menu[0].enabled);
  EXPECT_EQ(menu[1].title, "Move Down");
  EXPECT_FALSE(menu[1].enabled);
  EXPECT_EQ(menu[2].kind, core::MenuEntry::Kind::kDivider);
  EXPECT_EQ(menu[3].title, "Remove Project…");
  EXPECT_TRUE(menu[3].destructive);
  EXPECT_EQ(projectMenu(*ws, row(*ws, "w")).back().title, "Remove Area…");
  EXPECT_EQ(projectMenu(*ws, row(*ws, "g")).size(), 2u);  // holds tasks
  EXPECT_EQ(projectMenu(*ws, row(*ws, "h")).size(), 2u);  // holds projects

  const std::vector<Json> sent = run(*ws, menu[0].action, "Project moved");
  ASSERT_EQ(sent.size(), 1u);
  // A move is sent relative to a neighbour, not as a position: one step up for Kitchen means
  // "before g". The if_match value ties the write to the revision the workspace last read.
  EXPECT_EQ(sent[0], Json({{"path", "/api/v1/projects/k/move"},
                           {"method", "POST"},
                           {"body", {{"before", "g"}}},
                           {"if_match", "s1"}}));
  // Removing asks first.
  const std::vector<core::MenuEntry> work = projectMenu(*ws, row(*ws, "w"));
  // The action only raises a confirmation, hence no notice and no write; the next line checks that
  // the question is there.
  EXPECT_TRUE(run(*ws, work.back().action, std::nullopt).empty());
  EXPECT_TRUE(ws->confirmation().has_value());
}

// ---- The project drag ----

TEST(ProjectDrag, TheDecisionOfADrop) {
  // The decision is a plain function of its arguments, so no workspace is needed. The order of
  // these rows matters further down, where projects()[0], [3] and [4] stand for Home, Garden and
  // Loose.
  Json document = list::testing::documentOf(Json::array());
  document["projects"] = Json::array(
      {projectJson("h", "Home", "area"), projectJson("w", "Work", "area"),
       projectJson("c", "Closed", "area", "", 0, "DONE"),
       projectJson("g", "Garden", "project", "h"),
       projectJson("l", "Loose", "project")});
  engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  library.areaProjects = true;
  // The two snapshots differ in this flag alone, so a different decision for the same drop can
  // come only from it.
  engine::LibrarySnapshot without = library;
  without.areaProjects = false;

  const std::string& token = ordering::currentProcess();
  const ordering::TaskDrag loose = {"l", "", kProjectPlacementScope, token};
  const ordering::TaskDrag task = {"t1", "v1.a.b.c", "workspace-1", token};
  // Equal to `loose` except for the process token. A project value counts only within the run that
  // made it, so this one must be refused.
  const ordering::TaskDrag other = {"l", "", kProjectPlacementScope,
                                    "00000000-0000-0000-0000-000000000000"};
  const std::set<std::string> both = {kRowReorderMimeType,
                                      ordering::kTaskOrderMimeType};
  // Holds a project id and the drag count it was recorded for. It is consulted when a drop brings
  // no decoded items, and then only if the counts agree: 7 with 7 places the project, 7 with 8
  // belongs to a later drag and is refused.
  const PendingProjectDrag pending = {"l", 7};
  // `items` are the decoded values of the drop, `pending` and `pasteboard` the fallback when there
  // are none. A single task among the items makes the whole drop a task drop, while two project
  // values are refused even when they are equal.
  const struct {
    const char* name;
    std::vector<ordering::TaskDrag> items;
    const char* target;
    PendingProjectDrag pending;
    DragPasteboardState pasteboard;
    const engine::LibrarySnapshot* library;
    Decision decision;
  } cases[] = {
      {"this run's project", {loose}, "h", {}, {}, &library, Decision::kPlace},
      {"another run's", {other}, "h", {}, {}, &library, Decision::kRefused},
      {"a task", {task}, "h", {}, {}, &library, Decision::kTaskDrop},
      {"a task among projects",
       {loose, task},
       "h",
       {},
       {},
       &library,
       Decision::kTaskDrop},
      {"two projects",
       {loose, loose},
       "h",
       {},
       {},
       &library,
       Decision::kRefused},
      {"no placement", {loose}, "h", {}, {}, &without, Decision::kRefused},
      {"onto a project", {loose}, "g", {}, {}, &library, Decision::kRefused},
      {"onto a closed area",
       {loose},
       "c",
       {},
       {},
       &library,
       Decision::kRefused},
      {"an area",
       {{"w", "", kProjectPlacementScope, token}},
       "h",
       {},
       {},
       &library,
       Decision::kRefused},
      {"gone",
       {{"zz", "", kProjectPlacementScope, token}},
       "h",
       {},
       {},
       &library,
       Decision::kRefused},
      {"pending, matching",
       {},
       "h",
       pending,
       {7, both},
       &library,
       Decision::kPlace},
      {"pending, later drag",
       {},
       "h",
       pending,
       {8, both},
       &library,
       Decision::kRefused},
      {"pending, one type",
       {},
       "h",
       pending,
       {7, {kRowReorderMimeType}},
       &library,
       Decision::kRefused},
      {"nothing pending", {}, "h", {}, {0, both}, &library, Decision::kRefused},
      {"pending, no placement",
       {},
       "h",
       pending,
       {7, both},
       &without,
       Decision::kRefused},
  };
  for (const auto& c : cases) {
    const ProjectDropDecision decision =
        projectDrop(c.items, c.target, c.pending, c.pasteboard, *c.library);
    EXPECT_EQ(decision.kind, c.decision) << c.name;
    // Project and area are read only for a placement; the other decisions are not expected to
    // carry them.
    if (decision.kind == Decision::kPlace) {
      EXPECT_EQ(decision.project->id, "l") << c.name;
      EXPECT_EQ(decision.area->id, "h") << c.name;
    }
  }

  // The provider records the drag for the count it will have once started.
  PendingProjectDrag record;
  // Neither an area nor a project in a library without placement gives a provider, and a refusal
  // must leave `record` untouched, or a later drop could match a drag that never began.
  EXPECT_FALSE(projectDragProvider(library.projects()[0], library, record, 4));
  EXPECT_FALSE(projectDragProvider(library.projects()[4], without, record, 4));
  EXPECT_EQ(record, PendingProjectDrag{});
  const auto provider =
      projectDragProvider(library.projects()[4], library, record, 4);
  ASSERT_TRUE(provider.has_value());
  // The count passed in is the one before the drag starts. Starting raises it by one, so 4 is
  // recorded as 5, the number the drop will then see.
  EXPECT_EQ(record, (PendingProjectDrag{"l", 5}));
  EXPECT_EQ((*provider)(), loose);
  EXPECT_EQ(projectDragValue(library.projects()[3]),
            (ordering::TaskDrag{"g", "", "project-placement", token}));

  const std::vector<std::string> none;
  const std::vector<std::string> two = {"a", "b"};
  // The first argument is what is required and the second what is there: extra entries do no harm,
  // one missing entry fails, and an empty requirement is met even by an empty set.
  EXPECT_TRUE(containsAll(none, {}));
  EXPECT_TRUE(containsAll(two, {"a", "b", "c"}));
  EXPECT_FALSE(containsAll(two, {"a"}));

  // What a drop sees: the drags counted and the drop's formats.
  QMimeData data;
  data.setData(kRowReorderMimeType, "l");
  data.setData(ordering::kTaskOrderMimeType, loose.toJson());
  // The counter is shared by the whole process, so the test compares against its value at this
  // point and not against a fixed number.
  const std::uint64_t before = ordering::dragCount();
  ordering::raiseDragCount();
  const DragPasteboardState state = dragPasteboardState(&data);
  EXPECT_EQ(state.changeCount, before + 1);
  EXPECT_EQ(state.types, both);
  // A drop without data offers no types, so it can never satisfy the pending case, which needs
  // both.
  EXPECT_TRUE(dragPasteboardState(nullptr).types.empty());
}

TEST_F(SidebarTest, DropsOnAnAreaRow) {
  const auto ws = make();
  const std::string& token = ordering::currentProcess();
  // A project value of this run: into the area.
  const ordering::TaskDrag loose = {"l", "", kProjectPlacementScope, token};
  // The pasteboard state is left empty because the decoded value alone decides this drop.
  std::vector<Json> sent = run(
      *ws, [&] { dropOnArea(*ws, std::vector{loose}, "h", {}); },
      "Moved to Home");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Json({{"path", "/api/v1/projects/l/place"},
                           {"method", "POST"},
                           {"body", {{"area_id", "h"}}},
                           {"if_match", "s1"}}));
  // The reply's revision must have reached the snapshot before the next drop. The library still
  // answers with Loose outside an area, so the same project can be placed again below.
  ASSERT_EQ(ws->library().history->storeRevision, "s2");

  // Nothing decoded: the pending drag, once; the drop clears it.
  const DragPasteboardState state = {
      9, {kRowReorderMimeType, ordering::kTaskOrderMimeType}};
  // The pending drag is shared state reached without a workspace, so it could carry over into
  // another test; the drop must reset it. The 9 here has to equal the count in `state`.
  pendingProjectDrag() = {"l", 9};
  sent = run(
      *ws, [&] { dropOnArea(*ws, {}, "w", state); }, "Moved to Work");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["body"], Json({{"area_id", "w"}}));
  EXPECT_EQ(pendingProjectDrag(), PendingProjectDrag{});
  // The same drop with the same count again: with the record cleared there is nothing to place, so
  // one drag cannot be applied twice.
  EXPECT_TRUE(run(
                  *ws, [&] { dropOnArea(*ws, {}, "w", state); }, std::nullopt)
                  .empty());

  // A task goes to the end of the area.
  const auto drag = ordering::TaskDrag::make(*ws->library().item("i1"),
                                             ws->dragScope(), ws->library());
  ASSERT_TRUE(drag.has_value());
  sent = run(
      *ws, [&] { dropOnArea(*ws, std::vector{*drag}, "w", {}); }, "Task moved");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["path"], "/api/v1/tasks/i1");
  EXPECT_EQ(sent[0]["method"], "PATCH");
}

// Libraries whose project rows are odd or contradictory: dangling and
// circular parents, repeated ids, areas inside areas, closed rows. Every
// row the model makes can be found by its route, and nothing it offers
// fails.
TEST_F(SidebarTest, OddProjectRowsAreShownSafely) {
  // A fixed seed, so a failing round comes back on the next run of the same build.
  std::mt19937 random(70);
  // Few ids for up to seven rows, and parents drawn from the same list, so repeated ids, rows that
  // are their own parent and loops turn up often. The empty string gives rows without an id as
  // well as rows without a parent.
  const std::vector<std::string> ids = {"a", "b", "c", "d", "e", "", "r"};
  const std::vector<std::string> kinds = {"area", "project", "list", "",
                                          "projects_root"};
  const std::vector<std::string> states = {"", "DONE", "CANCELLED", "TODO"};
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  // One workspace and one model live through all the rounds, so each rebuild also has to replace
  // the rows of the library before it.
  const auto ws = make();
  SidebarModel model(*ws);
  for (int round = 0; round < 150; ++round) {
    library.projects = Json::array();
    library.sections = Json::array();
    const int count = static_cast<int>(random() % 8);
    // Open counts run from -1 to 1, so a negative count is covered too, and a `count` of 0 gives a
    // library with no rows.
    for (int i = 0; i < count; ++i) {
      library.projects.push_back(projectJson(
          pick(ids), "P" + std::to_string(i), pick(kinds), pick(ids),
          static_cast<int>(random() % 3) - 1, pick(states)));
    }
    library.capabilities = {{"area_projects", random() % 2 == 0}};
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    // Runs the reveal rules on an id that may be missing, repeated or empty. Going back to "inbox"
    // makes the folder route of the next round a real change again.
    ws->setRoute("folder:" + pick(ids));
    ws->setRoute("inbox");
    // Gathered after the refresh and the route changes, and used only until the next round, since
    // a rebuild makes the indexes stale. Two levels are enough: sections hold rows, and those rows
    // have no children of their own.
    std::vector<QModelIndex> all;
    for (int row = 0; row < model.rowCount({}); ++row) {
      const QModelIndex top = model.index(row, 0, {});
      all.push_back(top);
      for (int child = 0; child < model.rowCount(top); ++child) {
        all.push_back(model.index(child, 0, top));
      }
    }
    for (const QModelIndex& index : all) {
      EXPECT_EQ(model.parent(index).isValid(), index.parent().isValid());
      const engine::Project* project = model.project(index);
      if (project == nullptr) continue;
      // With repeated ids the first row with that route is returned, which may not be this one, so
      // only its existence is checked.
      EXPECT_TRUE(model.indexForRoute("folder:" + project->id).isValid());
      const auto list = model.movableList(index);
      if (list.has_value()) {
        // The upper bound is included because a row can also be dropped after the last one: a list
        // of 3 has the destinations 0 to 3. The result is discarded, as the point is that no
        // position makes the call fail.
        for (std::ptrdiff_t to = 0;
             to <= static_cast<std::ptrdiff_t>(list->rows.size()); ++to) {
          (void)ordering::projectMove({list->position}, to, list->rows);
        }
      }
      (void)projectMenu(*ws, *project);
      // A provider made at count 1 records 2, the count handed to projectDrop below. The targets
      // are all the ids in use, among them missing ones and the project's own.
      PendingProjectDrag record;
      (void)projectDragProvider(*project, ws->library(), record, 1);
      for (const std::string& target : ids) {
        (void)projectDrop(std::vector{projectDragValue(*project)}, target,
                          record, {2, {}}, ws->library());
      }
    }
  }
}

}  // namespace
}  // namespace orvanta::workspace
