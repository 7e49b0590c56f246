/*
 * Checks the commands on single tasks, chains and the archive in two ways. With scripted fakes,
 * the calls that reach the store are logged as lines of text, so the tests can prove what was
 * sent, with which date, and that a refused command sent nothing. With a real library in a
 * temporary folder, they read the files back to see deletion, activation, undo, redo and sweeping
 * take effect. In the longer tests the order of steps matters, since later steps run against the
 * script or library that earlier ones left behind.
 */
#include "application/tasks.h"

#include <memory>
#include <string>
#include <vector>

#include "application/command_test_util.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using testing::AppOver;
using testing::BaseFake;
using ::testing::ElementsAre;
using testing::FactoryOf;
using testing::FullFake;
using ::testing::IsEmpty;
using testing::Script;
using testing::StatusOf;

// Fills the four text fields; Mode and KeepState keep their defaults, and a test that needs them
// sets them afterwards.
DelegationIntent intent(std::string kind, std::string agent,
                        std::string assignee, std::string note) {
  DelegationIntent i;
  i.Kind = std::move(kind);
  i.Agent = std::move(agent);
  i.Assignee = std::move(assignee);
  i.Note = std::move(note);
  return i;
}

// Both applications report to the one script, so a check on s_->Calls covers whichever was used.
// s_ is declared first because the other two members are initialised from it, in declaration
// order.
class TaskCommandsTest : public ::testing::Test {
 protected:
  std::shared_ptr<Script> s_ = std::make_shared<Script>();
  std::unique_ptr<Application> app_ = AppOver(FactoryOf<FullFake>(s_));
  std::unique_ptr<Application> bare_ = AppOver(FactoryOf<BaseFake>(s_));
};

TEST_F(TaskCommandsTest, RefusalsComeFirstAndOnlyTheFirstIsReported) {
  // Blank id and unknown action together: a single decision checks the id first, so only that
  // message comes back. A batch goes the other way round and names the unknown action before its
  // blank second item.
  ProposalDecision blankAndUnknown{" \t", "maybe", "", {}, std::nullopt};
  // A delegation whose fields are all empty still counts as one, because the optional holds a
  // value.
  ProposalDecision rejectDelegating{
      "t1", "reject", "", {"why"}, intent("", "", "", "")};
  // Notes beside a delegation are refused here. An approval with notes and no delegation passes
  // this layer, as IdsAndDatesReachTheStoreAsGiven shows.
  ProposalDecision approveWithNotes{
      "t1", "approve", "", {"why"}, intent("", "", "", "")};
  // Actions are compared with their case, so "Approve" is unknown, and the message repeats the
  // word as it was given.
  ProposalDecision unknown{"t1", "Approve", "", {}, std::nullopt};
  ProposalBatch batch{"Approve", false, {{"t1", ""}, {" ", ""}}, {}, {}};
  // The first item is good, so the refusal shows that the check goes past it to the second.
  ProposalBatch blankItem{"reject", false, {{"t1", ""}, {"", ""}}, {}, {}};

  // The commands run while this table is being built; the loop below only reads their outcomes.
  struct Case {
    const char* Name;
    Outcome Got;
    std::string Message;
  } cases[] = {
      {"decision", DecideProposal(*app_, nullptr, blankAndUnknown),
       "task id is required"},
      {"unknown action", DecideProposal(*app_, nullptr, unknown),
       "unknown proposal action: Approve"},
      {"reject delegating", DecideProposal(*app_, nullptr, rejectDelegating),
       "only an approval can also delegate the task"},
      {"approve notes", DecideProposal(*app_, nullptr, approveWithNotes),
       "notes are only allowed when rejecting a proposal"},
      {"batch", DecideProposals(*app_, nullptr, batch),
       "unknown proposal action: Approve"},
      {"batch item", DecideProposals(*app_, nullptr, blankItem),
       "task id is required"},
      {"delete", DeleteTask(*app_, nullptr, DeleteRequest{"", "  "}),
       "task id is required"},
      {"complete", ApproveAndCompleteTask(*app_, "", "r", nullptr),
       "task id is required"},
      {"unreject", UnrejectTask(*app_, "\n", "r", nullptr),
       "task id is required"},
      {"activate", ActivateTask(*app_, " ", "r", "", nullptr),
       "task id is required"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(c.Got), "invalid") << c.Name;
    EXPECT_THAT(c.Got.Errors, ElementsAre(c.Message)) << c.Name;
  }
  // Covers every command in the table at once: none of the refusals came from the store.
  EXPECT_THAT(s_->Calls, IsEmpty());
}

