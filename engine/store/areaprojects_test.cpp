/*
 * Runs the store's operations on areas, projects and plain lists against small files built in
 * memory as text. The tests that change the store write a whole file with WriteLive, call an
 * operation through store(), then check the reported status, messages and touched IDs and read the
 * file back, so a refusal is also shown to leave the text alone. PlanPlaceAll, PlainListsInArea
 * and SectionArchiveRefusal take parsed records instead, which lets tests hand them content that
 * has not passed through the store. Record order matters throughout, since a parent is followed by
 * its subtree and several checks use positions.
 */
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/sections.h"
#include "store/test_util.h"
#include "store/write_test_util.h"

namespace zorvil::store {
namespace {

using testing::ChildLine;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kMeta;
using testing::Library;
using ::testing::Pair;
using testing::ProjectLine;
using testing::SectionLine;
using testing::UndoLabel;

// The id and parent go into the JSON unescaped, so pass plain text without quotes or backslashes.
// The closing newline lets calls be joined with + into a file of one record per line.
std::string Task(std::string id, std::string parent) {
  return R"({"type":"task","id":")" + id + R"(","parent":")" + parent +
         R"(","state":"TODO","title":"T"})" + "\n";
}

class AreaProjectsTest : public ::testing::Test {
 protected:
  // The tests expect a newly created record to get the ID "00000000", which they can only write
  // down in advance because IDs are pinned before each test body runs.
  AreaProjectsTest() { lib_.PinIDs(); }

  Store store() const { return lib_.store(); }
  // Parses the file again at each call, so results reflect the latest write. With kMeta written
  // first, index 0 is the meta record and the first section is index 1.
  std::vector<record::Record> Records() const {
    return record::Parse(lib_.Live().value_or("")).Records;
  }

  Library lib_;
};

TEST_F(AreaProjectsTest, PlaceUnderAMissingProjectsHeadingCreatesIt) {
  lib_.WriteLive(std::string(kMeta) + SectionLine("0000000a", "Home") +
                 ProjectLine("0000000b", "0000000a", "Garden") +
                 Task("0000000c", "0000000b"));
  // An empty area ID asks for the top-level Projects heading, which this file does not have yet.
  MutationResult result = PlaceProjectAt(store(), "0000000b", "", "");
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  // The placed project is named first and the heading made for it second.
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000b", "00000000"));
  EXPECT_EQ(result.Summary.RootID, "00000000");
  EXPECT_TRUE(result.Summary.CreatedRoot);
  // The heading is added after Home, and the project moves under it with its task. Only the
  // project's parent changes; the task still points at 0000000b.
  EXPECT_EQ(lib_.Live(), std::string(kMeta) + SectionLine("0000000a", "Home") +
                             SectionLine("00000000", "Projects") +
                             ProjectLine("0000000b", "00000000", "Garden") +
                             Task("0000000c", "0000000b"));
  EXPECT_EQ(UndoLabel(lib_), "place project: Garden");

  // Directly under the heading, with or without a role.
  MutationResult again = PlaceProjectAt(store(), "0000000b", "", "");
  // A repeat changes nothing, yet it still names the project and gives the store's current
  // revision, so a caller can go on from that reply.
  EXPECT_EQ(again.Status, "no_change");
  EXPECT_THAT(again.TouchedIDs, ElementsAre("0000000b"));
  EXPECT_EQ(again.StoreRevision, *store().StoreRevision());
  EXPECT_FALSE(again.Summary.CreatedRoot);
}

