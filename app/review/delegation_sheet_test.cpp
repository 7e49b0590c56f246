// The delegation sheet's model over a workspace on a scripted library: what
// it starts from, the typed target, the approval's problems, the draft's
// life, the named-agent warning, each write and its failure, and one
// delegation on the real engine.
#include "review/delegation_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "core/clock.h"
#include "core/defaults.h"
#include "list/list_test_snapshot.h"
#include "review/delegation_test_library.h"
#include "testing/fake_transport.h"
#include "testing/json_damage.h"
#include "testing/real_engine.h"
#include "testing/run_task.h"

namespace orvanta::review {
namespace {

using delegation::AgentTarget;
using delegation::DelegateTo;
using delegation::PersonTarget;
using delegation::PoolTarget;
using list::testing::taskJson;
using orvanta::testing::runTask;
using orvanta::testing::waitUntil;
using testing::delegationJson;
using Json = nlohmann::json;
using Option = DelegationSheetModel::ModeOption;

// Serves both as the library's namespace in start() and as the prefix of the defaults keys the
// tests check, so the two have to stay the same string.
const QString kSheetNamespace = QStringLiteral("0123456789abcdef01234567");

// A workspace over a DelegationLibrary; models made by open() count their
// dismissals.
class DelegationSheetTest : public ::testing::Test {
 protected:
  // Runs before any workspace exists. The responder reads `library` when a request arrives, not
  // here, so a test may still change tasks, modes, agents or targets and have start() or refresh()
  // pick them up.
  void SetUp() override {
    defaults.setBool(kSheetNamespace + ".checklistsMigrated", true);
    transport.respond(
        [this](const QByteArray& line) { return library.answer(line); });
    library.tasks = Json::array(
        {taskJson("t1", {{"title", "Write report"}, {"revision", "r1"}}),
         taskJson("t2",
                  {{"title", "Check logs"},
                   {"revision", "r2"},
                   {"delegation", delegationJson("claude", "research", "n")}}),
         taskJson("p1", {{"title", "Plan trip"},
                         {"state", "PROPOSED"},
                         {"revision", "rp1"}}),
         taskJson("p2", {{"title", "Book hotel"},
                         {"state", "PROPOSED"},
                         {"revision", "rp2"}})});
    library.modes = Json::array({"research", "deep review"});
  }
  // The model holds a reference to the workspace, so it has to go first.
  void TearDown() override {
    model.reset();
    ws.reset();
  }

  // Loads the first snapshot, so a test sets up `library` before calling this. Passing false makes
  // the library a shared one, where naming an agent asks first. A failed ASSERT in here leaves
  // only this helper, and the test body runs on.
  void start(bool local = true) {
    engine::LibraryLocation location;
    location.libraryNamespace = kSheetNamespace;
    location.isLocal = local;
    location.environment.insert("XDG_DATA_HOME", dataDir.path());
    location.environment.insert("HOME", dataDir.path());
    // A model from an earlier start() refers to the workspace about to be replaced, so it is
    // dropped before the assignment.
    model.reset();
    ws = std::make_unique<workspace::Workspace>(location, defaults, clock,
                                                transport);
    ws->setRoute("inbox");
    ASSERT_TRUE(runTask(ws->refresh(false, false)));
  }
  void refresh() { ASSERT_TRUE(runTask(ws->refresh(false, false))); }
  // Gives a write that should not have started ten passes of the event loop to reach the library.
  // Without them, a check that `writes` is empty could pass merely because it ran too early.
  static void settleEvents() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }

  // The sheet for `purpose`, shown.
  DelegationSheetModel& open(DelegationPurpose purpose) {
    // Destroys the previous model, so references returned by earlier open() or openTask() calls
    // dangle from here on. The count restarts too, which is why tests expect 1 after each sheet
    // that closes.
    model.reset();
    dismissed = 0;
    model = std::make_unique<DelegationSheetModel>(*ws, std::move(purpose),
                                                   [this] { ++dismissed; });
    model->appear();
    return *model;
  }
  // Copies the task out of the current snapshot, so the sheet keeps it as it was on opening even
  // when refresh() runs later. The id must exist in the library, since the pointer is dereferenced
  // unchecked.
  DelegationSheetModel& openTask(const std::string& id) {
    return open(DelegatePurpose{*ws->library().item(id)});
  }
  // `writes` is the total since the test began, not the number for this sheet: a third sheet in
  // one test waits for 3. Waiting for the busy flag as well lets the workspace finish its work
  // after the request before the checks run.
  bool waitDone(std::size_t writes) {
    return waitUntil(
        [&] { return library.writes.size() == writes && !ws->busy(); });
  }
  // Spells the key out instead of asking draftKey(), so a change of the stored key's form, which
  // would orphan saved drafts, fails the tests.
  [[nodiscard]] QString taskKey(const char* id) const {
    return kSheetNamespace + ".delegate." + id;
  }

