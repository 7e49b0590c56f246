/*
 * Checks the task state machine by running it on small JSON-lines stores and comparing whole
 * records as text, so a changed field order or a stray field fails as surely as a wrong value.
 * Most state changes go through one helper that looks a task up by id and patches it under a fixed
 * date. Two tables cover single-task transitions and refusals; separate tests cover what happens
 * to descendants, approval and repeating tasks. The remaining tests call the priority, anchor,
 * delegation, ancestor and closing functions directly.
 */
#include <string>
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
using testing::Line;
using testing::RecordsOf;

// Differs from the closed dates stored in the fixtures, so an expected line shows whether a date
// was kept or freshly set.
constexpr char kToday[] = "2025-01-02";

// Each call builds a new context, so approving holds for that one call and does not leak into the
// next.
PatchOutcome SetState(Records& records, std::string_view id,
                      std::string_view state, bool approving = false) {
  PatchContext context = ContextOn(kToday);
  context.Approving = approving;
  return patchState(records, IndexOf(records, id),
                    PatchValue::OfText(std::string(state)), context);
}

// One tree holds each case of the descendant rule: a repeating task, a proposal, open work under
// that proposal, a task already cancelled, and a sibling that stands after the subtree.
TEST(PatchState, CompletingClosesOpenWorkBeneathButNotProposals) {
  Records records = RecordsOf(
      R"({"type":"section","id":"00000001","title":"Inbox"}
{"type":"task","id":"000000a1","parent":"00000001","state":"TODO","title":"Trip","tags":["defer","@car"]}
{"type":"task","id":"000000a2","parent":"000000a1","state":"NEXT","title":"Pack","tags":["defer"],"recur":"+1w","recur_anchor":"scheduled","scheduled":"2025-01-05","closed":"2020-01-01"}
{"type":"task","id":"000000a3","parent":"000000a1","state":"PROPOSED","title":"Rent a car"}
{"type":"task","id":"000000a4","parent":"000000a3","state":"WAITING","title":"Quote","delegation":{"kind":"agent","status":"ready","at":"2025-01-01T00:00:00Z"}}
{"type":"task","id":"000000a5","parent":"000000a1","state":"CANCELLED","title":"Old","closed":"2024-12-01"}
{"type":"task","id":"000000b1","parent":"00000001","state":"TODO","title":"After"}
)");
  // Taken as text before the patch, so that the last two checks catch any change to these records
  // and not only a changed state.
  const std::string untouched_cancelled = Line(records[5]);
  const std::string untouched_after = Line(records[6]);

  PatchOutcome out = SetState(records, "000000a1", "DONE");

  ASSERT_EQ(out.Status, "ok");
  // The completed task comes first, then the closed descendants in record order. The proposal a3
  // and the cancelled a5 are missing because nothing was written to them.
  EXPECT_THAT(out.TouchedIDs, ElementsAre("000000a1", "000000a2", "000000a4"));
  // Only "defer" leaves the tags, and the new closed date is added at the end of the record.
  EXPECT_EQ(
      Line(records[1]),
      R"({"type":"task","id":"000000a1","parent":"00000001","state":"DONE","title":"Trip","tags":["@car"],"closed":"2025-01-02"})");
  // A repeating descendant ends instead of rolling; its closed date is the
  // completion's.
  EXPECT_EQ(
      Line(records[2]),
      R"({"type":"task","id":"000000a2","parent":"000000a1","state":"DONE","title":"Pack","scheduled":"2025-01-05","closed":"2025-01-02"})");
  EXPECT_EQ(records[3].String("state"), "PROPOSED");
  // Its parent a3 is still a proposal, yet a4 closes because it lies in the subtree of a1. The
  // agent had not claimed it, so the delegation is dropped.
  EXPECT_EQ(
      Line(records[4]),
      R"({"type":"task","id":"000000a4","parent":"000000a3","state":"DONE","title":"Quote","closed":"2025-01-02"})");
  EXPECT_EQ(Line(records[5]), untouched_cancelled);
  EXPECT_EQ(Line(records[6]), untouched_after);
}

