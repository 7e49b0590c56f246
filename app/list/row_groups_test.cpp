/*
 * Checks the groups of the routes, the engine views, the folder scope, the evening rule and the
 * section titles against small snapshots built from JSON. A test decodes its tasks, asks for
 * groups and compares their printed shape, which covers ids, titles, order and empty groups at
 * once. Folders are added to the document before decoding, and their order there matters, because
 * the scope walk depends on it. Expected days rest on the snapshot's today, 2026-03-05. The
 * fixture pins the system zone to Berlin, since the evening rule reads it.
 */
#include "list/row_groups.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "list/list_test_snapshot.h"
#include "list/section_titles.h"

namespace orvanta::list {
namespace {

using testing::documentOf;
using ::testing::ElementsAre;
using testing::sectionJson;
using testing::snapshotOf;
using testing::taskJson;
using Json = nlohmann::json;

// "id|title: task ids" per group, so a failure shows the whole list.
std::vector<std::string> shape(const Groups& groups) {
  std::vector<std::string> lines;
  for (const GroupRows& group : groups) {
    std::string line = group.id + "|" + group.title + ":";
    for (const engine::Item* item : group.items) line += " " + item->id;
    lines.push_back(line);
  }
  return lines;
}

// Zone and instant are given apart from the local text, so a test can make them disagree and show
// which of them is read.
Json zonedTime(const std::string& local, const std::string& instant) {
  return {{"local", local},
          {"timezone", "Asia/Tokyo"},
          {"effective_timezone", "Asia/Tokyo"},
          {"fold", 0},
          {"instant", instant}};
}

// Leaving out "timezone" marks the time as floating. Its instant is midnight UTC, 01:00 in Berlin,
// so an evening result can only have come from the local text.
Json floatingTime(const std::string& local) {
  return {{"local", local},
          {"effective_timezone", "Europe/Berlin"},
          {"fold", 0},
          {"instant", "2026-03-05T00:00:00Z"}};
}

class RowGroupsTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("TZ", "Europe/Berlin", 1); }
  void TearDown() override { unsetenv("TZ"); }
};

TEST_F(RowGroupsTest, TodaySplitsOverdueTodayAndThisEvening) {
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      // Earliest day yesterday through the deadline: overdue.
      taskJson("late2",
               {{"scheduled", "2026-03-06"}, {"deadline", "2026-03-04"}}),
      taskJson("late1", {{"deadline", "2026-03-01"}}),
      taskJson("due", {{"deadline", "2026-03-05"}}),
      taskJson("began", {{"scheduled", "2026-02-20"}}),
      taskJson("six", {{"scheduled", "2026-03-05"},
                       {"scheduled_time", floatingTime("18:00")}}),
      taskJson("almost", {{"scheduled", "2026-03-05"},
                          {"scheduled_time", floatingTime("17:59")}}),
      // The instant is 18:30 in Berlin, whatever the local text says.
      taskJson("zoned", {{"scheduled", "2026-03-05"},
                         {"scheduled_time",
                          zonedTime("02:30", "2026-03-05T17:30:00Z")}}),
      // And this one 11:00.
      taskJson("morning", {{"scheduled", "2026-03-05"},
                           {"scheduled_time",
                            zonedTime("19:00", "2026-03-05T10:00:00Z")}}),
      // An unreadable instant falls back to the local text.
      taskJson("unread", {{"scheduled", "2026-03-05"},
                          {"scheduled_time", zonedTime("20:00", "soon")}}),
      taskJson("held", {{"scheduled", "2026-03-01"},
                        {"availability_reason", "ancestor_on_hold"}}),
      taskJson("later", {{"scheduled", "2026-03-06"}}),
      taskJson("undated"),
      taskJson("done", {{"scheduled", "2026-03-01"}, {"state", "DONE"}}),
      taskJson("asked", {{"scheduled", "2026-03-01"}, {"state", "PROPOSED"}}),
  }));
  // late1 comes before late2 by deadline, the 1st before the 4th, though listed after it. The
  // other two groups keep snapshot order. held, later, undated, done and asked are in none of
  // them.
  EXPECT_THAT(shape(rowGroups(library, "today", false)),
              ElementsAre("Overdue|Overdue: late1 late2",
                          "Today|Today: due began almost morning",
                          "This Evening|This Evening: six zoned unread"));
}

