/*
 * Exercises the delegation commands over two kinds of store. The fixture tests run a real store in
 * a temporary directory behind a handle that records delegation writes and coalesced patches, so
 * they can check the calls, the outcome and the file together. The plain tests use fakes that
 * share one Script with the test, which sets the results and reads back what arrived. Recorded
 * calls pile up, so a test clears them before the step it wants to count.
 */
#include "application/delegation.h"

#include <memory>
#include <string>
#include <vector>

#include "application/command_test_util.h"
#include "application/tasks.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using testing::AppOver;
using testing::BaseFake;
using testing::cat;
using ::testing::ElementsAre;
using testing::FactoryOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using testing::Script;
using testing::StatusOf;

// The engine's handle over a real library, with the delegation writes and
// patches it receives written down.
class recordingHandle : public Store,
                        public DelegationWriter,
                        public FieldPatcher,
                        public CoalescingPatcher {
 public:
  // calls is borrowed and must outlive the handle. patchField opens a store of its own, so the two
  // writes of one command come through different handles and meet in this one list.
  recordingHandle(const std::string& dir, std::vector<std::string>* calls)
      : real_(store::Store(dir + "/tasks.jsonl", dir + "/archive.jsonl",
                           options(dir))),
        calls_(calls) {}

  const std::string& Org() const override { return real_.Org(); }
  const std::string& Archive() const override { return real_.Archive(); }
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool archive) const override {
    return real_.ReadSnapshot(archive);
  }
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override {
    return real_.CheckedReadSnapshot();
  }
  store::MutationResult CreateTask(const store::CreateCommand& c,
                                   std::string_view today) override {
    return real_.CreateTask(c, today);
  }
  store::MutationResult PatchTask(std::string_view id, std::string_view field,
                                  std::string_view value,
                                  std::string_view expected,
                                  std::string_view label,
                                  std::string_view today) override {
    // Not recorded: a patch that missed the coalescing path would show up as a missing call in the
    // tests that count them.
    return real_.PatchTask(id, field, value, expected, label, today);
  }
  std::optional<std::string> ExpectedFor(
      std::string_view id, std::string_view field) const override {
    return real_.ExpectedFor(id, field);
  }
  store::MutationResult Delegate(std::string_view, std::string_view,
                                 std::string_view, std::string_view,
                                 std::string_view) override {
    // A store offering WriteDelegation must get the whole request there; landing here or in Claim
    // means invokeDelegation chose the wrong path.
    ADD_FAILURE() << "the delegation writer is offered";
    return {};
  }
  store::MutationResult Claim(std::string_view, std::string_view,
                              std::string_view) override {
    ADD_FAILURE() << "the delegation writer is offered";
    return {};
  }
  store::MutationResult WriteDelegation(
      const store::DelegationRequest& r) override {
    // Recorded before forwarding, so a write that changes nothing still counts as a call.
    // Assignee, worker and reference are joined without a separator, which reads well while only
    // one of them is set. The key comes last, where a test can cut it off.
    calls_->push_back(cat(r.Verb, " ", r.ID, " ", r.Kind, " [", r.Mode, "] ",
                          r.Assignee, r.Worker, r.WorkRef, " ", r.CoalesceKey));
    return real_.WriteDelegation(r);
  }
  bool PatchesField(std::string_view field) const override {
    return real_.PatchesField(field);
  }
  store::MutationResult PatchTaskCoalesced(
      std::string_view id, std::string_view field, std::string_view value,
      std::string_view expected, std::string_view label, std::string_view today,
      std::string_view key) override {
    // The label is bracketed and the key last, so one string shows the new value, the undo text
    // and the shared key.
    calls_->push_back(cat("patch ", field, "=", value, " [", label, "] ", key));
    return real_.PatchTaskCoalesced(id, field, value, expected, label, today,
                                    key);
  }

 private:
  static store::Options options(const std::string& dir) {
    // The journal sits in the test's own directory, so undo steps of different tests do not mix.
    store::Options o;
    o.JournalDir = dir + "/journal";
    return o;
  }

  StoreHandle real_;
  std::vector<std::string>* calls_;
};

// Leaves Action empty: the public functions fill it in, and a test calling runDelegation directly
// sets it itself.
DelegationCommand to(std::string id) {
  DelegationCommand c;
  c.TaskID = std::move(id);
  return c;
}

class DelegationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three starting points: a task to do, one already waiting, and one whose body has a line for
    // a release note to follow.
    atomic::testing::WriteFile(dir_ / "tasks.jsonl",
                               R"({"type":"meta","version":2}
{"type":"section","id":"00000001","title":"Inbox"}
{"type":"task","id":"0000000a","parent":"00000001","state":"TODO","title":"Call Bob"}
{"type":"task","id":"0000000b","parent":"00000001","state":"WAITING","title":"Wait"}
{"type":"task","id":"0000000c","parent":"00000001","state":"TODO","title":"Build","body":"first line"}
)");
    const std::string dir = dir_.path();
    // The factory copies the path but reaches calls_ through this, so the fixture has to outlive
    // the application.
    app_ = AppOver([dir, this] {
      return std::make_unique<recordingHandle>(dir, &calls_);
    });
  }
  // The raw file text, so checks see what was written and not what an outcome claims.
  std::string live() const {
    return atomic::testing::ReadFile(dir_ / "tasks.jsonl");
  }

  // Members are destroyed in reverse order, so the application goes first, before the call list
  // and the directory that its stores use.
  atomic::testing::TempDir dir_;
  std::vector<std::string> calls_;
  std::unique_ptr<Application> app_;
};

// Delegating to a person makes two writes under one key; a task already waiting, or a command that
// keeps the state, makes only the first.
TEST_F(DelegationTest, APersonDelegationWaitsAndSharesTheKeyWithItsPatch) {
  DelegationCommand c = to("0000000a");
  c.Kind = "human";
  c.Assignee = "ann@example.com";
  const Outcome out = DelegateTask(*app_, nullptr, c);
  ASSERT_EQ(StatusOf(out), "ok") << out.FirstError();
  ASSERT_EQ(calls_.size(), 2u);
  // The key is random, so it is cut from the end of the first call, after the last space, checked
  // for its form and then expected in both calls.
  const std::string key = calls_[0].substr(calls_[0].rfind(' ') + 1);
  EXPECT_THAT(key, MatchesRegex("delegation-delegate-[0-9a-f]{16}"));
  EXPECT_EQ(calls_[0], "delegate 0000000a human [] ann@example.com " + key);
  EXPECT_EQ(
      calls_[1],
      "patch state=WAITING [delegate \u2192 ann@example.com: Call Bob] " + key);
  ASSERT_NE(out.Delegation, nullptr);
  EXPECT_TRUE(out.Delegation->StateChanged);
  EXPECT_EQ(out.Delegation->State, "WAITING");
  // The task had no delegation before, and the marker is read ahead of the write, so the new one
  // must not appear here.
  EXPECT_EQ(out.Delegation->Previous, std::nullopt);
  ASSERT_TRUE(out.Delegation->Delegation.has_value());
  EXPECT_EQ(out.Delegation->Delegation->at("assignee"), "ann@example.com");
  EXPECT_THAT(out.TouchedIDs, ElementsAre("0000000a"));
  EXPECT_THAT(out.Errors, IsEmpty());
  EXPECT_EQ(out.Summary.Action, "delegate");

  // Two undo steps, as this engine's journal merges none: undoing the
  // patch leaves the delegation.
  std::unique_ptr<Application> disk = testing::DiskApp(dir_.path());
  // The newest step carries the follow-up's label, so the state patch is the one undone next.
  EXPECT_THAT(*HistoryPeek(*disk)->Undo, HasSubstr("delegate \u2192"));
  ASSERT_EQ(store::OutcomeText(GuardedHistoryStep(*disk, -1, "")->Outcome),
            "ok");
  EXPECT_THAT(live(), HasSubstr(R"("state":"TODO","title":"Call Bob")"));
  EXPECT_THAT(live(), HasSubstr("ann@example.com"));

  calls_.clear();
  // This task starts in WAITING, so the follow-up finds nothing to patch and StateChanged stays
  // false.
  c.TaskID = "0000000b";
  const Outcome waiting = DelegateTask(*app_, nullptr, c);
  ASSERT_EQ(StatusOf(waiting), "ok") << waiting.FirstError();
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(waiting.Delegation->StateChanged);
  EXPECT_EQ(waiting.Delegation->State, "WAITING");

  // Keeping the state writes only the delegation.
  calls_.clear();
  c.TaskID = "0000000c";
  c.KeepState = true;
  const Outcome kept = DelegateTask(*app_, nullptr, c);
  ASSERT_EQ(StatusOf(kept), "ok") << kept.FirstError();
  EXPECT_EQ(calls_.size(), 1u);
  EXPECT_EQ(kept.Delegation->State, "TODO");
}