// Only DONE reaches down into the subtree. The cancelled task still gets the full closing
// treatment: its lone "defer" tag takes the tags field with it, and the closed date is set.
TEST(PatchState, CancellingLeavesSubtasksAlone) {
  Records records = RecordsOf(
      R"({"type":"task","id":"000000a1","state":"TODO","title":"Trip","tags":["defer"]}
{"type":"task","id":"000000a2","parent":"000000a1","state":"TODO","title":"Pack"}
)");
  const std::string child = Line(records[1]);
  PatchOutcome out = SetState(records, "000000a1", "CANCELLED");
  ASSERT_EQ(out.Status, "ok");
  EXPECT_THAT(out.TouchedIDs, ElementsAre("000000a1"));
  EXPECT_EQ(
      Line(records[0]),
      R"({"type":"task","id":"000000a1","state":"CANCELLED","title":"Trip","closed":"2025-01-02"})");
  EXPECT_EQ(Line(records[1]), child);
}

// Each row: the stored task, the state asked for, the task afterwards.
struct Transition {
  const char* Name;
  const char* Before;
  const char* State;
  // The whole record as one line, so fields that should vanish are checked by their absence.
  const char* After;
};

class Transitions : public ::testing::TestWithParam<Transition> {};

// Each row stores a single task with id 000000a1, so exactly one touched id is expected whatever
// the transition.
TEST_P(Transitions, SetsClosedAndRejectedDates) {
  Records records = RecordsOf(GetParam().Before);
  PatchOutcome out = SetState(records, "000000a1", GetParam().State);
  ASSERT_EQ(out.Status, "ok") << ::testing::PrintToString(out.Errors);
  EXPECT_THAT(out.TouchedIDs, ElementsAre("000000a1"));
  EXPECT_EQ(Line(records[0]), GetParam().After);
}