TEST_F(RowGroupsTest, EveningRuleReadsTheInstantInTheSystemZone) {
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("next", {{"scheduled", "2026-03-05"},
                        {"scheduled_time",
                         zonedTime("08:00", "2026-03-05T23:30:00Z")}}),
      taskJson("other", {{"scheduled", "2026-03-04"},
                         {"scheduled_time", floatingTime("20:00")}}),
  }));
  // 00:30 on the next day in Berlin is on a later local day.
  EXPECT_TRUE(isThisEvening(*library.item("next"), "2026-03-05"));
  setenv("TZ", "America/Los_Angeles", 1);
  // The same instant is 15:30 on the 5th there, which is before 18:00. The zone is read again on
  // this call, so the change takes effect.
  EXPECT_FALSE(isThisEvening(*library.item("next"), "2026-03-05"));
  EXPECT_FALSE(isThisEvening(*library.item("other"), "2026-03-05"));
}

TEST_F(RowGroupsTest, AnEmptyLibraryKeepsTheGroupsThatAlwaysShow) {
  const engine::LibrarySnapshot library = snapshotOf(Json::array());
  // Lists with a fixed set of groups show them empty; lists grouped by day or folder have no group
  // to show, though the outline still ends in Unfiled. The last three routes are unknown here:
  // smart lists are resolved by routeLines, and case counts in names.
  const struct {
    const char* route;
    std::vector<std::string> groups;
  } cases[] = {
      {"today",
       {"Overdue|Overdue:", "Today|Today:", "This Evening|This Evening:"}},
      {"upcoming", {}},
      {"anytime", {"|:"}},
      {"waiting", {"|:"}},
      {"someday", {"|:"}},
      {"delegated", {"Ready|Ready:", "Handed Off|Handed Off:"}},
      {"repeat",
       {"Repeating|Repeating:", "In Sequence|In Sequence:",
        "Follow-ups|Follow-ups:", "Waiting for Weather|Waiting for Weather:"}},
      {"logbook", {}},
      {"archive", {}},
      {"outline", {"Unfiled|Unfiled:"}},
      {"folder:x", {}},
      {"projects", {}},
      {"smart:x", {}},
      {"Today", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(rowGroups(library, c.route, false)), c.groups) << c.route;
  }
}