TEST_F(DelegationTest, WorkBackFromAPersonIsReadyForTheAgentsInItsMode) {
  DelegationCommand human = to("0000000b");
  human.Kind = "human";
  human.Assignee = "ann@example.com";
  // Puts a person's marker on the task, which the next command must find as the previous one; the
  // state was WAITING already.
  ASSERT_EQ(StatusOf(DelegateTask(*app_, nullptr, human)), "ok");

  calls_.clear();
  DelegationCommand pool = to("0000000b");
  pool.Kind = "agent";
  pool.Mode = "open";
  pool.Agent = "coder";
  pool.SetAgent = true;
  const Outcome back = DelegateTask(*app_, nullptr, pool);
  ASSERT_EQ(StatusOf(back), "ok") << back.FirstError();
  ASSERT_EQ(calls_.size(), 2u);
  // The mode "open" is spelled out as "agent decides" in the label.
  EXPECT_THAT(calls_[1],
              HasSubstr("state=TODO [agent-ready (agent decides): Wait]"));
  // Previous shows the marker from before this write, though the task now belongs to an agent.
  EXPECT_EQ(back.Delegation->Previous->at("kind"), "human");
  EXPECT_TRUE(back.Delegation->StateChanged);

  // Back to the pool without a mode keeps the agent delegation's own.
  DelegationCommand refine = to("0000000c");
  refine.Kind = "agent";
  refine.Mode = "refine";
  // The task had no marker and goes to an agent, so no state patch follows; this only stores the
  // mode "refine".
  ASSERT_EQ(StatusOf(DelegateTask(*app_, nullptr, refine)), "ok");
  calls_.clear();
  DelegationCommand again = to("0000000c");
  again.Kind = "agent";
  // Trimmed and compared without regard to case, the word names the pool and not an agent called
  // POOL.
  again.Agent = " POOL ";
  again.SetAgent = true;
  // The same delegation as before: nothing to write.
  ASSERT_EQ(StatusOf(DelegateTask(*app_, nullptr, again)), "no_change");
  ASSERT_EQ(calls_.size(), 1u);
  // The store did get a request, and it carried the mode that the command itself left empty.
  EXPECT_THAT(calls_[0], HasSubstr("agent [refine]"));
}

// A release note is trimmed and added as the last line of the body, while a blank or unreadable
// one leaves the body as it was.
TEST_F(DelegationTest, AReleaseNoteEndsTheBodyWhenItHasText) {
  DelegationCommand agent = to("0000000c");
  agent.Kind = "agent";
  agent.Mode = "implement";
  ASSERT_EQ(StatusOf(DelegateTask(*app_, nullptr, agent)), "ok");
  DelegationCommand claim = to("0000000c");
  claim.Worker = "coder";
  // One note with text and one of spaces only. Each pass claims the task again, because the
  // release before it gave the claim up.
  for (const char* note : {"  done ", "   "}) {
    ASSERT_EQ(StatusOf(ClaimTask(*app_, nullptr, claim)), "ok");
    calls_.clear();
    DelegationCommand release = to("0000000c");
    release.Worker = "coder";
    release.Note = note;
    const Outcome out = ReleaseTask(*app_, nullptr, release);
    ASSERT_EQ(StatusOf(out), "ok") << out.FirstError();
    // Asking for a note is judged on the text as given, so spaces alone count as a request;
    // applying it needs text after the trim.
    EXPECT_TRUE(out.Delegation->NoteRequested);
    EXPECT_EQ(out.Delegation->NoteApplied, std::string(note) == "  done ");
  }
  // One "done" after two releases shows that the blank note added no empty line. The raw string
  // matches the escaped line break as it stands in the file.
  EXPECT_NE(live().find(R"("body":"first line\ndone")"), std::string::npos)
      << live();

  // A note that is not text is refused after the release itself.
  ASSERT_EQ(StatusOf(ClaimTask(*app_, nullptr, claim)), "ok");
  DelegationCommand bad = to("0000000c");
  bad.Worker = "coder";
  // The byte 0xff cannot occur in valid UTF-8.
  bad.Note = "\xff";
  const Outcome out = ReleaseTask(*app_, nullptr, bad);
  // The release had landed before the note was looked at, so the status is ok and the refusal
  // shows only in Errors.
  EXPECT_EQ(StatusOf(out), "ok");
  EXPECT_THAT(out.Errors, ElementsAre("release note is not valid UTF-8 text"));
  EXPECT_FALSE(out.Delegation->NoteApplied);
}