// The rows fall into groups. Reopening drops both dates, and going back to PROPOSED counts as
// reopening. Moves between the two closed states keep the closed date, but DONE drops the
// rejection. Closing sets today's date unless a real one is stored: 2024-12-01 stays, null becomes
// 2025-01-02. For agent delegations the status decides: "claimed" survives the closing, "ready"
// does not.
INSTANTIATE_TEST_SUITE_P(
    PatchState, Transitions,
    ::testing::Values(
        Transition{
            "ReopenDone",
            R"({"type":"task","id":"000000a1","state":"DONE","title":"T","closed":"2024-12-01"})",
            "TODO",
            R"({"type":"task","id":"000000a1","state":"TODO","title":"T"})"},
        Transition{
            "ReopenRejected",
            R"({"type":"task","id":"000000a1","state":"CANCELLED","title":"T","closed":"2024-12-01","rejected":"2024-12-01"})",
            "INBOX",
            R"({"type":"task","id":"000000a1","state":"INBOX","title":"T"})"},
        Transition{
            "DoneToCancelledKeepsClosed",
            R"({"type":"task","id":"000000a1","state":"DONE","title":"T","closed":"2024-12-01"})",
            "CANCELLED",
            R"({"type":"task","id":"000000a1","state":"CANCELLED","title":"T","closed":"2024-12-01"})"},
        Transition{
            "CancelledToDoneDropsRejection",
            R"({"type":"task","id":"000000a1","state":"CANCELLED","title":"T","closed":"2024-12-01","rejected":"2024-12-01"})",
            "DONE",
            R"({"type":"task","id":"000000a1","state":"DONE","title":"T","closed":"2024-12-01"})"},
        Transition{
            "RejectingAProposalKeepsItsRejection",
            R"({"type":"task","id":"000000a1","state":"PROPOSED","title":"T","rejected":"2024-12-01"})",
            "CANCELLED",
            R"({"type":"task","id":"000000a1","state":"CANCELLED","title":"T","closed":"2025-01-02","rejected":"2024-12-01"})"},
        Transition{
            "UnrejectingReopens",
            R"({"type":"task","id":"000000a1","state":"CANCELLED","title":"T","closed":"2024-12-01","rejected":"2024-12-01"})",
            "PROPOSED",
            R"({"type":"task","id":"000000a1","state":"PROPOSED","title":"T"})"},
        Transition{
            "ClosingKeepsAnEarlierClosedDate",
            R"({"type":"task","id":"000000a1","state":"TODO","title":"T","closed":"2024-12-01"})",
            "DONE",
            R"({"type":"task","id":"000000a1","state":"DONE","title":"T","closed":"2024-12-01"})"},
        Transition{
            "ClosingReplacesANullClosedDate",
            R"({"type":"task","id":"000000a1","state":"TODO","title":"T","closed":null})",
            "DONE",
            R"({"type":"task","id":"000000a1","state":"DONE","title":"T","closed":"2025-01-02"})"},
        Transition{
            "ClosingKeepsAClaimedAgentDelegation",
            R"({"type":"task","id":"000000a1","state":"TODO","title":"T","delegation":{"kind":"agent","status":"claimed","assignee":"w1","at":"2025-01-01T00:00:00Z"}})",
            "DONE",
            R"({"type":"task","id":"000000a1","state":"DONE","title":"T","delegation":{"kind":"agent","status":"claimed","assignee":"w1","at":"2025-01-01T00:00:00Z"},"closed":"2025-01-02"})"},
        Transition{
            "ClosingDropsAnUnclaimedAgentDelegation",
            R"({"type":"task","id":"000000a1","state":"TODO","title":"T","delegation":{"kind":"agent","status":"ready","at":"2025-01-01T00:00:00Z"}})",
            "CANCELLED",
            R"({"type":"task","id":"000000a1","state":"CANCELLED","title":"T","closed":"2025-01-02"})"}),
    [](const ::testing::TestParamInfo<Transition>& info) {
      // GoogleTest builds the test's name from this, so each Name must be unique in its table and
      // hold only letters, digits and underscores.
      return info.param.Name;
    });

struct Refusal {
  const char* Name;
  // May hold several records, one to a line; the one being patched must have the id 000000a1,
  // wherever it stands.
  const char* Records;
  const char* State;
  // Compared as the only error, in full, so rewording a message in patchState means changing its
  // row here too.
  const char* Message;
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

// Every record is compared before and after, not just the patched one, so a refusal that comes
// after a partial write would fail here.
TEST_P(Refusals, LeaveTheRecordsAsTheyWere) {
  Records records = RecordsOf(GetParam().Records);
  std::vector<std::string> before;
  for (const record::Record& r : records) before.push_back(Line(r));
  PatchOutcome out = SetState(records, "000000a1", GetParam().State);
  EXPECT_EQ(out.Status, "invalid");
  EXPECT_THAT(out.Errors, ElementsAre(GetParam().Message));
  std::vector<std::string> after;
  for (const record::Record& r : records) after.push_back(Line(r));
  EXPECT_EQ(after, before);
}

// Some rows pin down less obvious rules. State names are case-sensitive. An empty delegation
// object still counts as a delegation. A DONE child blocks proposing just as an open one does. A
// proposed ancestor is found through a section in between. The last row passes the checks in
// patchState itself and is refused by the recurrence advance, whose error comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    PatchState, Refusals,
    ::testing::Values(
        Refusal{"LowerCaseState",
                R"({"type":"task","id":"000000a1","state":"TODO","title":"T"})",
                "done", "invalid task state"},
        Refusal{
            "ProposingARepeatingTask",
            R"({"type":"task","id":"000000a1","state":"TODO","title":"T","recur":"+1w","scheduled":"2025-01-01"})",
            "PROPOSED", "remove recurrence before setting PROPOSED"},
        Refusal{
            "ProposingADelegatedTask",
            R"({"type":"task","id":"000000a1","state":"TODO","title":"T","delegation":{}})",
            "PROPOSED", "undelegate before setting PROPOSED"},
        Refusal{"ProposingOverClosedWork",
                R"({"type":"task","id":"000000a1","state":"TODO","title":"T"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"DONE","title":"C","closed":"2024-01-01"})",
                "PROPOSED",
                "cannot set PROPOSED while accepted descendants remain"},
        Refusal{
            "CompletingAProposal",
            R"({"type":"task","id":"000000a1","state":"PROPOSED","title":"T"})",
            "DONE", "approve the proposal before completing it"},
        Refusal{
            "OpenWorkUnderAProposal",
            R"({"type":"task","id":"000000p1","state":"PROPOSED","title":"P"}
{"type":"section","id":"000000s1","parent":"000000p1","title":"Odd"}
{"type":"task","id":"000000a1","parent":"000000s1","state":"PROPOSED","title":"T"})",
            "TODO", "accepted work cannot remain under a proposed task"},
        Refusal{
            "RepeatingTaskWithoutADate",
            R"({"type":"task","id":"000000a1","state":"TODO","title":"T","recur":"+1w"})",
            "DONE", "recurrence requires a valid date"}),
    [](const ::testing::TestParamInfo<Refusal>& info) {
      return info.param.Name;
    });

