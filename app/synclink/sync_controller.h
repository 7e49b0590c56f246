#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "core/async.h"
#include "core/clock.h"
#include "sync/link_failure.h"
#include "synclink/library_link.h"
#include "synclink/rejoin_review.h"
#include "system/background_agent.h"
#include "workspace/controllers.h"

// The application's one point of control over the sync link of the open
// library: the user's sync operations one at a time, the link's status, and
// every outcome as observed state. No operation throws; each records what
// happened. Main thread only; the controller must outlive its calls.
namespace orvanta::synclink {

class SyncController final : public workspace::SyncController {
  Q_OBJECT

 public:
  // The sync agent, which undoing a reconnect switches off.
  using AgentFactory =
      std::function<std::unique_ptr<system::BackgroundAgentService>()>;

  // Waiting operations look again this often.
  static constexpr absl::Duration kWaitStep = absl::Milliseconds(50);

  // `clock` must outlive the controller. Starts no work.
  SyncController(std::unique_ptr<LinkOperations> link, core::Clock& clock,
                 AgentFactory agentFactory, QObject* parent = nullptr);
  ~SyncController() override;

  // For the reviews and the pairing code, which bypass the controller.
  [[nodiscard]] LinkOperations& link() const { return *link_; }

  [[nodiscard]] const LinkReceipt& receipt() const { return receipt_; }
  [[nodiscard]] bool working() const { return working_; }
  [[nodiscard]] const std::optional<QString>& error() const { return error_; }
  [[nodiscard]] bool incomplete() const { return incomplete_; }
  [[nodiscard]] bool recoverable() const { return recoverable_; }
  [[nodiscard]] bool recoveryLocked() const { return recoveryLocked_; }
  [[nodiscard]] bool paused() const { return paused_; }
  [[nodiscard]] const std::optional<sync::LinkFailure::Case>& failure() const {
    return failure_;
  }
  [[nodiscard]] const std::optional<RejoinRecovery>& recovery() const {
    return recovery_;
  }
  [[nodiscard]] bool again() const { return again_; }
  [[nodiscard]] std::int64_t waiting() const { return waiting_; }

  // The views put messages of their own here, and clear it.
  void setError(std::optional<QString> error);

  // One sync pass; while another operation runs or waits, folded into one
  // pass after it.
  QCoro::Task<> syncNow();
  // The other operations wait their turn; a cancelled `token` ends the wait
  // with a message and without running the operation.
  QCoro::Task<> start(core::CancelToken token = {});
  // `code` trimmed by the caller; the review's default choices and token.
  QCoro::Task<> join(QString code, RejoinReview review,
                     core::CancelToken token = {});
  // Then switches the sync agent off when the library is no longer linked.
  QCoro::Task<> undoReconnect(core::CancelToken token = {});
  QCoro::Task<> disconnect(bool deleteRemote, core::CancelToken token = {});
  // The reconnect record and the link's status; runs beside the operations.
  QCoro::Task<> refresh();
  // syncNow() when linked and not paused.
  QCoro::Task<> syncIfReady();
  // Unregisters the sync agent when it is active; a refusal is ignored.
  QCoro::Task<> switchAgentOff();

 signals:
  void receiptChanged();
  void workingChanged();
  void errorChanged();
  void incompleteChanged();
  void recoverableChanged();
  void recoveryLockedChanged();
  void pausedChanged();
  void failureChanged();
  void recoveryChanged();
  void againChanged();
  void waitingChanged();

 private:
  using Work = std::function<QCoro::Task<LinkReceipt>()>;

  // The frame of every operation but refresh: wait, take, work, record,
  // release, then the folded sync request.
  QCoro::Task<> run(Work work, core::CancelToken token);
  [[nodiscard]] QCoro::Task<LinkReceipt> syncPass();
  QCoro::Task<> recordFailure(std::exception_ptr error);
  QCoro::Task<> readRecovery();

  void setReceipt(LinkReceipt receipt);
  void setWorking(bool working);
  void setIncomplete(bool incomplete);
  void setRecoverable(bool recoverable);
  void setRecoveryLocked(bool recoveryLocked);
  void setPaused(bool paused);
  void setFailure(std::optional<sync::LinkFailure::Case> failure);
  void setRecovery(std::optional<RejoinRecovery> recovery);
  void setAgain(bool again);
  void setWaiting(std::int64_t waiting);

  std::unique_ptr<LinkOperations> link_;
  core::Clock& clock_;
  AgentFactory agentFactory_;
  LinkReceipt receipt_;
  bool working_ = false;
  std::optional<QString> error_;
  bool incomplete_ = false;
  bool recoverable_ = false;
  bool recoveryLocked_ = false;
  bool paused_ = false;
  std::optional<sync::LinkFailure::Case> failure_;
  std::optional<RejoinRecovery> recovery_;
  bool again_ = false;
  std::int64_t waiting_ = 0;
};

// The case of `error` when it is a LinkFailure.
[[nodiscard]] std::optional<sync::LinkFailure::Case> linkFailureCase(
    std::exception_ptr error);

// Makes the workspace's sync controller from now on: the library link of
// the settings over the engine connection, and the sync agent as a systemd
// user unit.
void registerSyncController();

}  // namespace orvanta::synclink