// Each refusal comes before any store write and still names the task in its summary.
TEST(DelegationRefusals, NothingIsWrittenBeforeTheCommandIsSound) {
  auto s = std::make_shared<Script>();
  std::unique_ptr<Application> app = AppOver(FactoryOf<BaseFake>(s));
  // Wrong in both id and action; the message expected below shows that the id is checked first.
  DelegationCommand blank = to(" ");
  blank.Action = "bogus";
  DelegationCommand bogus = to("t1");
  // Sent through runDelegation directly, since a public function would overwrite the bad action.
  bogus.Action = "bogus";
  DelegationCommand guarded = to("t1");
  // The base fake is no DelegationWriter, so it has no way to check a revision.
  guarded.ExpectedRevision = "r1";
  struct Case {
    Outcome Got;
    std::string Status;
    std::string Message;
  } cases[] = {
      {internal::runDelegation(*app, nullptr, blank), "invalid",
       "task id is required"},
      {internal::runDelegation(*app, nullptr, bogus), "invalid",
       "unknown delegation action: bogus"},
      {ClaimTask(*app, nullptr, guarded), "invalid",
       "this build cannot honour expected_revision on a delegation \u2014 the "
       "store does not check it yet"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(c.Got), c.Status);
    EXPECT_THAT(c.Got.Errors, ElementsAre(c.Message));
    ASSERT_NE(c.Got.Delegation, nullptr);
    // Refused commands fill both summaries from the command itself.
    EXPECT_EQ(c.Got.Delegation->TaskID, c.Got.Summary.TaskID);
    EXPECT_FALSE(c.Got.Delegation->StateChanged);
  }

  // No key, no write.
  std::unique_ptr<Application> keyless =
      AppOver(FactoryOf<BaseFake>(s), "", [] {
        // Stands in for the key source and fails, so the claim stops after validation but before
        // the write.
        return absl::StatusOr<std::string>(absl::InternalError("no entropy"));
      });
  const Outcome drawn = ClaimTask(*keyless, nullptr, to("t1"));
  EXPECT_EQ(StatusOf(drawn), "unavailable");
  EXPECT_THAT(drawn.Errors,
              ElementsAre("zorvil: secure random unavailable for delegation "
                          "key: no entropy"));
  // Both applications share this script, so the empty list covers all four commands above.
  EXPECT_THAT(s->Calls, IsEmpty());
}