  // Declaration order matters: members are destroyed in reverse, so the model and the workspace go
  // before the transport, clock and defaults they were given.
  QTemporaryDir dataDir;
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  testing::DelegationLibrary library;
  std::unique_ptr<workspace::Workspace> ws;
  std::unique_ptr<DelegationSheetModel> model;
  int dismissed = 0;
};

TEST_F(DelegationSheetTest, ADelegatedTaskStartsFromItsDelegationAndSendsIt) {
  start();
  DelegationSheetModel& sheet = openTask("t2");
  EXPECT_FALSE(sheet.approving());
  EXPECT_EQ(sheet.title(), "Delegate");
  EXPECT_EQ(sheet.subject(), "Check logs");
  EXPECT_EQ(sheet.sheet().value.to, "agent:claude");
  // The draft holds "agent:claude" and the chip asked about is "Claude", so agent names match
  // whatever their case.
  EXPECT_TRUE(sheet.chipOn(AgentTarget{"Claude"}));
  EXPECT_FALSE(sheet.chipOn(PoolTarget{}));
  EXPECT_EQ(sheet.sheet().value.mode, "research");
  EXPECT_EQ(sheet.sheet().value.note, "n");
  EXPECT_EQ(sheet.sheet().revision, "r2");
  EXPECT_FALSE(sheet.restored());
  EXPECT_FALSE(sheet.stale());
  EXPECT_TRUE(sheet.delegated());
  EXPECT_TRUE(sheet.canWriteDelegation());
  EXPECT_TRUE(sheet.canSubmit());
  EXPECT_EQ(sheet.keepStateLabel(), "Keep current state");
  EXPECT_EQ(sheet.effect(), "Reserved for Claude: only Claude can claim it.");
  // The chip list holds the current agent before the one pool.
  EXPECT_THAT(sheet.chipTargets(),
              ::testing::ElementsAre(DelegateTo{AgentTarget{"claude"}},
                                     DelegateTo{PoolTarget{}}));
  EXPECT_THAT(sheet.modeOptions(),
              ::testing::ElementsAre(Option{"Agent decides", "open"},
                                     Option{"Research", "research"},
                                     Option{"Deep Review", "deep review"}));
  // An untouched sheet stores nothing.
  EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());

  // The task's note was "n", so emptying it makes the draft differ from its starting value, and
  // that is what gets it stored.
  sheet.setNote("");
  EXPECT_TRUE(defaults.bytesValue(taskKey("t2")).has_value());
  sheet.submitDelegation();
  ASSERT_TRUE(waitDone(1));
  const Json& write = library.writes.at(0);
  EXPECT_EQ(write.at("path"), "/api/v1/tasks/t2/delegate");
  EXPECT_EQ(write.at("method"), "POST");
  // The revision the draft was started from goes along as the precondition, so the library can
  // refuse the write if the task has moved on.
  EXPECT_EQ(write.at("if_match"), "r2");
  // The task already had the note "n", so an emptied note is sent as an explicit null to clear it.
  // Leaving the key out would not say that the note should go.
  EXPECT_EQ(write.at("body"), Json::parse(R"({"agent":"claude","kind":"agent",
                                  "mode":"research","note":null})"));
  EXPECT_EQ(ws->notice(), "Delegation updated");
  EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(sheet.error(), std::nullopt);
}

