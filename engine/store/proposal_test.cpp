/*
 * Checks deciding proposals end to end: a test writes a small live file, makes a decision through
 * the store, then reads the file back and compares it with the result's status, errors, summary
 * and undo label. The fixture fixes the clock and device so that whole written lines can be
 * compared. Calls within one test build on each other, since an accepted decision changes the file
 * the next call reads. Refusal tests also compare the file's bytes before and after. The step
 * tests at the end call the internal functions directly for cases that the public calls do not
 * reach.
 */
#include "store/proposal.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/outline.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/write_test_util.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kMeta;
using testing::Library;

// 2025-03-01T10:00:00Z
constexpr int64_t kNow = 1740823200;
// The same day as kNow, so the dates taken from `today` and the time taken from the store's clock
// agree in the expected lines.
constexpr char kToday[] = "2025-03-01";

// Starts with two unrelated proposals, one with a body and one without; tests that need a parent
// and children write their own records first.
class ProposalTest : public ::testing::Test {
 protected:
  // The `updated` stamp joins the clock's time and the device name, as in
  // 2025-03-01T10:00:00Z#dev, so both must be fixed before a written line can be compared as text.
  void SetUp() override {
    lib_.options().Now = [] { return absl::FromUnixSeconds(kNow); };
    lib_.options().Device = "dev";
    Write(
        R"({"type":"task","id":"0000000b","state":"PROPOSED","title":"Idea","body":"A"}
{"type":"task","id":"0000000c","state":"PROPOSED","title":"Draft plan"})");
  }
  // Puts kMeta ahead of the records and one line feed after them, so callers pass lines joined by
  // line feeds without a trailing one.
  void Write(std::string_view lines) {
    lib_.WriteLive(std::string(kMeta) + std::string(lines) + "\n");
  }
  // The live line of the task, as written.
  std::string Line(std::string_view id) {
    const std::string text = lib_.Live().value_or("");
    // The quotes and the key name are part of the match: a child's "parent":"000000a1" is not
    // taken for the line of 000000a1 itself.
    const std::string key = "\"id\":\"" + std::string(id) + "\"";
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a line feed ends at the end of the text; `start` then passes the size
      // and the loop stops.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.find(key) != std::string::npos) return line;
      start = end + 1;
    }
    return "<none>";
  }
  std::string State(std::string_view id) {
    record::Result parsed = record::Parse(lib_.Live().value_or(""));
    for (const record::Record& r : parsed.Records) {
      if (r.String("id") == id) return r.String("state");
    }
    return "<none>";
  }
  // Leaves each expected revision empty, which skips that check; a test that wants it sets
  // ExpectedRevision on the item afterwards.
  ProposalBatch Batch(std::string action, std::vector<std::string> ids) {
    ProposalBatch batch;
    batch.Action = std::move(action);
    for (std::string& id : ids) batch.Items.push_back({std::move(id), ""});
    return batch;
  }

  Library lib_;
};