// With the approving flag set, patchState skips the ancestor check, so a1 opens although its
// parent p1 is still a proposal. Without it the same call is refused, as the
// OpenWorkUnderAProposal row shows.
TEST(PatchState, ApprovalMayOpenWorkUnderAProposal) {
  Records records = RecordsOf(
      R"({"type":"task","id":"000000p1","state":"PROPOSED","title":"P"}
{"type":"task","id":"000000a1","parent":"000000p1","state":"PROPOSED","title":"T"}
)");
  EXPECT_EQ(SetState(records, "000000a1", "TODO", /*approving=*/true).Status,
            "ok");
  EXPECT_EQ(records[1].String("state"), "TODO");
  // A proposal may stay a proposal under one; a closed state is no opening.
  EXPECT_EQ(SetState(records, "000000p1", "CANCELLED").Status, "ok");
}

// Counterpart to the ProposingOverClosedWork refusal: a subtree made up of proposals alone holds
// no accepted work, so the parent may become one too.
TEST(PatchState, ProposingWorksOverProposedDescendants) {
  Records records = RecordsOf(
      R"({"type":"task","id":"000000a1","state":"INBOX","title":"T"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"PROPOSED","title":"C"}
)");
  ASSERT_EQ(SetState(records, "000000a1", "PROPOSED").Status, "ok");
  EXPECT_EQ(records[0].String("state"), "PROPOSED");
}

// Completing a task with a valid rule goes to the recurrence advance and never reaches the plain
// state change, so the task does not become DONE.
TEST(PatchState, CompletingARepeatingTaskRollsItOn) {
  Records records = RecordsOf(
      R"({"type":"task","id":"000000a1","state":"NEXT","title":"Bins","tags":["defer"],"scheduled":"2025-01-01","recur":"+1w","body":"Out"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"TODO","title":"Sort"}
)");
  PatchOutcome out = SetState(records, "000000a1", "DONE");
  ASSERT_EQ(out.Status, "ok") << ::testing::PrintToString(out.Errors);
  // The subtask is neither closed nor reported, since closing descendants belongs to the plain
  // completion.
  EXPECT_THAT(out.TouchedIDs, ElementsAre("000000a1"));
  EXPECT_EQ(out.Summary.Action, "recurrence_advanced");
  EXPECT_EQ(out.Summary.TaskID, "000000a1");
  // The summary holds the anchor date before and after the advance. With no deadline the anchor is
  // the scheduled date, and +1w takes 2025-01-01 to 2025-01-08.
  EXPECT_EQ(out.Summary.From, "2025-01-01");
  EXPECT_EQ(out.Summary.To, "2025-01-08");
  // The state stays NEXT and no closed date appears. The hold tag is gone, and the body gains a
  // line with the day of completion, 2025-01-02, which is not the scheduled day.
  EXPECT_EQ(
      Line(records[0]),
      R"({"type":"task","id":"000000a1","state":"NEXT","title":"Bins","scheduled":"2025-01-08","recur":"+1w","body":"Out\n- Did [2025-01-02]."})");
  EXPECT_EQ(records[1].String("state"), "TODO");
}

