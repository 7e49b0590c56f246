/*
 * Drives the controller, the pairing setup and the background sync activity against a scripted
 * link, a scripted agent and a fake clock. Tests queue answers on the link, optionally with a
 * delay, then either run a task to its end with runTask() or spawn it and advance the clock to
 * look at the states in between. The link logs its calls in order, which is how the tests prove
 * sequence and not just results. The pairing and activity fixtures build on the controller
 * fixture, so they go through a real SyncController. One test uses the registered factory over a
 * fake transport instead.
 */
#include "synclink/sync_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "core/files.h"
#include "engine/backend_error.h"
#include "sync/link_failure.h"
#include "sync/pair_key.h"
#include "synclink/pairing_setup.h"
#include "synclink/pairing_sheet.h"
#include "synclink/scripted_link.h"
#include "synclink/sync_activity.h"
#include "testing/fake_transport.h"
#include "testing/fake_window_state.h"
#include "testing/run_task.h"
#include "workspace/controllers.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;
using orvanta::testing::runTask;
using scripted::failing;
using scripted::linked;
using scripted::ScriptedLink;
using scripted::Step;
using system::BackgroundAgentStatus;

// A code that parses. The scripted link also hands it out as its pairing code when no other answer
// is queued, so the share tests expect to see it displayed.
const QString kCode = "OV1-AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
const QString kNotRun =
    "The sync change you asked for didn’t run. Try it again.";

QString messageOf(Case failure) {
  return sync::LinkFailure(failure).description();
}

// Kept in the fixture and not in the agent, because the controller makes a new agent for each
// switch-off and drops it afterwards. Counting `made` apart from `unregisters` tells an agent that
// was never asked for from one that was found inactive.
struct AgentScript {
  BackgroundAgentStatus status = BackgroundAgentStatus::kEnabled;
  bool refuses = false;
  int made = 0;
  int unregisters = 0;
};

class ScriptedAgent final : public system::BackgroundAgentService {
 public:
  explicit ScriptedAgent(AgentScript& script) : script_(script) {}
  QCoro::Task<BackgroundAgentStatus> status() override {
    co_return script_.status;
  }
  QCoro::Task<> registerAgent() override { co_return; }
  QCoro::Task<> unregisterAgent() override {
    // Counted before the refusal is thrown, so a refused attempt still shows as 1.
    ++script_.unregisters;
    if (script_.refuses) throw core::Error("Unit not found.");
    co_return;
  }

 private:
  AgentScript& script_;
};

// Lets queued wake-ups (cancelled sleeps) run.
void settle() {
  // Several rounds, because a task resumed in one round may queue more work for the next.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class SyncControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }

  // Gives a test a new controller, link and agent script, so a loop can start each row without
  // queued answers or counts from the last. The clock is kept and its time runs on. Pointers taken
  // from `link` before the call are stale after it, because the old link goes with its controller.
  void fresh() {
    controller.reset();
    agent = {};
    auto scripted =
        std::make_unique<ScriptedLink>(clock, dir.filePath("transaction.lock"));
    // Taken before the move: the controller owns the link from then on, and the test only watches
    // it through this pointer.
    link = scripted.get();
    controller =
        std::make_unique<SyncController>(std::move(scripted), clock, [this] {
          ++agent.made;
          return std::make_unique<ScriptedAgent>(agent);
        });
  }

  // Starts `task` and leaves it running.
  void spawn(QCoro::Task<> task) { core::spawn(&context, std::move(task)); }

  QTemporaryDir dir;
  // Members are destroyed in reverse order. The clock and the agent script stand above the
  // controller because it and its link refer to them until they are gone.
  core::FakeClock clock;
  AgentScript agent;
  ScriptedLink* link = nullptr;
  std::unique_ptr<SyncController> controller;
  QObject context;  // goes first, with its tasks
};

// The start takes one second, and three sync requests arrive during it. They set one flag, so a
// single pass follows, not three.
TEST_F(SyncControllerTest, SyncRequestsDuringAStartBecomeOnePassAfterIt) {
  link->receipts["start"].push_back({linked(), absl::Seconds(1)});
  int againSignals = 0;
  QObject::connect(controller.get(), &SyncController::againChanged,
                   [&] { ++againSignals; });
  spawn(controller->start());
  for (int i = 0; i < 3; ++i) spawn(controller->syncNow());
  EXPECT_TRUE(controller->working());
  EXPECT_TRUE(controller->again());
  // Three requests but one signal, since the flag changes only on the first. None of them counts
  // as waiting: syncNow() returns at once when it folds.
  EXPECT_EQ(againSignals, 1);
  EXPECT_EQ(controller->waiting(), 0);
  EXPECT_EQ(link->calls, std::vector<std::string>{"start"});

  clock.advance(absl::Seconds(1));
  // The start's own reading of the recovery record comes before the folded pass opens its
  // transaction, because the outcome is recorded before the controller is released.
  EXPECT_EQ(link->calls, (std::vector<std::string>{"start", "recovery", "begin",
                                                   "sync", "end", "recovery"}));
  EXPECT_FALSE(controller->again());
  // The second signal is the flag being cleared as the folded pass begins.
  EXPECT_EQ(againSignals, 2);
  EXPECT_FALSE(controller->working());
  EXPECT_TRUE(controller->receipt().linked);
  EXPECT_FALSE(controller->paused());
  EXPECT_EQ(controller->error(), std::nullopt);
}

