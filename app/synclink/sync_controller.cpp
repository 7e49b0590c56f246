/*
 * Runs the sync operations one at a time over a LinkOperations and publishes each outcome as
 * signalled state. An operation wraps its link call in a Work closure and hands it to run(), which
 * waits for working_ to clear, claims it, awaits the work and stores either the new receipt or the
 * failure. Sync requests made meanwhile collapse into again_, which run() later turns into a
 * single pass. refresh() stays outside that frame and rebuilds the flags from the link's status;
 * it is also the last step of recording a failure, so a failed operation ends on current state.
 */
#include "synclink/sync_controller.h"

#include <exception>
#include <utility>

#include "core/errors.h"
#include "core/observed.h"
#include "platform/systemd_agent.h"

namespace orvanta::synclink {
namespace {

using Case = sync::LinkFailure::Case;

QString notRunMessage() {
  return QStringLiteral(
      "The sync change you asked for didn’t run. Try it again.");
}

QString messageOf(Case failure) {
  return sync::LinkFailure(failure).description();
}

// The failures after which automatic syncs wait for the user.
bool pauses(Case failure) {
  // Cases left to the default, such as network, busy and concurrent, keep automatic syncs going,
  // so the next trigger simply tries again.
  switch (failure) {
    case Case::interrupted:
    case Case::missingFiles:
    case Case::invalid:
    case Case::missing:
    case Case::conflict:
    case Case::limit:
    case Case::auth:
    case Case::alreadyConnected:
      return true;
    default:
      return false;
  }
}

}  // namespace

SyncController::SyncController(std::unique_ptr<LinkOperations> link,
                               core::Clock& clock, AgentFactory agentFactory,
                               QObject* parent)
    : workspace::SyncController(parent),
      link_(std::move(link)),
      clock_(clock),
      agentFactory_(std::move(agentFactory)) {}

SyncController::~SyncController() = default;

// Each operation's work is made before its await: GCC 12 mishandles
// temporaries with non-trivial members inside a co_await expression.

QCoro::Task<> SyncController::syncNow() {
  // waiting_ counts too: a waiter may sleep up to kWaitStep after working_ clears, and a sync
  // starting in that gap would overtake it.
  if (working_ || waiting_ > 0) {
    setAgain(true);
    co_return;
  }
  Work work = [this] { return syncPass(); };
  co_await run(std::move(work), {});
}

QCoro::Task<> SyncController::start(core::CancelToken token) {
  Work work = [this] { return link_->start(); };
  co_await run(std::move(work), std::move(token));
}

QCoro::Task<> SyncController::join(QString code, RejoinReview review,
                                   core::CancelToken token) {
  // Captures initialise in order, so the choices are computed before the token is moved out of the
  // review.
  Work work = [this, code = std::move(code), choices = review.defaultChoices(),
               reviewToken = std::move(review.token)] {
    return link_->join(code, choices, reviewToken);
  };
  co_await run(std::move(work), std::move(token));
}

QCoro::Task<> SyncController::undoReconnect(core::CancelToken token) {
  Work work = [this] { return link_->undoJoin(); };
  co_await run(std::move(work), std::move(token));
  // A failed undo has been through refresh() by now, so a library whose status still reads linked
  // keeps its agent.
  if (!receipt_.linked) co_await switchAgentOff();
}

QCoro::Task<> SyncController::disconnect(bool deleteRemote,
                                         core::CancelToken token) {
  Work work = [this, deleteRemote] { return link_->disconnect(deleteRemote); };
  co_await run(std::move(work), std::move(token));
}

QCoro::Task<> SyncController::syncIfReady() {
  if (receipt_.linked && !paused_) co_await syncNow();
}

QCoro::Task<> SyncController::run(Work work, core::CancelToken token) {
  if (working_) {
    setWaiting(waiting_ + 1);
    // Checked again after each sleep: of two waiters, the first to wake takes working_ and the
    // second goes back to sleep.
    while (working_) {
      if (!co_await clock_.sleep(kWaitStep, token)) {
        setError(notRunMessage());
        setWaiting(waiting_ - 1);
        co_return;
      }
    }
    setWaiting(waiting_ - 1);
  }
  // No await since working_ was last seen false: one operation takes it.
  setWorking(true);
  // Cleared up front, so that an error left by an earlier operation cannot drop the folded request
  // further down.
  setError(std::nullopt);
  setFailure(std::nullopt);

  std::optional<LinkReceipt> answer;
  // C++ allows no co_await inside a catch handler, so the exception is carried out and recorded
  // afterwards.
  std::exception_ptr failed;
  try {
    answer = co_await work();
  } catch (...) {
    failed = std::current_exception();
  }
  if (answer.has_value()) {
    setReceipt(std::move(*answer));
    // Success of any operation, not just a sync, lets automatic syncs resume.
    setPaused(false);
    setIncomplete(false);
    co_await readRecovery();
  } else {
    co_await recordFailure(failed);
  }
  // Released only after the outcome is recorded, so a waiter cannot start between a failure and
  // its refresh.
  setWorking(false);

  // With others still waiting, again_ stays set and the operation that finishes with none waiting
  // deals with it.
  if (again_ && waiting_ == 0) {
    // Cleared before the pass, which goes through run() itself and would otherwise find the flag
    // and start yet another.
    setAgain(false);
    // A failure drops the folded requests; a success makes them one pass.
    if (receipt_.linked && !error_.has_value()) co_await syncIfReady();
  }
}

QCoro::Task<LinkReceipt> SyncController::syncPass() {
  // Outside the try: if the transaction is refused, the exception leaves at once and
  // endTransaction() is not called.
  core::FileLock transaction = link_->beginTransaction();
  std::optional<LinkReceipt> answer;
  std::exception_ptr failed;
  try {
    answer = co_await link_->syncRound();
  } catch (...) {
    failed = std::current_exception();
  }
  // Reached on success and failure alike, and before the rethrow, so the status read that follows
  // a failure finds the transaction ended.
  link_->endTransaction(std::move(transaction));
  if (failed) std::rethrow_exception(failed);
  co_return std::move(*answer);
}

QCoro::Task<> SyncController::recordFailure(std::exception_ptr error) {
  setError(core::describe(error));
  const std::optional<Case> failure = linkFailureCase(error);
  setFailure(failure);
  if (failure.has_value()) {
    if (pauses(*failure)) setPaused(true);
    if (*failure == Case::interrupted || *failure == Case::alreadyConnected) {
      setIncomplete(true);
    }
  }
  // A healthy status keeps the error and the pause set above but clears incomplete_; a failing one
  // puts its own message in place of the error.
  co_await refresh();
  // refresh() has just cleared incomplete_ if the status was healthy. An unlinked status
  // contradicts alreadyConnected, so the flag is set again.
  if (failure == Case::alreadyConnected && !receipt_.linked) {
    setIncomplete(true);
    setPaused(true);
  }
}

QCoro::Task<> SyncController::readRecovery() {
  std::optional<RejoinRecovery> record;
  try {
    record = co_await link_->recovery();
  } catch (...) {
    // An unreadable record counts as no record and raises no error.
    record.reset();
  }
  setRecovery(std::move(record));
}

QCoro::Task<> SyncController::refresh() {
  co_await readRecovery();
  std::optional<LinkReceipt> answer;
  std::exception_ptr failed;
  try {
    answer = co_await link_->status();
  } catch (...) {
    failed = std::current_exception();
  }
  // paused_ and error_ are left alone: a readable status does not prove that syncing works again,
  // so the pause waits for a successful operation.
  if (answer.has_value()) {
    setReceipt(std::move(*answer));
    setIncomplete(false);
    setRecoverable(false);
    setRecoveryLocked(false);
    co_return;
  }
  // Also taken for exceptions that are no LinkFailure, whose case is nullopt. The incomplete and
  // recoverable flags keep their earlier values.
  if (linkFailureCase(failed) != Case::interrupted) {
    setRecoveryLocked(true);
    setError(core::describe(failed));
    co_return;
  }
  setIncomplete(true);
  // Locked until the key has been tried.
  setRecoveryLocked(true);
  setPaused(true);
  // Only whether the key reads: the code itself is not kept.
  std::exception_ptr keyFailure;
  try {
    (void)co_await link_->pairingCode();
  } catch (...) {
    keyFailure = std::current_exception();
  }
  // A key that reads makes the link recoverable; notConnected means there is none, which is not a
  // lock. Any other failure leaves the lock on and shows the key's own message.
  if (!keyFailure || linkFailureCase(keyFailure) == Case::notConnected) {
    setRecoverable(!keyFailure);
    setRecoveryLocked(false);
    setError(messageOf(Case::interrupted));
  } else {
    setError(core::describe(keyFailure));
  }
}

QCoro::Task<> SyncController::switchAgentOff() {
  if (!agentFactory_) co_return;
  std::unique_ptr<system::BackgroundAgentService> agent = agentFactory_();
  if (agent == nullptr) co_return;
  if (!system::isActive(co_await agent->status())) co_return;
  try {
    co_await agent->unregisterAgent();
  } catch (...) {
    // The agent stays as it was; nothing to show.
  }
}

void SyncController::setReceipt(LinkReceipt receipt) {
  // Every receipt is news, equal or not.
  receipt_ = std::move(receipt);
  emit receiptChanged();
}

void SyncController::setWorking(bool working) {
  core::setObserved(this, &SyncController::workingChanged, working_, working);
}

void SyncController::setError(std::optional<QString> error) {
  core::setObserved(this, &SyncController::errorChanged, error_,
                    std::move(error));
}

void SyncController::setIncomplete(bool incomplete) {
  core::setObserved(this, &SyncController::incompleteChanged, incomplete_,
                    incomplete);
}

void SyncController::setRecoverable(bool recoverable) {
  core::setObserved(this, &SyncController::recoverableChanged, recoverable_,
                    recoverable);
}

void SyncController::setRecoveryLocked(bool recoveryLocked) {
  core::setObserved(this, &SyncController::recoveryLockedChanged,
                    recoveryLocked_, recoveryLocked);
}

void SyncController::setPaused(bool paused) {
  core::setObserved(this, &SyncController::pausedChanged, paused_, paused);
}

void SyncController::setFailure(
    std::optional<sync::LinkFailure::Case> failure) {
  core::setObserved(this, &SyncController::failureChanged, failure_, failure);
}

void SyncController::setRecovery(std::optional<RejoinRecovery> recovery) {
  core::setObserved(this, &SyncController::recoveryChanged, recovery_,
                    std::move(recovery));
}

void SyncController::setAgain(bool again) {
  core::setObserved(this, &SyncController::againChanged, again_, again);
}

void SyncController::setWaiting(std::int64_t waiting) {
  core::setObserved(this, &SyncController::waitingChanged, waiting_, waiting);
}

std::optional<sync::LinkFailure::Case> linkFailureCase(
    std::exception_ptr error) {
  // Rethrowing a null exception_ptr is undefined behaviour, so null is answered first.
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const sync::LinkFailure& failure) {
    return failure.failureCase();
  } catch (...) {
    return std::nullopt;
  }
}

void registerSyncController() {
  workspace::ControllerFactories::shared().sync =
      [](engine::PairTransport& transport, const sync::LinkSettings& settings)
      -> std::unique_ptr<workspace::SyncController> {
    // Never deleted, so it outlives the controllers that hold a reference to it, even during exit.
    static core::SystemClock* const clock = new core::SystemClock;  // stateless
    return std::make_unique<SyncController>(
        makeLibraryLink(transport, settings), *clock, [] {
          return std::make_unique<platform::SystemdUserAgent>(
              QString::fromLatin1(platform::kSyncAgent));
        });
  };
}

}  // namespace orvanta::synclink
