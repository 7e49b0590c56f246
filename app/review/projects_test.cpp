// The Areas & Projects page without its view: what is listed for a search
// and the closed switch, the rows' summaries, and the context menus of
// areas and projects with the requests their commands send.
#include "review/projects.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "testing/fake_transport.h"
#include "testing/run_task.h"
#include "testing/scripted_library.h"

namespace orvanta::review {
namespace {

using orvanta::list::testing::projectJson;
using orvanta::list::testing::sectionJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using Json = nlohmann::json;

// SetUp uses this as the prefix of a defaults key and make() as the library's namespace. Both must
// stay the same string, or the flag would be set for a different library than the one the
// workspace opens.
const QString kProjectsPageNamespace =
    QStringLiteral("0123456789abcdef0123aaaa");

// The titles of `entries`, "—" for a divider, a submenu's title followed by
// its children's in brackets, a toggle that is on marked with "✓".
std::vector<std::string> menuTitles(
    const std::vector<core::MenuEntry>& entries) {
  // Works by recursion into a flat list, so one vector comparison checks titles, order, nesting
  // and toggle marks together. A submenu with Home on and Work off reads "Move to Area", "[",
  // "✓Home", "Work", "—", "No Area", "]".
  std::vector<std::string> titles;
  for (const core::MenuEntry& entry : entries) {
    if (entry.kind == core::MenuEntry::Kind::kDivider) {
      titles.push_back("—");
      continue;
    }
    std::string title = entry.title;
    // An entry without a checked value and a toggle that is off both give the bare title, so the
    // result does not tell them apart.
    if (entry.checked.value_or(false)) title = "✓" + title;
    titles.push_back(title);
    if (entry.children.empty()) continue;
    titles.push_back("[");
    // The vector returned by the inner call lives until the loop ends, which is why its strings
    // can be moved out rather than copied.
    for (std::string& child : menuTitles(entry.children)) {
      titles.push_back(std::move(child));
    }
    titles.push_back("]");
  }
  return titles;
}

// Searches depth first and compares an entry's own title before its children's, so the first match
// in menu order wins. Titles are compared without the "✓" mark: "Home" is found whether or not it
// is on. The pointer leads into `entries` and is valid only while that vector lives; null means no
// match.
const core::MenuEntry* entryTitled(const std::vector<core::MenuEntry>& entries,
                                   const std::string& title) {
  for (const core::MenuEntry& entry : entries) {
    if (entry.title == title) return &entry;
    if (const core::MenuEntry* inside = entryTitled(entry.children, title)) {
      return inside;
    }
  }
  return nullptr;
}

// The rows are pointers into a snapshot, so call this while the snapshot lives; the ids returned
// are copies.
std::vector<std::string> rowIds(const ordering::ProjectRows& rows) {
  std::vector<std::string> ids;
  for (const engine::Project* row : rows) ids.push_back(row->id);
  return ids;
}

// The areas of a tree as "area: project project", then "loose: ...".
std::vector<std::string> treeLines(const ordering::ProjectTree& tree) {
  // An area without shown projects still gives its line ("Work:"), and the "loose:" line comes
  // last even when nothing is loose, so an empty tree reads as the single line "loose:".
  std::vector<std::string> lines;
  for (const ordering::ProjectTree::Area& area : tree.areas) {
    std::string line = area.area->title + ":";
    for (const engine::Project* project : area.projects) {
      line += " " + project->title;
    }
    lines.push_back(line);
  }
  std::string loose = "loose:";
  for (const engine::Project* project : tree.loose) {
    loose += " " + project->title;
  }
  lines.push_back(loose);
  return lines;
}

// A workspace over a scripted library: the areas Home (a1) and Work (a2),
// the closed area Old (a3), in Home the project "Café plans" (p1) and the
// list Groceries (l1), the project Garden (p2) in Work, the loose projects
// Taxes (p3) and the done Shed (p4), and Errands (p5) under the list l1.
class ProjectsPageTest : public ::testing::Test {
 protected:
  // Only prepares the scripted library; no workspace exists yet. A test changes the library after
  // this and before make(), which does the first read.
  void SetUp() override {
    defaults.setBool(kProjectsPageNamespace + ".checklistsMigrated", true);
    // The placement entries of the menus depend on this capability;
    // WithoutAreaProjectsNoPlacementEntry turns it off.
    library.capabilities = {{"area_projects", true}};
    // The sections supply the folders from which the menus are built, while the projects set below
    // supply the page's rows. An entry that needs both a row and a menu must therefore be in both
    // arrays, with the same id, parent and state.
    library.sections = Json::array({
        sectionJson("a1", "Home", "area"),
        sectionJson("a2", "Work", "area"),
        sectionJson("a3", "Old", "area"),
        sectionJson("p1", "Café plans", "project", "a1"),
        sectionJson("l1", "Groceries", "list", "a1"),
        sectionJson("l2", "Chores", "list", "a1"),
        sectionJson("p2", "Garden", "project", "a2"),
        sectionJson("p3", "Taxes", "project"),
        sectionJson("p4", "Shed", "project"),
        sectionJson("p5", "Errands", "project", "l1"),
    });
    // Indexes 2 and 8 are a3 and p4, counted from zero in the array above. Inserting a section
    // before them shifts these, and the states would then disagree with the "DONE" entries among
    // the projects.
    library.sections[2]["state"] = "DONE";
    library.sections[8]["state"] = "DONE";
    Json cafe = projectJson("p1", "Café plans", "project", "a1", 3);
    cafe["next_count"] = 1;
    cafe["next_date"] = "2026-03-06";
    Json stuck = projectJson("p3", "Taxes", "project", "", 2);
    stuck["stuck"] = true;
    stuck["held_count"] = 1;
    // The order here is the snapshot's order, which the expected rows of the tests follow. The
    // lists l1 and l2 are left out, so p5 names a parent that is not among these entries and ends
    // up loose.
    library.projects = Json::array({
        projectJson("a1", "Home", "area"),
        projectJson("a2", "Work", "area"),
        projectJson("a3", "Old", "area", "", 0, "DONE"),
        cafe,
        projectJson("p2", "Garden", "project", "a2"),
        stuck,
        projectJson("p4", "Shed", "project", "", 0, "DONE"),
        projectJson("p5", "Errands", "project", "l1"),
    });
    // Each write changes the library.
    library.write = [this](const Json&) {
      // The first write makes the revision "w1", the next "w2". A test that checks a request's
      // "if_match" has to save the revision before it starts the command, because the write
      // replaces it.
      library.revision = "w" + std::to_string(++changes);
      return orvanta::testing::writtenReply(Json::object(), library.revision);
    };
    transport.respond(
        [this](const QByteArray& line) { return library.answer(line); });
  }