TEST_F(RowGroupsTest, FlatAndWorkflowLists) {
  const Json hold = {{"city", "1"}, {"condition", "dry"}};
  const Json chain = {{"next_id", "x"}, {"delay_days", 0}, {"active", true}};
  const Json flow = {{"current_id", "a"}, {"steps", Json::array()}};
  const Json handed = {{"kind", "human"},
                       {"status", "delegated"},
                       {"at", "2026-03-01T00:00:00Z"}};
  // Tasks that meet two conditions show which one wins: stopped has a flow and a weather hold,
  // agent is ready and delegated, chained is deferred and in a chain.
  const engine::LibrarySnapshot library = snapshotOf(Json::array({
      taskJson("inbox", {{"state", "INBOX"}}),
      taskJson("held", {{"availability_reason", "ancestor_on_hold"}}),
      taskJson("off", {{"available", false}, {"state", "WAITING"}}),
      taskJson("later", {{"deferred", true}}),
      taskJson(
          "chained",
          {{"deferred", true}, {"chain", chain}, {"recurrence", "FREQ=DAILY"}}),
      taskJson("weather", {{"deferred", true}, {"weather_hold", hold}}),
      taskJson("flowing", {{"flow", flow}}),
      taskJson("stopped", {{"flow", flow}, {"weather_hold", hold}}),
      taskJson("agent", {{"agent_ready", true}, {"delegation", handed}}),
      taskJson("person", {{"delegation", handed}}),
      taskJson("closed", {{"state", "CANCELLED"},
                          {"delegation", handed},
                          {"recurrence", "FREQ=DAILY"}}),
  }));
  // later is in both anytime and someday, because it is deferred but available. chained and
  // weather are deferred too, yet someday leaves them out. closed is delegated and repeats, and
  // still is in none of these lists.
  const struct {
    const char* route;
    std::vector<std::string> groups;
  } cases[] = {
      {"anytime",
       {"|: held later chained weather flowing stopped agent person"}},
      {"waiting", {"|: off"}},
      {"someday", {"|: later"}},
      {"delegated", {"Ready|Ready: agent", "Handed Off|Handed Off: person"}},
      {"repeat",
       {"Repeating|Repeating: chained", "In Sequence|In Sequence: chained",
        "Follow-ups|Follow-ups: flowing",
        "Waiting for Weather|Waiting for Weather: weather stopped"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(rowGroups(library, c.route, false)), c.groups) << c.route;
  }
}

TEST_F(RowGroupsTest, DayGroupsOfUpcomingLogbookAndArchive) {
  // both starts on the 8th but is due on the 6th, so it is grouped under the 6th next to soon.
  Json document = documentOf(Json::array({
      taskJson("far", {{"scheduled", "2027-01-05"}}),
      taskJson("soon", {{"deadline", "2026-03-06"}}),
      taskJson("both",
               {{"scheduled", "2026-03-08"}, {"deadline", "2026-03-06"}}),
      taskJson("held", {{"scheduled", "2026-03-06"},
                        {"availability_reason", "on_hold"}}),
      taskJson("d1", {{"state", "DONE"}, {"closed", "2026-03-04"}}),
      taskJson("d2", {{"state", "CANCELLED"}, {"closed", "2026-03-05"}}),
      taskJson("d3", {{"state", "DONE"}}),
      taskJson("d4", {{"state", "DONE"}, {"closed", "2026-03-04"}}),
  }));
  document["archive"] = Json::array({
      taskJson("a1", {{"state", "DONE"}, {"closed", "2025-12-01"}}),
      taskJson("a2", {{"archived", true}}),
  });
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  // held is missing although its day matches. The days come out in order though far is listed
  // first, and a day in another year is labelled with its year.
  EXPECT_THAT(shape(rowGroups(library, "upcoming", false)),
              ElementsAre("2026-03-06|Tomorrow: soon both",
                          "2027-01-05|Jan 5, 2027: far"));
  // Newest day first; d1 and d4 share the 4th in snapshot order, and d3 has no closing day, which
  // gives the empty id and the last place.
  EXPECT_THAT(shape(rowGroups(library, "logbook", false)),
              ElementsAre("2026-03-05|Today: d2", "2026-03-04|Mar 4: d1 d4",
                          "|Earlier: d3"));
  // a2 has no closed state set and is listed all the same, since the archive is not filtered by
  // state.
  EXPECT_THAT(shape(rowGroups(library, "archive", true)),
              ElementsAre("2025-12-01|Dec 1, 2025: a1", "|Earlier: a2"));
}

TEST_F(RowGroupsTest, OutlineHasEveryFolderThenUnfiled) {
  Json document = documentOf(Json::array({
      taskJson("t1", {{"section_id", "L2"}}),
      taskJson("t2"),
      taskJson("t3", {{"section_id", "L1"}, {"state", "DONE"}}),
      taskJson("t4", {{"section_id", "L1"}, {"state", "PROPOSED"}}),
      taskJson("t5", {{"section_id", "L1"}}),
      taskJson("t6", {{"section_id", "gone"}}),
  }));
  document["sections"] = {sectionJson("L1", "One", "list"),
                          sectionJson("L2", "Two", "list")};
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  // t6 names a section that no folder has, so it is in no group, not even Unfiled, which takes
  // tasks without a section id.
  EXPECT_THAT(shape(rowGroups(library, "outline", false)),
              ElementsAre("L1|One: t5", "L2|Two: t1", "Unfiled|Unfiled: t2"));
  // showClosed brings t3 back at its snapshot place before t5, but not the proposal t4.
  EXPECT_THAT(
      shape(rowGroups(library, "outline", true)),
      ElementsAre("L1|One: t3 t5", "L2|Two: t1", "Unfiled|Unfiled: t2"));
}

TEST_F(RowGroupsTest, FolderPagesCoverTheirListsAndHeadingsButNoProjects) {
  Json document = documentOf(Json::array({
      taskJson("inA", {{"section_id", "A"}}),
      taskJson("inP", {{"section_id", "P"}}),
      taskJson("inL", {{"section_id", "L"}}),
      taskJson("inH1", {{"section_id", "H1"}, {"state", "DONE"}}),
      taskJson("inH2", {{"section_id", "H2"}}),
      taskJson("asked", {{"section_id", "A"}, {"state", "PROPOSED"}}),
      taskJson("loose"),
      taskJson("early", {{"section_id", "E"}}),
  }));
  // The order is part of the test: L follows its parent A and is found, E precedes its parent L
  // and is not. H1 and H2 hang below the project P, which the scope of A does not enter.
  document["sections"] = {
      // A list inside L listed before L is not found.
      sectionJson("E", "Early", "list", "L"),
      sectionJson("A", "Home", "area"),
      sectionJson("P", "Move", "project", "A"),
      sectionJson("H1", "Pack", "subsection", "P"),
      sectionJson("L", "Errands", "list", "A"),
      sectionJson("H2", "Ship", "subsection", "P"),
  };
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  EXPECT_THAT(shape(rowGroups(library, "folder:A", false)),
              ElementsAre("A|: inA", "L|Errands: inL"));
  // Asked for itself, the project is in scope from the start, and its headings follow. Pack stays
  // as an empty group because its one task is closed.
  EXPECT_THAT(shape(rowGroups(library, "folder:P", false)),
              ElementsAre("P|: inP", "H1|Pack:", "H2|Ship: inH2"));
  EXPECT_THAT(shape(rowGroups(library, "folder:P", true)),
              ElementsAre("P|: inP", "H1|Pack: inH1", "H2|Ship: inH2"));
  // No folder has the id, so there are no groups, while folderScope below still returns the id
  // itself.
  EXPECT_TRUE(rowGroups(library, "folder:gone", false).empty());

  const absl::flat_hash_set<std::string> scope = folderScope(library, "A");
  EXPECT_EQ(scope, (absl::flat_hash_set<std::string>{"A", "L"}));
  EXPECT_EQ(folderScope(library, "gone"),
            (absl::flat_hash_set<std::string>{"gone"}));
  std::vector<std::string> ids;
  for (const engine::Item* item : folderItems(library, "P")) {
    ids.push_back(item->id);
  }
  // inH1 is done and still listed: folderItems leaves out proposals, not closed tasks.
  EXPECT_THAT(ids, ElementsAre("inP", "inH1", "inH2"));
  ids.clear();
  for (const engine::Item* item : openItems(library)) ids.push_back(item->id);
  // Here inH1 is left out as closed and asked as a proposal.
  EXPECT_THAT(ids, ElementsAre("inA", "inP", "inL", "inH2", "loose", "early"));
}

TEST_F(RowGroupsTest, EngineViewsGroupApprovalsAndSplitTheInboxBySection) {
  Json document = documentOf(Json::array({
                                 taskJson("p1", {{"state", "PROPOSED"}}),
                                 taskJson("p2", {{"state", "PROPOSED"}}),
                                 taskJson("p3", {{"state", "PROPOSED"}}),
                                 taskJson("e1", {{"section_id", "S1"}}),
                                 taskJson("loose", {{"state", "INBOX"}}),
                                 taskJson("h1", {{"section_id", "S2"}}),
                                 taskJson("e2", {{"section_id", "S1"}}),
                             }),
                             Json::parse(R"({
        "inbox": {"task_ids": ["p2", "p1", "e1"], "groups": [
          {"block": "approvals", "key": "a", "label": "Proposals",
           "task_ids": ["p1", "p3", "missing", "p2"]},
          {"block": "inbox", "key": "in", "label": "Inbox",
           "task_ids": ["loose", "e1", "h1", "e2"]},
          {"block": "inbox", "key": "gone", "label": "Gone",
           "task_ids": ["missing"]}]},
        "next": {"task_ids": [], "groups": [
          {"key": "k", "label": "Next", "task_ids": ["missing"]},
          {"block": "x", "key": "k", "label": "Next", "task_ids": ["e1"]}]},
        "errands": {"task_ids": [], "groups": [
          {"block": "inbox", "key": "", "label": "Inbox",
           "task_ids": ["loose", "e1", "e2"]}]}})"));
  document["sections"] = {sectionJson("R", "Projects", "projects_root"),
                          sectionJson("S1", "Errands", "list", "R"),
                          sectionJson("S2", "Home", "list")};
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  // p2 and p1 follow the view, then p3 from the block; the unknown id leaves no row. loose is
  // first in its block, yet the tasks without a section come last. Two sections would share the
  // title Inbox, so each gets its section's name; the ids join block, key and section, as in
  // "inboxin/S1".
  EXPECT_THAT(shape(rowGroups(library, "inbox", false)),
              ElementsAre("approvals|For Review: p2 p1 p3",
                          "inboxin/S1|Inbox \u00b7 Errands: e1 e2",
                          "inboxin/S2|Inbox \u00b7 Home: h1",
                          "inboxin/root|Unfiled: loose"));
  const Groups inbox = rowGroups(library, "inbox", false);
  EXPECT_EQ(inbox[0].section, std::nullopt);
  EXPECT_EQ(inbox[1].section, "S1");
  EXPECT_EQ(inbox[3].section, "root");
  // A grouping whose tasks are all gone stays, unless it is an inbox block.
  EXPECT_THAT(shape(rowGroups(library, "next", false)),
              ElementsAre("k|Next:", "xk|Next: e1"));
  // With one section there is nothing to tell apart, so the title stays plain. The empty key
  // leaves "inbox" as the start of the id.
  EXPECT_THAT(
      shape(rowGroups(library, "errands", false)),
      ElementsAre("inbox/S1|Inbox: e1 e2", "inbox/root|Unfiled: loose"));
}

TEST_F(RowGroupsTest, SectionGroupsAndTitlesTellEqualNamesApart) {
  Json document = documentOf(Json::array());
  // L1 and L2 differ in case alone, P1 and P2 have the same parent, T has no parent, and X and Y
  // are each other's parent, so a walk upwards has to stop by itself.
  document["sections"] = {
      sectionJson("R", "Projects", "projects_root"),
      sectionJson("A1", "Work", "area", "R"),
      sectionJson("A2", "Home", "area", "R"),
      sectionJson("L1", "Errands", "list", "A1"),
      sectionJson("L2", "errands", "list", "A2"),
      sectionJson("P1", "Move", "project", "R"),
      sectionJson("P2", "Move", "project", "R"),
      sectionJson("U", "Unfiled", "list", "A1"),
      sectionJson("T", "Unfiled", "list"),
      sectionJson("X", "Loop", "list", "Y"),
      sectionJson("Y", "Loop", "list", "X"),
  };
  const engine::LibrarySnapshot library = engine::decodeSnapshot(document);
  const auto titles = [&library](std::vector<TitleEntry> entries) {
    return distinctTitles(library, entries);
  };
  // Case is ignored when names are compared, and the parent's name is added to both. Move occurs
  // once here and keeps its plain title.
  EXPECT_THAT(
      titles({{"Errands", "L1"}, {"errands", "L2"}, {"Move", "P1"}}),
      ElementsAre("Errands \u00b7 Work", "errands \u00b7 Home", "Move"));
  // The parent is the projects root for both, so the word Project is added, and the titles stay
  // equal.
  EXPECT_THAT(titles({{"Move", "P1"}, {"Move", "P2"}}),
              ElementsAre("Move \u00b7 Project", "Move \u00b7 Project"));
  // U gets its parent's name; T has no parent and the third entry no section, so neither has
  // anything to add.
  EXPECT_THAT(titles({{"Unfiled", "U"}, {"Unfiled", "T"}, {"Unfiled", {}}}),
              ElementsAre("Unfiled \u00b7 Work", "Unfiled", "Unfiled"));
  EXPECT_THAT(titles({{"Loop", "X"}, {"Loop", "Y"}}),
              ElementsAre("Loop", "Loop"));
  // One entry's title alone is the one it has among all of them.
  const std::vector<TitleEntry> mixed = {{"Errands", "L1"}, {"Unfiled", "U"},
                                         {"errands", "L2"}, {"Unfiled", {}},
                                         {"Loop", "X"},     {"Loop", "Y"}};
  // distinctTitle works out one entry at a time and has to agree with distinctTitles over the
  // whole list, here with clashing, unsectioned and cyclic entries mixed.
  const std::vector<std::string> all = titles(mixed);
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    EXPECT_EQ(distinctTitle(library, mixed, i), all[i]) << i;
  }
  EXPECT_THAT(ancestorTitles(library, "L1", "Errands"), ElementsAre("Work"));
  // Directly under the projects root the kind of folder stands in, here Area.
  EXPECT_THAT(ancestorTitles(library, "A1", "Work"), ElementsAre("Area"));
  EXPECT_TRUE(ancestorTitles(library, "gone", "x").empty());

  const engine::LibrarySnapshot tasks = snapshotOf(Json::array({
      taskJson("r1"),
      taskJson("s1", {{"section_id", "S"}}),
      taskJson("r2"),
  }));
  const Rows rows = {tasks.item("r1"), tasks.item("s1"), tasks.item("r2")};
  // The rows without a section are gathered under root at the end, though r1 comes first in the
  // input.
  EXPECT_THAT(shape(groupedBySection(rows, "Inbox", "in")),
              ElementsAre("in/S|Inbox: s1", "in/root|Unfiled: r1 r2"));
  EXPECT_TRUE(groupedBySection({}, "Inbox", "in").empty());
}

}  // namespace
}  // namespace orvanta::list
