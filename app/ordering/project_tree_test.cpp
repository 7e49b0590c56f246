/*
 * Checks the project tree, the sidebar moves, the area queries and the placement texts against
 * small hand-made rows. Most tests run a table of cases through one function and turn the result
 * into ids or short text, so that a failure shows the order that came out. areaLibrary supplies
 * the snapshot for the queries, the removal test and the summaries. The final test damages a valid
 * answer at random and decodes it many times.
 */
#include "ordering/project_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "testing/json_damage.h"

namespace orvanta::ordering {
namespace {

using engine::Folder;
using engine::LibrarySnapshot;
using engine::Project;
using ::testing::ElementsAre;
using Json = nlohmann::json;

// Without a state the row is open, and without a parent it stands at the top level. The title is
// derived from the id, so rows with different ids also differ in title.
Project row(std::string id, std::string kind,
            std::optional<std::string> parent = std::nullopt,
            std::optional<std::string> state = std::nullopt) {
  Project project;
  project.id = id;
  project.title = "Title " + id;
  project.kind = std::move(kind);
  project.parentId = std::move(parent);
  project.state = std::move(state);
  return project;
}

std::vector<std::string> idsOf(const ProjectRows& rows) {
  std::vector<std::string> ids;
  for (const Project* project : rows) ids.push_back(project->id);
  return ids;
}

// "area: projects" per area, then "loose: projects".
std::vector<std::string> shape(const ProjectTree& tree) {
  std::vector<std::string> lines;
  for (const ProjectTree::Area& area : tree.areas) {
    // Each id brings its own leading space, so an area without projects reads "A3:" with nothing
    // behind the colon.
    std::string line = area.area->id + ":";
    for (const std::string& id : idsOf(area.projects)) line += " " + id;
    lines.push_back(line);
  }
  std::string loose = "loose:";
  for (const std::string& id : idsOf(tree.loose)) loose += " " + id;
  lines.push_back(loose);
  return lines;
}

TEST(ProjectTree, OpenProjectsInTheirAreasAndTheRestLoose) {
  // A1 is closed but holds the open P1, so it stays; A2 is closed and holds only the closed P3, so
  // both vanish. P4's parent L is not among the rows and P6 sits below a project, which makes them
  // loose along with the parentless P5.
  const std::vector<Project> rows = {
      row("A1", "area", std::nullopt, "DONE"),
      row("P1", "project", "A1"),
      row("P2", "project", "A1", "DONE"),
      row("A2", "area", std::nullopt, "DONE"),
      row("P3", "project", "A2", "DONE"),
      row("P4", "project", "L"),
      row("A3", "area"),
      row("P5", "project"),
      row("P6", "project", "P1"),
      row("P7", "project", "A3"),
  };
  EXPECT_THAT(shape(buildProjectTree(rows)),
              ElementsAre("A1: P1", "A3: P7", "loose: P4 P5 P6"));
  // A1 is not in the set, yet it is shown because it holds P2. P1 is open but not chosen, so it is
  // missing.
  EXPECT_THAT(shape(buildProjectTree(rows, {"P2"})),
              ElementsAre("A1: P2", "loose:"));
  // An area chosen by itself is shown empty; a closed project without an
  // area is loose.
  EXPECT_THAT(shape(buildProjectTree(rows, {"A2", "P3", "P4", "A3"})),
              ElementsAre("A2: P3", "A3:", "loose: P4"));
  // With an empty set even the open area A3 is hidden: here the set decides, not the state.
  EXPECT_THAT(shape(buildProjectTree(rows, {})), ElementsAre("loose:"));
  EXPECT_THAT(shape(buildProjectTree({})), ElementsAre("loose:"));

  // Trees compare by the rows' values, not where they are kept.
  const std::vector<Project> copy = rows;
  // The copy lives at other addresses, so this holds only if the pointed-to rows are compared by
  // value.
  EXPECT_EQ(buildProjectTree(rows), buildProjectTree(copy));
  std::vector<Project> renamed = rows;
  // Row 1 is P1, which is shown below A1, so a changed title alone must make the trees differ.
  renamed[1].title = "Other";
  EXPECT_NE(buildProjectTree(rows), buildProjectTree(renamed));
}

TEST(ProjectTree, SidebarMoveUpAndDown) {
  const std::vector<Project> rows = {
      row("X1", "project", "A"), row("Y", "project"),
      row("X2", "project", "A"), row("Z", "area"),
      row("X3", "project", "A"), row("X4", "project", "A", "DONE"),
  };
  // Y has no parent, Z is an area and X4 is closed, which leaves three siblings.
  EXPECT_THAT(idsOf(siblingProjects(rows[0], rows)),
              ElementsAre("X1", "X2", "X3"));
  // `project` is an index into `rows`, so 2 is X2 and 4 is X3. Going down from X1 skips Y and
  // lands after X2.
  const struct {
    std::size_t project;
    int offset;
    std::optional<std::string> neighbour;
    bool after;
  } cases[] = {
      {0, +1, "X2", true},          {0, -1, std::nullopt, false},
      {2, -1, "X1", false},         {4, +1, std::nullopt, false},
      {5, -1, std::nullopt, false},  // a closed project has no neighbours
      {1, +1, std::nullopt, false},  // Y has no sibling
  };
  for (const auto& c : cases) {
    const auto found = neighbourProject(rows[c.project], c.offset, rows);
    // An assertion that stops the test, because the lines below read the neighbour.
    ASSERT_EQ(found.has_value(), c.neighbour.has_value()) << c.project;
    if (!found.has_value()) continue;
    EXPECT_EQ(found->neighbour->id, *c.neighbour) << c.project;
    EXPECT_EQ(found->after, c.after) << c.project;
  }
}

TEST(ProjectTree, SidebarDropsOfOneRow) {
  const std::vector<Project> projects = {
      row("X1", "project"),
      row("X2", "project"),
      row("X3", "project"),
      row("Y", "area"),
      row("X4", "project", std::nullopt, "DONE"),
  };
  // Builds the sidebar's list from indexes into `projects`, so a case can choose its own order and
  // leave rows out. In {0, 3, 1, 4, 2} the list reads X1, Y, X2, X4, X3.
  const auto list = [&projects](std::vector<std::size_t> indexes) {
    ProjectRows rows;
    for (std::size_t i : indexes) rows.push_back(&projects[i]);
    return rows;
  };
  const auto move = [](const std::optional<ProjectMove>& found) -> std::string {
    if (!found.has_value()) return "none";
    return found->moved->id + (found->after ? " after " : " before ") +
           found->anchor->id;
  };
  const ProjectRows three = list({0, 1, 2});
  // `from` and `to` are positions in the case's own list, not in `projects`. In X1, Y, X2, X4, X3
  // a drop of X1 at 2 goes before X2 and changes nothing, while at 3 it goes before the closed X4
  // and gives X2, X1, X4, X3. Two rows, no row, or an index outside the list give none, and a `to`
  // of -1 or 9 means the end.
  const struct {
    std::set<std::ptrdiff_t> from;
    std::ptrdiff_t to;
    ProjectRows rows;
    const char* expected;
  } cases[] = {
      {{0}, 3, three, "X1 after X3"},
      {{0}, 1, three, "none"},  // in front of its next sibling
      {{0}, 0, three, "none"},  // in front of itself
      {{0, 1}, 3, three, "none"},
      {{}, 3, three, "none"},
      {{3}, 0, three, "none"},
      {{-1}, 0, three, "none"},
      {{0}, 2, three, "X1 before X3"},
      {{2}, 0, three, "X3 before X1"},
      {{2}, 3, three, "none"},  // already the last sibling
      {{1}, -1, three, "X2 after X3"},
      {{1}, 9, three, "X2 after X3"},
      // The area between is skipped; the closed sibling still counts.
      {{0}, 1, list({0, 3, 1, 2}), "none"},
      {{0}, 2, list({0, 3, 1, 4, 2}), "none"},
      {{0}, 3, list({0, 3, 1, 4, 2}), "X1 before X4"},
      {{2}, 1, list({0, 2, 3}), "none"},  // Y alone of its kind
      {{0}, 2, list({0, 3}), "none"},     // no other sibling
  };
  for (const auto& c : cases) {
    // The drop point and the list's length are printed to tell the cases apart.
    EXPECT_EQ(move(projectMove(c.from, c.to, c.rows)), c.expected)
        << c.to << " " << idsOf(c.rows).size();
  }
}

// The folders and the project rows are two separate lists here: plainLists and isEmptyContainer
// read the folders, areas and projects read the rows. Area A appears in both.
LibrarySnapshot areaLibrary() {
  LibrarySnapshot::Members members;
  const auto folder = [](std::string id, std::string title, std::string kind,
                         std::optional<std::string> parent,
                         std::optional<std::string> state = std::nullopt) {
    Folder f;
    f.id = std::move(id);
    f.title = std::move(title);
    f.kind = std::move(kind);
    f.parentId = std::move(parent);
    f.state = std::move(state);
    return f;
  };
  members.folders = {
      folder("A", "Home", "area", std::nullopt),
      folder("l1", "Groceries", "list", "A"),
      folder("p1", "Garden", "project", "A"),
      folder("l2", "Old", "list", "A", "DONE"),
      folder("l3", "Repairs", "subsection", "A"),
      folder("l4", "Elsewhere", "list", "B"),
  };
  // AreaQueries addresses these rows by index, so their order matters: 1 is A, 4 is the closed B,
  // 6 is P4 below P2 and 7 is P5 below B. P0 stands ahead of its area on purpose of the order
  // checks.
  members.projects = {
      row("P0", "project", "A"),
      row("A", "area"),
      row("P1", "project", "A", "DONE"),
      row("P2", "project", "A"),
      row("B", "area", std::nullopt, "DONE"),
      row("P3", "project"),
      row("P4", "project", "P2"),
      row("P5", "project", "B"),
  };
  return LibrarySnapshot::fromMembers(std::move(members));
}

TEST(ProjectTree, AreaQueries) {
  const LibrarySnapshot library = areaLibrary();
  // Kept as a reference: the address checks below hold only against the snapshot's own rows, not a
  // copy.
  const auto& rows = library.projects();
  EXPECT_EQ(areaOf(library, rows[0]), &rows[1]);
  // B is closed and still found, since the lookup of a project's area does not ask for its state.
  EXPECT_EQ(areaOf(library, rows[7]), &rows[4]);
  EXPECT_EQ(areaOf(library, rows[1]), nullptr);  // an area itself
  EXPECT_EQ(areaOf(library, rows[5]), nullptr);  // no parent
  EXPECT_EQ(areaOf(library, rows[6]), nullptr);  // a project's project
  // B is closed, so only A is left.
  EXPECT_THAT(idsOf(areas(library)), ElementsAre("A"));
  EXPECT_THAT(idsOf(projects(library, "A", false)), ElementsAre("P0", "P2"));
  EXPECT_THAT(idsOf(projects(library, "A", true)),
              ElementsAre("P0", "P1", "P2"));
  EXPECT_TRUE(projects(library, "gone", true).empty());
  std::vector<std::string> lists;
  for (const Folder* folder : plainLists(library, "A")) {
    lists.push_back(folder->id);
  }
  // p1 is a project, l2 is closed and l4 belongs to B; the subsection l3 stays.
  EXPECT_THAT(lists, ElementsAre("l1", "l3"));
}

TEST(ProjectTree, EmptyContainers) {
  const LibrarySnapshot library = areaLibrary();
  engine::Item task;
  task.id = "t";
  // This one task makes P2 occupied in every case, whatever the counts say.
  task.sectionId = "P2";
  const std::vector<engine::Item> items = {task};
  using Counts = std::optional<std::map<std::string, std::int64_t>>;
  // A count for another container, such as 3 for F, must not keep E from being empty, and neither
  // must a count of 0 for E itself.
  const struct {
    Project project;
    Counts counts;
    bool empty;
  } cases[] = {
      {row("E", "area"), std::nullopt, true},
      {row("E", "area"), Counts({{"E", 0}, {"F", 3}}), true},
      {row("E", "area"), Counts({{"E", 1}}), false},
      {row("P2", "project"), std::nullopt, false},  // holds a task
      {row("A", "area"), Counts({}), false},        // holds folders
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEmptyContainer(c.project, items, library.folders(), c.counts),
              c.empty)
        << c.project.id;
  }
}

TEST(ProjectTree, PlacementBodiesAndSummaries) {
  EXPECT_EQ(core::writeJson(areaBody("a1")), R"({"area_id":"a1"})");
  EXPECT_EQ(core::writeJson(areaBody(std::nullopt)), R"({"area_id":null})");
  const LibrarySnapshot library = areaLibrary();
  // Titles follow the order of the ids given, not the folder order, and the unknown "gone" is
  // counted and printed as its id.
  const struct {
    std::vector<std::string> ids;
    const char* text;
  } cases[] = {
      {{}, "Every list in this area is already a project."},
      {{"l1"}, "1 list becomes a project: Groceries"},
      {{"l1", "gone"}, "2 lists become projects: Groceries, gone"},
      {{"l3", "l1", "l4"},
       "3 lists become projects: Repairs, Groceries, Elsewhere"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(placementSummary(library, c.ids), c.text);
  }
}

// Gives the path the error names, or an empty string when the decoding succeeds.
std::string decodingFailure(const Json& value) {
  try {
    (void)PlaceAllResult::fromJson(value);
  } catch (const core::DecodingError& error) {
    return error.path();
  }
  return "";
}

TEST(ProjectTree, PlaceAllResultDecodesStrictly) {
  // The unknown member "extra" must be ignored.
  EXPECT_EQ(PlaceAllResult::fromJson(Json::parse(
                R"({"area_id":"a","dry_run":true,"placed_ids":["l1","l2"],
                    "extra":1})")),
            (PlaceAllResult{"a", true, {"l1", "l2"}}));
  // Nothing is converted: "yes" is no boolean and 7 is no string. A null is refused just like a
  // missing member, and a bad element is named with its index, as in "placed_ids[0]".
  const struct {
    const char* text;
    const char* path;
  } cases[] = {
      {R"({"area_id":"a","dry_run":"yes","placed_ids":[]})", "dry_run"},
      {R"({"dry_run":true,"placed_ids":[]})", "area_id"},
      {R"({"area_id":null,"dry_run":true,"placed_ids":[]})", "area_id"},
      {R"({"area_id":"a","dry_run":false})", "placed_ids"},
      {R"({"area_id":"a","dry_run":false,"placed_ids":null})", "placed_ids"},
      {R"({"area_id":"a","dry_run":false,"placed_ids":[1]})", "placed_ids[0]"},
      {R"({"area_id":7,"dry_run":false,"placed_ids":[]})", "area_id"},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decodingFailure(Json::parse(c.text)), c.path) << c.text;
  }
}

// Either the decoding throws core::DecodingError or the result equals what the damaged document
// says; any other exception fails the test.
TEST(ProjectTree, DamagedPlaceAllAnswersFailToDecodeOrKeepTheirValues) {
  const Json valid = Json::parse(
      R"({"area_id":"a1","dry_run":true,"placed_ids":["l1","l2","l3"]})");
  // The fixed seed repeats the same damage on each run, so a failure can be reproduced.
  std::mt19937 random(77);
  int decoded = 0;
  for (int round = 0; round < 2000; ++round) {
    Json document = valid;
    // One to three rounds of damage: round 0 gets one, round 1 two, round 2 three, and round 3 one
    // again.
    for (int i = 0; i <= round % 3; ++i) {
      orvanta::testing::damageJson(document, random,
                                   {Json("yes"), Json(1), Json::array({"l1"})});
    }
    try {
      const PlaceAllResult result = PlaceAllResult::fromJson(document);
      ++decoded;
      // Compared with the damaged document, not with `valid`, because a changed value of the right
      // kind decodes and must come through as it is.
      EXPECT_EQ(result.areaId, document.at("area_id"));
      EXPECT_EQ(result.dryRun, document.at("dry_run"));
      EXPECT_EQ(Json(result.placedIds), document.at("placed_ids"));
    } catch (const core::DecodingError&) {
    }
  }
  // Guards against a run in which every document is refused and the comparisons above never
  // happen.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace orvanta::ordering