  // Call it once the scripted library is as the test wants it: the refresh runs to its end here,
  // so the workspace returned already holds that library.
  std::unique_ptr<workspace::Workspace> make() {
    engine::LibraryLocation location;
    location.libraryNamespace = kProjectsPageNamespace;
    // Both variables lead to the temporary directory, so data paths derived from them stay out of
    // the user's own home and go away with the fixture.
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    auto ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                     transport);
    ws->setRoute("projects");
    // An EXPECT and not an ASSERT, since a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(runTask(ws->refresh(false, false)));
    return ws;
  }

  // The id must be in the library. The reference belongs to the workspace's snapshot, so a test
  // that replaces the snapshot copies the folder first, as NoStoreRevisionSendsNothing does.
  [[nodiscard]] const engine::Folder& folder(const workspace::Workspace& ws,
                                             const std::string& id) const {
    const engine::Folder* found = ws.library().folder(id);
    EXPECT_NE(found, nullptr) << id;
    return *found;
  }

  // Runs `entry`'s action and waits for `count` writes and the end of the
  // write.
  void choose(workspace::Workspace& ws, const core::MenuEntry* entry,
              std::size_t count) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_NE(entry, nullptr);
    entry->action();
    // `count` is the total in library.writes, not the number of new requests: a second command
    // without a clear in between waits for 2. The write is recorded before its reply is handled,
    // so the busy check is needed before looking at the notice or the new revision.
    ASSERT_TRUE(waitUntil(
        [&] { return library.writes.size() == count && !ws.busy(); }));
  }

  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  orvanta::testing::ScriptedLibrary library;
  int changes = 0;
};

