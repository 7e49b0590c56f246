/*
 * Tests moving and placing tasks against one small library of two sections, nested tasks, a
 * proposal and a note. The fixture parses the library anew for each test and sends moves and
 * placements through patchLocation, then compares the returned outcome and an outline of ids and
 * parents with what is expected. Tests that make several successful moves parse the library again
 * in between, since a move changes the shared records. A last test measures subtree heights
 * without the fixture.
 */
#include <string>
#include <tuple>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/handlers_test_util.h"

namespace zorvil::store::internal {
namespace {

using testing::ContextOn;
using ::testing::ElementsAre;
using testing::IndexOf;
using ::testing::IsEmpty;
using testing::Outline;
using ::testing::Pair;
using testing::RecordsOf;

// s1 Inbox: a1 (a2 (a3), a4), b1; s2 Home: c1, d1 (d2 (d3 (d4))); e1 at the
// top level.
constexpr char kLibrary[] =
    R"({"type":"meta","version":2}
{"type":"section","id":"000000s1","title":"Inbox"}
{"type":"task","id":"000000a1","parent":"000000s1","state":"TODO","title":"A"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"TODO","title":"A2"}
{"type":"task","id":"000000a3","parent":"000000a2","state":"TODO","title":"A3"}
{"type":"task","id":"000000a4","parent":"000000a1","state":"TODO","title":"A4"}
{"type":"task","id":"000000b1","parent":"000000s1","state":"PROPOSED","title":"B"}
{"type":"section","id":"000000s2","title":"Home"}
{"type":"task","id":"000000c1","parent":"000000s2","state":"TODO","title":"C"}
{"type":"task","id":"000000d1","parent":"000000s2","state":"TODO","title":"D"}
{"type":"task","id":"000000d2","parent":"000000d1","state":"TODO","title":"D2"}
{"type":"task","id":"000000d3","parent":"000000d2","state":"TODO","title":"D3"}
{"type":"task","id":"000000d4","parent":"000000d3","state":"TODO","title":"D4"}
{"type":"task","id":"000000e1","state":"TODO","title":"E"}
{"type":"note","id":"000000f1"}
)";

class PlacementTest : public ::testing::Test {
 protected:
  // No resolved targets are passed in, so a placement has to look up its own parent and sibling.
  PatchOutcome Move(std::string_view id, const PatchValue& value) {
    return patchLocation(records_, IndexOf(records_, id), std::nullopt, value,
                         ContextOn("2025-01-02"));
  }
  // Wraps the ids as a placement value, which patchLocation hands to patchPlacement. An empty
  // `before` asks for the last position under the parent.
  PatchOutcome Place(std::string_view id, std::string_view parent,
                     std::string_view before = "") {
    return Move(id, PatchValue::OfPlacement(
                        {std::string(parent), std::string(before), ""}));
  }
  // Compares order and parents, as the expected outlines show them ("id<parent"); titles and
  // states are not covered.
  void ExpectUnchanged() { EXPECT_EQ(Outline(records_), original_); }