TEST_F(TaskCommandsTest, AStoreWithoutTheCapabilityRefusesWithItsWords) {
  const std::string tail = " \u2014 the store does not implement it yet";
  ProposalDecision approve{"t1", "approve", "", {}, std::nullopt};
  // Same action as the decision above, but the delegation asks for a different capability, which
  // changes the words of the refusal.
  ProposalDecision delegating{"t1", "approve", "", {}, intent("", "", "", "")};
  ProposalBatch batch{"approve", false, {{"t1", ""}}, {}, {}};
  store::ChainChange chain;
  struct Case {
    Outcome Got;
    std::string Words;
  } cases[] = {
      {DeleteTask(*bare_, nullptr, DeleteRequest{"", "t1"}), "delete a task"},
      {ApproveAndCompleteTask(*bare_, "t1", "", nullptr),
       "approve and complete a proposal"},
      {UnrejectTask(*bare_, "t1", "", nullptr), "restore a rejected proposal"},
      {DecideProposal(*bare_, nullptr, approve), "decide a proposal"},
      {DecideProposal(*bare_, nullptr, delegating),
       "approve and delegate a proposal"},
      {DecideProposals(*bare_, nullptr, batch),
       "decide several proposals in one write"},
      {ActivateTask(*bare_, "t1", "", "", nullptr), "activate a task"},
      {ChangeChain(*bare_, chain), "edit a chain"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(c.Got), "unavailable") << c.Words;
    EXPECT_THAT(c.Got.Errors,
                ElementsAre("this build cannot " + c.Words + tail));
  }
  // These answer an optional instead of an Outcome, so a missing capability shows as no value
  // rather than as "unavailable".
  EXPECT_FALSE(ArchivePreview(*bare_, nullptr).has_value());
  EXPECT_FALSE(ArchiveSweepMatching(*bare_, "", nullptr).has_value());
  EXPECT_FALSE(HistoryPeek(*bare_).has_value());
  EXPECT_FALSE(GuardedHistoryStep(*bare_, -1, "").has_value());
  EXPECT_THAT(s_->Calls, IsEmpty());
}

TEST_F(TaskCommandsTest, IdsAndDatesReachTheStoreAsGiven) {
  auto op = NewOperationContext("op", "api", "");
  ASSERT_TRUE(op.ok());
  // Pins the request to 2 January 2030, so its date can be told from the layer's own 2025-03-14 in
  // the log.
  const OperationContext paris =
      op->WithTemporalContext(testing::NoonUTC(2030, 1, 2));
  // The id keeps its outer spaces on purpose. The blank check looks past them, but the store gets
  // " t1 " unchanged, which is why the logged line has two spaces on either side of t1.
  EXPECT_EQ(StatusOf(DeleteTask(*app_, &paris,
                                DeleteRequest{"s9", " t1 ", true, "r1", "L"})),
            "ok");
  (void)ApproveAndCompleteTask(*app_, "t1", "r2", &paris);
  (void)UnrejectTask(*app_, "t1", "r3", nullptr);
  ProposalDecision reject{"t2", "reject", "r4", {"a", "b"}, std::nullopt};
  (void)DecideProposal(*app_, &paris, reject);
  ProposalDecision approve{"t2", "approve", "r5", {"kept"}, std::nullopt};
  (void)DecideProposal(*app_, nullptr, approve);
  store::ChainChange chain;
  chain.ID = "t3";
  // The chain is dated by the layer's clock, not the request's.
  (void)ChangeChain(*app_, chain);
  // A call given the operation carries its 2030 date, while a null operation falls back to the
  // layer's date. The delete line shows no date at all.
  EXPECT_THAT(s_->Calls, ElementsAre("delete  t1  1 r1 [L] s9",
                                     "approve+complete t1 r2 2030-01-02",
                                     "unreject t1 r3 2025-03-14",
                                     "decide t2 reject [a|b] r4 2030-01-02",
                                     "decide t2 approve [kept] r5 2025-03-14",
                                     "chain t3 2025-03-14"));
}