TEST_F(ProjectsPageTest, ListsTheMatchingEntriesInTheirAreas) {
  const auto ws = make();
  const engine::LibrarySnapshot& snapshot = ws->library();
  struct Case {
    std::string search;
    bool showClosed;
    std::vector<std::string> tree;
    std::size_t count;
  };
  // The count follows the listed entries, not the lines of the tree. With an empty search and
  // closed ones hidden, a1, a2, p1, p2, p3 and p5 make 6; showing closed ones adds a3 and p4 for
  // 8. "cafe" lists p1 alone, so Home appears as its heading and the count stays 1.
  const std::vector<Case> cases = {
      // The area does not match: shown for its project, not counted.
      {"cafe", false, {"Home: Café plans", "loose:"}, 1},
      {"CAFÉ", false, {"Home: Café plans", "loose:"}, 1},
      // The area matches, none of its projects do: shown alone.
      {"work", false, {"Work:", "loose:"}, 1},
      // Everything open; a project under a list is loose; the closed area
      // and project are left out.
      {"",
       false,
       {"Home: Café plans", "Work: Garden", "loose: Taxes Errands"},
       6},
      // A closed area heads its section while one of its projects shows.
      {"",
       true,
       {"Home: Café plans", "Work: Garden",
        "Old:", "loose: Taxes Shed Errands"},
       8},
      {"shed", false, {"loose:"}, 0},
      {"shed", true, {"loose: Shed"}, 1},
      {"nothing like it", true, {"loose:"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search + (c.showClosed ? " (closed too)" : ""));
    const ProjectsPage page = projectsPage(snapshot, c.search, c.showClosed);
    EXPECT_EQ(treeLines(page.tree), c.tree);
    EXPECT_EQ(page.count, c.count);
  }
  // The flat list keeps the snapshot's order without a3 and p4. Areas lead it because the library
  // gives them first, not because they are sorted.
  EXPECT_EQ(rowIds(listedProjects(snapshot, "", false)),
            (std::vector<std::string>{"a1", "a2", "p1", "p2", "p3", "p5"}));
}

TEST_F(ProjectsPageTest, ALibraryWithoutAreasHasOnlyLooseProjects) {
  // Only the projects are replaced; the sections still hold the areas. The empty area list thus
  // shows that the page is built from the project entries, and p1 under the list l1 counts as
  // loose.
  library.projects = Json::array({projectJson("p3", "Taxes", "project"),
                                  projectJson("p1", "Plans", "project", "l1")});
  const auto ws = make();
  const ProjectsPage page = projectsPage(ws->library(), "", false);
  EXPECT_TRUE(page.tree.areas.empty());
  EXPECT_EQ(treeLines(page.tree),
            (std::vector<std::string>{"loose: Taxes Plans"}));
  EXPECT_EQ(page.count, 2u);
}

TEST_F(ProjectsPageTest, AnAreasProjectRows) {
  // A cancelled project beside the done ones of the fixture: both states count as closed, so p6
  // shows only with the switch on.
  library.projects.push_back(
      projectJson("p6", "Porch", "project", "a1", 0, "CANCELLED"));
  const auto ws = make();
  EXPECT_EQ(rowIds(areaProjectRows(ws->library(), "a1", "", false)),
            (std::vector<std::string>{"p1"}));
  EXPECT_EQ(rowIds(areaProjectRows(ws->library(), "a1", "", true)),
            (std::vector<std::string>{"p1", "p6"}));
  // Part of a title is enough: "porc" matches Porch.
  EXPECT_EQ(rowIds(areaProjectRows(ws->library(), "a1", "porc", true)),
            (std::vector<std::string>{"p6"}));
  // Garden does match the search but stands in a2, so the area has to fit as well. Old, on the
  // next line, has no projects at all.
  EXPECT_TRUE(areaProjectRows(ws->library(), "a1", "garden", true).empty());
  EXPECT_TRUE(areaProjectRows(ws->library(), "a3", "", true).empty());
}

// Needs no fixture, as the functions tested look at nothing but the entry passed in.
TEST(ProjectRowText, SummariesAndTheStuckLine) {
  struct Case {
    std::string kind;
    std::optional<std::string> state;
    std::int64_t open, next, held;
    bool stuck;
    std::string summary;
    std::string areaSummary;
    bool noNextAction;
  };
  // A closed state replaces the counts altogether: the done project with 3 open tasks reads
  // "Done". For an open project zeros are written out. The stuck flag is set on an area and on
  // done entries too, to show that it counts only for an open project.
  const std::vector<Case> cases = {
      {"project", std::nullopt, 3, 1, 0, false,
       "3 open  \u00B7  1 next  \u00B7  0 on hold", "3 open", false},
      {"project", std::nullopt, 12, 0, 4, true,
       "12 open  \u00B7  0 next  \u00B7  4 on hold", "12 open", true},
      {"area", std::nullopt, 0, 0, 0, true, "0 open", "0 open", false},
      {"project", "DONE", 3, 0, 0, true, "Done", "Done", false},
      {"project", "CANCELLED", 0, 0, 0, false, "Cancelled", "Cancelled", false},
      {"area", "DONE", 1, 0, 0, true, "Done", "Done", false},
  };
  for (const Case& c : cases) {
    engine::Project entry;
    entry.kind = c.kind;
    entry.state = c.state;
    entry.openCount = c.open;
    entry.nextCount = c.next;
    entry.heldCount = c.held;
    entry.stuck = c.stuck;
    SCOPED_TRACE(c.summary);
    EXPECT_EQ(projectSummary(entry), c.summary);
    EXPECT_EQ(areaRowSummary(entry), c.areaSummary);
    EXPECT_EQ(showsNoNextAction(entry), c.noNextAction);
    // Not in the table because it follows from the state: the entries without one are the open
    // ones, and those take drops.
    EXPECT_EQ(takesTaskDrops(entry), !c.state.has_value());
  }
}

TEST_F(ProjectsPageTest, TheMenusOfAreasAndProjects) {
  // An open project standing in no area: "No Area" on.
  library.projects.push_back(projectJson("p7", "Loft", "project", "a3"));
  // The menu is built from the folder, so the project needs a section as well as the project entry
  // above.
  library.sections.push_back(sectionJson("p7", "Loft", "project", "a3"));
  // The inbox and the projects root are added as sections alone, which is enough for folder() to
  // find them.
  library.sections.push_back(sectionJson("in", "Inbox", "inbox"));
  library.sections.push_back(sectionJson("root", "Projects", "projects_root"));
  const auto ws = make();
  using Titles = std::vector<std::string>;
  struct Case {
    std::string id;
    Titles titles;
  };
  // Whole menus are compared, so an extra, missing or reordered entry fails. The area toggles list
  // Home and Work but not the closed Old. Home has the lists l1 and l2, hence its "Make Lists into
  // Projects…". Keep p4 first: the last check of this test reads cases[0].
  const std::vector<Case> cases = {
      {"p4", {"Rename…", "Reopen Project", "Archive Project…", "—"}},
      {"a3", {"Rename…", "Reopen Project", "Archive Project…", "—"}},
      {"a1",
       {"Rename…", "Add Task…", "New Project in Area…",
        "Make Lists into Projects…", "—"}},
      // Work holds no plain list.
      {"a2", {"Rename…", "Add Task…", "New Project in Area…", "—"}},
      {"p1",
       {"Rename…", "Add Task…", "Complete Project…", "Cancel Project…",
        "Move to Area", "[", "✓Home", "Work", "—", "No Area", "]", "—"}},
      {"p3",
       {"Rename…", "Add Task…", "Complete Project…", "Cancel Project…",
        "Move to Area", "[", "Home", "Work", "—", "✓No Area", "]", "—"}},
      // Its area is closed, so no toggle is on and "No Area" is off too
      // (its parent is an area).
      {"p7",
       {"Rename…", "Add Task…", "Complete Project…", "Cancel Project…",
        "Move to Area", "[", "Home", "Work", "—", "No Area", "]", "—"}},
      // A list has no placement entries.
      {"l1",
       {"Rename…", "Add Task…", "Complete Project…", "Cancel Project…", "—"}},
      {"in", {}},
      {"root", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(menuTitles(projectActions(*ws, folder(*ws, c.id))), c.titles);
  }
  // An entry without a folder has no menu.
  EXPECT_TRUE(projectRowMenu(*ws, "gone").empty());
  // The menu found by id must equal the one built from the folder itself; cases[0] is the row of
  // p4.
  EXPECT_EQ(menuTitles(projectRowMenu(*ws, "p4")), cases[0].titles);
}

TEST_F(ProjectsPageTest, WithoutAreaProjectsNoPlacementEntry) {
  // Has to be set before make() reads the library. The other commands stay as they are, but Home
  // loses "Make Lists into Projects…" although it still holds two lists.
  library.capabilities = {{"area_projects", false}};
  const auto ws = make();
  EXPECT_EQ(
      menuTitles(projectActions(*ws, folder(*ws, "p1"))),
      (std::vector<std::string>{"Rename…", "Add Task…", "Complete Project…",
                                "Cancel Project…", "—"}));
  EXPECT_EQ(menuTitles(projectActions(*ws, folder(*ws, "a1"))),
            (std::vector<std::string>{"Rename…", "Add Task…", "—"}));
}

TEST_F(ProjectsPageTest, TheSheetEntries) {
  const auto ws = make();
  // Kept in a variable because the entries found below point into it and their actions run one
  // after another.
  const std::vector<core::MenuEntry> area =
      projectActions(*ws, folder(*ws, "a1"));
  entryTitled(area, "Rename…")->action();
  ASSERT_TRUE(ws->sheet().has_value());
  // get_if gives null when another kind of sheet is open, so this checks which sheet the entry
  // opened. The pointer leads into the workspace's current sheet; do not use it after the next
  // action, which puts another sheet in its place.
  const auto* rename = std::get_if<workspace::sheet::Project>(&*ws->sheet());
  ASSERT_NE(rename, nullptr);
  EXPECT_EQ(rename->project, folder(*ws, "a1"));

  entryTitled(area, "Add Task…")->action();
  const auto* add = std::get_if<workspace::sheet::Editor>(&*ws->sheet());
  ASSERT_NE(add, nullptr);
  // No task means the editor starts a new one, placed in the area through parentId.
  EXPECT_FALSE(add->task.has_value());
  EXPECT_EQ(add->parentId, "a1");
  EXPECT_EQ(add->state, "TODO");

  entryTitled(area, "New Project in Area…")->action();
  const auto* inArea =
      std::get_if<workspace::sheet::ProjectInArea>(&*ws->sheet());
  ASSERT_NE(inArea, nullptr);
  EXPECT_EQ(inArea->areaId, "a1");
  // Opening a sheet sends nothing by itself.
  EXPECT_TRUE(library.writes.empty());
}

TEST_F(ProjectsPageTest, ProjectCommandsSendWithTheStoreRevision) {
  const auto ws = make();
  struct Case {
    std::string id;
    std::string entry;
    std::string verb;
    std::string button;
    std::string detail;
    bool destructive;
  };
  const std::vector<Case> cases = {
      {"p1", "Cancel Project…", "drop", "Cancel Project",
       "All open tasks in this project will be cancelled.", true},
      {"p1", "Complete Project…", "complete", "Complete",
       "All open tasks in this project will be completed.", false},
      {"p4", "Archive Project…", "archive", "Archive",
       "This project and its contents will move to the archive.", true},
  };
  // The cases share one workspace. The scripted write changes the revision but not the projects,
  // so p1 is still open for the second case and p4 still closed for the third.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    library.writes.clear();
    // From the second case on this is the revision given by the previous write ("w1", then "w2").
    // The case passes only if the workspace has taken that revision up by then.
    const std::string revision = library.revision;
    const std::vector<core::MenuEntry> menu =
        projectActions(*ws, folder(*ws, c.id));
    entryTitled(menu, c.entry)->action();
    ASSERT_TRUE(ws->confirmation().has_value());
    // A copy, since the confirmation is cleared in the workspace below before its action runs.
    const workspace::Confirmation asked = *ws->confirmation();
    EXPECT_EQ(asked.title, folder(*ws, c.id).title);
    EXPECT_EQ(asked.button, c.button);
    EXPECT_EQ(asked.detail, c.detail);
    EXPECT_EQ(asked.destructive, c.destructive);
    EXPECT_TRUE(library.writes.empty()) << "nothing before the answer";
    // The revision of the moment the entry was chosen goes out, also after
    // a newer one was read.
    library.revision = revision + "x";
    // After this read the workspace knows the revision ending in "x", while the request below must
    // still carry the one without it. That tells the revision kept at the choice from the one
    // current at the answer.
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
    ws->setConfirmation(std::nullopt);
    asked.action();
    ASSERT_TRUE(
        waitUntil([&] { return library.writes.size() == 1 && !ws->busy(); }));
    // The whole request is compared, so the missing "body" key also proves that none was sent.
    EXPECT_EQ(library.writes[0],
              Json({{"path", "/api/v1/projects/" + c.id + "/" + c.verb},
                    {"method", "POST"},
                    {"if_match", revision}}));
    EXPECT_EQ(ws->notice(), "Project updated");
  }

  // Reopening asks nothing.
  library.writes.clear();
  // The three commands above have each written once, so this is "w3".
  const std::string before = library.revision;
  // The menu is a temporary that lives until the whole call ends, so the entry pointer holds while
  // choose() runs the action and waits.
  choose(*ws,
         entryTitled(projectActions(*ws, folder(*ws, "p4")), "Reopen Project"),
         1);
  EXPECT_FALSE(ws->confirmation().has_value());
  EXPECT_EQ(library.writes[0], Json({{"path", "/api/v1/projects/p4/reopen"},
                                     {"method", "POST"},
                                     {"if_match", before}}));
  EXPECT_EQ(ws->notice(), "Project updated");
}

TEST_F(ProjectsPageTest, MovingAProjectBetweenAreas) {
  const auto ws = make();
  const std::string revision = library.revision;
  // A toggle already on sends nothing.
  const std::vector<core::MenuEntry> menu =
      projectActions(*ws, folder(*ws, "p1"));
  const core::MenuEntry* home = entryTitled(menu, "Home");
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(home->checked.value_or(false));
  // The action of a toggle that is on runs but must not send a request; the same goes for "No
  // Area" on p3, which has no parent.
  home->action();
  entryTitled(projectActions(*ws, folder(*ws, "p3")), "No Area")->action();
  // There is no event to wait for when nothing happens, so the loop is turned a number of times to
  // let a queued request come out before the check.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(library.writes.empty());

  choose(*ws, entryTitled(menu, "No Area"), 1);
  // "No Area" is sent as an explicit null area_id, not by leaving the key out. The revision is
  // still the first one, as the two toggles above wrote nothing.
  EXPECT_EQ(library.writes[0], Json({{"path", "/api/v1/projects/p1/place"},
                                     {"method", "POST"},
                                     {"body", {{"area_id", nullptr}}},
                                     {"if_match", revision}}));
  EXPECT_EQ(ws->notice(), "Moved to Projects");

  // The first move made this "w1"; the second must send it, which shows that the workspace follows
  // the revision after a write.
  const std::string moved = library.revision;
  // Waits for 2 because the first move is still in library.writes.
  choose(*ws, entryTitled(projectActions(*ws, folder(*ws, "p3")), "Work"), 2);
  EXPECT_EQ(library.writes[1], Json({{"path", "/api/v1/projects/p3/place"},
                                     {"method", "POST"},
                                     {"body", {{"area_id", "a2"}}},
                                     {"if_match", moved}}));
  EXPECT_EQ(ws->notice(), "Moved to Work");
}

TEST_F(ProjectsPageTest, MakingAnAreasListsIntoProjects) {
  // The write handler captures this by reference, so clearing it later changes what the next dry
  // run answers.
  std::vector<std::string> placed = {"l1", "l2"};
  library.write = [&](const Json& request) {
    // The path is tested first because at() throws on a missing key, and a request to another path
    // may have no body. The dry run answers with the revision "s7" and leaves library.revision
    // alone, so the test can tell which of the two the real request sends.
    if (request.at("path") == "/api/v1/projects/a1/place_all" &&
        request.at("body").at("dry_run") == true) {
      return orvanta::testing::writtenReply(
          {{"area_id", "a1"}, {"dry_run", true}, {"placed_ids", placed}}, "s7");
    }
    library.revision = "w" + std::to_string(++changes);
    return orvanta::testing::writtenReply(Json::object(), library.revision);
  };
  const auto ws = make();
  const std::string revision = library.revision;
  // The menu is gone when this returns, while the caller still waits for the reply, so the command
  // must keep what it needs by itself. A failed ASSERT ends only the lambda.
  const auto ask = [&] {
    const std::vector<core::MenuEntry> menu =
        projectActions(*ws, folder(*ws, "a1"));
    const core::MenuEntry* entry =
        entryTitled(menu, "Make Lists into Projects…");
    ASSERT_NE(entry, nullptr);
    entry->action();
  };
  ask();
  // The question can appear only after the reply to the dry run, since its text needs the placed
  // ids.
  ASSERT_TRUE(waitUntil([&] { return ws->confirmation().has_value(); }));
  ASSERT_EQ(library.writes.size(), 1u);
  EXPECT_EQ(library.writes[0], Json({{"path", "/api/v1/projects/a1/place_all"},
                                     {"method", "POST"},
                                     {"body", {{"dry_run", true}}},
                                     {"if_match", revision}}));
  const workspace::Confirmation asked = *ws->confirmation();
  EXPECT_EQ(asked.title, "Make Lists into Projects?");
  // The reply names l1 and l2; the text shows their number and their titles from the library.
  EXPECT_EQ(asked.detail, "2 lists become projects: Groceries, Chores");
  EXPECT_EQ(asked.button, "Make Projects");
  EXPECT_FALSE(asked.destructive);
  ws->setConfirmation(std::nullopt);
  asked.action();
  ASSERT_TRUE(
      waitUntil([&] { return library.writes.size() == 2 && !ws->busy(); }));
  // The real run goes out with "s7", the revision the dry run reported, and not with the library's
  // own. It is thus tied to the state the question was about.
  EXPECT_EQ(library.writes[1], Json({{"path", "/api/v1/projects/a1/place_all"},
                                     {"method", "POST"},
                                     {"body", {{"dry_run", false}}},
                                     {"if_match", "s7"}}));
  EXPECT_EQ(ws->notice(), "Lists made into projects");

  // Nothing left to make: the notice alone, no second request.
  placed.clear();
  ask();
  ASSERT_TRUE(waitUntil([&] {
    return ws->notice() == "Every list in this area is already a project.";
  }));
  // Three in all: the first dry run, the real run and the second dry run. A fourth would mean that
  // an empty answer still led to a request.
  EXPECT_EQ(library.writes.size(), 3u);
  EXPECT_FALSE(ws->confirmation().has_value());
}

TEST_F(ProjectsPageTest, NoStoreRevisionSendsNothing) {
  const auto ws = make();
  // Copies, because the snapshot these folders belong to is replaced below. The menus are built
  // now for the same reason: the empty library has no folders to build them from.
  const engine::Folder project = folder(*ws, "p1");
  const engine::Folder area = folder(*ws, "a1");
  const std::vector<core::MenuEntry> projectMenu = projectActions(*ws, project);
  const std::vector<core::MenuEntry> areaMenu = projectActions(*ws, area);
  // The empty snapshot that stands in before the first read has no history.
  ws->setLibrary(engine::LibrarySnapshot());
  runProjectCommand(*ws, "p1", "reopen", std::nullopt);
  // The question is asked even without a revision. Its action looks for one again when it runs,
  // finds none and sends nothing.
  confirmProjectCommand(*ws, project, "drop", "Cancel Project", "d");
  ASSERT_TRUE(ws->confirmation().has_value());
  ws->confirmation()->action();
  // These entries come from the full library but read the workspace again when they run, so they
  // meet the empty one.
  entryTitled(projectMenu, "No Area")->action();
  entryTitled(areaMenu, "Make Lists into Projects…")->action();
  // Gives queued work a chance to run, so that the empty write list covers requests sent later
  // from the event loop too.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(library.writes.empty());
}

}  // namespace
}  // namespace orvanta::review
