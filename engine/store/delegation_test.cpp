/*
 * Runs the delegation verbs against a real library file and checks the answer, the stored object
 * and the undo label. The fixture writes one open task and fixes the clock, so the stamps can be
 * compared as exact text. Requests go through WriteDelegation or its wrappers, and the stored
 * value is then parsed from the live file. Within a test the steps build on each other: a claim
 * needs the delegation before it, and a later refusal often relies on what an earlier write
 * stored.
 */
#include "store/delegation.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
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
// An accepted, live task without a delegation, so a first delegate has no previous object to
// report.
constexpr char kTask[] =
    R"({"type":"task","id":"0000000a","state":"TODO","title":"Write report"})";

class DelegationTest : public ::testing::Test {
 protected:
  // Runs before each test, so a test starts with the clock at kNow and only kTask in the file,
  // whatever another test did.
  void SetUp() override {
    lib_.options().Now = [] { return absl::FromUnixSeconds(kNow); };
    lib_.options().Device = "dev";
    Write(kTask);
  }
  // Replaces the whole live file. `lines` may hold several records separated by line breaks, but
  // not the meta line, which is put in front here.
  void Write(std::string_view lines) {
    lib_.WriteLive(std::string(kMeta) + std::string(lines) + "\n");
  }
  // Sets the clock to an offset from kNow, not from its last setting: Later(60) followed by
  // Later(3600) gives 11:00:00, not 11:01:00.
  void Later(int64_t seconds) {
    lib_.options().Now = [seconds] {
      return absl::FromUnixSeconds(kNow + seconds);
    };
  }
  // The stored delegation value of the task.
  std::string Stored(std::string_view id = "0000000a") {
    // Parses the file afresh, so it sees what was written. A task without the field gives "",
    // while a missing task gives a marker text; a check for "" therefore cannot pass because the
    // task was lost.
    record::Result parsed = record::Parse(lib_.Live().value_or(""));
    for (const record::Record& r : parsed.Records) {
      if (r.String("id") == id) {
        return std::string(r.Get("delegation").value_or(""));
      }
    }
    return "<no task>";
  }
  // Fills in the usual task when the id is empty, so the refusal of an empty id cannot be tested
  // through this helper.
  MutationResult Write(DelegationRequest request) {
    if (request.ID.empty()) request.ID = "0000000a";
    return WriteDelegation(lib_.store(), request);
  }
  // SetAgent is true even for an empty name, so Agent("", "research") asks for the pool and does
  // not keep a previously reserved agent.
  DelegationRequest Agent(std::string agent, std::string mode = "") {
    DelegationRequest request;
    request.Verb = "delegate";
    request.Kind = "agent";
    request.Agent = std::move(agent);
    request.SetAgent = true;
    request.Mode = std::move(mode);
    return request;
  }
  // Without a key the claim is not coalesced with other writes.
  MutationResult ClaimBy(std::string worker, std::string key = "") {
    return Claim(lib_.store(), "0000000a", worker, key);
  }

  Library lib_;
};

// The unknown verb is answered before the locked write starts. The summary stays empty too, unlike
// the refusal of bad delegate inputs, which still names the action and the task.
TEST_F(DelegationTest, UnknownVerbIsRefusedWithoutTheLock) {
  const std::string before = *lib_.Live();
  DelegationRequest request;
  request.ID = "0000000a";
  request.Verb = "reassign";
  // Holding the lock elsewhere shows the refusal needs none.
  MutationResult result = testing::UnderExclusiveLock(
      lib_.store(), [&](const auto&) { return Write(request); });
  EXPECT_EQ(result.Status, "invalid");
  EXPECT_THAT(result.Errors,
              ElementsAre("unknown delegation verb \"reassign\""));
  EXPECT_EQ(result.Summary.Action, "");
  EXPECT_EQ(result.Summary.TaskID, "");
  EXPECT_EQ(*lib_.Live(), before);
}

