/*
 * Checks the whole path from a route to the ordered rows, and manualOrder with its helpers on
 * hand-built groups. The fixture holds the library and the smart lists; a test fills them, asks
 * for lines and compares the printed shape of the result. Rows point into the fixture's library,
 * so a result has to be read before that library is replaced. The time zone is pinned around each
 * test because the Today list reads the system zone.
 */
#include "list/route_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "list/list_test_snapshot.h"
#include "list/manual_order.h"

namespace orvanta::list {
namespace {

using testing::documentOf;
using ::testing::ElementsAre;
using testing::sectionJson;
using testing::snapshotOf;
using testing::taskJson;
using Json = nlohmann::json;

std::vector<std::string> shape(const Groups& groups) {
  std::vector<std::string> lines;
  for (const GroupRows& group : groups) {
    std::string line = group.id + "|" + group.title + ":";
    for (const engine::Item* item : group.items) line += " " + item->title;
    lines.push_back(line);
  }
  return lines;
}

class RouteLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TZ", "Europe/Berlin", 1); }
  void TearDown() override { unsetenv("TZ"); }

  // Closed tasks stay hidden here; a test that wants them calls routeLines itself.
  Groups lines(std::string_view route, Ordering sort = Ordering::kNatural,
               std::string_view context = "", std::string_view tag = "",
               std::string_view search = "") const {
    return routeLines(library, smartLists, route, false, context, tag, search,
                      sort);
  }