// The sync ends at 1000 ms, and the start looks every 50 ms. At 500 ms it is still waiting; by
// 1100 ms it has seen the sync end and run.
TEST_F(SyncControllerTest, AnOperationAskedDuringASyncWaitsItsTurn) {
  link->receipts["sync"].push_back({linked(), absl::Seconds(1)});
  std::vector<std::int64_t> waitingSeen;
  QObject::connect(controller.get(), &SyncController::waitingChanged,
                   [&] { waitingSeen.push_back(controller->waiting()); });
  spawn(controller->syncNow());
  spawn(controller->start());
  EXPECT_EQ(controller->waiting(), 1);
  clock.advance(absl::Milliseconds(500));
  EXPECT_EQ(controller->waiting(), 1);
  EXPECT_EQ(link->count("start"), 0);

  // This brings the clock to 1100 ms, which leaves room for one more wait step after the sync's
  // end at 1000 ms, whichever of the two wakes first at that moment.
  clock.advance(absl::Milliseconds(600));
  EXPECT_EQ(controller->waiting(), 0);
  // About twenty checks of the running sync produce two signals only: the count moves on joining
  // and leaving the wait, not at each step.
  EXPECT_EQ(waitingSeen, (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(link->calls,
            (std::vector<std::string>{"begin", "sync", "end", "recovery",
                                      "start", "recovery"}));
  // At no time were two link calls under way together.
  EXPECT_EQ(link->mostActive, 1);
  EXPECT_FALSE(controller->working());
}

// The sync holds the controller for a second while a disconnect waits behind it. Cancelling the
// token must end that wait without touching the sync.
TEST_F(SyncControllerTest, ACancelledWaitRunsNothingAndSaysSo) {
  link->receipts["sync"].push_back({linked(), absl::Seconds(1)});
  spawn(controller->syncNow());
  core::CancelToken token;
  spawn(controller->disconnect(true, token));
  EXPECT_EQ(controller->waiting(), 1);
  token.cancel();
  // The cancelled sleep wakes through the event loop, so the message appears only after events
  // have been processed.
  settle();
  EXPECT_EQ(controller->error(), kNotRun);
  EXPECT_EQ(controller->waiting(), 0);
  EXPECT_TRUE(controller->working());

  clock.advance(absl::Seconds(1));
  EXPECT_FALSE(controller->working());
  EXPECT_EQ(link->count("disconnect remote"), 0);
  // The sync's success leaves the message standing: run() clears the error when an operation
  // begins, not when it ends.
  EXPECT_EQ(controller->error(), kNotRun);
}

// Each row fails one sync and then asks for an automatic one. Conflict, auth and missing files
// hold it back; network, busy and an engine error let it through. The engine error is no
// LinkFailure, so it has a message but no case.
TEST_F(SyncControllerTest, FailuresSetTheirFlagsAndPausedSyncsWait) {
  const struct {
    const char* name;
    std::exception_ptr error;
    bool paused;
    std::optional<Case> failure;
    QString message;
  } cases[] = {
      {"conflict", failing(Case::conflict), true, Case::conflict,
       messageOf(Case::conflict)},
      {"auth", failing(Case::auth), true, Case::auth, messageOf(Case::auth)},
      {"missing files", failing(Case::missingFiles), true, Case::missingFiles,
       messageOf(Case::missingFiles)},
      {"network", failing(Case::network), false, Case::network,
       messageOf(Case::network)},
      {"busy", failing(Case::busy), false, Case::busy, messageOf(Case::busy)},
      {"an engine error",
       std::make_exception_ptr(
           engine::BackendError("The engine stopped.", 500)),
       false, std::nullopt, "The engine stopped."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // The linked status serves twice: syncIfReady() does nothing without it, and the refresh after
    // the failure finds a healthy link and so keeps the sync's message.
    link->statusAnswer = linked();
    runTask(controller->refresh());
    link->receipts["sync"].push_back({c.error});
    runTask(controller->syncNow());
    EXPECT_EQ(controller->paused(), c.paused);
    EXPECT_FALSE(controller->incomplete());
    EXPECT_EQ(controller->failure(), c.failure);
    EXPECT_EQ(controller->error(), c.message);
    EXPECT_FALSE(controller->working());

    // Emptied so that the counts below cover the automatic request alone and not the failed sync
    // before it.
    link->calls.clear();
    runTask(controller->syncIfReady());
    EXPECT_EQ(link->count("sync"), c.paused ? 0 : 1);
    if (c.paused) {
      EXPECT_TRUE(link->calls.empty());
      // Asked for directly, it still runs, and its success resumes.
      runTask(controller->syncNow());
      EXPECT_EQ(link->count("sync"), 1);
      EXPECT_FALSE(controller->paused());
      EXPECT_EQ(controller->failure(), std::nullopt);
    }
  }
}

// The log is copied at the moment the error appears. It must already contain the end of the
// transaction, while the recovery and status reads come later.
TEST_F(SyncControllerTest, AFailedSyncEndsItsTransactionBeforeItIsRecorded) {
  link->receipts["sync"].push_back({failing(Case::network)});
  std::vector<std::string> callsAtError;
  QObject::connect(controller.get(), &SyncController::errorChanged, [&] {
    // Clearing the error signals as well; without this check the second sync's clearing would be
    // taken for a failure.
    if (controller->error().has_value()) callsAtError = link->calls;
  });
  runTask(controller->syncNow());
  EXPECT_EQ(callsAtError, (std::vector<std::string>{"begin", "sync", "end"}));
  EXPECT_EQ(link->calls, (std::vector<std::string>{"begin", "sync", "end",
                                                   "recovery", "status"}));

  // A refused transaction has nothing to end and pauses nothing.
  link->calls.clear();
  // The refusal comes from opening the transaction, before the sync round is reached, so the log
  // has neither a sync nor an end. The failure is recorded like any other, and `concurrent` is not
  // among the pausing cases.
  link->refuseTransaction = true;
  runTask(controller->syncNow());
  EXPECT_EQ(link->calls,
            (std::vector<std::string>{"begin", "recovery", "status"}));
  EXPECT_EQ(controller->failure(), Case::concurrent);
  EXPECT_EQ(controller->error(), messageOf(Case::concurrent));
  EXPECT_FALSE(controller->paused());
}

// The start fails at one second with one sync request folded behind it. The flag is cleared all
// the same, so the request is gone and does not wait for some later operation to pick it up.
TEST_F(SyncControllerTest, AFailureDropsFoldedRequests) {
  link->receipts["start"].push_back({failing(Case::network), absl::Seconds(1)});
  spawn(controller->start());
  spawn(controller->syncNow());
  EXPECT_TRUE(controller->again());
  clock.advance(absl::Seconds(1));
  EXPECT_FALSE(controller->again());
  EXPECT_EQ(link->count("sync"), 0);
}

TEST_F(SyncControllerTest,
       AlreadyConnectedWithAnUnlinkedStatusStaysIncomplete) {
  // Nothing is queued for the status, so the refresh after this failure gets an unlinked answer.
  // That answer clears the incomplete flag, and the controller has to set it again for the
  // expectations below to hold.
  link->receipts["start"].push_back({failing(Case::alreadyConnected)});
  runTask(controller->start());
  EXPECT_TRUE(controller->incomplete());
  EXPECT_TRUE(controller->paused());
  EXPECT_EQ(controller->failure(), Case::alreadyConnected);
  EXPECT_EQ(controller->error(), messageOf(Case::alreadyConnected));
}

// The status answer decides whether the key is tried at all. Interrupted leads to the key:
// readable gives recoverable, absent gives neither flag, locked keeps the lock and shows the key's
// message. In the last row the status itself is locked, so the key is not asked for and nothing
// pauses.
TEST_F(SyncControllerTest, RefreshReadsTheStatusAndWhetherTheKeyReads) {
  const struct {
    const char* name;
    std::exception_ptr status;
    std::optional<std::exception_ptr> code;  // none: it reads
    bool incomplete;
    bool paused;
    bool recoverable;
    bool recoveryLocked;
    QString error;
  } cases[] = {
      {"interrupted, key reads", failing(Case::interrupted), std::nullopt, true,
       true, true, false, messageOf(Case::interrupted)},
      {"interrupted, no key", failing(Case::interrupted),
       failing(Case::notConnected), true, true, false, false,
       messageOf(Case::interrupted)},
      {"interrupted, key locked", failing(Case::interrupted),
       failing(Case::keychain), true, true, false, true,
       messageOf(Case::keychain)},
      {"status locked", failing(Case::keychain), std::nullopt, false, false,
       false, true, messageOf(Case::keychain)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    link->receipts["status"].push_back({c.status});
    // With nothing queued the link returns a readable code, which is what an absent entry in the
    // table stands for.
    if (c.code.has_value()) link->codes.push_back({*c.code});
    runTask(controller->refresh());
    EXPECT_EQ(controller->incomplete(), c.incomplete);
    EXPECT_EQ(controller->paused(), c.paused);
    EXPECT_EQ(controller->recoverable(), c.recoverable);
    EXPECT_EQ(controller->recoveryLocked(), c.recoveryLocked);
    EXPECT_EQ(controller->error(), c.error);
    // A refresh reports through the flags and the error; the failure case is left to the
    // operations.
    EXPECT_EQ(controller->failure(), std::nullopt);
  }

  // A healthy status afterwards clears the link's flags, not the pause or
  // the message; every receipt is news.
  int receipts = 0;
  QObject::connect(controller.get(), &SyncController::receiptChanged,
                   [&] { ++receipts; });
  fresh();
  QObject::connect(controller.get(), &SyncController::receiptChanged,
                   [&] { ++receipts; });
  // One failure is queued, so the first refresh finds the link interrupted and the next two get
  // the link's healthy default.
  link->receipts["status"].push_back({failing(Case::interrupted)});
  runTask(controller->refresh());
  EXPECT_TRUE(controller->recoverable());
  runTask(controller->refresh());
  runTask(controller->refresh());
  EXPECT_FALSE(controller->incomplete());
  EXPECT_FALSE(controller->recoverable());
  EXPECT_FALSE(controller->recoveryLocked());
  EXPECT_TRUE(controller->paused());
  EXPECT_EQ(controller->error(), messageOf(Case::interrupted));
  // Two healthy refreshes give two signals although their receipts are alike; the interrupted one
  // gives none.
  EXPECT_EQ(receipts, 2);
}

// The record is read again after each successful operation, whatever the operation was.
TEST_F(SyncControllerTest, TheReconnectRecordFollowsEverySuccess) {
  const RejoinRecovery record{.id = "rj-1",
                              .created = "2026-12-19T10:00:00Z",
                              .localRevision = "l",
                              .libraryRevision = "r",
                              .targetRevision = "t",
                              .deviceChosen = 1,
                              .libraryChosen = 2,
                              .restored = std::nullopt,
                              .undoAvailable = true};
  link->recoveryAnswer = std::optional<RejoinRecovery>(record);
  runTask(controller->start());
  EXPECT_EQ(controller->recovery(), record);
  // When the record can't be read, the old one must go and not linger. The sync itself succeeded,
  // so no error shows either.
  link->recoveryAnswer = failing(Case::undoUnavailable);
  runTask(controller->syncNow());
  EXPECT_EQ(controller->recovery(), std::nullopt);
  EXPECT_EQ(controller->error(), std::nullopt);
}

// Both rows suggest the library side. Row "a" carries the user's choice of device, which wins; row
// "b" has no choice and falls back to the suggestion. The link therefore receives device for "a"
// and library for "b", with no overall preference.
TEST_F(SyncControllerTest, JoinSendsTheReviewsDefaultChoicesAndToken) {
  RejoinReview review;
  review.token = "token-7";
  review.differs.push_back({.id = "a",
                            .kind = "task",
                            .library = {},
                            .device = {},
                            .fields = {"title"},
                            .suggested = RejoinSide::library,
                            .choice = RejoinSide::device});
  review.differs.push_back({.id = "b",
                            .kind = "task",
                            .library = {},
                            .device = {},
                            .fields = {"title"},
                            .suggested = RejoinSide::library,
                            .choice = std::nullopt});
  link->receipts["join"].push_back({linked(2)});
  runTask(controller->join(kCode, review));
  ASSERT_EQ(link->joins.size(), 1u);
  EXPECT_EQ(link->joins[0].code, kCode);
  EXPECT_EQ(link->joins[0].token, "token-7");
  EXPECT_EQ(link->joins[0].choices,
            (RejoinChoices{.prefer = std::nullopt,
                           .choices = {{"a", RejoinSide::device},
                                       {"b", RejoinSide::library}}}));
  // The count comes from the join's own receipt, which the controller stores as it is.
  EXPECT_EQ(controller->receipt().chosen, 2);
}

// Enabled and awaiting approval both count as active, so the agent is unregistered; disabled and
// unavailable are left alone. The agent is made once in each row, because its status has to be
// asked before deciding.
TEST_F(SyncControllerTest, UndoingAReconnectSwitchesAnActiveAgentOff) {
  const struct {
    BackgroundAgentStatus status;
    int unregisters;
  } cases[] = {
      {BackgroundAgentStatus::kEnabled, 1},
      {BackgroundAgentStatus::kRequiresApproval, 1},
      {BackgroundAgentStatus::kDisabled, 0},
      {BackgroundAgentStatus::kUnavailable, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(system::rawValue(c.status));
    fresh();
    agent.status = c.status;
    agent.refuses = true;  // and a refusal shows nothing
    runTask(controller->undoReconnect());
    EXPECT_EQ(agent.made, 1);
    EXPECT_EQ(agent.unregisters, c.unregisters);
    EXPECT_EQ(controller->error(), std::nullopt);
    // Shows that the undo's own receipt was stored, and that the agent's refusal afterwards did
    // not disturb it.
    EXPECT_TRUE(controller->receipt().changedLocally);
  }

  // A failed undo of a library that stays linked leaves the agent alone.
  fresh();
  // The failed undo is followed by a status read, which reports the library as linked. That
  // receipt stops the switch-off before the factory is called, hence no agent made.
  link->statusAnswer = linked();
  link->receipts["undo"].push_back({failing(Case::undoUnavailable)});
  runTask(controller->undoReconnect());
  EXPECT_EQ(agent.made, 0);
  EXPECT_EQ(controller->failure(), Case::undoUnavailable);
}

// Uses the real registration and link, not the scripted ones. Making a controller must neither
// send a request nor create the sync directory; both are checked at the end.
TEST(SyncControllerFactory, TheWorkspaceGetsAnIdleControllerOverItsLibrary) {
  registerSyncController();
  orvanta::testing::FakeTransport transport;
  QTemporaryDir home;
  engine::LibraryLocation location;
  location.libraryNamespace = "0123456789abcdef01234567";
  // Points the link's storage at a temporary directory, so the path can be checked exactly and the
  // user's own data stays out of it.
  location.environment.insert("XDG_DATA_HOME", home.path());
  std::unique_ptr<workspace::SyncController> made =
      workspace::makeSyncController(transport, location);
  // The factory table is shared by the whole process, so it is emptied again once the controller
  // is made, or later tests in the same run would find it filled.
  workspace::ControllerFactories::shared().sync = {};
  auto* controller = dynamic_cast<SyncController*>(made.get());
  ASSERT_NE(controller, nullptr);
  EXPECT_FALSE(controller->receipt().linked);
  EXPECT_FALSE(controller->working());
  auto* link = dynamic_cast<LibraryLink*>(&controller->link());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->directory(),
            home.path() + "/Orvanta/Sync/" + location.libraryNamespace + "/");
  EXPECT_TRUE(transport.requests().empty());
  EXPECT_FALSE(QFileInfo::exists(link->directory()));
}

// A review of rows `ids`, each applied as `applied` says (absent: no
// choice), combinable unless `ok` is false.
RejoinReview reviewOf(std::vector<std::string> ids,
                      std::map<std::string, RejoinSide> applied = {},
                      std::string token = "token", bool ok = true) {
  // The suggestion is always the library side, so a device side in a result can only come from a
  // choice.
  RejoinReview review;
  review.token = std::move(token);
  review.plan.ok = ok;
  for (const std::string& id : ids) {
    // A row missing from `applied` has no choice at all, which is different from having the
    // library side chosen.
    std::optional<RejoinSide> choice;
    if (auto found = applied.find(id); found != applied.end()) {
      choice = found->second;
    }
    review.differs.push_back({.id = id,
                              .kind = "task",
                              .library = {},
                              .device = {},
                              .fields = {"title"},
                              .suggested = RejoinSide::library,
                              .choice = choice});
  }
  review.counts.differs = static_cast<std::int64_t>(ids.size());
  return review;
}

// Details for one row with one differing field: the title, L in the library and D on the device.
RejoinReview::Detail detailOf(const std::string& id) {
  return {{id,
           {{"title", RejoinReview::Values{
                          .library = engine::JSONValue::fromJson("L"),
                          .device = engine::JSONValue::fromJson("D")}}}}};
}

// Adds the setup sheet's state to the controller fixture. fresh() does not replace `setup`, so
// tests that call it also close the setup. As a member of the derived class it is destroyed before
// the controller and link it works with.
class PairingSetupTest : public SyncControllerTest {
 protected:
  // The review screen with `code` accepted and `review` shown.
  void showReview(RejoinReview review, QString code = kCode) {
    // Follows the user's path: the join screen, a code, the check that moves on to the review,
    // then the review itself. The answer is queued before the review is asked for. A failing
    // ASSERT leaves this helper only, not the test that called it.
    setup.setScreen(PairingSetup::Screen::join);
    setup.setInput(code);
    ASSERT_TRUE(setup.checkCode());
    link->reviews.push_back({std::move(review)});
    runTask(setup.prepareReview(*controller));
    ASSERT_TRUE(setup.rejoin().has_value());
  }

  PairingSetup setup;
};

// The code is typed with two spaces before it and a newline after it. The link must get it
// trimmed, while the input field keeps what was typed.
TEST_F(PairingSetupTest, AnAcceptedCodeIsReviewedTrimmedAndKeptAsTyped) {
  const QString typed = "  " + kCode + "\n";
  setup.setScreen(PairingSetup::Screen::join);
  setup.setInput("OV1-x");
  EXPECT_FALSE(setup.checkCode());
  EXPECT_EQ(setup.notice(),
            "That code couldn’t be read. Copy or scan the code again from your "
            "connected device.");
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::join);
  EXPECT_EQ(setup.input(), "OV1-x");
  // A refused code changes neither counter; it counts as if nothing had been asked.
  EXPECT_EQ(setup.asked(), 0);
  EXPECT_EQ(setup.generation(), 0);

  setup.setInput(typed);
  EXPECT_TRUE(setup.checkCode());
  EXPECT_EQ(setup.notice(), std::nullopt);
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::review);
  EXPECT_EQ(setup.input(), typed);
  EXPECT_TRUE(setup.holdsCode());

  link->reviews.push_back({reviewOf({"a"})});
  runTask(setup.prepareReview(*controller));
  ASSERT_EQ(link->reviewCalls.size(), 1u);
  EXPECT_EQ(link->reviewCalls[0].name, "review");
  EXPECT_EQ(link->reviewCalls[0].code, kCode);
  // A first review carries no preference, sides or details, as the user has not yet seen anything
  // to choose from.
  EXPECT_EQ(link->reviewCalls[0].prefer, std::nullopt);
  EXPECT_TRUE(link->reviewCalls[0].choices.empty());
  EXPECT_EQ(link->reviewCalls[0].detail, std::nullopt);
  EXPECT_EQ(setup.rejoin(), reviewOf({"a"}));
  EXPECT_FALSE(setup.loading());
  // The setup remembers which link made the review. The discard counted below arrives at that
  // link, and the reset then forgets it.
  EXPECT_EQ(setup.reviewedWith(), link);

  // Shown already: nothing more is asked.
  runTask(setup.prepareReview(*controller));
  EXPECT_EQ(link->reviewCalls.size(), 1u);

  // A reset forgets it, and the link is told.
  setup.reset();
  settle();
  EXPECT_EQ(link->count("discard"), 1);
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::join);
  EXPECT_EQ(setup.input(), "");
  EXPECT_EQ(setup.rejoin(), std::nullopt);
  EXPECT_EQ(setup.reviewedWith(), nullptr);
  EXPECT_FALSE(setup.holdsCode());
}

TEST_F(PairingSetupTest, DamagedCodesAreRefusedWithTheNoticeAlone) {
  const QByteArray valid = kCode.toUtf8();
  // The fixed seed makes the 300 damaged codes the same on each run, so a failure can be repeated.
  QRandomGenerator random(124);
  for (int round = 0; round < 300; ++round) {
    const QByteArray damaged = scripted::damagedCode(valid, random);
    const QString input = QString::fromUtf8(damaged);
    // Damage may leave a code that still parses, so the parser's own verdict on the trimmed text
    // is the measure. The setup has to agree with it in both directions.
    bool readable = true;
    try {
      (void)sync::PairKey::fromCode(input.trimmed());
    } catch (const sync::LinkFailure&) {
      readable = false;
    }
    setup.close();
    setup.setScreen(PairingSetup::Screen::join);
    setup.setInput(input);
    // Read after the input is set, so the comparison below measures the check alone.
    const std::int64_t asked = setup.asked();
    // Printed as hex, since the damaged bytes need not be readable text.
    EXPECT_EQ(setup.checkCode(), readable) << damaged.toHex().toStdString();
    EXPECT_EQ(setup.input(), input);
    if (readable) {
      EXPECT_EQ(setup.screen(), PairingSetup::Screen::review);
      EXPECT_EQ(setup.notice(), std::nullopt);
    } else {
      EXPECT_EQ(setup.screen(), PairingSetup::Screen::join);
      EXPECT_TRUE(setup.notice().has_value());
      EXPECT_EQ(setup.asked(), asked);
    }
  }
}

// Both requests leave together, with answers due after one and two seconds. The first answer is
// out of date when it comes, because a second choice has been made since.
TEST_F(PairingSetupTest, OfTwoQuickChoicesOnlyTheSecondAnswerApplies) {
  showReview(reviewOf({"a", "b"}));
  const RejoinReview first =
      reviewOf({"a", "b"}, {{"a", RejoinSide::device}}, "first");
  const RejoinReview second = reviewOf(
      {"a", "b"}, {{"a", RejoinSide::device}, {"b", RejoinSide::device}},
      "second");
  link->reviews.push_back({first, absl::Seconds(1)});
  link->reviews.push_back({second, absl::Seconds(2)});
  spawn(setup.choose(RejoinSide::device, "a", *controller));
  spawn(setup.choose(RejoinSide::device, "b", *controller));
  EXPECT_TRUE(setup.loading());
  clock.advance(absl::Seconds(1));
  // At one second the first answer is in, but the old review still shows and loading goes on.
  // Applying it would make the choice for "b" vanish for a second.
  EXPECT_EQ(setup.rejoin(), reviewOf({"a", "b"}));
  EXPECT_TRUE(setup.loading());
  clock.advance(absl::Seconds(1));
  EXPECT_EQ(setup.rejoin(), second);
  EXPECT_FALSE(setup.loading());
  EXPECT_EQ(setup.choices().choices, (SideChoices{{"a", RejoinSide::device},
                                                  {"b", RejoinSide::device}}));
  // One call from showing the review and one for each choice. The last carries both sides,
  // although the answer to the first was never applied.
  ASSERT_EQ(link->reviewCalls.size(), 3u);
  EXPECT_EQ(link->reviewCalls[2].name, "reviewAgain");
  EXPECT_EQ(link->reviewCalls[2].choices, setup.choices().choices);
}

TEST_F(PairingSetupTest, AnswersKeepOnlyTheSidesTheReviewConfirms) {
  showReview(reviewOf({"a", "b", "c"}));
  // "a" applied as chosen, "b" the other way, "c" gone from the review.
  link->reviews.push_back({reviewOf(
      {"a", "b"}, {{"a", RejoinSide::device}, {"b", RejoinSide::library}})});
  link->reviews.push_back({reviewOf({"a", "b"}, {{"a", RejoinSide::device}})});
  link->reviews.push_back({reviewOf({"a", "b"}, {{"a", RejoinSide::device}})});
  runTask(setup.choose(RejoinSide::device, "c", *controller));
  // The answer to this one gives "b" no side, so the choice of device for it is dropped. The next
  // one confirms device for "a", which is all that remains.
  runTask(setup.choose(RejoinSide::device, "b", *controller));
  runTask(setup.choose(RejoinSide::device, "a", *controller));
  EXPECT_EQ(setup.choices().choices, (SideChoices{{"a", RejoinSide::device}}));

  link->reviews.push_back({reviewOf({"a", "b"})});
  // A general preference replaces the choices for single rows: the request goes out with no sides,
  // and the device side kept for "a" above is gone.
  runTask(setup.prefer(RejoinSide::library, *controller));
  EXPECT_EQ(link->reviewCalls.back().prefer, RejoinSide::library);
  EXPECT_TRUE(link->reviewCalls.back().choices.empty());
  EXPECT_EQ(setup.choices(),
            (RejoinChoices{.prefer = RejoinSide::library, .choices = {}}));
}

TEST_F(PairingSetupTest, ARefusedReplanIsRetriedAsAReview) {
  showReview(reviewOf({"a", "b"}));
  link->reviews.push_back({reviewOf({"a", "b"})});
  runTask(setup.prefer(RejoinSide::device, *controller));
  RejoinReview detailed = reviewOf({"a", "b"});
  detailed.detail = detailOf("a");
  link->reviews.push_back({detailed});
  runTask(setup.loadDetail("a", *controller));
  EXPECT_EQ(setup.details(), detailOf("a"));
  // The answer's details are kept apart from the review, which still equals one without them.
  EXPECT_EQ(setup.rejoin(), reviewOf({"a", "b"}));
  runTask(setup.loadDetail("a", *controller));  // known: nothing asked
  // The first review, the preference and one load of details make three; asking again for a known
  // row adds none.
  EXPECT_EQ(link->reviewCalls.size(), 3u);

  // Refused as invalid: the preference alone, without sides or details.
  link->reviewCalls.clear();
  // The replan is tried first and names the details already loaded, here for "a". After the
  // refusal a full review goes out with the code and the device preference, and the user sees no
  // notice.
  link->reviews.push_back({failing(Case::invalid)});
  link->reviews.push_back({reviewOf({"a", "b"}, {{"b", RejoinSide::library}})});
  runTask(setup.choose(RejoinSide::library, "b", *controller));
  ASSERT_EQ(link->reviewCalls.size(), 2u);
  EXPECT_EQ(link->reviewCalls[0].name, "reviewAgain");
  EXPECT_EQ(link->reviewCalls[0].detail, std::vector<std::string>{"a"});
  EXPECT_EQ(link->reviewCalls[1].name, "review");
  EXPECT_EQ(link->reviewCalls[1].code, kCode);
  EXPECT_EQ(link->reviewCalls[1].prefer, RejoinSide::device);
  EXPECT_TRUE(link->reviewCalls[1].choices.empty());
  EXPECT_EQ(link->reviewCalls[1].detail, std::nullopt);
  EXPECT_EQ(setup.notice(), std::nullopt);

  // Stale: a fresh review with everything asked again.
  link->reviewCalls.clear();
  link->reviews.push_back({failing(Case::reviewStale)});
  link->reviews.push_back({reviewOf({"a", "b"}, {{"a", RejoinSide::library}})});
  runTask(setup.choose(RejoinSide::library, "a", *controller));
  ASSERT_EQ(link->reviewCalls.size(), 2u);
  EXPECT_EQ(link->reviewCalls[1].name, "review");
  // "a" is the side chosen just now; "b" was confirmed by the review that answered the previous
  // refusal.
  EXPECT_EQ(
      link->reviewCalls[1].choices,
      (SideChoices{{"a", RejoinSide::library}, {"b", RejoinSide::library}}));
  EXPECT_EQ(link->reviewCalls[1].detail, std::nullopt);  // details went
  EXPECT_EQ(setup.notice(), std::nullopt);

  // Another failure shows in the sheet; the review stays.
  link->reviews.push_back({failing(Case::network)});
  runTask(setup.choose(RejoinSide::device, "a", *controller));
  EXPECT_EQ(setup.notice(), messageOf(Case::network));
  EXPECT_TRUE(setup.rejoin().has_value());
  EXPECT_FALSE(setup.loading());
}

// Without a review there is nothing to stay on, so the sheet returns to join with its input
// cleared. The message goes to the controller's error, not the setup's notice. A link failure
// shows its own text, while other errors get a general sentence in place of the engine's words.
TEST_F(PairingSetupTest, AFirstReviewThatFailsGoesBackToJoin) {
  const struct {
    const char* name;
    std::exception_ptr error;
    QString message;
  } cases[] = {
      {"a link failure", failing(Case::missing), messageOf(Case::missing)},
      {"another error",
       std::make_exception_ptr(engine::BackendError("Engine down.", 500)),
       "The library couldn’t be checked. Try again, or use a different code."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setup.close();
    setup.setScreen(PairingSetup::Screen::join);
    setup.setInput(kCode);
    ASSERT_TRUE(setup.checkCode());
    link->reviews.push_back({c.error});
    runTask(setup.prepareReview(*controller));
    EXPECT_EQ(setup.screen(), PairingSetup::Screen::join);
    EXPECT_EQ(setup.input(), "");
    EXPECT_EQ(setup.notice(), std::nullopt);
    EXPECT_EQ(controller->error(), c.message);
  }
}

// The user chose device for "a" and combines, but the join is refused. Both refusals must lead to
// the same place: a new review with that choice still in it, a notice, and no controller error.
TEST_F(PairingSetupTest, ABlockedOrStaleCombineAsksAFreshReviewWithTheChoices) {
  for (Case failure : {Case::rejoinBlocked, Case::reviewStale}) {
    SCOPED_TRACE(sync::LinkFailure(failure).code().toStdString());
    fresh();
    setup.close();
    showReview(reviewOf({"a"}));
    link->reviews.push_back({reviewOf({"a"}, {{"a", RejoinSide::device}})});
    runTask(setup.choose(RejoinSide::device, "a", *controller));
    link->receipts["join"].push_back({failing(failure)});
    link->reviews.push_back(
        {reviewOf({"a"}, {{"a", RejoinSide::device}}, "fresh")});
    runTask(setup.combine(*controller));
    settle();
    // The join is not repeated on its own: the user has to look at the fresh review and combine
    // again.
    ASSERT_EQ(link->joins.size(), 1u);
    EXPECT_EQ(setup.notice(),
              "Tasks changed since this review. Check the choices again, then "
              "combine.");
    EXPECT_EQ(controller->error(), std::nullopt);
    EXPECT_EQ(setup.screen(), PairingSetup::Screen::review);
    EXPECT_EQ(link->reviewCalls.back().name, "review");
    EXPECT_EQ(link->reviewCalls.back().code, kCode);
    EXPECT_EQ(link->reviewCalls.back().choices,
              (SideChoices{{"a", RejoinSide::device}}));
    EXPECT_EQ(setup.rejoin()->token, "fresh");
    EXPECT_EQ(setup.choices().choices,
              (SideChoices{{"a", RejoinSide::device}}));
    // The review that no longer holds is given up once, while the fresh one stays.
    EXPECT_EQ(link->count("discard"), 1);
  }
}

// A count above zero, here 2, leads to the connected screen that shows it. Zero and no count at
// all both close the sheet, and read as 0. Combining switches the agent off in each row.
TEST_F(PairingSetupTest, ACombineConnectsOrClosesByTheChosenCount) {
  const struct {
    std::optional<std::int64_t> chosen;
    std::optional<PairingSetup::Screen> screen;
    std::int64_t shown;
  } cases[] = {
      {2, PairingSetup::Screen::connected, 2},
      {0, std::nullopt, 0},
      {std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    fresh();
    setup.close();
    showReview(reviewOf({"a"}, {}, "t-1"));
    link->receipts["join"].push_back({linked(c.chosen)});
    runTask(setup.combine(*controller));
    ASSERT_EQ(link->joins.size(), 1u);
    EXPECT_EQ(link->joins[0].code, kCode);
    EXPECT_EQ(link->joins[0].token, "t-1");
    EXPECT_EQ(setup.screen(), c.screen);
    EXPECT_EQ(setup.chosen(), c.shown);
    EXPECT_EQ(setup.input(), "");
    EXPECT_EQ(agent.unregisters, 1);
  }

  // Not combinable, or still loading: nothing is asked.
  fresh();
  setup.close();
  showReview(reviewOf({"a"}, {}, "t", false));
  // The review's plan is not ok, so the combine ends before any join is sent.
  runTask(setup.combine(*controller));
  EXPECT_TRUE(link->joins.empty());
}

// With the link's default answers the start goes straight through: the library is linked, the
// agent switched off and the new code put on the share screen.
TEST_F(PairingSetupTest, AStartSharesTheNewCodeUnlessTheSheetMovedOn) {
  setup.setScreen(PairingSetup::Screen::start);
  runTask(setup.startLibrary(*controller));
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::share);
  EXPECT_EQ(setup.displayed(), kCode);
  EXPECT_FALSE(setup.revealing());
  EXPECT_EQ(agent.unregisters, 1);

  // A reset during the start: linked and the agent off, but nothing shown.
  fresh();
  setup.close();
  setup.setScreen(PairingSetup::Screen::start);
  link->receipts["start"].push_back({linked(), absl::Seconds(1)});
  spawn(setup.startLibrary(*controller));
  // The sheet is reset half way through a start that takes a second. The start itself cannot be
  // taken back and finishes, but its code belongs to a sheet that has moved on, so it is not even
  // asked for.
  setup.reset();
  clock.advance(absl::Seconds(1));
  EXPECT_TRUE(controller->receipt().linked);
  EXPECT_EQ(agent.unregisters, 1);
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::start);
  EXPECT_EQ(setup.displayed(), std::nullopt);
  EXPECT_EQ(link->count("pairingCode"), 0);

  // A failed reveal keeps the code shown before.
  link->codes.push_back({failing(Case::keychain)});
  setup.setScreen(PairingSetup::Screen::share);
  // This reveal takes the queued failure. The next finds the queue empty and succeeds, and its
  // success clears the notice the first one left.
  runTask(setup.revealCode(*controller));
  runTask(setup.revealCode(*controller));
  EXPECT_EQ(setup.displayed(), kCode);
  EXPECT_EQ(setup.notice(), std::nullopt);
  link->codes.push_back({failing(Case::keychain)});
  runTask(setup.revealCode(*controller));
  EXPECT_EQ(setup.displayed(), kCode);
  EXPECT_EQ(setup.notice(),
            "The code couldn’t be shown. Close setup and check the connection, "
            "then try again.");
}

// The count starts with the first character at 0 s. At 60 s the full code is typed and reviewed;
// at 119 s it is still there; at 120 s the input and the review are gone.
TEST_F(PairingSetupTest, ACodeLeavesTheSheetTwoMinutesAfterItFirstCame) {
  CodeExpiry expiry(setup, clock);
  setup.setScreen(PairingSetup::Screen::join);
  setup.setInput("O");
  clock.advance(absl::Seconds(60));
  setup.setInput("OV1-");  // more typing does not extend it
  link->reviews.push_back({reviewOf({"a"})});
  setup.setInput(kCode);
  ASSERT_TRUE(setup.checkCode());
  runTask(setup.prepareReview(*controller));
  ASSERT_TRUE(setup.rejoin().has_value());
  clock.advance(absl::Seconds(59));
  EXPECT_EQ(setup.input(), kCode);
  clock.advance(absl::Seconds(1));
  settle();
  EXPECT_EQ(setup.input(), "");
  EXPECT_EQ(setup.rejoin(), std::nullopt);
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::join);
  // The review made with the code goes too, and the link is told to discard it.
  EXPECT_EQ(link->count("discard"), 1);
  // The count has ended and the emptied input has not started a new one.
  EXPECT_EQ(clock.sleepers(), 0u);

  // Letting go of the code abandons the count; the next one starts anew.
  setup.setInput("OV1");
  clock.advance(absl::Seconds(30));
  setup.setInput("");
  clock.advance(absl::Seconds(10));
  setup.setInput("OV1");
  clock.advance(absl::Seconds(119));
  EXPECT_EQ(setup.input(), "OV1");
  clock.advance(absl::Seconds(1));
  EXPECT_EQ(setup.input(), "");

  // A code on show goes the same way.
  setup.setScreen(PairingSetup::Screen::share);
  runTask(setup.revealCode(*controller));
  ASSERT_EQ(setup.displayed(), kCode);
  // Only the code leaves: the share screen stays, and the code could be revealed again.
  clock.advance(absl::Seconds(120));
  EXPECT_EQ(setup.displayed(), std::nullopt);
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::share);
}