// With no delegation to start from, the draft equals a default one and nothing can be sent. The
// chips come out as agent, pool, person, the last built from the remembered human target.
TEST_F(DelegationSheetTest, ATaskWithoutDelegationHasNoTargetUntilOneIsChosen) {
  library.targets = Json::array({{{"kind", "agent"},
                                  {"agent", "codex"},
                                  {"mode", "research"},
                                  {"at", "2026-03-01T09:00:00Z"}},
                                 {{"kind", "human"},
                                  {"assignee", "ann@example.org"},
                                  {"at", "2026-03-01T09:00:00Z"}}});
  start();
  DelegationSheetModel& sheet = openTask("t1");
  EXPECT_EQ(sheet.sheet().value, delegation::DelegateDraft{});
  EXPECT_FALSE(sheet.selectedTarget().target.has_value());
  EXPECT_TRUE(sheet.modeOptions().empty());
  EXPECT_FALSE(sheet.delegated());
  EXPECT_FALSE(sheet.canSubmit());
  EXPECT_EQ(sheet.effect(), "Choose who takes it.");
  EXPECT_THAT(sheet.chipTargets(),
              ::testing::ElementsAre(
                  DelegateTo{AgentTarget{"codex"}}, DelegateTo{PoolTarget{}},
                  DelegateTo{PersonTarget{"ann@example.org"}}));

  // One chip with the draft and picker it should lead to. The empty mode differs by target: an
  // agent can be left to decide ("open"), a person can have no mode (""), and the pool offers
  // neither, so it lands on a real mode.
  struct Case {
    DelegateTo chip;
    const char* to;
    const char* mode;
    std::vector<Option> options;
  };
  const Case cases[] = {
      {AgentTarget{"codex"},
       "agent:codex",
       "research",
       {{"Agent decides", "open"},
        {"Research", "research"},
        {"Deep Review", "deep review"}}},
      {PoolTarget{},
       "pool",
       "research",
       {{"Research", "research"}, {"Deep Review", "deep review"}}},
      {PersonTarget{"ann@example.org"},
       "person:ann@example.org",
       "",
       {{"None", ""},
        {"Research", "research"},
        {"Deep Review", "deep review"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    // Typed text is put in before each chip, so the empty `other` below shows that selectChip()
    // cleared it and not that it was empty all along.
    sheet.setOtherText("someone");
    sheet.selectChip(c.chip);
    EXPECT_EQ(sheet.sheet().value.to, c.to);
    EXPECT_EQ(sheet.sheet().value.other, "");
    EXPECT_EQ(sheet.sheet().value.mode, c.mode);
    EXPECT_TRUE(sheet.chipOn(c.chip));
    EXPECT_EQ(sheet.modeOptions(), c.options);
    EXPECT_TRUE(sheet.canSubmit());
  }
  // The loop ends on the person, so that is the target sent. Its mode is "", and the body carries
  // no mode key at all.
  sheet.submitDelegation();
  ASSERT_TRUE(waitDone(1));
  // No note and no agent before: nothing to clear.
  EXPECT_EQ(library.writes.at(0).at("body"),
            Json::parse(R"({"kind":"human","assignee":"ann@example.org"})"));
}

// Walks one sheet through a series of typed names. The mode changes when the text comes to mean
// another target, and stays when it is the same target written differently.
TEST_F(DelegationSheetTest, TheTypedTargetFollowsTheNameAndKeepsAPickedMode) {
  library.targets = Json::array({{{"kind", "agent"},
                                  {"agent", "ops-bot"},
                                  {"mode", "research"},
                                  {"at", "2026-03-01T09:00:00Z"}}});
  start();
  DelegationSheetModel& sheet = openTask("t2");
  ASSERT_TRUE(sheet.chipOn(AgentTarget{"claude"}));

  // Typing takes over from the chip: `to` is emptied and the text alone decides the target. No
  // chip lights up, even though a remembered agent of the same name exists. The target keeps the
  // capitals as typed.
  sheet.setOtherText("Ops-Bot");
  EXPECT_EQ(sheet.sheet().value.to, "");
  for (const DelegateTo& chip : sheet.chipTargets()) {
    EXPECT_FALSE(sheet.chipOn(chip));
  }
  EXPECT_EQ(sheet.selectedTarget().target, DelegateTo{AgentTarget{"Ops-Bot"}});
  EXPECT_EQ(sheet.sheet().value.mode, "research");  // its remembered mode

  // A mode picked by hand has to survive retyping. "Ops-Bot", "ops-bot" and " ops-bot " differ
  // only in case and outer spaces, so they are one target and "deep review" stays. "Ops-Bot2" is
  // another agent with no remembered mode, so it falls to "open".
  sheet.setMode("deep review");
  sheet.setOtherText("ops-bot");
  EXPECT_EQ(sheet.sheet().value.mode, "deep review");
  sheet.setOtherText(" ops-bot ");
  EXPECT_EQ(sheet.sheet().value.mode, "deep review");
  sheet.setOtherText("Ops-Bot2");
  EXPECT_EQ(sheet.sheet().value.mode, "open");
  EXPECT_TRUE(sheet.canSubmit());

  sheet.setOtherText("a@b");
  const delegation::TypedTarget refused = sheet.selectedTarget();
  EXPECT_FALSE(refused.target.has_value());
  EXPECT_EQ(refused.message,
            "“a@b” is not an email address. An agent name has no @.");
  EXPECT_TRUE(sheet.modeOptions().empty());
  EXPECT_EQ(sheet.sheet().value.mode, "open");  // a refusal leaves the mode
  EXPECT_FALSE(sheet.canSubmit());
  // Submitting with a refused target does nothing. The check for that is the empty `writes` at the
  // end of the test.
  sheet.submitDelegation();

  sheet.setOtherText("ann@example.org");
  EXPECT_EQ(sheet.sheet().value.mode, "");
  EXPECT_EQ(sheet.effect(), "This records who has the task. No email is sent.");

  // Clearing the text does not bring back the chip that was on before typing, so the sheet ends
  // without a target.
  sheet.setOtherText("");
  EXPECT_EQ(sheet.sheet().value.to, "");
  EXPECT_FALSE(sheet.selectedTarget().target.has_value());
  EXPECT_FALSE(sheet.canSubmit());
  EXPECT_TRUE(library.writes.empty());
}

// Approving with the pool as target and no modes to offer: the pool needs a mode, so the sheet
// reports a problem and stays unsendable.
TEST_F(DelegationSheetTest, ApprovingWithoutAgentsOrModesNeedsAMode) {
  library.modes = Json::array();
  start();
  // Of these ids, "t1" is not a proposal and "zz" is not in the library. Both still count in the
  // draft key, which sorts the ids as given, while the subject and the revision cover just p1 and
  // p2.
  DelegationSheetModel& sheet = open(ApprovePurpose{{"p2", "p1", "t1", "zz"}});
  EXPECT_TRUE(sheet.approving());
  EXPECT_EQ(sheet.title(), "Approve and Delegate");
  EXPECT_EQ(sheet.draftKey(),
            kSheetNamespace + ".approve-delegate.p1,p2,t1,zz");
  EXPECT_EQ(sheet.subject(), "2 proposals: “Plan trip” and “Book hotel”");
  EXPECT_EQ(sheet.sheet().value.to, "pool");
  EXPECT_TRUE(sheet.chipOn(PoolTarget{}));
  EXPECT_EQ(sheet.sheet().value.mode, "");
  EXPECT_EQ(sheet.draftRevision(), "rp1,rp2");
  EXPECT_EQ(sheet.sheetProblem(), "Choose a mode for Any agent.");
  EXPECT_FALSE(sheet.canSubmit());
  EXPECT_EQ(sheet.keepStateLabel(), std::nullopt);
  EXPECT_FALSE(sheet.delegated());
  sheet.submitDelegation();
  EXPECT_TRUE(library.writes.empty());

  // Sorting means the same selection made in another order finds the same draft. Neither id exists
  // here, so there is nothing to approve and the button stays off.
  const DelegationSheetModel& reordered = open(ApprovePurpose{{"b2", "a1"}});
  EXPECT_EQ(reordered.draftKey(), kSheetNamespace + ".approve-delegate.a1,b2");
  EXPECT_FALSE(reordered.canSubmit());
}

TEST_F(DelegationSheetTest,
       ApprovingSendsOneDecisionAndKeepsStateOnlyForPeople) {
  library.agents = Json::array({"codex", "not valid"});
  start();
  DelegationSheetModel& sheet = open(ApprovePurpose{{"p1"}});
  EXPECT_EQ(sheet.sheet().value.to, "agent:codex");
  EXPECT_EQ(sheet.sheet().value.mode, "open");
  EXPECT_EQ(sheet.effect(),
            "This task leaves For Review and waits in Codex’s queue until "
            "Codex claims it. Saved as one undo step.");

  sheet.setOtherText("ann@example.org");
  EXPECT_EQ(sheet.keepStateLabel(), "Leave in To Do instead of Waiting");
  sheet.setKeepState(true);
  // For a person the toggle reaches the intent, and the effect text moves from Waiting to To Do
  // with it.
  EXPECT_TRUE(sheet.sheetIntent()->keepState);
  EXPECT_EQ(sheet.effect(),
            "This task leaves For Review and goes to To Do, delegated to "
            "ann@example.org. No email is sent. Saved as one undo step.");
  // Going back to an agent hides the toggle but leaves its value in the draft, so a return to a
  // person would find it still set. The intent drops it, and the body sent below has no trace of
  // it.
  sheet.setOtherText("");
  sheet.selectChip(AgentTarget{"codex"});
  EXPECT_EQ(sheet.keepStateLabel(), std::nullopt);
  EXPECT_TRUE(sheet.sheet().value.keepState);
  EXPECT_FALSE(sheet.sheetIntent()->keepState);
  sheet.setNote("Plan it");

  sheet.submitDelegation();
  ASSERT_TRUE(waitDone(1));
  const Json& write = library.writes.at(0);
  // A single proposal goes through its own approve path with its revision as the precondition. Two
  // or more go together through the decisions path, as the next test shows.
  EXPECT_EQ(write.at("path"), "/api/v1/tasks/p1/approve");
  EXPECT_EQ(write.at("if_match"), "rp1");
  EXPECT_EQ(write.at("body"),
            Json::parse(R"({"delegate":{"kind":"agent","agent":"codex",
                             "mode":"open","note":"Plan it"}})"));
  EXPECT_EQ(ws->notice(), "Approved → Codex");
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(defaults.bytesValue(sheet.draftKey()).has_value());
}

// The approval's revision joins those of its proposals. Here it starts as "rp1,rp2" and becomes
// "rp1,rp2b" after the refresh, and submitDelegation() compares the two before anything is sent.
TEST_F(DelegationSheetTest, AProposalChangedWhileOpenMarksTheDraftStale) {
  start();
  DelegationSheetModel& sheet = open(ApprovePurpose{{"p1", "p2"}});
  sheet.setNote("Both");
  library.task("p2")["revision"] = "rp2b";
  refresh();
  // The refresh alone does not mark the draft stale or turn the button off. The change is noticed
  // on submit, which marks the draft and sends nothing.
  ASSERT_TRUE(sheet.canSubmit());
  sheet.submitDelegation();
  EXPECT_TRUE(sheet.stale());
  EXPECT_FALSE(sheet.canSubmit());
  EXPECT_EQ(sheet.staleDetail(),
            "These proposals changed after this draft was started.");
  settleEvents();
  EXPECT_TRUE(library.writes.empty());

  // Keeping the draft moves it to the current revision and leaves its value alone, so the second
  // submit finds nothing changed and goes through.
  sheet.keepDraft();
  EXPECT_FALSE(sheet.stale());
  EXPECT_EQ(sheet.sheet().revision, "rp1,rp2b");
  EXPECT_EQ(sheet.sheet().value.note, "Both");
  sheet.submitDelegation();
  ASSERT_TRUE(waitDone(1));
  EXPECT_EQ(library.writes.at(0).at("path"), "/api/v1/proposals/decisions");
  EXPECT_EQ(library.writes.at(0).at("body").at("delegate").at("kind"), "agent");
}

TEST_F(DelegationSheetTest, TheDraftOutlivesTheSheetUntilSentOrCancelled) {
  start();
  openTask("t2").setNote("Look deeper");
  model.reset();  // closed by other means: the draft stays
  ASSERT_TRUE(defaults.bytesValue(taskKey("t2")).has_value());

  // The stored draft carries revision "r2", which is still the task's, so it is restored without
  // being stale.
  DelegationSheetModel& reopened = openTask("t2");
  EXPECT_TRUE(reopened.restored());
  EXPECT_FALSE(reopened.stale());
  EXPECT_EQ(reopened.sheet().value.note, "Look deeper");
  reopened.cancelSheet();
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
  // openTask() has replaced the model, so `reopened` is gone and the lines below go through
  // `model`.
  EXPECT_FALSE(openTask("t2").restored());
  EXPECT_EQ(model->sheet().value.note, "n");

  // Edited back to where it started: nothing is kept.
  model->setNote("x");
  // Being stored depends on the value compared with the starting one, not on whether the user
  // typed: "n" to "x" stores the draft, and back to "n" removes it.
  model->setNote("n");
  EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());

  // A draft of an older revision blocks every write until the user chooses.
  model->setMode("deep review");
  // The draft was stored at "r2" and the library now says "r2b". Reopening compares the two, which
  // is how a task's draft is found stale on appearing.
  library.task("t2")["revision"] = "r2b";
  refresh();
  DelegationSheetModel& stale = openTask("t2");
  EXPECT_TRUE(stale.restored());
  EXPECT_TRUE(stale.stale());
  EXPECT_EQ(stale.staleDetail(),
            "This task changed after this draft was started. Saving it would "
            "replace the newer delegation.");
  EXPECT_FALSE(stale.canSubmit());
  EXPECT_FALSE(stale.canWriteDelegation());
  stale.submitDelegation();
  stale.removeDelegation();
  stale.saveWorkRef();
  settleEvents();
  EXPECT_TRUE(library.writes.empty());
  // The draft takes on "r2b" and counts as restored still, so the notice of an earlier draft
  // outlives the choice while the writes are freed.
  stale.keepDraft();
  EXPECT_FALSE(stale.stale());
  EXPECT_TRUE(stale.restored());
  EXPECT_EQ(stale.sheet().value.mode, "deep review");
  EXPECT_EQ(stale.sheet().revision, "r2b");
  EXPECT_TRUE(stale.canSubmit());
  EXPECT_TRUE(stale.canWriteDelegation());
  model.reset();

  // The kept draft is now of the current revision; Use Current drops it.
  library.task("t2")["revision"] = "r2c";
  refresh();
  DelegationSheetModel& again = openTask("t2");
  ASSERT_TRUE(again.stale());
  again.useCurrent();
  EXPECT_FALSE(again.stale());
  EXPECT_FALSE(again.restored());
  EXPECT_EQ(again.sheet().value.mode, "research");
  EXPECT_EQ(again.sheet().revision, "r2c");
  EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
}

TEST_F(DelegationSheetTest, AStoredDraftThatCannotBeReadIsDropped) {
  start();
  // In order: no bytes at all, cut-off JSON, a root that is not an object, a value that is not an
  // object, a field of the wrong type, and bytes that are not UTF-8. In each case the sheet starts
  // from the task and removes the key.
  const char* stored[] = {"",
                          "{",
                          "[]",
                          R"({"value":1,"base":{}})",
                          R"({"value":{"to":5},"base":{}})",
                          "\xff\xfe"};
  for (const char* bytes : stored) {
    SCOPED_TRACE(bytes);
    defaults.setBytes(taskKey("t2"), QByteArray(bytes));
    DelegationSheetModel& sheet = openTask("t2");
    EXPECT_FALSE(sheet.restored());
    EXPECT_EQ(sheet.sheet().value.to, "agent:claude");
    EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
  }
  // The earlier form of the store: a person typed, or the pool chosen.
  defaults.setBytes(
      taskKey("t1"),
      R"({"value":{"person":"ann@example.org","agent":false},"base":{},)"
      R"("revision":"r1"})");
  // The older fields still decode: the person's address becomes the target. The stored "r1"
  // matches the task, so the draft is not stale.
  DelegationSheetModel& person = openTask("t1");
  EXPECT_TRUE(person.restored());
  EXPECT_FALSE(person.stale());
  EXPECT_EQ(person.selectedTarget().target,
            DelegateTo{PersonTarget{"ann@example.org"}});
}

TEST_F(DelegationSheetTest, ANamedAgentInASharedLibraryIsReservedAfterAsking) {
  start(/*local=*/false);
  // The answer is remembered in the defaults under the library's namespace. Confirming sets it,
  // while merely closing the warning leaves it unset, so the next submit asks again.
  const QString flag = kSheetNamespace + ".warned-named-agents-1.26";
  DelegationSheetModel& sheet = openTask("t1");
  sheet.setOtherText("codex");
  sheet.submitDelegation();
  ASSERT_TRUE(sheet.asking().has_value());
  EXPECT_EQ(sheet.asking()->title, "Reserve for Codex?");
  EXPECT_EQ(sheet.asking()->button, "Reserve");
  settleEvents();
  EXPECT_TRUE(library.writes.empty());
  // Closing the alert asks nothing more.
  sheet.clearAsking();
  EXPECT_FALSE(sheet.asking().has_value());
  EXPECT_FALSE(defaults.boolValue(flag).has_value());

  sheet.submitDelegation();
  ASSERT_TRUE(sheet.asking().has_value());
  sheet.confirmNamedAgent();
  EXPECT_FALSE(sheet.asking().has_value());
  EXPECT_EQ(defaults.boolValue(flag), true);
  ASSERT_TRUE(waitDone(1));
  EXPECT_EQ(library.writes.at(0).at("body"),
            Json::parse(R"({"kind":"agent","agent":"codex","mode":"open"})"));

  // The flag is set now, so a named agent on another sheet is sent without a question.
  DelegationSheetModel& next = openTask("t2");
  next.selectChip(AgentTarget{"claude"});
  next.setNote("again");
  next.submitDelegation();
  EXPECT_FALSE(next.asking().has_value());
  ASSERT_TRUE(waitDone(2));

  // The pool and people are never asked about.
  defaults.remove(flag);
  DelegationSheetModel& pool = openTask("t1");
  pool.selectChip(PoolTarget{});
  pool.submitDelegation();
  EXPECT_FALSE(pool.asking().has_value());
  ASSERT_TRUE(waitDone(3));
}

TEST_F(DelegationSheetTest, TheWorkReferenceAndRemovalSendTheirOwnRequests) {
  start();
  struct Case {
    const char* reference;  // null: remove the delegation
    const char* method;
    const char* path;
    const char* body;  // "" for none
  };
  // An empty reference is sent as null, which clears it. Any other text goes out exactly as typed,
  // outer spaces included. Removal is a POST without a body.
  const Case cases[] = {
      {"", "PUT", "/api/v1/tasks/t2/work_ref", R"({"work_ref":null})"},
      {"  PR #12 ", "PUT", "/api/v1/tasks/t2/work_ref",
       R"({"work_ref":"  PR #12 "})"},
      {nullptr, "POST", "/api/v1/tasks/t2/undelegate", ""},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    DelegationSheetModel& sheet = openTask("t2");
    if (c.reference != nullptr) {
      sheet.setReference(c.reference);
      sheet.saveWorkRef();
    } else {
      // The edit puts a draft in the store first, so the check at the end shows that a successful
      // removal deletes it. The changed note itself is not sent.
      sheet.setNote("changed");
      sheet.removeDelegation();
    }
    ASSERT_TRUE(waitDone(++count));
    const Json& write = library.writes.back();
    EXPECT_EQ(write.at("method"), c.method);
    EXPECT_EQ(write.at("path"), c.path);
    // The same revision is expected in all three rounds, so this relies on the scripted library
    // leaving the task's revision alone when it answers a write.
    EXPECT_EQ(write.at("if_match"), "r2");
    if (*c.body == '\0') {
      EXPECT_FALSE(write.contains("body"));
    } else {
      EXPECT_EQ(write.at("body"), Json::parse(c.body));
    }
    EXPECT_EQ(ws->notice(), "Delegation updated");
    EXPECT_EQ(dismissed, 1);
    EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
  }
}

TEST_F(DelegationSheetTest, AFailedWriteKeepsTheSheetAndItsDraft) {
  start();
  library.refusal = "This task changed elsewhere.";
  DelegationSheetModel& sheet = openTask("t2");
  sheet.setNote("Try it");
  sheet.submitDelegation();
  // The error is the library's own message. The wait for the busy flag further down is needed as
  // well, since a submit before it clears would be refused as still saving.
  ASSERT_TRUE(waitUntil([&] { return sheet.error().has_value(); }));
  EXPECT_EQ(sheet.error(), "This task changed elsewhere.");
  EXPECT_EQ(dismissed, 0);
  EXPECT_TRUE(defaults.bytesValue(taskKey("t2")).has_value());
  ASSERT_TRUE(waitUntil([&] { return !ws->busy(); }));

  // A second write while one is saving is refused by the workspace.
  library.refusal.clear();
  // The first call occupies the workspace, so the second is turned away and its message shows on
  // the sheet. The first still succeeds and closes the sheet afterwards.
  sheet.submitDelegation();
  sheet.saveWorkRef();
  ASSERT_TRUE(waitUntil([&] {
    return sheet.error() == "A change is still saving. Try again in a moment.";
  }));
  ASSERT_TRUE(waitUntil([&] { return dismissed == 1 && !ws->busy(); }));
  // Two writes reached the library: the one it refused and the later success. The one the
  // workspace turned away never got there.
  EXPECT_EQ(library.writes.size(), 2U);
}

// Stored drafts are outside input: whatever a damaged one decodes to, the
// sheet either takes it over as it is or starts fresh and drops the key,
// and every value it shows and sends stays well-formed.
TEST_F(DelegationSheetTest, DamagedStoredDraftsAreTakenOverOrDropped) {
  library.targets = Json::array({{{"kind", "human"},
                                  {"assignee", "ann@example.org"},
                                  {"at", "2026-03-01T09:00:00Z"}}});
  start();
  // An intact draft to damage: its base equals what t2 starts from, its value differs from that in
  // each field, and its revision is the task's current one.
  const Json valid = Json::parse(R"({
    "value":{"to":"pool","other":"Ops-Bot","mode":"research","note":"x",
             "reference":"PR 1","keepState":true},
    "base":{"to":"agent:claude","other":"","mode":"research","note":"n",
            "reference":"","keepState":false},
    "revision":"r2"})");
  const std::vector<Json> extras = {
      "agent:claude", "person:ANN@example.org", "open", "a@b", "pool",
      "r2",           std::string(3000, 'n')};
  // The fixed seed makes a failing round repeatable, and the trace prints the damaged JSON. Each
  // round makes 1 to 4 edits: a draw of 7 gives 7 % 4 = 3, so 4.
  std::mt19937 random(102);
  for (int round = 0; round < 300; ++round) {
    Json stored = valid;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < edits; ++i) {
      orvanta::testing::damageJson(stored, random, extras);
    }
    SCOPED_TRACE(stored.dump());
    // Decodes the same bytes apart from the sheet, to have something to compare with. A restored
    // sheet must equal this result. A sheet that was not restored must be fresh with its key gone,
    // whether or not the bytes decoded.
    const auto decoded = core::readSheetDraft<delegation::DelegateDraft>(
        QByteArray::fromStdString(stored.dump()));
    defaults.setBytes(taskKey("t2"), QByteArray::fromStdString(stored.dump()));
    const int writesBefore = static_cast<int>(library.writes.size());
    DelegationSheetModel& sheet = openTask("t2");
    if (sheet.restored()) {
      ASSERT_TRUE(decoded.has_value());
      EXPECT_EQ(sheet.sheet(), *decoded);
    } else {
      EXPECT_EQ(sheet.sheet().value, sheet.freshDraft());
      EXPECT_FALSE(defaults.bytesValue(taskKey("t2")).has_value());
    }
    // Every derived value holds together.
    const delegation::TypedTarget selected = sheet.selectedTarget();
    // Says that a target never comes with a message. With a target the right side is true only if
    // there is a message, so an empty one gives true against false and passes. Without a target it
    // is false against true, which passes with or without a message.
    EXPECT_NE(selected.target.has_value(),
              !selected.message.empty() || !selected.target.has_value());
    EXPECT_EQ(sheet.modeOptions().empty(), !selected.target.has_value());
    EXPECT_FALSE(sheet.effect().empty());
    if (sheet.canSubmit()) {
      ASSERT_TRUE(sheet.sheetIntent().has_value());
      EXPECT_FALSE(delegation::intentProblem(*sheet.sheetIntent()));
      // The library is a local one, so a named agent is sent without a question and the total
      // rises by exactly one.
      sheet.submitDelegation();
      ASSERT_TRUE(waitDone(static_cast<std::size_t>(writesBefore) + 1));
      EXPECT_TRUE(library.writes.back().at("body").is_object());
    } else {
      // Covers drafts that are stale, lack a target or have it refused: submitting must leave the
      // number of writes as it was.
      sheet.submitDelegation();
      settleEvents();
      EXPECT_EQ(static_cast<int>(library.writes.size()), writesBefore);
    }
  }
}