  engine::LibrarySnapshot library;
  std::vector<SmartListGroups> smartLists;
};

// Tasks B (ranked a1 in "next"), A (no rank), C (a0), listed in that order
// by the views "next" and "inbox", one grouping each.
engine::LibrarySnapshot rankedViews() {
  return snapshotOf(
      Json::array({
          taskJson("b", {{"title", "B"}, {"ranks", {{"next", "a1"}}}}),
          taskJson("a", {{"title", "A"}, {"contexts", {"@work"}}}),
          taskJson("c", {{"title", "C"}, {"ranks", {{"next", "a0"}}}}),
      }),
      Json::parse(R"({
        "next": {"task_ids": ["b", "a", "c"], "groups": [
          {"key": "next", "label": "Next", "task_ids": ["b", "a", "c"]}]},
        "inbox": {"task_ids": ["b", "a", "c"], "groups": [
          {"key": "all", "label": "Inbox", "task_ids": ["b", "a", "c"]}]}})"));
}

TEST_F(RouteLinesTest, NaturalOrderRanksOnlyOrderableViewsAndSortsMerge) {
  library = rankedViews();
  // The rank a0 sorts before a1 and the unranked A goes last, so the listed B A C becomes C B A.
  EXPECT_THAT(shape(lines("next")), ElementsAre("next|Next: C B A"));
  // Inbox is not an orderable view, so the engine's order stands.
  EXPECT_THAT(shape(lines("inbox")), ElementsAre("all|Inbox: B A C"));
  // A sort other than the natural one replaces the view's groups by its own, here a single one
  // named Title.
  EXPECT_THAT(shape(lines("next", Ordering::kTitle)),
              ElementsAre("Title|Title: A B C"));
  EXPECT_THAT(shape(lines("inbox", Ordering::kTitle)),
              ElementsAre("Title|Title: A B C"));
  EXPECT_EQ(lines("next", Ordering::kTitle)[0].section, std::nullopt);
  // No task carries @home, so the group is gone before the ordering, and no order brings back an
  // empty one.
  for (const Ordering sort : kOrderings) {
    EXPECT_TRUE(lines("next", sort, "@home").empty()) << rawValue(sort);
    EXPECT_TRUE(lines("inbox", sort, "@home").empty()) << rawValue(sort);
  }
}

TEST_F(RouteLinesTest, ContextAndTagFiltersAreExactMembership) {
  library = snapshotOf(Json::array({
      taskJson("1", {{"title", "Both"}, {"contexts", {"@work", "@home"}}}),
      taskJson("2", {{"title", "Cased"}, {"contexts", {"@Home"}}}),
      taskJson("3", {{"title", "Longer"}, {"contexts", {"@homework"}}}),
      taskJson(
          "4",
          {{"title", "Tagged"}, {"contexts", {"@home"}}, {"tags", {"bill"}}}),
      taskJson("5", {{"title", "Tag only"}, {"tags", {"bill"}}}),
  }));
  // Neither "@Home" nor "@homework" equals "@home": case counts, and a shared beginning is not
  // enough.
  EXPECT_THAT(shape(lines("anytime", Ordering::kNatural, "@home")),
              ElementsAre("|: Both Tagged"));
  EXPECT_THAT(shape(lines("anytime", Ordering::kNatural, "", "bill")),
              ElementsAre("|: Tagged Tag only"));
  EXPECT_THAT(shape(lines("anytime", Ordering::kNatural, "@home", "bill")),
              ElementsAre("|: Tagged"));
  EXPECT_THAT(shape(lines("anytime", Ordering::kNatural, "", "Bill")),
              ElementsAre());
}

TEST_F(RouteLinesTest, FiltersDropTheGroupsTheyEmpty) {
  Json document = documentOf(Json::array({
      taskJson("1", {{"title", "Report"}, {"section_id", "L1"}}),
      taskJson("2", {{"title", "Call"},
                     {"section_id", "L2"},
                     {"body", {"Caf\u00e9 report"}}}),
      taskJson("3", {{"title", "Tax"}, {"section_id", "L1"}}),
      taskJson("4", {{"title", "Dinner"},
                     {"scheduled", "2026-03-05"},
                     {"deadline", "2026-03-04"}}),
      taskJson("5", {{"title", "Lunch"}, {"scheduled", "2026-03-05"}}),
  }));
  document["sections"] = {sectionJson("L1", "One", "list"),
                          sectionJson("L2", "Two", "list")};
  library = engine::decodeSnapshot(document);
  // Both words have to match: Report lacks the second, while Call has them in its body and is
  // found without the accent.
  EXPECT_THAT(
      shape(lines("outline", Ordering::kNatural, "", "", "report cafe")),
      ElementsAre("L2|Two: Call"));
  EXPECT_THAT(shape(lines("outline")),
              ElementsAre("L1|One: Report Tax", "L2|Two: Call",
                          "Unfiled|Unfiled: Dinner Lunch"));
  // "This Evening" is there before the filters, and empty.
  EXPECT_EQ(rowGroups(library, "today", false).size(), 3u);
  // With today at 2026-03-05, Dinner's deadline on the 4th puts it in Overdue though it starts
  // today.
  EXPECT_THAT(shape(lines("today")),
              ElementsAre("Overdue|Overdue: Dinner", "Today|Today: Lunch"));
  EXPECT_THAT(shape(lines("today", Ordering::kTitle)),
              ElementsAre("Title|Title: Dinner Lunch"));
  EXPECT_TRUE(lines("today", Ordering::kTitle, "", "", "nothing").empty());
  EXPECT_TRUE(lines("projects").empty());
}

TEST_F(RouteLinesTest, SmartRoutesTakeTheFirstListWithTheirId) {
  library = rankedViews();
  // The row pointer is taken when the list is made, so library has to be filled first and the list
  // replaced once library is assigned anew.
  const auto only = [this](const char* id) {
    return [item = library.item(id)](const engine::LibrarySnapshot&) {
      return Groups{GroupRows{"g", "G", {item}, "S"}};
    };
  };
  // Two lists share the id x, and y has no function to call.
  smartLists = {{"x", only("a")}, {"x", only("b")}, {"y", {}}};
  EXPECT_THAT(shape(lines("smart:x")), ElementsAre("g|G: A"));
  EXPECT_TRUE(lines("smart:y").empty());
  EXPECT_TRUE(lines("smart:gone").empty());
  // The id alone is not a route; it needs the "smart:" prefix.
  EXPECT_TRUE(lines("x").empty());
  // A smart route is orderable: its own ranks come first.
  library = snapshotOf(Json::array({
      taskJson("1", {{"title", "Plain"}}),
      taskJson("2", {{"title", "Ranked"}, {"ranks", {{"smart:z", "m"}}}}),
  }));
  smartLists = {{"z", [](const engine::LibrarySnapshot& snapshot) {
                   return Groups{GroupRows{"", "", openItems(snapshot), {}}};
                 }}};
  EXPECT_THAT(shape(lines("smart:z")), ElementsAre("|: Ranked Plain"));
  // showClosed is handed to rowGroups only, so a smart list's groups are the same with it on.
  const Groups withClosed =
      routeLines(library, smartLists, "smart:z", true, "", "", "", {});
  EXPECT_EQ(shape(withClosed), shape(lines("smart:z")));
}

TEST_F(RouteLinesTest, ManualOrderComparesRankBytesAndKeepsTies) {
  // Compared as bytes, "B" comes before "a" and "a" before "ab"; task 2 has a rank for another
  // view and so counts as unranked in today.
  library = snapshotOf(Json::array({
      taskJson("1", {{"title", "ab"}, {"ranks", {{"today", "ab"}}}}),
      taskJson("2", {{"title", "unranked"}, {"ranks", {{"next", "0"}}}}),
      taskJson("3", {{"title", "a"}, {"ranks", {{"today", "a"}}}}),
      taskJson("4", {{"title", "B"}, {"ranks", {{"today", "B"}}}}),
      taskJson("5", {{"title", "a again"}, {"ranks", {{"today", "a"}}}}),
  }));
  // Tasks 1 and 2 are in both groups, which shows that ranks order within a group and that a
  // merging sort removes the repeats.
  const Groups groups = {
      GroupRows{"g", "G", openItems(library), {}},
      GroupRows{"h", "H", {library.item("2"), library.item("1")}, "S"},
  };
  EXPECT_THAT(shape(manualOrder(groups, library, "today", Ordering::kNatural)),
              ElementsAre("g|G: B a a again ab unranked", "h|H: ab unranked"));
  EXPECT_EQ(
      manualOrder(groups, library, "today", Ordering::kNatural)[1].section,
      "S");
  // A view that is not orderable gets its groups back unchanged, ranks or not.
  EXPECT_EQ(manualOrder(groups, library, "inbox", Ordering::kNatural), groups);
  EXPECT_EQ(manualOrder(groups, library, "outline", Ordering::kNatural),
            groups);
  // A task in two groups is sorted once, at its first place.
  EXPECT_THAT(shape(manualOrder(groups, library, "today", Ordering::kTitle)),
              ElementsAre("Title|Title: a a again ab B unranked"));
  std::vector<std::string> ids;
  for (const engine::Item* item : uniqueItems(groups)) ids.push_back(item->id);
  EXPECT_THAT(ids, ElementsAre("1", "2", "3", "4", "5"));
  EXPECT_TRUE(resortedGroups({GroupRows{"e", "E", {}, {}}}, library,
                             Ordering::kPriority)
                  .empty());
  EXPECT_EQ(resortedGroups(groups, library, Ordering::kNatural), groups);
  EXPECT_TRUE(isOrderableView("quadrants"));
  // The bare prefix is enough; no id has to follow it.
  EXPECT_TRUE(isOrderableView("smart:"));
  EXPECT_FALSE(isOrderableView("inbox"));
  EXPECT_FALSE(isOrderableView("Today"));
}

}  // namespace
}  // namespace orvanta::list