TEST_F(ProposalTest, RejectWithNotes) {
  MutationResult result = DecideProposal(lib_.store(), "0000000b", "reject",
                                         {"B", "C"}, "", kToday);
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  // Compared as a whole line, so key order counts too. The body "A" and the notes "B" and "C" are
  // joined by line feeds, seen here as JSON escapes; `closed` and `rejected` take the passed day,
  // while `updated` takes the store's clock.
  EXPECT_EQ(
      Line("0000000b"),
      R"({"type":"task","id":"0000000b","state":"CANCELLED","title":"Idea","closed":"2025-03-01","rejected":"2025-03-01","body":"A\nB\nC","updated":"2025-03-01T10:00:00Z#dev"})");
  EXPECT_EQ(result.Summary.Action, "reject");
  EXPECT_EQ(result.Summary.From, "PROPOSED");
  EXPECT_EQ(result.Summary.To, "CANCELLED");
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000b"));
  EXPECT_EQ(testing::UndoLabel(lib_), "reject proposal: Idea");

  // Decided for good: a second decision names the state.
  MutationResult again =
      DecideProposal(lib_.store(), "0000000b", "approve", {}, "", kToday);
  EXPECT_THAT(again.Errors, ElementsAre("task is CANCELLED, not PROPOSED"));
  // A refusal still reports the state it found, so the caller can show why the decision no longer
  // applies.
  EXPECT_EQ(again.Summary.From, "CANCELLED");

  // Back to review: notes stay, the dates go.
  MutationResult back = UnrejectProposal(lib_.store(), "0000000b", "", kToday);
  ASSERT_EQ(back.Status, "ok") << back.FirstError();
  EXPECT_EQ(State("0000000b"), "PROPOSED");
  EXPECT_THAT(Line("0000000b"), HasSubstr(R"("body":"A\nB\nC")"));
  EXPECT_THAT(Line("0000000b"), ::testing::Not(HasSubstr("rejected")));
  EXPECT_EQ(back.Summary.Action, "unreject");
  EXPECT_EQ(back.Summary.To, "PROPOSED");
  EXPECT_EQ(testing::UndoLabel(lib_), "unreject proposal: Idea");
  // Returning to review works once per rejection: the task is PROPOSED again, so the same call is
  // now refused.
  MutationResult not_rejected =
      UnrejectProposal(lib_.store(), "0000000b", "", kToday);
  EXPECT_THAT(not_rejected.Errors,
              ElementsAre("task is PROPOSED, not a rejected proposal"));
}

TEST_F(ProposalTest, ApproveAndDelegate) {
  // The values follow the field order Kind, Mode, Agent, Assignee, Note, KeepState; a field added
  // in the middle would shift them.
  ProposalDelegation agent{"agent", "research", "scout", "", "", false};
  MutationResult result =
      ApproveAndDelegateProposal(lib_.store(), "0000000c", "", agent, kToday);
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(State("0000000c"), "TODO");
  EXPECT_EQ(result.Summary.Action, "approve_delegate");
  EXPECT_EQ(result.Summary.To, "TODO");
  // The three escaped bytes are the UTF-8 form of the right arrow. The space after them matters,
  // as a hex escape takes in any hex digits that follow it.
  EXPECT_EQ(testing::UndoLabel(lib_),
            "approve and delegate proposal: Draft plan \xE2\x86\x92 scout "
            "(research)");
  // The closing brace right after the agent shows that the empty assignee and note are left out,
  // not written as empty strings.
  EXPECT_THAT(Line("0000000c"),
              HasSubstr(R"("delegation":{"kind":"agent","mode":"research",)"
                        R"("status":"ready","at":"2025-03-01T10:00:00Z",)"
                        R"("agent":"scout"})"));

  // A person needs no mode, whereas an agent delegation without a named agent is refused when its
  // mode is empty.
  ProposalDelegation human{"human", "", "", "local@domain.tld", "", false};
  MutationResult waiting =
      ApproveAndDelegateProposal(lib_.store(), "0000000b", "", human, kToday);
  ASSERT_EQ(waiting.Status, "ok") << waiting.FirstError();
  EXPECT_EQ(State("0000000b"), "WAITING");
  EXPECT_EQ(waiting.Summary.To, "WAITING");
}

// The same delegation that gives WAITING in the test above, with only KeepState turned on.
TEST_F(ProposalTest, KeepStateLeavesAPersonDelegationInTodo) {
  ProposalDelegation human{"human", "", "", "local@domain.tld", "", true};
  MutationResult result =
      ApproveAndDelegateProposal(lib_.store(), "0000000c", "", human, kToday);
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(State("0000000c"), "TODO");
  EXPECT_EQ(result.Summary.To, "TODO");
}

TEST_F(ProposalTest, RefusalsBeforeAndUnderTheLock) {
  const std::string before = *lib_.Live();
  struct Case {
    std::string id, action;
    std::vector<std::string> notes;
    std::string expected, today;
    std::string status, message;
  };
  // Covers an empty note, which still counts as a note on an approval; the byte 0xff, which occurs
  // nowhere in valid UTF-8; and 2025-02-30, which has the right shape but is no real day.
  const std::vector<Case> cases = {
      {"0000000b",
       "accept",
       {},
       "",
       kToday,
       "invalid",
       "proposal action must be approve or reject"},
      {"", "approve", {}, "", kToday, "invalid", "task id is required"},
      {"0000000b",
       "approve",
       {},
       "v1.x",
       kToday,
       "invalid",
       "malformed expected_revision"},
      {"0000ffff", "approve", {}, "", kToday, "not_found", ""},
      {"0000000b",
       "approve",
       {""},
       "",
       kToday,
       "invalid",
       "notes are only allowed when rejecting a proposal"},
      {"0000000b",
       "reject",
       {"\xff"},
       "",
       kToday,
       "invalid",
       "reject notes must be valid UTF-8 text"},
      {"0000000b",
       "approve",
       {},
       "",
       "2025-02-30",
       "invalid",
       "today must be an ISO date"},
  };
  for (const Case& c : cases) {
    MutationResult result = DecideProposal(lib_.store(), c.id, c.action,
                                           c.notes, c.expected, c.today);
    EXPECT_EQ(result.Status, c.status) << c.message;
    // An unknown id is told by its status alone, with no error text; an empty message in the table
    // stands for that.
    if (c.message.empty()) {
      EXPECT_THAT(result.Errors, IsEmpty());
    } else {
      EXPECT_THAT(result.Errors, ElementsAre(c.message));
    }
  }
  ProposalDelegation pool{"agent", "", "", "", "", false};
  EXPECT_THAT(
      ApproveAndDelegateProposal(lib_.store(), "0000000c", "", pool, kToday)
          .Errors,
      ElementsAre(HasSubstr("an agent-pool delegation needs a mode")));
  EXPECT_EQ(*lib_.Live(), before);
}

// An outdated lifecycle part makes the decision stale, while an outdated location part does not:
// moving a task elsewhere does not stop its decision.
TEST_F(ProposalTest, RevisionComparedAsForAStateChange) {
  const std::string revision = testing::RevisionOf(lib_, "0000000b");
  MutationResult stale = DecideProposal(
      lib_.store(), "0000000b", "approve", {},
      testing::WithOutdatedPart(revision, testing::RevisionPart::kLifecycle),
      kToday);
  EXPECT_EQ(stale.Status, "stale");
  EXPECT_THAT(stale.Errors, IsEmpty());
  // The revision read at the start can be used again, because the stale call wrote nothing.
  MutationResult moved = DecideProposal(
      lib_.store(), "0000000b", "approve", {},
      testing::WithOutdatedPart(revision, testing::RevisionPart::kLocation),
      kToday);
  EXPECT_EQ(moved.Status, "ok") << moved.FirstError();
}

TEST_F(ProposalTest, LeavesFirst) {
  Write(R"({"type":"task","id":"000000a1","state":"PROPOSED","title":"Trip"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"PROPOSED","title":"Pack"}
{"type":"task","id":"000000a3","parent":"000000a1","state":"PROPOSED","title":"Book"})");
  // Both children are still PROPOSED and neither is part of this call, so the parent has to wait
  // and the refusal lists the two ids.
  MutationResult blocked =
      DecideProposal(lib_.store(), "000000a1", "approve", {}, "", kToday);
  EXPECT_EQ(blocked.Status, "conflict");
  EXPECT_THAT(blocked.Errors, ElementsAre("decide proposed descendants first"));
  EXPECT_THAT(blocked.Summary.ProposedDescendantIDs,
              ElementsAre("000000a2", "000000a3"));

  // A child may be approved under its still proposed parent.
  ASSERT_EQ(DecideProposal(lib_.store(), "000000a2", "approve", {}, "", kToday)
                .Status,
            "ok");
  EXPECT_EQ(State("000000a2"), "INBOX");

  // In one batch the parent and its proposed child are decided together;
  // only the parent is delegated, the child becomes TODO.
  ProposalBatch batch = Batch("approve", {"000000a1", "000000a3"});
  batch.Delegate =
      ProposalDelegation{"human", "", "", "local@domain.tld", "", false};
  MutationResult decided = DecideProposals(lib_.store(), batch, kToday);
  ASSERT_EQ(decided.Status, "ok") << decided.FirstError();
  EXPECT_EQ(State("000000a1"), "WAITING");
  EXPECT_EQ(State("000000a3"), "TODO");
  EXPECT_THAT(Line("000000a1"), HasSubstr("\"delegation\""));
  EXPECT_THAT(Line("000000a3"), ::testing::Not(HasSubstr("\"delegation\"")));
  EXPECT_EQ(decided.Summary.Action, "approve_delegate");
  EXPECT_EQ(decided.Summary.To, "WAITING");
  EXPECT_THAT(decided.TouchedIDs, ElementsAre("000000a1", "000000a3"));
  EXPECT_EQ(testing::UndoLabel(lib_),
            "approve and delegate 2 proposals \xE2\x86\x92 local@domain.tld");
}

TEST_F(ProposalTest, BatchRefusalsAreListedInBatchOrder) {
  Write(R"({"type":"task","id":"000000a1","state":"PROPOSED","title":"Trip"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"PROPOSED","title":"Pack"}
{"type":"task","id":"000000b1","state":"TODO","title":"Done deal"}
{"type":"task","id":"000000c1","state":"PROPOSED","title":"Fine"})");
  const std::string before = *lib_.Live();
  // Six items give four refusals: 000000c1 is listed three times but refused once, at its first
  // place. The blocking child 000000a2 is not in the batch, so its parent is refused.
  ProposalBatch batch = Batch("approve", {"000000c1", "000000a1", "0000ffff",
                                          "000000b1", "000000c1", "000000c1"});
  MutationResult result = DecideProposals(lib_.store(), batch, kToday);
  // The batch has one status for mixed refusals: not_found here, though the blocked parent alone
  // would give conflict.
  EXPECT_EQ(result.Status, "not_found");
  EXPECT_THAT(result.Errors,
              ElementsAre("000000c1: task is listed more than once",
                          "000000a1: decide proposed descendants first",
                          "0000ffff: no live task with that id",
                          "000000b1: task is TODO, not PROPOSED"));
  ASSERT_EQ(result.Summary.Refusals.size(), 4u);
  EXPECT_THAT(result.Summary.Refusals[1].ProposedDescendantIDs,
              ElementsAre("000000a2"));
  EXPECT_EQ(result.Summary.Action, "approve");
  EXPECT_EQ(*lib_.Live(), before);

  ProposalBatch stale = Batch("reject", {"000000c1"});
  stale.Items[0].ExpectedRevision = testing::WithOutdatedPart(
      testing::RevisionOf(lib_, "000000c1"), testing::RevisionPart::kSemantic);
  // A batch names the stale item in an error text, where the single decision gives only the status
  // "stale" and no errors.
  EXPECT_THAT(DecideProposals(lib_.store(), stale, kToday).Errors,
              ElementsAre("000000c1: task changed after it was loaded"));
}

TEST_F(ProposalTest, BatchChecksBeforeTheLock) {
  struct Case {
    ProposalBatch batch;
    std::string message;
  };
  ProposalBatch too_many = Batch("approve", {});
  // One more than the limit of 200. The ids are all the same, so this also shows that the size is
  // checked before duplicates are.
  for (int i = 0; i < 201; ++i) too_many.Items.push_back({"0000000b", ""});
  ProposalBatch complete_reject = Batch("reject", {"0000000b"});
  complete_reject.Complete = true;
  ProposalBatch delegate_complete = Batch("approve", {"0000000b"});
  delegate_complete.Complete = true;
  // The mode is filled in so that the pool delegation is acceptable in itself, and the refusal can
  // only come from combining it with Complete or with a rejection.
  delegate_complete.Delegate =
      ProposalDelegation{"agent", "research", "", "", "", false};
  ProposalBatch delegate_reject = Batch("reject", {"0000000b"});
  delegate_reject.Delegate = delegate_complete.Delegate;
  const std::vector<Case> cases = {
      {Batch("maybe", {"0000000b"}),
       "proposal action must be approve or reject"},
      {complete_reject, "only an approval can also complete the task"},
      {Batch("approve", {}), "a batch needs at least one proposal"},
      {too_many, "a batch decides at most 200 proposals"},
      {Batch("approve", {"0000000b", ""}), "task id is required"},
      {delegate_complete, "a completed task cannot be delegated"},
      {delegate_reject, "only an approval can also delegate the task"},
  };
  for (const Case& c : cases) {
    // The exclusive lock is held during the call, so getting the "invalid" answer shows that these
    // checks do not need the lock. Moving one of them behind it would break this test.
    MutationResult result =
        testing::UnderExclusiveLock(lib_.store(), [&](const auto&) {
          return DecideProposals(lib_.store(), c.batch, kToday);
        });
    EXPECT_EQ(result.Status, "invalid") << c.message;
    EXPECT_THAT(result.Errors, ElementsAre(c.message));
  }
}

TEST_F(ProposalTest, ApproveAndCompleteClosesEarlierApprovedChildren) {
  Write(R"({"type":"task","id":"000000a1","state":"PROPOSED","title":"Trip"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"PROPOSED","title":"Pack"}
{"type":"task","id":"000000c1","state":"PROPOSED","title":"Fine"})");
  // Approving the child first takes it out of the proposed descendants, so the parent can be
  // decided below without listing the child.
  ASSERT_EQ(DecideProposal(lib_.store(), "000000a2", "approve", {}, "", kToday)
                .Status,
            "ok");
  ProposalBatch batch = Batch("approve", {"000000c1", "000000a1"});
  batch.Complete = true;
  MutationResult result = DecideProposals(lib_.store(), batch, kToday);
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  // The items come first, in batch order and not file order; then 000000a2, which was not listed
  // but is closed along with its parent.
  EXPECT_THAT(result.TouchedIDs,
              ElementsAre("000000c1", "000000a1", "000000a2"));
  EXPECT_EQ(State("000000a2"), "DONE");
  EXPECT_EQ(result.Summary.Action, "approve_complete");
  // Counts the two decided proposals, not the three touched tasks.
  EXPECT_EQ(testing::UndoLabel(lib_), "approve + complete 2 proposals");
}

TEST_F(ProposalTest, RefusedCommitIsBlamedOnTheItemThatCausesIt) {
  // Completing Trip would close Pack, whose repeat rule is a newer
  // version's; Fine has nothing to do with it.
  Write(R"({"type":"task","id":"000000a1","state":"PROPOSED","title":"Trip"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"INBOX","title":"Pack","scheduled":"2025-03-01","recur":"+1W"}
{"type":"task","id":"000000c1","state":"PROPOSED","title":"Fine"})");
  const std::string before = *lib_.Live();
  // The harmless item is put first, so a refusal blamed simply on the first item would fail the
  // test.
  ProposalBatch batch = Batch("approve", {"000000c1", "000000a1"});
  batch.Complete = true;
  MutationResult result = DecideProposals(lib_.store(), batch, kToday);
  EXPECT_EQ(result.Status, "invalid");
  EXPECT_THAT(result.Errors,
              ElementsAre("000000a1: recur \"+1W\" on \"Pack\" was written by "
                          "a newer Zorvil; upgrade Zorvil to complete it "
                          "(nothing was written)"));
  // The harmless item has no refusal of its own, though it is not written either: the batch is
  // written whole or not at all.
  ASSERT_EQ(result.Summary.Refusals.size(), 1u);
  EXPECT_EQ(result.Summary.Refusals[0].ID, "000000a1");
  EXPECT_EQ(result.Summary.Action, "approve_complete");
  EXPECT_EQ(*lib_.Live(), before);
}

// A repeating proposal cannot be in a valid library, so the refusal is
// shown on the step itself.
TEST(ProposalStepTest, RepeatingTaskCannotBeApprovedAsDone) {
  record::Result parsed = record::Parse(
      std::string(kMeta) +
      R"({"type":"task","id":"000000a1","state":"PROPOSED","title":"Bins","scheduled":"2025-03-01","recur":"+1w"})"
      "\n");
  ASSERT_TRUE(parsed.OK());
  // Serves only to make the context; the records being decided come from the text parsed above and
  // are never written to this library.
  Library lib;
  lib.WriteLive(std::string(kMeta));
  absl::StatusOr<internal::PatchContext> context =
      internal::decisionContext(lib.store(), "approve", kToday);
  ASSERT_TRUE(context.ok());
  internal::Records records = std::move(parsed.Records);
  // Index 1 is the task, as kMeta is record 0. The `true` asks for completion, which is what the
  // recurrence rules out.
  internal::PatchOutcome outcome =
      internal::applyDecision(records, 1, "approve", "", true, *context);
  EXPECT_EQ(outcome.Status, "invalid");
  EXPECT_THAT(outcome.Errors,
              ElementsAre("remove recurrence before approving as done"));
}

// One title is named in the label; several are replaced by their count.
TEST(ProposalStepTest, Labels) {
  EXPECT_EQ(internal::decisionLabel("reject", false, {"Buy milk"}),
            "reject proposal: Buy milk");
  EXPECT_EQ(internal::decisionLabel("approve", false, {"a", "b", "c"}),
            "approve 3 proposals");
  EXPECT_EQ(internal::decisionLabel("approve", true, {"File taxes"}),
            "approve + complete proposal: File taxes");
  // The intent check refuses a pool delegation without a mode, so this
  // label is only reached here.
  ProposalDelegation pool{"agent", "", "", "", "", false};
  // Both fallbacks show here: an empty agent reads "agent pool" and an empty mode "agent decides".
  EXPECT_EQ(
      internal::decisionLabelWith("approve", false, &pool, {"Draft plan"}),
      "approve and delegate proposal: Draft plan \xE2\x86\x92 agent pool "
      "(agent decides)");
  // The spaces around the mode, and around the assignee below, are there to show that labels trim
  // them.
  ProposalDelegation scout{"agent", " research ", "scout", "", "", false};
  EXPECT_EQ(internal::decisionLabelWith("approve", false, &scout, {"a", "b"}),
            "approve and delegate 2 proposals \xE2\x86\x92 scout (research)");
  ProposalDelegation person{"human", "refine", "", " local@domain.tld ",
                            "",      false};
  EXPECT_EQ(internal::delegationTargetLabel(person),
            "local@domain.tld (refine)");
}

}  // namespace
}  // namespace zorvil::store