TEST_F(AreaProjectsTest, ClosedAndMissingAreas) {
  // Garden starts in Work, so none of the areas tried below is its present one and a refusal can't
  // be mistaken for a no-change.
  const std::string live =
      std::string(kMeta) + SectionLine("00000001", "Inbox") +
      SectionLine("00000002", "Next Actions") +
      SectionLine("0000000a", "Home",
                  R"(,"state":"DONE","closed":"2025-02-01")") +
      SectionLine("0000000f", "Work") +
      ProjectLine("0000000b", "0000000f", "Garden");
  lib_.WriteLive(live);
  struct Case {
    const char* area;
    const char* status;
    const char* message;
  };
  // A closed area is a "conflict", because reopening it would help, while an ID that can't stand
  // for an area is "invalid". The fourth row offers the project itself as its own area. Messages
  // quote the title when the record exists and the raw ID when it doesn't.
  for (const Case& c : {
           Case{"0000000a", "conflict",
                "the area \"Home\" is DONE; reopen it before putting projects "
                "in it"},
           Case{"00000001", "invalid", "\"Inbox\" is not an area"},
           Case{"00000002", "invalid", "\"Next Actions\" is not an area"},
           Case{"0000000b", "invalid", "\"Garden\" is not an area"},
           Case{"00000009", "invalid", "no area with id \"00000009\""},
       }) {
    MutationResult placed = PlaceProjectAt(store(), "0000000b", c.area, "");
    EXPECT_EQ(placed.Status, c.status) << c.area;
    EXPECT_THAT(placed.Errors, ElementsAre(c.message));
    // The same message appears twice, in the general list and under the field that caused it.
    EXPECT_THAT(placed.FieldErrors,
                ElementsAre(Pair("area_id", ElementsAre(c.message))));
    MutationResult created = CreateProjectInAreaAt(store(), "New", c.area, "");
    EXPECT_EQ(created.Status, c.status) << c.area;
    EXPECT_THAT(created.Errors, ElementsAre(c.message));
  }
  // All ten refused calls, two for each of the five rows, must leave the text exactly as written.
  EXPECT_EQ(lib_.Live(), live);

  // Validation keeps a closed date without a state out of the file; the
  // preview on records as they come still words it.
  PlaceAllPlan away =
      PlanPlaceAll(record::Parse(SectionLine("0000000e", "Away",
                                             R"(,"closed":"2025-02-01")"))
                       .Records,
                   "0000000e");
  ASSERT_TRUE(away.Refusal.has_value());
  // A closed date alone is enough to count as closed. With no state to name, the message says "is
  // closed" where the Home row above says "is DONE".
  EXPECT_EQ(away.Refusal->Status, "conflict");
  EXPECT_THAT(away.Refusal->Errors,
              ElementsAre("the area \"Away\" is closed; reopen it before "
                          "putting projects in it"));
}

TEST_F(AreaProjectsTest, CreateProjectInArea) {
  lib_.WriteLive(std::string(kMeta) + SectionLine("0000000a", "Home") +
                 ProjectLine("0000000b", "0000000a", "Garden") +
                 Task("0000000c", "0000000b") +
                 SectionLine("0000000d", "Work") +
                 ChildLine("0000000e", "0000000d", "Shed"));
  // A vertical tab counts as blank too, so this title has nothing left after trimming.
  MutationResult blank = CreateProjectInAreaAt(store(), " \v", "0000000a", "");
  EXPECT_EQ(blank.Status, "invalid");
  EXPECT_THAT(blank.FieldErrors,
              ElementsAre(Pair("title", ElementsAre("cannot be blank"))));
  // Titles are compared without regard to case or outer spaces, and against areas as well as
  // projects: "GARDEN" meets the project Garden, " home" the area the project would go into,
  // "work" another area.
  for (const char* taken : {"GARDEN", " home", "work"}) {
    MutationResult result =
        CreateProjectInAreaAt(store(), taken, "0000000a", "");
    EXPECT_EQ(result.Status, "invalid") << taken;
    EXPECT_EQ(result.FieldErrors.count("title"), 1u);
  }
  // The plain list Shed in Work doesn't reserve its name, as it is neither a project nor an area.
  // The title is stored and labelled trimmed.
  MutationResult created =
      CreateProjectInAreaAt(store(), " Shed ", "0000000a", "");
  ASSERT_EQ(created.Status, "ok") << created.FirstError();
  EXPECT_THAT(created.TouchedIDs, ElementsAre("00000000"));
  EXPECT_EQ(created.Summary.CreatedID, "00000000");
  EXPECT_EQ(UndoLabel(lib_), "create project: Shed");
  // The new project lands at the end of Home's subtree, after Garden's task and before Work.
  EXPECT_EQ(
      lib_.Live(),
      testing::Canonical(
          std::string(kMeta) + SectionLine("0000000a", "Home") +
          ProjectLine("0000000b", "0000000a", "Garden") +
          Task("0000000c", "0000000b") +
          R"({"type":"section","id":"00000000","title":"Shed","parent":"0000000a","role":"project"})"
          "\n" +
          SectionLine("0000000d", "Work") +
          ChildLine("0000000e", "0000000d", "Shed")));
}