// Destroying the expiry must cancel its sleep. Otherwise the sleeper would wake after two minutes
// and reach an object that no longer exists.
TEST_F(PairingSetupTest, AnExpiryGoneWithItsSheetLeavesTheCode) {
  auto expiry = std::make_unique<CodeExpiry>(setup, clock);
  setup.setInput("OV1");
  EXPECT_EQ(clock.sleepers(), 1u);
  expiry.reset();
  settle();
  EXPECT_EQ(clock.sleepers(), 0u);
  clock.advance(absl::Seconds(200));
  EXPECT_EQ(setup.input(), "OV1");
}

// The controller's error and the setup's notice are separate lines and can show together, even
// while a start is running.
TEST_F(PairingSetupTest, TheStatusLinesAndTheWaysBackToJoin) {
  EXPECT_EQ(statusLines(*controller, setup), StatusLines{});
  link->receipts["start"].push_back({linked(), absl::Seconds(1)});
  spawn(controller->start());
  // Set after the start has begun, because run() clears the error on its way in.
  controller->setError("Earlier.");
  setup.setScreen(PairingSetup::Screen::join);
  setup.setInput("OV1-x");
  EXPECT_FALSE(setup.checkCode());
  const StatusLines lines = statusLines(*controller, setup);
  EXPECT_TRUE(lines.connecting);
  EXPECT_EQ(lines.error, "Earlier.");
  EXPECT_EQ(lines.notice,
            "That code couldn’t be read. Copy or scan the code again from your "
            "connected device.");
  // Lets the start finish, so the steps below act on an idle controller.
  clock.advance(absl::Seconds(1));

  // From the start screen: the error goes too.
  setup.setScreen(PairingSetup::Screen::start);
  controller->setError("Earlier.");
  joinInstead(*controller, setup);
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::join);
  EXPECT_EQ(setup.input(), "");
  EXPECT_EQ(setup.notice(), std::nullopt);
  EXPECT_EQ(controller->error(), std::nullopt);

  // From a review: the review goes, the controller's error stays.
  showReview(reviewOf({"a"}));
  controller->setError("Kept.");
  // Takes no controller, unlike joinInstead(), so an error shown there is out of its reach.
  useDifferentCode(setup);
  EXPECT_EQ(setup.screen(), PairingSetup::Screen::join);
  EXPECT_EQ(setup.input(), "");
  EXPECT_EQ(setup.rejoin(), std::nullopt);
  EXPECT_EQ(controller->error(), "Kept.");
}

