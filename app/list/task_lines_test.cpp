/*
 * Tests the lines, cursor, empty state, title parts, scope and indent of a task list page, mostly
 * against small libraries built from JSON. The line tests flatten their result with ids, so one
 * comparison covers order, keys and the first-heading mark. Groups either come from routeLines,
 * for the Today page, or are written out by hand around items of a snapshot. Both kinds hold plain
 * pointers to items, so a snapshot must stay alive as long as the groups made from it.
 */
#include "list/task_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "list/list_test_snapshot.h"
#include "list/route_lines.h"

namespace orvanta::list {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::sectionJson;
using testing::snapshotOf;
using testing::taskJson;
using Json = nlohmann::json;

// Writes each line as its id, with " (first)" after a heading that carries the flag, so a wrong
// `first` fails the same comparison as a wrong order.
std::vector<std::string> ids(const Lines& lines) {
  std::vector<std::string> out;
  for (const TaskListLine& line : lines) {
    out.push_back(line.kind == TaskListLine::Kind::kHeading && line.first
                      ? line.id + " (first)"
                      : line.id);
  }
  return out;
}

Json evening() {
  return {{"scheduled", "2026-03-05"},
          {"scheduled_time",
           {{"local", "18:30"},
            {"effective_timezone", "UTC"},
            {"fold", 0},
            {"instant", "2026-03-05T00:00:00Z"}}}};
}

// The groups the page gets: empty ones dropped.
Groups todayGroups(const engine::LibrarySnapshot& library) {
  return routeLines(library, {}, "today", false, "", "", "",
                    Ordering::kNatural);
}

class TaskLinesTest : public ::testing::Test {
 protected:
  // Pins the process time zone, so that dates read and written in local time come out the same on
  // each machine; the 1 overwrites a TZ already set.
  void SetUp() override { setenv("TZ", "UTC", 1); }
  void TearDown() override { unsetenv("TZ"); }
};

TEST_F(TaskLinesTest, TodayHeadingsFollowTheLeadingGroup) {
  const engine::LibrarySnapshot withOverdue = snapshotOf(Json::array({
      taskJson("late0001", {{"deadline", "2026-03-01"}}),
      taskJson("today001", {{"scheduled", "2026-03-05"}}),
      taskJson("night001", evening()),
  }));
  const Groups groups = todayGroups(withOverdue);
  const Lines lines = makeLines(groups, "today", {});
  // Overdue leads here, so Today keeps its heading. The task today001 is at index 3, after two
  // headings and one task.
  EXPECT_THAT(ids(lines),
              ElementsAre("heading:Overdue (first)", "Overdue:late0001",
                          "heading:Today", "Today:today001",
                          "heading:This Evening", "This Evening:night001"));
  // A task line names its group and index; it copies nothing.
  EXPECT_EQ(groups[lines[3].group].items[lines[3].index]->id, "today001");

  const engine::LibrarySnapshot noOverdue = snapshotOf(Json::array({
      taskJson("today001", {{"scheduled", "2026-03-05"}}),
      taskJson("night001", evening()),
  }));
  // With nothing overdue Today leads and loses its heading, and the mark of the first heading
  // passes to This Evening.
  EXPECT_THAT(ids(makeLines(todayGroups(noOverdue), "today", {})),
              ElementsAre("Today:today001", "heading:This Evening (first)",
                          "This Evening:night001"));

  // Folding keeps the heading and drops the rows, and their keys.
  const Lines folded = makeLines(groups, "today", {"Overdue"});
  EXPECT_THAT(
      ids(folded),
      ElementsAre("heading:Overdue (first)", "heading:Today", "Today:today001",
                  "heading:This Evening", "This Evening:night001"));
  EXPECT_THAT(rowKeys(folded),
              ElementsAre("Today:today001", "This Evening:night001"));
}

TEST_F(TaskLinesTest, ATaskInTwoGroupsHasTwoKeysAndCountsOnce) {
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("aaaaaaaa"),
      taskJson("bbbbbbbb"),
  }));
  const engine::Item* a = library.item("aaaaaaaa");
  const engine::Item* b = library.item("bbbbbbbb");
  // Task a stands in x and y, which makes three rows of two tasks. The last group has neither
  // title nor items and so adds no line.
  const Groups groups = {
      {.id = "x", .title = "X", .items = {a, b}, .section = std::nullopt},
      {.id = "y", .title = "Y", .items = {a}, .section = std::nullopt},
      {.id = "flat", .title = "", .items = {}, .section = std::nullopt}};
  const Lines lines = makeLines(groups, "anytime", {});
  EXPECT_THAT(rowKeys(lines),
              ElementsAre("x:aaaaaaaa", "x:bbbbbbbb", "y:aaaaaaaa"));
  EXPECT_EQ(listedCount(groups), 2u);
  EXPECT_EQ(rowTaskId("y:aaaaaaaa"), "aaaaaaaa");
  // "Today" only loses its heading on the Today list.
  const Groups today = {
      {.id = "t", .title = "Today", .items = {a}, .section = std::nullopt}};
  EXPECT_THAT(ids(makeLines(today, "anytime", {})),
              ElementsAre("heading:t (first)", "t:aaaaaaaa"));
}