TEST_F(AreaProjectsTest, PlaceListsAndProjects) {
  lib_.WriteLive(std::string(kMeta) + SectionLine("00000001", "Inbox") +
                 ChildLine("00000002", "00000001", "Heading") +
                 SectionLine("0000000a", "Home") +
                 ChildLine("0000000b", "0000000a", "Chores") +
                 ChildLine("0000000c", "0000000b", "Sub") +
                 SectionLine("0000000d", "Work") +
                 ProjectLine("0000000e", "0000000d", "Job") +
                 ChildLine("0000000f", "0000000e", "Notes") +
                 ChildLine("00000010", "0000000d", "Mixed") +
                 ProjectLine("00000011", "00000010", "Inner"));
  // In turn: a list inside Inbox, an area, Inbox itself, and a list inside a project. None is a
  // project or a direct child of an area.
  for (const char* id : {"00000002", "0000000a", "00000001", "0000000f"}) {
    MutationResult result = PlaceProjectAt(store(), id, "0000000d", "");
    EXPECT_EQ(result.Status, "conflict") << id;
    EXPECT_THAT(result.Errors,
                ElementsAre("only a project, or a list directly inside an "
                            "area, can be placed in an area or under "
                            "Projects"));
  }
  // Mixed is directly inside an area and so passes the rule above; the project Inner within it is
  // what blocks the move.
  MutationResult nested = PlaceProjectAt(store(), "00000010", "0000000a", "");
  EXPECT_EQ(nested.Status, "conflict");
  EXPECT_THAT(nested.Errors,
              ElementsAre("\"Mixed\" holds a project; projects don't nest, so "
                          "move that project out first"));
  // An unknown ID for the item to place is "not_found", unlike an unknown area ID, which is
  // "invalid".
  EXPECT_EQ(PlaceProjectAt(store(), "00000009", "", "").Status, "not_found");

  // A list of its own area is marked where it stands.
  MutationResult marked = PlaceProjectAt(store(), "0000000b", "0000000a", "");
  ASSERT_EQ(marked.Status, "ok") << marked.FirstError();
  EXPECT_THAT(marked.TouchedIDs, ElementsAre("0000000b"));
  // Counting from the meta record at 0, Inbox is 1, Heading 2, Home 3 and Chores 4. Finding Chores
  // still at 4 shows that it gained the role without moving.
  EXPECT_EQ(Records()[4].String("id"), "0000000b");
  EXPECT_EQ(Records()[4].String("role"), "project");
  MutationResult again = PlaceProjectAt(store(), "0000000b", "0000000a", "");
  EXPECT_EQ(again.Status, "no_change");
  EXPECT_THAT(again.TouchedIDs, ElementsAre("0000000b"));
  EXPECT_FALSE(again.StoreRevision.empty());

  // Into another area: the area's last child, subtree along.
  MutationResult moved = PlaceProjectAt(store(), "0000000e", "0000000a", "");
  ASSERT_EQ(moved.Status, "ok") << moved.FirstError();
  EXPECT_THAT(moved.TouchedIDs, ElementsAre("0000000e"));
  std::vector<std::string> order;
  for (const record::Record& r : Records()) order.push_back(r.String("id"));
  // Job and its Notes now follow Sub, the last record of Home's subtree. The leading empty ID
  // belongs to the meta record.
  EXPECT_THAT(order, ElementsAre("", "00000001", "00000002", "0000000a",
                                 "0000000b", "0000000c", "0000000e", "0000000f",
                                 "0000000d", "00000010", "00000011"));
}