// Follows one delegation from a refused request to a claim. The pool needs an explicit mode,
// whereas a named agent may be given none.
TEST_F(DelegationTest, AgentPoolDelegationThenReservedClaim) {
  DelegationRequest pool;
  pool.Verb = "delegate";
  pool.Kind = "agent";
  MutationResult refused = Write(pool);
  EXPECT_EQ(refused.Status, "invalid");
  EXPECT_THAT(refused.Errors,
              ElementsAre("an agent-pool delegation needs a mode, one of "
                          "refine/research/implement; name an agent (--agent) "
                          "to leave the mode to it"));
  EXPECT_EQ(refused.Summary.Action, "delegate");
  EXPECT_EQ(refused.Summary.TaskID, "0000000a");

  // With the mode left empty and an agent named, the stored mode becomes "open", which the undo
  // label words as "agent decides".
  MutationResult delegated = Write(Agent("scout"));
  ASSERT_EQ(delegated.Status, "ok") << delegated.FirstError();
  EXPECT_EQ(Stored(), R"({"kind":"agent","mode":"open","status":"ready",)"
                      R"("at":"2025-03-01T10:00:00Z","agent":"scout"})");
  EXPECT_THAT(delegated.TouchedIDs, ElementsAre("0000000a"));
  EXPECT_EQ(delegated.Summary.Previous, "");
  EXPECT_EQ(testing::UndoLabel(lib_),
            "delegate \xE2\x86\x92 scout (agent decides): Write report");

  // The worker does not speak for the reserved agent, so the claim is refused, and the summary
  // carries the agent and the stamp of the delegation that stands.
  MutationResult other = ClaimBy("other/run-1");
  EXPECT_EQ(other.Status, "conflict");
  EXPECT_THAT(other.Errors, ElementsAre("reserved for scout"));
  EXPECT_EQ(other.Summary.ReservedFor, "scout");
  EXPECT_EQ(other.Summary.At, "2025-03-01T10:00:00Z");

  Later(60);
  // "Scout/run-7" matches the agent "scout" because case is ignored. The worker is stored as
  // given, the agent keeps its own spelling, and the stamp moves from 10:00:00 to 10:01:00, the
  // time of the claim.
  MutationResult claimed = ClaimBy("Scout/run-7");
  ASSERT_EQ(claimed.Status, "ok") << claimed.FirstError();
  EXPECT_EQ(Stored(), R"({"kind":"agent","mode":"open","status":"claimed",)"
                      R"("assignee":"Scout/run-7","at":"2025-03-01T10:01:00Z",)"
                      R"("agent":"scout"})");
  EXPECT_THAT(claimed.Summary.Previous, HasSubstr("\"ready\""));

  // Claimed: a second claim, even by the holder, and a new delegation are
  // refused with the holder named.
  MutationResult again = ClaimBy("Scout/run-7");
  EXPECT_EQ(again.Status, "conflict");
  EXPECT_THAT(again.Errors, ElementsAre("already claimed by Scout/run-7 at "
                                        "2025-03-01T10:01:00Z"));
  EXPECT_EQ(again.Summary.Holder, "Scout/run-7");
  // A different mode does not help: while a claim stands, delegate is refused, and the error names
  // undelegate as the way to revoke it.
  MutationResult redelegate = Write(Agent("scout", "research"));
  EXPECT_EQ(redelegate.Status, "conflict");
  EXPECT_THAT(redelegate.Errors,
              ElementsAre("already claimed by Scout/run-7 at "
                          "2025-03-01T10:01:00Z; undelegate to revoke the "
                          "claim first"));
  EXPECT_EQ(redelegate.Summary.At, "2025-03-01T10:01:00Z");
}