TEST_F(TaskLinesTest, CalendarLinesLeadThePageAndTheirDays) {
  const engine::LibrarySnapshot withOverdue = snapshotOf(Json::array({
      taskJson("late0001", {{"deadline", "2026-03-01"}}),
      taskJson("today001", {{"scheduled", "2026-03-05"}}),
  }));
  const Groups today = todayGroups(withOverdue);
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("aaaaaaaa"),
  }));
  const engine::Item* a = library.item("aaaaaaaa");
  // Upcoming: one day with a task, one with events alone.
  const Groups upcoming = {
      {.id = "2026-03-06",
       .title = "Tomorrow",
       .items = {a},
       .section = std::nullopt},
      {.id = "2026-03-07",
       .title = "Saturday",
       .items = {},
       .section = std::nullopt},
  };
  const Groups untitled = {
      {.id = "flat", .title = "", .items = {a}, .section = std::nullopt}};
  // Holds the groups by reference: the loop tells the Today cases from the others by the address,
  // which a copy would change.
  struct Case {
    const char* name;
    const Groups& groups;
    CalendarLineIds calendar;
    absl::flat_hash_set<std::string> collapsed;
    std::vector<std::string> lines;
  };
  // The groups named here must outlive the cases. In the third case folding takes away both the
  // task and the event of 2026-03-06, and 2026-03-07, with neither tasks nor events, is left with
  // its heading.
  const Case cases[] = {
      {"today",
       today,
       {.unchosen = true, .top = {"2026-03-05/x", "2026-03-05/y"}},
       {},
       {"calendars-unchosen", "event:2026-03-05/x", "event:2026-03-05/y",
        "heading:Overdue (first)", "Overdue:late0001", "heading:Today",
        "Today:today001"}},
      {"upcoming",
       upcoming,
       {.byGroup = {{"2026-03-06", {"2026-03-06/m"}},
                    {"2026-03-07", {"2026-03-07/p", "2026-03-07/q"}}}},
       {},
       {"heading:2026-03-06 (first)", "event:2026-03-06/m",
        "2026-03-06:aaaaaaaa", "heading:2026-03-07", "event:2026-03-07/p",
        "event:2026-03-07/q"}},
      {"a folded day keeps its events to itself",
       upcoming,
       {.byGroup = {{"2026-03-06", {"2026-03-06/m"}}}},
       {"2026-03-06"},
       {"heading:2026-03-06 (first)", "heading:2026-03-07"}},
      {"a group without a heading",
       untitled,
       {.byGroup = {{"flat", {"d/e"}}}},
       {},
       {"event:d/e", "flat:aaaaaaaa"}},
      {"nothing of the calendar",
       today,
       {},
       {},
       {"heading:Overdue (first)", "Overdue:late0001", "heading:Today",
        "Today:today001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string route = &c.groups == &today ? "today" : "upcoming";
    // Both steps get the same groups and collapsed set; with different ones a folded group's
    // events could show under its heading.
    const Lines lines =
        withCalendarLines(makeLines(c.groups, route, c.collapsed), c.groups,
                          c.calendar, c.collapsed);
    EXPECT_EQ(ids(lines), c.lines);
    // Calendar lines are no rows of the cursor.
    EXPECT_EQ(rowKeys(lines), rowKeys(makeLines(c.groups, route, c.collapsed)));
    for (const TaskListLine& line : lines) {
      if (line.kind != TaskListLine::Kind::kEvent) continue;
      // Follows group and index back to the event id. A group equal to the number of groups means
      // the events above the page; for others the group's id finds the list. The calls of at throw
      // on a bad key or index, which fails the test.
      const std::vector<std::string>& of =
          line.group == c.groups.size()
              ? c.calendar.top
              : c.calendar.byGroup.at(c.groups[line.group].id);
      EXPECT_EQ("event:" + of.at(line.index), line.id);
    }
  }
}

TEST(TaskLinesCursor, ArrowsMoveClampedAndJumpToTheEnds) {
  // Three rows in two groups, since the cursor moves over the flat list of keys and takes no
  // notice of where a group ends.
  const std::vector<std::string> rows = {"g:a", "g:b", "h:c"};
  const struct {
    std::optional<std::string> cursor;
    bool up;
    bool toEdge;
    std::optional<std::size_t> row;
  } cases[] = {
      {std::nullopt, false, false, 0},  // Down with no cursor: the first
      {std::nullopt, true, false, 2},   // Up with no cursor: the last
      {"gone", false, false, 0},        // a cursor that is no row
      {"g:a", true, false, 0},          // Up on the first stays
      {"h:c", false, false, 2},         // Down on the last stays
      {"g:a", false, false, 1},        {"g:b", true, false, 0},
      {"g:a", false, true, 2},  // Command-Down across groups
      {"h:c", true, true, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cursorRow(rows, c.cursor, c.up, c.toEdge), c.row)
        << c.cursor.value_or("none") << " up=" << c.up;
  }
  EXPECT_EQ(cursorRow({}, std::nullopt, false, false), std::nullopt);
}

TEST(TaskLinesEmpty, TheSlotAndTheState) {
  using Action = EmptyState::Action;
  // Comparing whole states also checks what is left out: "inbox" has no symbol and no description.
  EXPECT_EQ(emptyState("inbox", false, false),
            (EmptyState{.title = "Inbox cleared", .action = Action::kNewTask}));
  EXPECT_EQ(emptyState("archive", true, false),
            (EmptyState{.title = "No matching tasks",
                        .symbol = "magnifyingglass",
                        .description = "Try a different title, tag or context.",
                        .action = Action::kClearFilters}));
  EXPECT_EQ(emptyState("archive", false, false),
            (EmptyState{.title = "Nothing here yet",
                        .description = "Archive completed tasks from the "
                                       "Tasks menu to keep them here.",
                        .action = Action::kNone}));
  const EmptyState welcome = emptyState("today", false, true);
  EXPECT_EQ(welcome.title, "Welcome to Orvanta");
  EXPECT_EQ(welcome.symbol, "sunrise.fill");
  EXPECT_EQ(welcome.action, Action::kNewTask);
  EXPECT_EQ(emptyState("delegated", false, false).action, Action::kFindTask);
  // The welcome flag turns off the action that "delegated" has of its own, which leaves the
  // general one.
  EXPECT_EQ(emptyState("delegated", false, true).action, Action::kNewTask);
  EXPECT_EQ(emptyState("repeat", false, false).action, Action::kNewSequence);
  EXPECT_EQ(emptyState("logbook", false, false).action, Action::kNone);
  // This route is not in the table of hints, so the description stays unset.
  EXPECT_EQ(emptyState("smart:x", false, false).description, std::nullopt);

  // The second and fifth cases differ by route alone: calendar lines leave the Today slot at
  // kDayComplete but empty that of "upcoming".
  const struct {
    EmptySlotInputs inputs;
    EmptySlot slot;
  } slotCases[] = {
      {{.route = "today"}, EmptySlot::kDayComplete},
      {{.route = "today", .hasCalendarLines = true}, EmptySlot::kDayComplete},
      {{.route = "today", .filtering = true}, EmptySlot::kEmptyState},
      {{.route = "today", .hasGroups = true}, EmptySlot::kNothing},
      {{.route = "upcoming", .hasCalendarLines = true}, EmptySlot::kNothing},
      {{.route = "archive", .hasArchivedSections = true}, EmptySlot::kNothing},
      {{.route = "archive"}, EmptySlot::kEmptyState},
  };
  for (const auto& c : slotCases) {
    EXPECT_EQ(emptySlot(c.inputs), c.slot) << c.inputs.route;
  }
}

TEST_F(TaskLinesTest, TitlePartsByRoute) {
  // The count of 3 is not shown, as Today never shows one; the date is the whole of its title
  // parts.
  EXPECT_EQ(pageTitleParts("today", 3, "2026-03-05", "en_US"),
            (PageTitleParts{.date = "Thursday, March 5"}));
  EXPECT_EQ(pageTitleParts("today", 3, "soon", "en_US"), PageTitleParts{});
  EXPECT_EQ(pageTitleParts("logbook", 2, "2026-03-05", "en_US"),
            (PageTitleParts{.count = true, .postcard = true, .review = true}));
  // The postcard button goes by the route alone, while count and review also need at least one
  // task.
  EXPECT_EQ(pageTitleParts("logbook", 0, "2026-03-05", "en_US"),
            (PageTitleParts{.postcard = true}));
  EXPECT_EQ(pageTitleParts("inbox", 1, "2026-03-05", "en_US"),
            (PageTitleParts{.count = true}));
}

TEST_F(TaskLinesTest, ScopeAndIndentFollowTheRoute) {
  Json document = testing::documentOf(Json::array({
      taskJson("deep0001", {{"depth", 3}}),
  }));
  // Jobs lies inside Home, so that a scope taken from "area" has a child folder to bring along.
  document["sections"] =
      Json::array({sectionJson("area", "Home", "area"),
                   sectionJson("list", "Jobs", "list", "area")});
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  const engine::Item& deep = *library.item("deep0001");

  // Depth 3 times 16 gives 48, well within the 700 points left of a width of 1000.
  EXPECT_EQ(rowIndent(library, deep, "outline", Ordering::kNatural, 1000), 48);
  EXPECT_EQ(rowIndent(library, deep, "folder:area", Ordering::kNatural, 1000),
            48);
  // At most the width less 300.
  EXPECT_EQ(rowIndent(library, deep, "outline", Ordering::kNatural, 330), 30);
  // A width of 100 would leave -200, which is held at 0.
  EXPECT_EQ(rowIndent(library, deep, "outline", Ordering::kNatural, 100), 0);
  EXPECT_EQ(rowIndent(library, deep, "outline", Ordering::kTitle, 1000), 0);
  // The route has the folder prefix but the library has no such folder, so it counts as no folder
  // page.
  EXPECT_EQ(rowIndent(library, deep, "folder:none", Ordering::kNatural, 1000),
            0);
  EXPECT_EQ(rowIndent(library, deep, "today", Ordering::kNatural, 1000), 0);

  // Id, title and section each drive a different part of the scope: "approvals" sets review,
  // "Work" becomes the context on "next", and the missing section leaves sections empty.
  const GroupRows approvals = {
      .id = "approvals", .title = "Work", .items = {}, .section = std::nullopt};
  const RowScope next = rowScope(
      library, approvals,
      {.route = "next", .sort = Ordering::kOldest, .libraryNamespace = "ns"});
  EXPECT_EQ(next.context, "Work");
  EXPECT_TRUE(next.review);
  EXPECT_TRUE(next.ageFirst);
  EXPECT_TRUE(next.metadata);
  EXPECT_EQ(next.libraryNamespace, "ns");
  EXPECT_THAT(next.sections, IsEmpty());

  // Its own section "root" must appear beside the folders of the route, and its empty title must
  // give no context.
  const GroupRows plain = {
      .id = "g", .title = "", .items = {}, .section = "root"};
  EXPECT_THAT(rowScope(library, plain, {.route = "folder:area"}).sections,
              ElementsAre("area", "list", "root"));
  EXPECT_THAT(rowScope(library, plain, {.route = "outline"}).sections,
              ElementsAre("area", "list", "root"));
  EXPECT_EQ(rowScope(library, plain, {.route = "next"}).context, std::nullopt);
}

TEST_F(TaskLinesTest, TheArchivedSectionsAndTheListNote) {
  Json document = testing::documentOf(Json::array());
  Json noted = sectionJson("noted", "Jobs", "list");
  noted["body"] = "Weekly chores.";
  // One folder has a note and this one a body that is present but empty, which listNote must treat
  // as no note.
  Json blank = sectionJson("blank", "Home", "area");
  blank["body"] = "";
  document["sections"] = Json::array({noted, blank});
  // In the raw string the escape reaches the JSON parser as written and is decoded there; the
  // expected texts below are ordinary literals, where C++ itself decodes it.
  document["archive_sections"] = Json::parse(R"([
      {"id": "s1", "title": "Caf\u00e9 plans", "task_count": 3},
      {"id": "s2", "title": "Garden", "task_count": 1}])");
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  const auto titles = [&](std::string_view route, std::string_view search) {
    std::vector<std::string> out;
    for (const auto* section : archivedSections(library, route, search)) {
      out.push_back(section->title);
    }
    return out;
  };
  EXPECT_THAT(titles("archive", ""), ElementsAre("Caf\u00e9 plans", "Garden"));
  // Case and accents aside.
  EXPECT_THAT(titles("archive", "CAFE"), ElementsAre("Caf\u00e9 plans"));
  EXPECT_THAT(titles("archive", "zzz"), IsEmpty());
  EXPECT_THAT(titles("logbook", ""), IsEmpty());

  EXPECT_EQ(listNote(library, "folder:noted"), "Weekly chores.");
  EXPECT_EQ(listNote(library, "folder:blank"), std::nullopt);
  // Neither this route nor the next leads to a folder: this one names a folder the library lacks,
  // the other has no folder prefix.
  EXPECT_EQ(listNote(library, "folder:gone"), std::nullopt);
  EXPECT_EQ(listNote(library, "today"), std::nullopt);
}

}  // namespace
}  // namespace orvanta::list