  Records records_ = RecordsOf(kLibrary);
  // Must stay declared after records_: members are initialised in the order of declaration, and
  // this one reads that one.
  const std::vector<std::string> original_ = Outline(records_);
};

TEST_F(PlacementTest, MovesTheSubtreeToTheEndOfTheNewParent) {
  // c1 has depth 1 and the subtree of a1 has height 3, so the result is exactly 4 deep, which is
  // still accepted.
  PatchOutcome out = Move("000000a1", PatchValue::OfText("000000c1"));
  ASSERT_EQ(out.Status, "ok");
  EXPECT_THAT(out.TouchedIDs,
              ElementsAre("000000a1", "000000a2", "000000a3", "000000a4"));
  EXPECT_EQ(out.Summary.MovedIDs, out.TouchedIDs);
  EXPECT_EQ(out.Summary.From, "000000s1");
  EXPECT_EQ(out.Summary.To, "000000c1");
  EXPECT_THAT(
      Outline(records_),
      ElementsAre("", "000000s1", "000000b1<000000s1", "000000s2",
                  "000000c1<000000s2", "000000a1<000000c1", "000000a2<000000a1",
                  "000000a3<000000a2", "000000a4<000000a1", "000000d1<000000s2",
                  "000000d2<000000d1", "000000d3<000000d2", "000000d4<000000d3",
                  "000000e1", "000000f1"));
}

TEST_F(PlacementTest, KeepsATaskInPlaceUnderTheParentItHas) {
  PatchOutcome out = Move("000000a2", PatchValue::OfText("000000a1"));
  ASSERT_EQ(out.Status, "ok");
  // The task itself is reported as touched although nothing moved; a placement that changes
  // nothing reports neither.
  EXPECT_THAT(out.TouchedIDs, ElementsAre("000000a2"));
  EXPECT_THAT(out.Summary.MovedIDs, IsEmpty());
  ExpectUnchanged();
}

TEST_F(PlacementTest, UnnestGoesToTheEnclosingSection) {
  // The walk goes a3, a2, a1, s1, and a3 becomes the last child of s1, behind b1.
  PatchOutcome out = Move("000000a3", PatchValue::Unnest());
  ASSERT_EQ(out.Status, "ok");
  EXPECT_EQ(out.Summary.To, "000000s1");
  EXPECT_THAT(
      Outline(records_),
      ElementsAre("", "000000s1", "000000a1<000000s1", "000000a2<000000a1",
                  "000000a4<000000a1", "000000b1<000000s1", "000000a3<000000s1",
                  "000000s2", "000000c1<000000s2", "000000d1<000000s2",
                  "000000d2<000000d1", "000000d3<000000d2", "000000d4<000000d3",
                  "000000e1", "000000f1"));
  // Directly under its section already: nothing moves.
  records_ = RecordsOf(kLibrary);
  EXPECT_EQ(Move("000000c1", PatchValue::Unnest()).Status, "ok");
  ExpectUnchanged();
}

TEST_F(PlacementTest, RefusesBadParentsAndLeavesTheRecords) {
  // A value of a kind that names no location, to be refused like None.
  PatchValue flag;
  flag.Kind = ValueKind::kBool;
  struct Case {
    const char* ID;
    PatchValue Value;
    const char* Status;
    std::vector<std::string> Errors;
  } cases[] = {
      {"000000a1", flag, "invalid", {"location must be a parent id"}},
      {"000000a1",
       PatchValue::None(),
       "invalid",
       {"location must be a parent id"}},
      {"000000e1",
       PatchValue::Unnest(),
       "invalid",
       {"location must be a parent id"}},
      {"000000a1",
       PatchValue::OfText("0000beef"),
       "invalid",
       {"location parent does not exist"}},
      {"000000a1",
       PatchValue::OfText("000000f1"),
       "invalid",
       {"location parent must be a section or task"}},
      {"000000a1",
       PatchValue::OfText("000000b1"),
       "invalid",
       {"accepted work cannot be moved under a proposed task"}},
      {"000000a1", PatchValue::OfText("000000a3"), "cycle", {}},
      {"000000c1", PatchValue::OfText("000000d4"), "too_deep", {}},
      {"000000a1", PatchValue::OfText("000000d2"), "too_deep", {}},
  };
  // The cases share one set of records, so each is checked for leaving them unchanged before the
  // next one runs. e1 has no section above it, so an unnest has nowhere to go. The two depth cases
  // come to 4 + 1 and 2 + 3, both 5.
  for (const Case& c : cases) {
    PatchOutcome out = Move(c.ID, c.Value);
    EXPECT_EQ(out.Status, c.Status) << c.ID << " " << c.Value.TextValue;
    EXPECT_EQ(out.Errors, c.Errors) << c.ID << " " << c.Value.TextValue;
    ExpectUnchanged();
  }
  // A cycle or depth refusal still tells where the task was going.
  PatchOutcome cycle = Move("000000a1", PatchValue::OfText("000000a1"));
  EXPECT_EQ(cycle.Status, "cycle");
  EXPECT_EQ(cycle.Summary.From, "000000s1");
  EXPECT_EQ(cycle.Summary.To, "000000a1");
}

TEST_F(PlacementTest, DepthCountsTheParentAndTheMovedSubtree) {
  // Height 1 under depth 3, height 2 under depth 2: both reach 4.
  EXPECT_EQ(Move("000000c1", PatchValue::OfText("000000d3")).Status, "ok");
  records_ = RecordsOf(kLibrary);
  EXPECT_EQ(Move("000000a2", PatchValue::OfText("000000d2")).Status, "ok");
  records_ = RecordsOf(kLibrary);
  EXPECT_EQ(Move("000000a2", PatchValue::OfText("000000d3")).Status,
            "too_deep");
  // Under a section any height goes; a proposal may join a proposal.
  EXPECT_EQ(Move("000000d1", PatchValue::OfText("000000s1")).Status, "ok");
  records_ = RecordsOf(kLibrary);
  EXPECT_EQ(Move("000000d4", PatchValue::OfText("000000b1")).Status, "invalid");
  // d4 would sit at depth 2 here, so its state alone decided the refusal above; as a proposal it
  // may join b1.
  records_[IndexOf(records_, "000000d4")].SetString("state", "PROPOSED");
  EXPECT_EQ(Move("000000d4", PatchValue::OfText("000000b1")).Status, "ok");
}

TEST_F(PlacementTest, PlacesBeforeASibling) {
  // a4 is at index 5 and its sibling a2 at 3, ahead of it, so the run goes in at 3 with no shift.
  PatchOutcome out = Place("000000a4", "000000a1", "000000a2");
  ASSERT_EQ(out.Status, "ok");
  EXPECT_THAT(out.TouchedIDs, ElementsAre("000000a4"));
  EXPECT_EQ(out.Summary.Before, "000000a2");
  std::vector<std::string> outline = Outline(records_);
  EXPECT_THAT(
      std::vector<std::string>(outline.begin() + 2, outline.begin() + 6),
      ElementsAre("000000a1<000000s1", "000000a4<000000a1", "000000a2<000000a1",
                  "000000a3<000000a2"));
  // A later sibling comes before an earlier one the same way.
  records_ = RecordsOf(kLibrary);
  ASSERT_EQ(Place("000000d1", "000000s2", "000000c1").Status, "ok");
  outline = Outline(records_);
  EXPECT_THAT(
      std::vector<std::string>(outline.begin() + 8, outline.begin() + 13),
      ElementsAre("000000d1<000000s2", "000000d2<000000d1", "000000d3<000000d2",
                  "000000d4<000000d3", "000000c1<000000s2"));
}

TEST_F(PlacementTest, PlacesAtTheTopLevel) {
  // Without a sibling the top level means the very end, behind even the note f1.
  PatchOutcome out = Place("000000a2", "root");
  ASSERT_EQ(out.Status, "ok");
  EXPECT_EQ(out.Summary.To, "root");
  EXPECT_THAT(out.Summary.MovedIDs, ElementsAre("000000a2", "000000a3"));
  EXPECT_THAT(
      Outline(records_),
      ElementsAre("", "000000s1", "000000a1<000000s1", "000000a4<000000a1",
                  "000000b1<000000s1", "000000s2", "000000c1<000000s2",
                  "000000d1<000000s2", "000000d2<000000d1", "000000d3<000000d2",
                  "000000d4<000000d3", "000000e1", "000000f1", "000000a2",
                  "000000a3<000000a2"));
  records_ = RecordsOf(kLibrary);
  // Here the sibling lies behind the moved task: e1 is at 13 and one record was cut out ahead of
  // it, so c1 lands at 12 and e1 is at 13 again.
  ASSERT_EQ(Place("000000c1", "root", "000000e1").Status, "ok");
  EXPECT_EQ(Outline(records_)[12], "000000c1");
  EXPECT_EQ(Outline(records_)[13], "000000e1");
}

// The present spot is named either by the next sibling or, for a last child, by giving no sibling.
// In the first case b1 at 6, less the four records of a1's subtree, gives 2, the index a1 already
// has.
TEST_F(PlacementTest, PlacingATaskWhereItIsChangesNothing) {
  for (auto [id, parent, before] :
       {std::tuple{"000000a1", "000000s1", "000000b1"},
        std::tuple{"000000a4", "000000a1", ""},
        std::tuple{"000000d1", "000000s2", ""}}) {
    PatchOutcome out = Place(id, parent, before);
    EXPECT_EQ(out.Status, "ok") << id;
    EXPECT_THAT(out.TouchedIDs, IsEmpty()) << id;
    EXPECT_THAT(out.Summary.MovedIDs, IsEmpty()) << id;
    ExpectUnchanged();
  }
}

TEST_F(PlacementTest, PlacementRefusals) {
  // c1 exists and is a task but lives under s2, so the answer tells the caller its real parent.
  PatchOutcome conflict = Place("000000a4", "000000a1", "000000c1");
  EXPECT_EQ(conflict.Status, "conflict");
  EXPECT_EQ(conflict.Summary.CurrentParentID, "000000s2");
  EXPECT_EQ(conflict.Summary.From, "000000a1");
  // A task cannot be placed before itself, nor, in the next check, under its own child.
  EXPECT_EQ(Place("000000a1", "000000s1", "000000a1").Status, "cycle");
  EXPECT_EQ(Place("000000a1", "000000a2").Status, "cycle");
  EXPECT_EQ(Place("000000c1", "000000d4").Status, "too_deep");
  PatchOutcome proposal = Place("000000c1", "000000b1");
  EXPECT_EQ(proposal.Status, "invalid");
  // This refusal comes back without a placement summary, unlike the cycle and conflict ones.
  EXPECT_EQ(proposal.Summary.From, "");
  PatchOutcome parent = Place("000000a1", "0000beef");
  EXPECT_EQ(parent.Status, "not_found");
  EXPECT_THAT(
      parent.FieldErrors,
      ElementsAre(Pair("parent_id", ElementsAre("parent_id does not identify a "
                                                "live task or section"))));
  // The second id belongs to a real record, but to a section; the sibling has to be a task.
  for (const char* before : {"0000beef", "000000s2"}) {
    PatchOutcome out = Place("000000a1", "000000s1", before);
    EXPECT_EQ(out.Status, "not_found");
    EXPECT_THAT(out.Errors,
                ElementsAre("before_id does not identify a live task"));
    EXPECT_THAT(out.FieldErrors, ElementsAre(Pair("before_id", out.Errors)));
  }
  ExpectUnchanged();
}

// Height counts tasks from the given record down. s1 gives 3 and not 4 because a section is no
// task, the note f1 gives 0, and d2 gives 3 although it sits at depth 2 in the library.
TEST(SubtreeHeight, CountsTasksBelowTheRootOnly) {
  Records records = RecordsOf(kLibrary);
  EXPECT_EQ(subtreeHeight(records, IndexOf(records, "000000a1")), 3);
  EXPECT_EQ(subtreeHeight(records, IndexOf(records, "000000a4")), 1);
  EXPECT_EQ(subtreeHeight(records, IndexOf(records, "000000d2")), 3);
  EXPECT_EQ(subtreeHeight(records, IndexOf(records, "000000s1")), 3);
  EXPECT_EQ(subtreeHeight(records, IndexOf(records, "000000f1")), 0);
}

}  // namespace
}  // namespace zorvil::store::internal
