#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reminders/alert_planner.h"
#include "reminders/reminder_report.h"
#include "reminders/reminder_service.h"
#include "workspace/controllers.h"
#include "workspace/workspace.h"

// The window app's reminder state of one library: the last report and
// error, the actions applied one at a time through the library's service,
// the decision after each change of the library, and the reveal of a
// clicked reminder. Holds its workspace weakly; every operation checks it
// is still there. Failures end in `error` (and notices), never in throws.
// Main thread.
namespace orvanta::reminders {

class ReminderController final : public workspace::ReminderController {
  Q_OBJECT

 public:
  // With no `service`, the library's own: makeReminderService over the
  // workspace's engine connection and location, captured now.
  explicit ReminderController(
      workspace::Workspace& workspace,
      std::optional<ReminderService> service = std::nullopt);

  // Observed fields: each setter emits its signal only on a change, except
  // `report`, which emits on every assignment.
  [[nodiscard]] workspace::Workspace* workspace() const { return workspace_; }
  [[nodiscard]] const ReminderService& service() const { return *service_; }
  [[nodiscard]] const ReminderReport& report() const { return report_; }
  [[nodiscard]] const std::optional<QString>& error() const { return error_; }
  [[nodiscard]] bool requesting() const { return requesting_; }
  // The first entry is the one being applied.
  [[nodiscard]] const std::vector<ReminderAction>& queue() const {
    return queue_;
  }
  [[nodiscard]] bool reconciled() const { return reconciled_; }
  [[nodiscard]] const std::optional<AlertTarget>& destination() const {
    return destination_;
  }
  [[nodiscard]] bool revealing() const { return revealing_; }

  // A sheet, a confirmation or a write in flight; false without workspace.
  [[nodiscard]] bool isWorkspaceBlocked() const;
  // The store revision of the workspace's snapshot; none without workspace
  // or history.
  [[nodiscard]] std::optional<std::string> libraryRevision() const;

  // Decides from the settings file and the last report whether a sync or a
  // status is queued; a file that does not read becomes `error`.
  void queueRefresh(bool sync) override;
  // Queues `action` (a sync while a sync already waits is dropped) and
  // starts the worker when the queue was empty. Returns at once.
  void perform(ReminderAction action);

  // Shows what the clicked reminder `identifier` points to; another
  // library's shows a notice. The controller must outlive the task.
  [[nodiscard]] QCoro::Task<> openReminder(std::string identifier);
  // Shows the waiting destination unless the workspace is blocked or a
  // reveal runs. The controller must outlive the task.
  [[nodiscard]] QCoro::Task<> revealPending();

 signals:
  void workspaceChanged();
  void reportChanged();
  void errorChanged();
  void requestingChanged();
  void queueChanged();
  void reconciledChanged();
  void destinationChanged();
  void revealingChanged();
  void libraryRevisionChanged();
  void workspaceBlockedChanged();

 private:
  void setReport(ReminderReport report);
  void setError(std::optional<QString> error);
  void setRequesting(bool requesting);
  void setQueue(std::vector<ReminderAction> queue);
  void setReconciled(bool reconciled);
  void setDestination(std::optional<AlertTarget> destination);
  void setRevealing(bool revealing);
  void updateDerived();
  [[nodiscard]] QCoro::Task<> runQueue();
  [[nodiscard]] QCoro::Task<> reveal(AlertTarget target);

  QPointer<workspace::Workspace> workspace_;
  // Shared with a running worker, so that a controller going away mid-run
  // does not pull the service from under it.
  std::shared_ptr<const ReminderService> service_;
  ReminderReport report_;
  std::optional<QString> error_;
  bool requesting_ = false;
  std::vector<ReminderAction> queue_;
  bool reconciled_ = false;
  std::optional<AlertTarget> destination_;
  bool revealing_ = false;
  std::optional<std::string> lastRevision_;
  bool lastBlocked_ = false;
};

// The report of a library without a settings file, not yet asked.
[[nodiscard]] ReminderReport defaultReport();

// Registers ReminderController (with the library's own service) as the
// workspaces' reminders factory.
void registerReminderController();

}  // namespace orvanta::reminders