TEST(PatchPriority, SetsClearsAndRefuses) {
  Records records = RecordsOf(
      R"({"type":"task","id":"000000a1","state":"TODO","title":"T","priority":"C"})");
  PatchOutcome set = patchPriority(records, 0, PatchValue::OfText("A"));
  ASSERT_EQ(set.Status, "ok");
  EXPECT_THAT(set.TouchedIDs, ElementsAre("000000a1"));
  EXPECT_EQ(records[0].String("priority"), "A");

  // A value of the wrong kind must be refused by its kind alone, whatever its text holds.
  PatchValue flag;
  flag.Kind = ValueKind::kBool;
  // A letter outside the set, a lower-case one and an empty text all fail. The empty text is not a
  // way to clear the priority; only the none value is.
  for (const PatchValue& bad :
       {PatchValue::OfText("D"), PatchValue::OfText("a"),
        PatchValue::OfText(""), flag}) {
    PatchOutcome out = patchPriority(records, 0, bad);
    EXPECT_EQ(out.Status, "invalid");
    EXPECT_THAT(out.Errors, ElementsAre("priority must be A, B, C, or nil"));
  }
  // Still the value set at the start, so none of the four refusals wrote anything.
  EXPECT_EQ(records[0].String("priority"), "A");

  // Clearing removes the field itself and does not leave a null or empty one behind.
  ASSERT_EQ(patchPriority(records, 0, PatchValue::None()).Status, "ok");
  EXPECT_FALSE(records[0].Has("priority"));
}

// The table shows that null and false count as no date. With a scheduled anchor but a null
// scheduled date, the deadline is used; with a false deadline, the scheduled date is. An empty
// record still names a field.
TEST(RecurrenceAnchorField, PrefersAScheduledAnchorOnlyWhenThereIsADate) {
  struct Case {
    const char* Task;
    const char* Field;
  } cases[] = {
      {R"({"recur_anchor":"scheduled","scheduled":"2025-01-01","deadline":"2025-01-09"})",
       "scheduled"},
      {R"({"recur_anchor":"scheduled","scheduled":null,"deadline":"2025-01-09"})",
       "deadline"},
      {R"({"scheduled":"2025-01-01","deadline":"2025-01-09"})", "deadline"},
      {R"({"scheduled":"2025-01-01","deadline":false})", "scheduled"},
      {R"({})", "scheduled"},
  };
  for (const Case& c : cases) {
    Records records = RecordsOf(c.Task);
    EXPECT_EQ(recurrenceAnchorField(records[0]), c.Field) << c.Task;
  }
  // Checks the step from field name to value: with only a deadline stored, the anchor is that
  // deadline's date.
  Records records = RecordsOf(R"({"deadline":"2025-01-09"})");
  EXPECT_EQ(recurrenceAnchor(records[0]), "2025-01-09");
}