TEST_F(AreaProjectsTest, PlaceAllListsOfAnArea) {
  const std::string live =
      std::string(kMeta) + SectionLine("0000000a", "Home") +
      ChildLine("0000000b", "0000000a", "Chores") +
      ChildLine("0000000c", "0000000a", "chores") +
      ChildLine("0000000d", "0000000a", "Work") +
      ChildLine("0000000e", "0000000a", "Mixed") +
      ProjectLine("0000000f", "0000000e", "Inner") +
      SectionLine("00000010", "Work") + SectionLine("00000011", "Empty") +
      ProjectLine("00000012", "00000011", "P");
  lib_.WriteLive(live);
  // Every obstacle is reported in one message, not just the first. Chores and chores clash because
  // case is ignored, and the list Work clashes with the area of that name.
  const std::string refusal =
      "nothing was changed: \"Mixed\" holds a project; a project or area "
      "named \"Work\" already exists; two lists are named \"chores\"";
  // The preview and the write must refuse with the same words, so what a user is shown beforehand
  // matches what happens.
  PlaceAllPlan preview = PlanPlaceAll(Records(), "0000000a");
  ASSERT_TRUE(preview.Refusal.has_value());
  EXPECT_EQ(preview.Refusal->Status, "conflict");
  EXPECT_THAT(preview.Refusal->Errors, ElementsAre(refusal));
  MutationResult refused = PlaceAllInAreaAt(store(), "0000000a", "");
  EXPECT_EQ(refused.Status, "conflict");
  EXPECT_THAT(refused.Errors, ElementsAre(refusal));
  EXPECT_EQ(lib_.Live(), live);

  PlaceAllPlan not_area = PlanPlaceAll(Records(), "0000000b");
  ASSERT_TRUE(not_area.Refusal.has_value());
  EXPECT_EQ(not_area.Refusal->Status, "invalid");

  // This area holds only a project, so there is no plain list to place. That is a no-change with a
  // revision, not a refusal.
  MutationResult none = PlaceAllInAreaAt(store(), "00000011", "");
  EXPECT_EQ(none.Status, "no_change");
  EXPECT_THAT(none.TouchedIDs, IsEmpty());
  EXPECT_FALSE(none.StoreRevision.empty());

  lib_.WriteLive(std::string(kMeta) + SectionLine("0000000a", "Home") +
                 ChildLine("0000000b", "0000000a", "Chores") +
                 Task("00000001", "0000000b") +
                 ChildLine("0000000c", "0000000a", "Shop"));
  // The results are positions in the records, not IDs: meta 0, Home 1, Chores 2, its task 3, Shop
  // 4.
  EXPECT_THAT(PlainListsInArea(Records(), "0000000a"), ElementsAre(2, 4));
  MutationResult placed = PlaceAllInAreaAt(store(), "0000000a", "");
  ASSERT_EQ(placed.Status, "ok") << placed.FirstError();
  EXPECT_THAT(placed.TouchedIDs, ElementsAre("0000000b", "0000000c"));
  EXPECT_EQ(UndoLabel(lib_), "place lists as projects: Home");
  EXPECT_THAT(PlainListsInArea(Records(), "0000000a"), IsEmpty());
}

TEST_F(AreaProjectsTest, SectionArchiveRefusal) {
  // The last title is escaped twice, once for C++ and once for JSON, so the parsed title is Shed
  // "B" with real quotes.
  const auto records =
      record::Parse(std::string(kMeta) + SectionLine("0000000a", "Home") +
                    ProjectLine("0000000b", "0000000a", "Garden") +
                    ProjectLine("0000000c", "0000000b", "Nested") +
                    ProjectLine("0000000d", "0000000a", "Shed \\\"B\\\""))
          .Records;
  // Nested sits inside Garden, so the search covers the whole subtree and not just direct
  // children. Quotes within a title come out escaped in the message.
  EXPECT_EQ(SectionArchiveRefusal(records, "0000000a"),
            "\"Home\" holds projects (\"Garden\", \"Nested\", "
            "\"Shed \\\"B\\\"\"); move "
            "them out or archive them first");
  // An empty string means no refusal. A project gets one even though it holds Nested, and so does
  // an unknown ID.
  EXPECT_EQ(SectionArchiveRefusal(records, "0000000b"), "");
  EXPECT_EQ(SectionArchiveRefusal(records, "00000009"), "");
}

}  // namespace
}  // namespace zorvil::store