// Kinds the sheet knows get a text of their own; for an unknown kind the engine's words pass
// through unchanged.
TEST(PairingSheetTexts, BlockedIssuesRowLinesAndFieldLabels) {
  using Issue = RejoinReview::Issue;
  EXPECT_EQ(blockedText(Issue{"a", "kind", "engine words"}),
            "One item is a task on one side and a heading on the other, so "
            "these libraries can’t be combined.");
  EXPECT_EQ(blockedText(Issue{"a", "starter_heading", "engine words"}),
            "The Inbox or Projects heading differs in a way that can’t be "
            "combined.");
  EXPECT_EQ(blockedText(Issue{"a", "other", "engine words"}), "engine words");

  // A project that is the same on both sides is named once, and two different ones are joined by a
  // slash. Empty names leave out that part, and with no changed fields either the line is empty.
  // The field "scheduled" reads as "start date".
  const struct {
    std::string library, device;
    std::vector<std::string> fields;
    QString line;
  } rows[] = {
      {"Home", "Home", {"title"}, "Home · Changed: title"},
      {"Home", "Work", {}, "Home / Work"},
      {"", "", {"scheduled"}, "Changed: start date"},
      {"", "", {}, ""},
  };
  for (const auto& row : rows) {
    RejoinReview::Differ differ;
    differ.id = "a";
    differ.library.project = row.library;
    differ.device.project = row.device;
    differ.fields = row.fields;
    EXPECT_EQ(projectLine(differ), row.line) << row.line.toStdString();
  }

  EXPECT_EQ(detailLabel("scheduled"), "Start Date");
  // An underscore does not separate words, so only the first letter is raised; a space does, as
  // the last line shows. That line also shows the remaining capitals being lowered.
  EXPECT_EQ(detailLabel("due_soon"), "Due_soon");
  EXPECT_EQ(detailLabel("title"), "Title");
  EXPECT_EQ(detailLabel("WEIRD name"), "Weird Name");
}