// The same path as the scripted tests, but over the real engine, with the result read back from
// the library. Objects are declared so that the sheet is destroyed before the workspace, and the
// workspace before the defaults and clock.
TEST(DelegationSheetRealEngine, ADelegationReachesTheLibrary) {
  orvanta::testing::RealEngine engine;
  engine.writeLibrary(
      "{\"type\":\"meta\",\"version\":2}\n"
      "{\"type\":\"section\",\"id\":\"a0000001\",\"title\":\"Inbox\"}\n"
      "{\"type\":\"task\",\"id\":\"c0000001\",\"parent\":\"a0000001\","
      "\"state\":\"TODO\",\"title\":\"Check the logs\"}\n");
  core::MemoryDefaults defaults;
  core::FakeClock clock;
  const engine::LibraryLocation location = engine.location();
  defaults.setBool(location.libraryNamespace + ".checklistsMigrated", true);
  workspace::Workspace ws(location, defaults, clock, engine.backend());
  ws.setRoute("inbox");
  constexpr auto kWait = std::chrono::seconds(20);
  ASSERT_TRUE(runTask(ws.refresh(false, false), kWait))
      << ws.error().value_or("");
  ASSERT_NE(ws.library().item("c0000001"), nullptr);

  int dismissed = 0;
  DelegationSheetModel sheet(ws,
                             DelegatePurpose{*ws.library().item("c0000001")},
                             [&] { ++dismissed; });
  sheet.appear();
  sheet.setOtherText("claude");
  sheet.setMode("open");
  sheet.setNote("Look into it");
  // Whether the engine's location is local decides if the named agent is asked about, so both ways
  // lead to the same write.
  if (!location.isLocal) {
    sheet.submitDelegation();
    ASSERT_TRUE(sheet.asking().has_value());
    sheet.confirmNamedAgent();
  } else {
    sheet.submitDelegation();
  }
  // Waits for either outcome, so a refused write ends the wait at once and the next check prints
  // its message instead of a timeout.
  ASSERT_TRUE(
      waitUntil([&] { return dismissed == 1 || sheet.error(); }, kWait));
  EXPECT_EQ(sheet.error(), std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !ws.busy(); }, kWait));
  EXPECT_EQ(ws.notice(), "Delegation updated");
  // Looked up again because the sheet's copy of the task dates from before the write. The
  // workspace's current snapshot is what shows that the delegation was stored.
  const engine::Item* task = ws.library().item("c0000001");
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(task->delegation.has_value());
  EXPECT_EQ(task->delegation->kind, "agent");
  EXPECT_EQ(task->delegation->agent, "claude");
  EXPECT_EQ(task->delegation->mode, "open");
  EXPECT_EQ(task->delegation->note, "Look into it");
}

}  // namespace
}  // namespace orvanta::review