// The agent row loses its assignee and work_ref, returns to "ready" and comes out in a fixed order
// with the extra keys last; the number 7 returns as the text "7". The human row keeps its assignee
// and gets a new time. An unknown kind or an empty object removes the field, while an array is not
// read as a delegation and stays as it is.
TEST(RollDelegationForward, FreesAgentWorkAndRenewsHumanWork) {
  struct Case {
    const char* Before;
    const char* After;
  } cases[] = {
      {R"({"delegation":{"note":"n","kind":"agent","x":7,"status":"claimed","assignee":"w1","at":"2024-01-01T00:00:00Z","work_ref":"PR 1","mode":"refine"}})",
       R"({"delegation":{"kind":"agent","mode":"refine","status":"ready","at":"2025-01-02T10:00:00Z","note":"n","x":"7"}})"},
      {R"({"delegation":{"kind":"human","status":"delegated","assignee":"a@b.cd","at":"2024-01-01T00:00:00Z","work_ref":"X"}})",
       R"({"delegation":{"kind":"human","status":"delegated","assignee":"a@b.cd","at":"2025-01-02T10:00:00Z"}})"},
      {R"({"delegation":{"kind":"robot","status":"ready"}})", R"({})"},
      {R"({"delegation":{}})", R"({})"},
      {R"({"delegation":[1]})", R"({"delegation":[1]})"},
      {R"({"title":"T"})", R"({"title":"T"})"},
  };
  for (const Case& c : cases) {
    Records records = RecordsOf(c.Before);
    // The context's stamp for this date is 2025-01-02T10:00:00Z, which is the "at" value the rows
    // expect.
    rollDelegationForward(records[0], ContextOn(kToday));
    EXPECT_EQ(Line(records[0]), c.After) << c.Before;
  }
}

TEST(ProposedTaskAncestor, WalksThroughSectionsAndStopsAtUnknownParents) {
  Records records = RecordsOf(
      R"({"type":"task","id":"000000p1","state":"PROPOSED","title":"P"}
{"type":"section","id":"000000s1","parent":"000000p1","title":"S"}
{"type":"task","id":"000000a1","parent":"000000s1","state":"TODO","title":"T"}
{"type":"task","id":"000000a2","parent":"0000dead","state":"TODO","title":"U"}
{"type":"task","id":"000000a3","parent":"000000a4","state":"TODO","title":"Loop"}
{"type":"task","id":"000000a4","parent":"000000a3","state":"TODO","title":"Loop"}
)");
  // The walk goes from a1 through the section s1 to p1, which is a proposal.
  EXPECT_TRUE(proposedTaskAncestor(records, records[2]));
  // p1 is itself PROPOSED but has no parent, and a task is not its own ancestor.
  EXPECT_FALSE(proposedTaskAncestor(records, records[0]));
  EXPECT_FALSE(proposedTaskAncestor(records, records[3]));
  // a3 and a4 are each other's parent. The step limit, one more than the number of records, ends
  // the walk with false.
  EXPECT_FALSE(proposedTaskAncestor(records, records[4]));
}

// Calls the helper directly, without a state change on the root, to show where the subtree begins
// and ends.
TEST(CloseOpenDescendants, ClosesOnlyOpenTasksOfTheSubtree) {
  Records records = RecordsOf(
      R"({"type":"task","id":"000000a1","state":"TODO","title":"T"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"WAITING","title":"C","closed":"2020-01-01"}
{"type":"task","id":"000000a3","state":"TODO","title":"Outside"}
)");
  EXPECT_THAT(closeOpenDescendants(records, 0, "2025-02-03"),
              ElementsAre("000000a2"));
  // The date passed in replaces the stored 2020-01-01.
  EXPECT_EQ(records[1].String("closed"), "2025-02-03");
  // The root stays open: closing it is the caller's work, which patchState does before it calls
  // the helper.
  EXPECT_EQ(records[0].String("state"), "TODO");
  EXPECT_EQ(records[2].String("state"), "TODO");
  // The last record has nothing beneath it, so no ids come back.
  EXPECT_THAT(closeOpenDescendants(records, 2, "2025-02-03"), IsEmpty());
}

}  // namespace
}  // namespace zorvil::store::internal