// The activity refreshes the controller as soon as it is made, and its passes need a linked
// receipt, so the status is set to linked before any test body runs.
class SyncActivityTest : public SyncControllerTest {
 protected:
  void SetUp() override {
    SyncControllerTest::SetUp();
    link->statusAnswer = linked();
  }
  // The activity's cancelled sleep wakes on the event loop.
  void TearDown() override { settle(); }
  testing::FakeWindowState windows;
};

// Revisions restart the wait. "s1.b" comes first and "s1.c" 500 ms later; nothing has run 800 ms
// after "s1.c", and one pass has run 900 ms after it.
TEST_F(SyncActivityTest, ABurstOfRevisionsAsksOnePassAfterItsLast) {
  windows.onScreen = false;  // no periodic passes in the way
  SyncActivity activity(*controller, windows, clock);
  settle();
  ASSERT_TRUE(controller->receipt().linked);
  EXPECT_EQ(link->count("sync"), 0);
  // No revision has been read yet, so the next one is the starting point and not a change.
  activity.update(std::nullopt, true);
  activity.update("s1.a", true);  // the first read starts nothing
  clock.advance(absl::Seconds(2));
  EXPECT_EQ(link->count("sync"), 0);

  activity.update("s1.b", true);
  clock.advance(absl::Milliseconds(500));
  activity.update("s1.c", true);
  // Now 1300 ms after "s1.b": a wait counted from that revision would have ended already.
  clock.advance(absl::Milliseconds(800));
  EXPECT_EQ(link->count("sync"), 0);
  clock.advance(absl::Milliseconds(100));
  EXPECT_EQ(link->count("sync"), 1);
  clock.advance(absl::Seconds(2));
  EXPECT_EQ(link->count("sync"), 1);

  // Not linked: nothing starts and a pending request stays.
  activity.update("s1.d", true);
  // "s1.d" has a request pending when the link goes. "s1.e" arrives while unlinked and neither
  // starts a request nor replaces that one. Linked again before the wait is over, the pending
  // request makes one pass, the second in all.
  link->statusAnswer = LinkReceipt{};
  runTask(controller->refresh());
  activity.update("s1.e", true);
  link->statusAnswer = linked();
  runTask(controller->refresh());
  clock.advance(absl::Milliseconds(900));
  EXPECT_EQ(link->count("sync"), 2);
}