TEST_F(TaskCommandsTest, IntentsBecomeTheStoresDelegation) {
  struct Case {
    DelegationIntent In;
    store::ProposalDelegation Want;
  } cases[] = {
      {intent("", "", " ann@example.com ", ""),
       {"human", "", "", " ann@example.com ", "", false}},
      {intent(" ", "", "  ", "x"), {"agent", "", "", "  ", "x", false}},
      {intent("", "POOL", "", "NONE"), {"agent", "", "", "", "", false}},
      {intent(" agent ", " Coder ", "", " Off "),
       {"agent", "", "Coder", "", "", false}},
      {intent("human", "any", "bob", "  call first "),
       {"human", "", "", "bob", "call first", false}},
  };
  // Mode and KeepState are not compared here; the batch below checks them.
  for (const Case& c : cases) {
    const store::ProposalDelegation got = internal::proposalDelegation(c.In);
    EXPECT_EQ(got.Kind, c.Want.Kind) << c.In.Assignee;
    EXPECT_EQ(got.Agent, c.Want.Agent) << c.In.Agent;
    EXPECT_EQ(got.Assignee, c.Want.Assignee);
    EXPECT_EQ(got.Note, c.Want.Note) << c.In.Note;
  }

  // With neither a kind nor an assignee this is an agent delegation; the padding around the mode
  // must be gone by the time the store sees it.
  DelegationIntent d = intent("", "", "", "note");
  d.Mode = " refine ";
  d.KeepState = true;
  ProposalBatch batch{"approve", true, {{"t1", "r1"}, {"t2", ""}}, {"n"}, d};
  EXPECT_EQ(StatusOf(DecideProposals(*app_, nullptr, batch)), "ok");
  // Stops the test here if nothing was recorded, since the next line indexes the list. The size
  // check on Items and the has_value check on Delegate guard the lines after them in the same way.
  ASSERT_EQ(s_->Batches.size(), 1u);
  const store::ProposalBatch& sent = s_->Batches[0];
  EXPECT_TRUE(sent.Complete);
  ASSERT_EQ(sent.Items.size(), 2u);
  EXPECT_EQ(sent.Items[0].ExpectedRevision, "r1");
  EXPECT_EQ(sent.Items[1].ID, "t2");
  EXPECT_THAT(sent.Notes, ElementsAre("n"));
  ASSERT_TRUE(sent.Delegate.has_value());
  EXPECT_EQ(sent.Delegate->Mode, "refine");
  EXPECT_TRUE(sent.Delegate->KeepState);
}