// Each case expects exactly one message, since the check stops at the first broken rule. The kind
// is compared exactly, so "Agent" fails. "open" gets its own message for a person, because it is a
// mode only a named agent can have.
TEST_F(DelegationTest, DelegateInputRefusals) {
  struct Case {
    std::string kind, mode, assignee, agent;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Agent", "", "", "", "delegation kind \"Agent\" must be human or agent"},
      {"human", "open", "a@b.co", "",
       "mode \"open\" (agent decides) belongs to a named agent, not a person"},
      {"human", "dance", "a@b.co", "",
       "mode \"dance\" must be one of refine/research/implement"},
      {"human", "", "nobody", "",
       "assignee \"nobody\" must be an email address (local@domain.tld, no "
       "whitespace or control characters, at most 200 chars)"},
      {"human", "", "a@b.co", "scout",
       "a named agent belongs to an agent delegation, not a person"},
      {"agent", "dance", "", "scout",
       "mode \"dance\" must be one of refine/research/implement"},
      {"agent", "research", "a@b.co", "",
       "an agent delegation is claimed by a worker, not assigned"},
      {"agent", "", "", "pool",
       "agent \"pool\" is reserved (any, none, off and pool mean no named "
       "agent)"},
  };
  for (const Case& c : cases) {
    DelegationRequest request;
    request.Verb = "delegate";
    request.Kind = c.kind;
    request.Mode = c.mode;
    request.Assignee = c.assignee;
    request.Agent = c.agent;
    // Set in every case, so that the agent column counts as given even where it is empty.
    request.SetAgent = true;
    MutationResult result = Write(request);
    EXPECT_EQ(result.Status, "invalid") << c.message;
    EXPECT_THAT(result.Errors, ElementsAre(c.message));
  }
  // One check after the loop is enough: had any of the refused requests been stored, the task
  // would now have a delegation.
  EXPECT_EQ(Stored(), "");
}

TEST_F(DelegationTest, StateGate) {
  Write(
      R"({"type":"task","id":"0000000a","state":"DONE","title":"A","closed":"2025-01-01"}
{"type":"task","id":"0000000b","state":"TODO","title":"B","archived":"2025-01-01"})");
  MutationResult done =
      Delegate(lib_.store(), "0000000a", "human", "", "local@domain.tld", "");
  EXPECT_THAT(done.Errors, ElementsAre("task is DONE; only accepted live "
                                       "tasks can be delegated"));
  MutationResult archived =
      Delegate(lib_.store(), "0000000b", "human", "", "local@domain.tld", "");
  EXPECT_THAT(archived.Errors, ElementsAre("task is archived; only accepted "
                                           "live tasks can be delegated"));
}

// Covers the checks made before a verb's own rules: a missing id, an unknown task, and an expected
// revision that is malformed or outdated.
TEST_F(DelegationTest, FrameRefusals) {
  // Calls the wrapper directly, because the fixture's Write would replace the empty id.
  EXPECT_THAT(Undelegate(lib_.store(), "", "").Errors,
              ElementsAre("task id is required"));
  MutationResult missing = Undelegate(lib_.store(), "0000ffff", "");
  EXPECT_EQ(missing.Status, "not_found");
  EXPECT_THAT(missing.Errors, IsEmpty());

  // Taken once and used for both altered revisions below. That works because the malformed and the
  // stale request store nothing, so the task's content is still the same at the last write.
  const std::string revision = testing::RevisionOf(lib_, "0000000a");
  DelegationRequest request = Agent("scout");
  request.ExpectedRevision = "v1.abc";
  EXPECT_THAT(Write(request).Errors,
              ElementsAre("malformed expected_revision"));
  request.ExpectedRevision =
      testing::WithOutdatedPart(revision, testing::RevisionPart::kSemantic);
  MutationResult stale = Write(request);
  EXPECT_EQ(stale.Status, "stale");
  EXPECT_THAT(stale.Errors, IsEmpty());
  // Only the content part guards a delegation write.
  request.ExpectedRevision =
      testing::WithOutdatedPart(revision, testing::RevisionPart::kLifecycle);
  EXPECT_EQ(Write(request).Status, "ok");
}

