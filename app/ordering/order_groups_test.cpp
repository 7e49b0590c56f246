/*
 * Checks folder titles, end-of-list destinations, strip counts and labels, and the reordering of
 * sequence steps. The folder tests write a small library as JSON, decode it into a snapshot and
 * take the outline's groups from it, so expected values follow from the order, parents and states
 * of the sections listed there. The step tests need no library and compare orders as short
 * strings. Snapshots stay alive for the whole test because rows point into them.
 */
#include "ordering/order_groups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "list/list_test_snapshot.h"
#include "list/section_titles.h"
#include "ordering/step_order.h"

namespace orvanta::ordering {
namespace {

using engine::LibrarySnapshot;
using list::GroupRows;
using list::Groups;
using list::testing::documentOf;
using list::testing::sectionJson;
using list::testing::taskJson;
using ::testing::ElementsAre;
using Json = nlohmann::json;

// Lists "Errands" in the areas Home and Work, "unfiled" in Home, a
// top-level "Unfiled", two projects "Site" in the projects root, two
// inboxes, a closed list, and "Errands" in projects "Plan" of both areas.
LibrarySnapshot titledLibrary() {
  Json closed = sectionJson("x", "Closed", "list");
  closed["state"] = "DONE";
  Json document = documentOf(Json::array({
      taskJson("t1", {{"section_id", "l1"}, {"title", "Buy milk"}}),
      taskJson("t2", {{"section_id", "l2"}}),
      taskJson("r1"),
      taskJson("pr", {{"section_id", "u1"}, {"state", "PROPOSED"}}),
  }));
  // Destinations come out in folder order, so the order of this list fixes the expected sequences
  // below. The Errands titles differ in case on purpose: they still count as one shared title.
  document["sections"] = {
      sectionJson("in", "Inbox", "inbox"),
      sectionJson("PR", "Projects", "projects_root"),
      sectionJson("h", "Home", "area", "PR"),
      sectionJson("w", "Work", "area", "PR"),
      sectionJson("l1", "Errands", "list", "h"),
      sectionJson("l2", "Errands", "list", "w"),
      sectionJson("u1", "unfiled", "list", "h"),
      sectionJson("u2", "Unfiled", "list"),
      sectionJson("s1", "Site", "project", "PR"),
      sectionJson("s2", "Site", "project", "PR"),
      sectionJson("in2", "Later", "inbox"),
      closed,
      sectionJson("ph", "Plan", "project", "h"),
      sectionJson("pw", "Plan", "project", "w"),
      sectionJson("e1", "errands", "subsection", "ph"),
      sectionJson("e2", "ERRANDS", "subsection", "pw"),
  };
  return engine::decodeSnapshot(document);
}

// The outline as the list shows it: its groups that hold tasks.
Groups outlineGroups(const LibrarySnapshot& library) {
  Groups shown;
  // Groups without tasks are dropped, which leaves their folders to be offered as extra
  // destinations instead.
  for (GroupRows& group : list::rowGroups(library, "outline", false)) {
    if (!group.items.empty()) shown.push_back(std::move(group));
  }
  return shown;
}

// Joins id and title, so that one matcher checks both along with the order, and folders with equal
// titles remain distinguishable in a failure.
std::vector<std::string> ids(const std::vector<OrderDestination>& all) {
  std::vector<std::string> out;
  for (const OrderDestination& destination : all) {
    out.push_back(destination.id + "|" + destination.title);
  }
  return out;
}

TEST(OrderGroups, FolderTitlesTellEqualNamesApartByTheirAncestors) {
  const LibrarySnapshot library = titledLibrary();
  // With one ancestor e1 and e2 would both read Plan, hence two levels. The Site projects share a
  // parent, so ancestors cannot separate them and the kind is shown instead. u2 has no parent to
  // name, and a missing folder gives no title rather than an empty one.
  const struct {
    const char* id;
    std::optional<std::string> title;
  } cases[] = {
      {"l1", "Errands \u00b7 Home"},
      {"l2", "Errands \u00b7 Work"},
      // Two levels are needed where one still collides.
      {"e1", "errands \u00b7 Home \u203a Plan"},
      {"e2", "ERRANDS \u00b7 Work \u203a Plan"},
      {"u1", "unfiled \u00b7 Home"},
      {"u2", "Unfiled"},
      {"s1", "Site \u00b7 Project"},
      {"s2", "Site \u00b7 Project"},
      {"in", "Inbox"},
      {"gone", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folderTitle(library, c.id), c.title) << c.id;
  }

  // Group titles follow the same rule; "root" and absent sections have no
  // path.
  Groups groups = {
      {"a", "Errands", {}, "l1"},
      {"b", "Errands", {}, "l2"},
      {"c", "Errands", {}, "root"},
      {"d", "Errands", {}, std::nullopt},
  };
  std::vector<std::string> titles;
  for (const GroupRows& group : list::parentTitles(library, groups)) {
    titles.push_back(group.title);
  }
  EXPECT_THAT(titles, ElementsAre("Errands \u00b7 Home", "Errands \u00b7 Work",
                                  "Errands", "Errands"));
}

TEST(OrderGroups, OutlineDestinationsAndWhereTheyGo) {
  const LibrarySnapshot library = titledLibrary();
  const Groups groups = outlineGroups(library);
  ASSERT_EQ(groups.size(), 3u);  // l1, l2 and "Unfiled"
  // The last group's only parent is root, so one of the three groups is left out. u1 holds nothing
  // but a proposal and has no group here, which is why it appears among the destinations below.
  EXPECT_EQ(endDropGroupCount(library, groups), 2u);
  // No root, no folder with a group of its own, no closed folder.
  EXPECT_THAT(
      ids(orderDestinations(library, "outline", groups)),
      ElementsAre("in|Inbox", "PR|Projects", "h|Home", "w|Work",
                  "u1|unfiled \u00b7 Home", "u2|Unfiled",
                  "s1|Site \u00b7 Project", "s2|Site \u00b7 Project",
                  "in2|Later", "ph|Plan \u00b7 Home", "pw|Plan \u00b7 Work",
                  "e1|errands \u00b7 Home \u203a Plan",
                  "e2|ERRANDS \u00b7 Work \u203a Plan"));
  EXPECT_THAT(ids(orderDestinations(library, "inbox", groups)),
              ElementsAre("in|Inbox", "in2|Later"));
  // A view that is neither the outline, the inbox nor a folder route has no tree destinations,
  // whatever its groups are.
  EXPECT_TRUE(orderDestinations(library, "today", groups).empty());
  EXPECT_TRUE(orderDestinations(library, "smart:x", groups).empty());
  // A folder page offers its scope: the area and the folders below it that
  // are not projects.
  EXPECT_THAT(ids(orderDestinations(library, "folder:h", groups)),
              ElementsAre("h|Home", "u1|unfiled \u00b7 Home"));
  // An unknown folder id yields an empty list, not an error.
  EXPECT_TRUE(orderDestinations(library, "folder:gone", groups).empty());

  // Without the top-level group, "root" comes last and the strips after
  // every group.
  const Groups folders(groups.begin(), groups.end() - 1);
  // The last group is now l2, whose single parent is a folder and not root, so nothing is
  // subtracted from the count of 2.
  EXPECT_EQ(endDropGroupCount(library, folders), 2u);
  EXPECT_EQ(orderDestinations(library, "outline", folders).back(),
            (OrderDestination{"root", "Unfiled"}));
  // No groups returns 0 before the last group is read; a lone top-level group also gives 0, as 1 -
  // 1.
  EXPECT_EQ(endDropGroupCount(library, {}), 0u);
  EXPECT_EQ(endDropGroupCount(library, {groups.back()}), 0u);
}

TEST(OrderGroups, DoneWhenOutlineOfOneListAndTheTopLevel) {
  Json document = documentOf(Json::array({
      taskJson("t1", {{"section_id", "l1"}}),
      taskJson("r1"),
  }));
  Json closed = sectionJson("x", "Gone", "list");
  closed["state"] = "CANCELLED";
  // The repeated id w must be offered once, under the first folder's title Work. The cancelled
  // folder covers the other closed state beside DONE.
  document["sections"] = {sectionJson("h", "Home", "area"),
                          sectionJson("l1", "Errands", "list", "h"),
                          sectionJson("w", "Work", "area"),
                          sectionJson("l2", "Errands", "list", "w"), closed,
                          // A second folder with an id stands for the first.
                          sectionJson("w", "Again", "list")};
  const LibrarySnapshot library = engine::decodeSnapshot(document);
  const Groups groups = outlineGroups(library);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(endDropGroupCount(library, groups), 1u);
  // l1 is missing because it has its own group, yet it still shares its title with l2, so l2 keeps
  // the ancestor in its title.
  EXPECT_THAT(ids(orderDestinations(library, "outline", groups)),
              ElementsAre("h|Home", "w|Work", "l2|Errands \u00b7 Work"));
  EXPECT_EQ(moveToEndTitle(library, "root"), "Move to end of Unfiled");
  EXPECT_EQ(moveToEndTitle(library, "l1"),
            "Move to end of \u201c"
            "Errands \u00b7 Home\u201d");
  // An id that is neither a task nor a folder falls back to a neutral word, so the label can still
  // be shown.
  EXPECT_EQ(moveToEndTitle(library, "zz"),
            "Move to end of \u201c"
            "destination\u201d");
  // Tasks are looked up before folders and use their plain title; taskJson supplies T when no
  // title is given.
  EXPECT_EQ(moveToEndTitle(library, "t1"), "Move to end of \u201cT\u201d");
}

TEST(OrderGroups, DestinationTitlesAreTheFolderTitles) {
  // Titles repeat across areas and projects, some folders share an id, some
  // are closed or hold tasks, and two climb into each other.
  Json document = documentOf(Json::array({
      taskJson("t1", {{"section_id", "e0"}}),
      taskJson("t2", {{"section_id", "u1"}}),
      taskJson("t3", {{"section_id", "e3"}}),
      taskJson("r1"),
  }));
  Json sections = Json::array({sectionJson("PR", "Projects", "projects_root"),
                               sectionJson("u0", "Unfiled", "list")});
  // Each round adds an area, two lists, a project and a subsection. Areas pair up as Home, Home,
  // Work, Work, and the Errands lists alternate in case. The u0 made here repeats the id of the
  // top-level Unfiled above, and only x2 stays open among the subsections.
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    sections.push_back(
        sectionJson("a" + n, i < 2 ? "Home" : "Work", "area", "PR"));
    sections.push_back(
        sectionJson("e" + n, i % 2 ? "errands" : "Errands", "list", "a" + n));
    sections.push_back(sectionJson("u" + n, "unfiled", "list", "a" + n));
    sections.push_back(sectionJson("p" + n, "Plan", "project", "a" + n));
    Json closed = sectionJson("x" + n, "Errands", "subsection", "p" + n);
    if (i != 2) closed["state"] = "DONE";
    sections.push_back(closed);
  }
  sections.push_back(sectionJson("e1", "Errands", "list", "a3"));
  // These two are each other's parent, so building a title must stop climbing instead of going
  // round forever.
  sections.push_back(sectionJson("c1", "Loop", "list", "c2"));
  sections.push_back(sectionJson("c2", "Loop", "list", "c1"));
  document["sections"] = sections;
  const LibrarySnapshot library = engine::decodeSnapshot(document);
  const Groups groups = outlineGroups(library);
  for (const char* view : {"outline", "inbox", "folder:a2", "folder:PR"}) {
    const std::vector<OrderDestination> all =
        orderDestinations(library, view, groups);
    for (const OrderDestination& destination : all) {
      // This library has no folder with the id root, so folderTitle would return none for it.
      if (destination.id == "root") continue;
      // The two titles are computed by different routes: folderTitle works out one folder alone,
      // while orderDestinations settles all folders of a shared title at once and reuses the
      // stored depths. A change to either must keep them equal.
      EXPECT_EQ(folderTitle(library, destination.id), destination.title)
          << view << " " << destination.id;
      EXPECT_EQ(moveToEndTitle(library, destination.id),
                "Move to end of \u201c" + destination.title + "\u201d")
          << destination.id;
    }
  }
  // a2 and a3 share both title and parent, so the kind Area tells no more than that they are
  // areas. e2 and e3 both lie in an area called Work, where further ancestors would not help, and
  // the title stays at one level. The project p2 and its subsection are outside the scope.
  EXPECT_THAT(ids(orderDestinations(library, "folder:a2", groups)),
              ElementsAre("a2|Work \u00b7 Area", "e2|Errands \u00b7 Work",
                          "u2|unfiled \u00b7 Work"));
  // The 17 below comes from 23 distinct ids, less the closed x0, x1 and x3, less e0, u1 and e3,
  // which have groups of their own.
  const std::vector<OrderDestination> outline =
      orderDestinations(library, "outline", groups);
  // r1 stands at the top level, so "root" has a group and is not offered.
  ASSERT_EQ(outline.size(), 17u);
  // The first folder with the id u0 keeps its place and title; the later one in area a0 is not
  // offered.
  EXPECT_EQ(outline[1], (OrderDestination{"u0", "Unfiled"}));
  EXPECT_EQ(outline.back(), (OrderDestination{"c2", "Loop"}));
}

TEST(OrderGroups, OrderParentsOfAGroup) {
  const LibrarySnapshot library = titledLibrary();
  // Looks tasks up by id in the given order, repeats included. The rows are pointers owned by the
  // snapshot.
  const auto rows = [&library](std::vector<const char*> taskIds) {
    list::Rows items;
    for (const char* id : taskIds) items.push_back(library.item(id));
    return items;
  };
  // The group id decides first: Unfiled gives root although t1 lives in l1, l1 stands for itself
  // without tasks, and the closed x gives nothing rather than falling back to its task's section.
  // Today is no folder, so sections are collected in order of first appearance: t2 gives l2, r1
  // gives root, t1 gives l1.
  const struct {
    GroupRows group;
    std::vector<std::string> parents;
  } cases[] = {
      {{"Unfiled", "Unfiled", rows({"t1"}), {}}, {"root"}},
      {{"l1", "Errands", {}, {}}, {"l1"}},
      {{"x", "Closed", rows({"t1"}), {}}, {}},
      // Sections of the tasks, once each; proposals and closed folders out.
      {{"today", "Today", rows({"t2", "pr", "r1", "t1", "t2", "r1"}), {}},
       {"l2", "root", "l1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(orderParents(library, c.group), c.parents) << c.group.id;
  }
}

// A type of the test's own, which shows that the step functions work on the caller's step type.
// The days reveal whether a step moves whole or leaves its delay behind.
struct Step {
  std::string id;
  int days = 0;
};

// Writes a1b2 for steps a and b with 1 and 2 days. No result reads none, which differs from the
// empty text of an empty list.
std::string order(const std::optional<std::vector<Step>>& steps) {
  if (!steps.has_value()) return "none";
  std::string text;
  for (const Step& step : *steps) {
    text += step.id + std::to_string(step.days);
  }
  return text;
}

TEST(OrderGroups, SequenceStepsMoveAndNudge) {
  const std::vector<Step> steps = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  // An empty before means the end: taking b out of a b c d and appending it gives a1c3d4b2, with b
  // keeping its 2 days. An unknown id, as the step or as the target, gives no result.
  const struct {
    const char* id;
    std::optional<std::string> before;
    const char* expected;
  } moves[] = {
      {"b", std::nullopt, "a1c3d4b2"},
      {"d", "b", "a1d4b2c3"},
      {"b", "d", "a1c3b2d4"},
      {"a", std::nullopt, "none"},  // the first step never moves
      {"c", "a", "none"},           // nothing goes before it
      {"c", "c", "none"},
      {"c", "d", "none"},  // already there
      {"d", std::nullopt, "none"},
      {"z", std::nullopt, "none"},
      {"b", "z", "none"},
  };
  for (const auto& m : moves) {
    EXPECT_EQ(order(movingStep(std::string(m.id), m.before, steps)), m.expected)
        << m.id << " before " << m.before.value_or("end");
  }
  // A nudge swaps a step with its neighbour, so b down and c up give the same order. b cannot go
  // up because the first step is fixed, and d is already last.
  const struct {
    const char* id;
    StepNudge direction;
    const char* expected;
  } nudges[] = {
      {"c", StepNudge::kDown, "a1b2d4c3"},  // second to last goes to the end
      {"b", StepNudge::kDown, "a1c3b2d4"}, {"c", StepNudge::kUp, "a1c3b2d4"},
      {"b", StepNudge::kUp, "none"},       {"d", StepNudge::kDown, "none"},
      {"a", StepNudge::kDown, "none"},     {"z", StepNudge::kUp, "none"},
  };
  for (const auto& n : nudges) {
    EXPECT_EQ(order(nudgingStep(std::string(n.id), n.direction, steps)),
              n.expected)
        << n.id;
  }
  // An empty sequence must give no result, not an empty list.
  EXPECT_EQ(
      order(movingStep(std::string("a"), std::nullopt, std::vector<Step>{})),
      "none");
}

}  // namespace
}  // namespace orvanta::ordering