TEST_F(TaskCommandsTest, AMatchingSweepMovesOnlyWhatTheClientSaw) {
  // What the scripted store will answer: the client's "f1" is out of date against it and "f2" is
  // current.
  s_->Preview.Fingerprint = "f2";
  s_->Preview.Roots = 2;
  s_->Sweep.Roots = 2;

  std::optional<SweepOutcome> changed =
      ArchiveSweepMatching(*app_, "f1", nullptr);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->Result.Refusal, store::ArchiveRefusal::kPreviewChanged);
  EXPECT_EQ(changed->Result.Preview.Fingerprint, "f2");
  // Only the preview was asked for; a sweep call here would mean that tasks moved despite the
  // mismatch.
  EXPECT_THAT(s_->Calls, ElementsAre("preview 2025-03-14"));

  s_->Calls.clear();
  std::optional<SweepOutcome> swept =
      ArchiveSweepMatching(*app_, "f2", nullptr);
  ASSERT_TRUE(swept.has_value());
  EXPECT_TRUE(swept->Result.OK());
  EXPECT_EQ(swept->Result.Roots, 2);
  // The sweep is handed the fresh preview, so its fingerprint reaches the store along with the
  // date.
  EXPECT_THAT(s_->Calls,
              ElementsAre("preview 2025-03-14", "sweep 2025-03-14 f2"));

  // Both empty still match.
  s_->Preview.Fingerprint = "";
  s_->Calls.clear();
  ASSERT_TRUE(ArchiveSweepMatching(*app_, "", nullptr).has_value());
  EXPECT_EQ(s_->Calls.size(), 2u);

  // The fingerprints are still both empty and would match, so this shows that the Unavailable text
  // is looked at as well and stops the sweep after the single preview call.
  s_->Preview.Unavailable = "task store unavailable";
  s_->Calls.clear();
  std::optional<SweepOutcome> locked = ArchiveSweepMatching(*app_, "", nullptr);
  ASSERT_TRUE(locked.has_value());
  EXPECT_EQ(locked->Result.Refusal, store::ArchiveRefusal::kUnavailable);
  EXPECT_THAT(locked->Result.Details, ElementsAre("task store unavailable"));
  EXPECT_EQ(s_->Calls.size(), 1u);

  // A failed sweep carries what the store put back.
  s_->Sweep.Failed = true;
  s_->Rollback = {"disk full", "write"};
  // Calls the sweep directly with a blank preview. The script's Unavailable text is still set, so
  // the matching form would stop before reaching the failure.
  std::optional<SweepOutcome> failed =
      ArchiveSweep(*app_, store::ArchivePreview{}, nullptr);
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->RollbackMessage, "disk full");
  EXPECT_EQ(failed->RollbackStage, "write");
}

// The engine's own handle over a real library.
class TaskCommandsOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each task has its part: 0000000a is deferred by both tag and date, ready for activation;
    // 0000000b is already closed, so a sweep takes it; 0000000c is open until a test deletes or
    // closes it.
    atomic::testing::WriteFile(dir_ / "tasks.jsonl",
                               R"({"type":"meta","version":2}
{"type":"section","id":"00000001","title":"Inbox"}
{"type":"task","id":"0000000a","parent":"00000001","state":"TODO","title":"Later","tags":["defer"],"scheduled":"2031-05-01"}
{"type":"task","id":"0000000b","parent":"00000001","state":"DONE","title":"Old","closed":"2025-01-02"}
{"type":"task","id":"0000000c","parent":"00000001","state":"TODO","title":"Gone"}
)");
    const std::string dir = dir_.path();
    app_ = testing::DiskApp(dir);
  }
  std::string live() const {
    return atomic::testing::ReadFile(dir_ / "tasks.jsonl");
  }

  // Declared before app_ so that it is destroyed after it, and the folder outlives the application
  // using it.
  atomic::testing::TempDir dir_;
  std::unique_ptr<Application> app_;
};