// Repeating a delegation with the same values keeps the stored object, while a changed value
// writes it anew with a new stamp.
TEST_F(DelegationTest, RepeatedDelegationKeepsOrRenews) {
  DelegationRequest human;
  human.Verb = "delegate";
  human.Kind = "human";
  // The surrounding spaces are trimmed before the address is checked and stored, as the undo label
  // below shows.
  human.Assignee = " local@domain.tld ";
  human.Note = "call first";
  human.SetNote = true;
  ASSERT_EQ(Write(human).Status, "ok");
  const std::string first = Stored();
  EXPECT_EQ(testing::UndoLabel(lib_),
            "delegate \xE2\x86\x92 local@domain.tld: Write report");

  Later(3600);
  // With SetNote false the stored note is kept and request.Note does not count. Nothing differs
  // then, so the answer is "no_change" and the stamp stays at 10:00:00 although an hour has
  // passed.
  human.SetNote = false;
  MutationResult same = Write(human);
  EXPECT_EQ(same.Status, "no_change");
  EXPECT_EQ(same.Summary.Previous, first);
  EXPECT_EQ(Stored(), first);

  // Now the note counts and differs, so the write goes through and the stamp becomes 11:00:00.
  human.SetNote = true;
  human.Note = "call twice";
  ASSERT_EQ(Write(human).Status, "ok");
  EXPECT_THAT(Stored(), HasSubstr("\"at\":\"2025-03-01T11:00:00Z\""));
  EXPECT_THAT(Stored(), HasSubstr("\"note\":\"call twice\""));

  // A new kind drops the note.
  ASSERT_EQ(Write(Agent("", "research")).Status, "ok");
  // The clock has not moved since the last write, so the stamp is again 11:00:00; assignee and
  // note are gone with the old kind.
  EXPECT_EQ(Stored(), R"({"kind":"agent","mode":"research","status":"ready",)"
                      R"("at":"2025-03-01T11:00:00Z"})");
  EXPECT_EQ(testing::UndoLabel(lib_), "delegate research: Write report");
}

// The claim and the release use the key "k" in one scope and merge into one undo step. The
// delegate before them has no key and stays a step of its own.
TEST_F(DelegationTest, ReleaseAndCoalescing) {
  lib_.options().CoalesceScope = "session";
  ASSERT_EQ(Write(Agent("", "research")).Status, "ok");
  ASSERT_EQ(ClaimBy("bot/1", "k").Status, "ok");
  // Another worker's claim is not released without force. The refusal names the holder and stores
  // nothing, so the claim is still there for the forced release.
  MutationResult other = Release(lib_.store(), "0000000a", "bot/2", false, "k");
  EXPECT_EQ(other.Status, "conflict");
  EXPECT_THAT(other.Errors,
              ElementsAre("claim is held by bot/1, not \"bot/2\""));
  EXPECT_EQ(other.Summary.Holder, "bot/1");
  MutationResult forced = Release(lib_.store(), "0000000a", "bot/2", true, "k");
  ASSERT_EQ(forced.Status, "ok");
  // The release removes the assignee and returns the status to "ready", so the task can be claimed
  // again.
  EXPECT_EQ(Stored(), R"({"kind":"agent","mode":"research","status":"ready",)"
                      R"("at":"2025-03-01T10:00:00Z"})");
  // The claim and the release share one undo step.
  EXPECT_EQ(testing::UndoLabel(lib_), "release: Write report");
  // One step back undoes the release and the claim together, which leaves the delegate on top of
  // the undo history.
  ASSERT_EQ(lib_.store().GuardedHistoryStep(-1, "").Outcome, "ok");
  EXPECT_EQ(testing::UndoLabel(lib_), "delegate research: Write report");

  // After the undo the task is delegated but unclaimed, so even the former holder has nothing to
  // release.
  MutationResult unclaimed =
      Release(lib_.store(), "0000000a", "bot/1", false, "");
  EXPECT_THAT(unclaimed.Errors, ElementsAre("task is not claimed"));
}