// Seventy seconds with no window on screen bring no pass. Once a window can be seen, each
// 35-second step brings one.
TEST_F(SyncActivityTest, PeriodicPassesOnlyWhileAWindowCanBeSeen) {
  windows.onScreen = false;
  SyncActivity activity(*controller, windows, clock);
  settle();
  // This one status read is the refresh made on construction; later counts build on it.
  EXPECT_EQ(link->count("status"), 1);
  clock.advance(absl::Seconds(70));
  EXPECT_EQ(link->count("sync"), 0);
  windows.onScreen = true;
  clock.advance(absl::Seconds(35));
  EXPECT_EQ(link->count("sync"), 1);
  clock.advance(absl::Seconds(35));
  EXPECT_EQ(link->count("sync"), 2);

  // The scene becoming active: a refresh, then a pass; leaving it: nothing.
  activity.update("s1", false);
  // Only the active flag changes here, from false to true, and that alone brings the extra status
  // read and the third pass.
  activity.update("s1", true);
  settle();
  EXPECT_EQ(link->count("status"), 2);
  EXPECT_EQ(link->count("sync"), 3);
  activity.update("s1", false);
  settle();
  EXPECT_EQ(link->count("status"), 2);
}

// An interrupted link sets both the incomplete flag and the pause, and either is enough for the
// notice.
TEST_F(SyncActivityTest, TheNoticeFollowsPauseAndAttention) {
  windows.onScreen = false;
  SyncActivity activity(*controller, windows, clock);
  settle();
  int changes = 0;
  QObject::connect(&activity, &SyncActivity::noticeShownChanged,
                   [&] { ++changes; });
  EXPECT_FALSE(activity.noticeShown());
  link->receipts["status"].push_back({failing(Case::interrupted)});
  runTask(controller->refresh());
  EXPECT_TRUE(controller->incomplete());
  EXPECT_TRUE(activity.noticeShown());
  EXPECT_EQ(changes, 1);
  // The incomplete flag goes but the pause stays, so the notice remains and sends no second
  // signal.
  runTask(controller->refresh());  // healthy again, still paused
  EXPECT_FALSE(controller->incomplete());
  EXPECT_TRUE(controller->paused());
  EXPECT_TRUE(activity.noticeShown());
  EXPECT_EQ(changes, 1);

  // Paused: a settled revision asks no pass.
  activity.update(std::nullopt, true);
  activity.update("s1.a", true);
  activity.update("s1.b", true);
  // Longer than the 900 ms that sufficed for a pass in the burst test, so the pause is what holds
  // it back.
  clock.advance(absl::Seconds(1));
  EXPECT_EQ(link->count("sync"), 0);

  // A pass asked directly clears the pause, and the notice goes.
  runTask(controller->syncNow());
  EXPECT_FALSE(activity.noticeShown());
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace orvanta::synclink