// A store with only the base calls can still claim; the other actions and fields are refused by
// name, and a patch cannot join the step of its key.
TEST(DelegationWithoutCapabilities, TheBaseStoreDoesWhatItCan) {
  auto s = std::make_shared<Script>();
  store::MutationResult conflict;
  conflict.Status = store::MutationStatus::kConflict;
  conflict.Errors = {"claimed by other"};
  conflict.Summary.Holder = "other";
  conflict.Summary.At = "2025-03-14T10:00:00Z";
  // The scripted result for the claim below: a conflict that names the current holder.
  s->Result = conflict;
  std::unique_ptr<Application> app = AppOver(FactoryOf<BaseFake>(s), "", [] {
    return absl::StatusOr<std::string>("00000000000000ff");
  });
  DelegationCommand claim = to("t1");
  claim.Worker = "me";
  const Outcome held = ClaimTask(*app, nullptr, claim);
  EXPECT_EQ(StatusOf(held), "conflict");
  // Holder and time come from the failed write's own summary, which finish copies before it
  // returns early.
  EXPECT_EQ(held.Delegation->Holder, "other");
  EXPECT_EQ(held.Delegation->At, "2025-03-14T10:00:00Z");
  EXPECT_THAT(held.Errors, ElementsAre("claimed by other"));
  EXPECT_THAT(s->Calls,
              ElementsAre("claim t1 me delegation-claim-00000000000000ff"));

  const std::string tail = " \u2014 the store does not implement it yet";
  DelegationCommand reserved = to("t1");
  // The flag alone triggers the refusal; no agent name is needed.
  reserved.SetAgent = true;
  DelegationCommand noted = to("t1");
  noted.SetNote = true;
  struct Case {
    Outcome Got;
    std::string Words;
  } cases[] = {
      {ReleaseTask(*app, nullptr, to("t1")), "release a claim"},
      {UndelegateTask(*app, nullptr, to("t1")), "undelegate a task"},
      {SetWorkRef(*app, nullptr, to("t1")), "set a work reference"},
      {SetDelegationNote(*app, nullptr, to("t1")), "write a delegation note"},
      {DelegateTask(*app, nullptr, reserved),
       "reserve a delegation for a named agent"},
      {DelegateTask(*app, nullptr, noted), "write a delegation note"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StatusOf(c.Got), "unavailable") << c.Words;
    EXPECT_THAT(c.Got.Errors,
                ElementsAre("this build cannot " + c.Words + tail));
  }

  // A patch lands as its own step and says so; only priority and state
  // are known to be patchable.
  s->Result = Script::ok();
  s->Calls.clear();
  store::MutationResult patched =
      internal::patchField(*app, "t1", "state", "WAITING", "L", "k", nullptr);
  EXPECT_EQ(StatusOf(patched), "ok");
  EXPECT_THAT(patched.Errors,
              ElementsAre("composed write landed as a separate undo step "
                          "\u2014 this store cannot coalesce"));
  // The expected value "rev-1" is passed back with the patch, but the key "k" is absent, as the
  // base patch call has no place for it.
  EXPECT_THAT(s->Calls,
              ElementsAre("patch t1 state=WAITING rev-1 [L] 2025-03-14"));
  EXPECT_THAT(
      internal::patchField(*app, "t1", "body", "x", "", "k", nullptr).Errors,
      ElementsAre("this build cannot patch the body field" + tail));
  // Without an expected value the task counts as not found. Priority is used because it passes the
  // field check, which comes first.
  s->Expected.reset();
  store::MutationResult missing =
      internal::patchField(*app, "t1", "priority", "A", "", "k", nullptr);
  EXPECT_EQ(StatusOf(missing), "not_found");
  EXPECT_THAT(missing.Errors, IsEmpty());
}

// Looks at the requests as the store receives them, to show which words are cleared before sending
// and which text is left to the store.
TEST(DelegationRequests, ClearWordsAndNotesAreNormalized) {
  auto s = std::make_shared<Script>();
  std::unique_ptr<Application> app = AppOver(FactoryOf<testing::FullFake>(s));
  DelegationCommand ref = to("t1");
  ref.WorkRef = "  NoNe ";
  ref.Worker = "w";
  ASSERT_EQ(StatusOf(SetWorkRef(*app, nullptr, ref)), "ok");
  // An ordinary reference must arrive with its spaces, since only the clear words are handled
  // before the store.
  ref.WorkRef = " pr-7 ";
  ASSERT_EQ(StatusOf(SetWorkRef(*app, nullptr, ref)), "ok");
  DelegationCommand note = to("t1");
  // SetNote is left unset on purpose: SetDelegationNote has to turn it on, or the empty note would
  // not count as a clearing.
  note.Note = " Off ";
  ASSERT_EQ(StatusOf(SetDelegationNote(*app, nullptr, note)), "ok");
  ASSERT_EQ(s->Delegations.size(), 3u);
  EXPECT_EQ(s->Delegations[0].WorkRef, "");
  EXPECT_EQ(s->Delegations[1].WorkRef, " pr-7 ");
  EXPECT_EQ(s->Delegations[2].Note, "");
  EXPECT_TRUE(s->Delegations[2].SetNote);
  // Work references carry neither note nor agent.
  EXPECT_FALSE(s->Delegations[0].SetNote);
}

}  // namespace
}  // namespace zorvil::application