// Starts from an object in an unusual layout and changes single values in it, checking what a
// rewrite keeps and what it brings into the writer's form.
TEST_F(DelegationTest, WorkRefAndNoteKeepStoredOrder) {
  // Known keys out of order, white space and an unknown key.
  Write(
      R"({"type":"task","id":"0000000a","state":"TODO","title":"W","delegation":{ "note":"n", "kind":"agent", "x":5, "status":"claimed", "mode":"research", "assignee":"bot/1", "at":"2025-01-01T00:00:00Z"}})");
  DelegationRequest ref;
  ref.Verb = "work_ref";
  ref.WorkRef = "PR-1";
  // A worker that is named must be the one holding the claim; bot/1 holds it here.
  ref.Worker = "bot/2";
  MutationResult wrong = Write(ref);
  EXPECT_EQ(wrong.Status, "conflict");
  EXPECT_THAT(wrong.Errors, ElementsAre("a work reference from a worker "
                                        "requires a matching claim"));
  ref.Worker = "bot/1";
  ASSERT_EQ(Write(ref).Status, "ok");
  // The rewrite puts the known keys in the writer's order, drops the white space and turns the
  // number 5 into the text "5". The stamp stays that of the claim, as a work reference does not
  // renew it.
  EXPECT_EQ(Stored(), R"({"kind":"agent","mode":"research","status":"claimed",)"
                      R"("assignee":"bot/1","at":"2025-01-01T00:00:00Z",)"
                      R"("work_ref":"PR-1","note":"n","x":"5"})");
  EXPECT_EQ(testing::UndoLabel(lib_), "work ref \xE2\x86\x92 PR-1: W");
  EXPECT_EQ(Write(ref).Status, "no_change");

  DelegationRequest note;
  note.Verb = "delegation_note";
  // Trimmed, this equals the stored "n", so nothing is written.
  note.Note = " n ";
  EXPECT_EQ(Write(note).Status, "no_change");
  // Claimed: a note keeps the claim's stamp.
  note.Note = "";
  // An empty note removes the stored one. SetNote is left false throughout, as this verb takes the
  // note without it.
  ASSERT_EQ(Write(note).Status, "ok");
  EXPECT_EQ(testing::UndoLabel(lib_), "clear delegation note: W");
  EXPECT_THAT(Stored(), HasSubstr("\"at\":\"2025-01-01T00:00:00Z\""));

  // An empty worker skips the match with the claim, so the reference can be cleared although bot/1
  // still holds the task.
  ref.WorkRef = "";
  ref.Worker = "";
  ASSERT_EQ(Write(ref).Status, "ok");
  EXPECT_EQ(testing::UndoLabel(lib_), "clear work ref: W");

  // Saved before the removal, because the summary must return the complete object text that
  // undelegate takes away.
  const std::string previous = Stored();
  MutationResult removed = Undelegate(lib_.store(), "0000000a", "");
  ASSERT_EQ(removed.Status, "ok");
  EXPECT_EQ(removed.Summary.Previous, previous);
  EXPECT_EQ(Stored(), "");
  // Undelegating twice is harmless and answers "no_change", whereas a note needs a delegation to
  // belong to and is refused.
  EXPECT_EQ(Undelegate(lib_.store(), "0000000a", "").Status, "no_change");
  EXPECT_THAT(Write(note).Errors, ElementsAre("task is not delegated"));
}

// A claim passes no mode itself, yet it is refused when the stored mode is not in the current
// vocabulary.
TEST_F(DelegationTest, ValueTheVocabularyNoLongerHoldsIsRefused) {
  ASSERT_EQ(Write(Agent("", "research")).Status, "ok");
  // Replaced only after the delegation is stored; with this set in place earlier, the delegate
  // itself would have been refused for its mode.
  lib_.options().Modes =
      std::make_shared<record::ModeSet>(std::vector<std::string>{"refine"});
  MutationResult claimed = ClaimBy("bot/1");
  EXPECT_EQ(claimed.Status, "invalid");
  EXPECT_THAT(claimed.Errors,
              ElementsAre(HasSubstr("delegation.mode \"research\" must be one "
                                    "of refine")));
  // Nothing was changed, so the summary reports no previous object.
  EXPECT_EQ(claimed.Summary.Previous, "");
}

}  // namespace
}  // namespace zorvil::store