TEST_F(TaskCommandsOnDiskTest, DeleteActivateUndoAndRedo) {
  // Kept whole, so that the undo steps can be held to restoring the exact text and not just the
  // tasks.
  const std::string before = live();
  const Outcome deleted =
      DeleteTask(*app_, nullptr, DeleteRequest{"", "0000000c"});
  ASSERT_EQ(StatusOf(deleted), "ok") << deleted.FirstError();
  EXPECT_EQ(live().find("Gone"), std::string::npos);

  const Outcome activated =
      ActivateTask(*app_, "0000000a", "", "wake up", nullptr);
  ASSERT_EQ(StatusOf(activated), "ok") << activated.FirstError();
  EXPECT_EQ(live().find("defer"), std::string::npos);
  EXPECT_EQ(live().find("2031-05-01"), std::string::npos);

  // The newest step is the one on offer, under the label that was passed to ActivateTask.
  std::optional<store::HistoryPeek> peek = HistoryPeek(*app_);
  ASSERT_TRUE(peek.has_value());
  EXPECT_EQ(peek->Undo, "wake up");
  const std::string revision = *app_->StoreRevision();
  EXPECT_EQ(peek->StoreRevision, revision);

  // A client that saw an older library may not undo.
  std::optional<store::HistoryStepResult> stale =
      GuardedHistoryStep(*app_, -1, "0123456789abcdef");
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(store::OutcomeText(stale->Outcome), "stale_store_revision");
  EXPECT_EQ(stale->StoreRevision, revision);

  // Undo runs newest first: the activation, then the deletion, whose label is the store's own
  // because the request left it empty. The revision is read again on each pass, as the step before
  // has changed the library.
  for (std::string_view label : {"wake up", "delete"}) {
    std::optional<store::HistoryStepResult> undo =
        GuardedHistoryStep(*app_, -1, *app_->StoreRevision());
    ASSERT_TRUE(undo.has_value());
    EXPECT_EQ(store::OutcomeText(undo->Outcome), "ok") << undo->Label;
    EXPECT_THAT(undo->Label, ::testing::HasSubstr(label));
  }
  EXPECT_EQ(live(), before);
  // An empty expected revision skips the guard. Redo replays the step undone last, which is the
  // deletion, so "Gone" leaves the file again.
  std::optional<store::HistoryStepResult> redo =
      GuardedHistoryStep(*app_, 1, "");
  ASSERT_TRUE(redo.has_value());
  EXPECT_EQ(store::OutcomeText(redo->Outcome), "ok");
  EXPECT_EQ(live().find("Gone"), std::string::npos);
}

TEST_F(TaskCommandsOnDiskTest, ASweepMovesClosedWorkOnlyUnderTheSeenPreview) {
  std::optional<store::ArchivePreview> preview = ArchivePreview(*app_, nullptr);
  ASSERT_TRUE(preview.has_value());
  EXPECT_THAT(preview->CandidateIDs, ElementsAre("0000000b"));

  // Another task closes after the client looked.
  ASSERT_EQ(StatusOf(app_->NewStore()->PatchTask(
                "0000000c", "state", "DONE",
                *app_->NewStore()->ExpectedFor("0000000c", "state"), "",
                "2025-03-14")),
            "ok");
  // The preview was taken when only 0000000b was closed, so its fingerprint no longer fits. The
  // answer brings the new list, and the next check finds "Old" still in the live file.
  std::optional<SweepOutcome> changed =
      ArchiveSweepMatching(*app_, preview->Fingerprint, nullptr);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(changed->Result.Refusal, store::ArchiveRefusal::kPreviewChanged);
  EXPECT_THAT(changed->Result.Preview.CandidateIDs,
              ElementsAre("0000000b", "0000000c"));
  EXPECT_NE(live().find("Old"), std::string::npos);

  // The refusal's own preview is enough to try again; the client needs no separate preview call.
  std::optional<SweepOutcome> swept =
      ArchiveSweepMatching(*app_, changed->Result.Preview.Fingerprint, nullptr);
  ASSERT_TRUE(swept.has_value());
  EXPECT_TRUE(swept->Result.OK()) << swept->Result.Details.size();
  EXPECT_EQ(live().find("Old"), std::string::npos);
  // Leaving the live file is not enough: the task must turn up in the archive.
  EXPECT_NE(atomic::testing::ReadFile(dir_ / "archive.jsonl").find("Old"),
            std::string::npos);
}

}  // namespace
}  // namespace zorvil::application
