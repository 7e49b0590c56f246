/*
 * Keeps one workspace's reminder state and turns its changes into service runs. queueRefresh reads
 * the settings file and hands perform a sync, a status or nothing; perform appends to a queue that
 * the single worker, runQueue, empties from the front. Reports and errors are stored through
 * setters that emit signals. A clicked reminder takes another path: openReminder stores a
 * destination, and revealPending refreshes the workspace and passes that destination to reveal, or
 * leaves it waiting while the workspace is blocked. Since controller or workspace may go away
 * during a co_await, coroutines hold QPointers and test them after resuming.
 */
#include "reminders/reminder_controller.h"

#include <utility>

#include "core/async.h"
#include "core/errors.h"
#include "core/observed.h"
#include "engine/item.h"
#include "engine/snapshot_clock.h"

namespace orvanta::reminders {
namespace {

const char kOtherLibrary[] = "This reminder belongs to a different library.";
const char kTaskGone[] = "This task is no longer in your library.";

std::string text(const std::exception_ptr& error) {
  return core::describe(error).toStdString();
}

}  // namespace

ReminderReport defaultReport() {
  ReminderReport report;
  report.authorization = ReminderAuthorization::kNotDetermined;
  return report;
}

ReminderController::ReminderController(workspace::Workspace& workspace,
                                       std::optional<ReminderService> service)
    : workspace_(&workspace),
      service_(std::make_shared<const ReminderService>(
          service ? std::move(*service)
                  : makeReminderService(workspace.transport(),
                                        workspace.location()))),
      report_(defaultReport()) {
  // Both derived values are read before the connections exist, so the first signal is compared
  // with the state at construction and an unchanged value is not announced as a change.
  lastRevision_ = libraryRevision();
  lastBlocked_ = isWorkspaceBlocked();
  connect(&workspace, &workspace::Workspace::libraryChanged, this,
          &ReminderController::updateDerived);
  for (auto signal : {&workspace::Workspace::sheetChanged,
                      &workspace::Workspace::confirmationChanged,
                      &workspace::Workspace::busyChanged}) {
    connect(&workspace, signal, this, &ReminderController::updateDerived);
  }
}

bool ReminderController::isWorkspaceBlocked() const {
  if (workspace_.isNull()) return false;
  return workspace_->sheet().has_value() ||
         workspace_->confirmation().has_value() || workspace_->busy();
}

std::optional<std::string> ReminderController::libraryRevision() const {
  if (workspace_.isNull()) return std::nullopt;
  const auto& history = workspace_->library().history;
  if (!history.has_value()) return std::nullopt;
  return history->storeRevision;
}

// Four workspace signals end here, and both values are recomputed for each. Closing a sheet while
// a write is still in flight leaves isWorkspaceBlocked() true, so workspaceBlockedChanged stays
// quiet until the last blocker is gone.
void ReminderController::updateDerived() {
  core::setObserved(this, &ReminderController::libraryRevisionChanged,
                    lastRevision_, libraryRevision());
  core::setObserved(this, &ReminderController::workspaceBlockedChanged,
                    lastBlocked_, isWorkspaceBlocked());
}

void ReminderController::queueRefresh(bool sync) {
  ReminderPreferences settings;
  try {
    settings = service_->store().read();
  } catch (...) {
    setError(core::describe(std::current_exception()));
    return;
  }
  // A file that says off still gets one sync per controller, until reconciled_ is set, so alerts
  // left from an earlier setting can be brought in step. With no file and reminders off there is
  // nothing to reconcile.
  if (settings.enabled || (!reconciled_ && service_->store().settingsExist())) {
    perform(action::Sync{});
  } else if (sync || report_.settings.enabled) {
    perform(action::Status{});
  }
}

void ReminderController::perform(ReminderAction action) {
  // The front entry is already running and may have read its items, so it cannot stand in for a
  // new sync; hence the test for more than one entry. With [sync] running, a second sync is queued
  // and a third is dropped.
  if (std::holds_alternative<action::Sync>(action) && queue_.size() > 1 &&
      std::holds_alternative<action::Sync>(queue_.back())) {
    return;
  }
  std::vector<ReminderAction> queue = queue_;
  queue.push_back(std::move(action));
  setQueue(std::move(queue));
  // A length of one means the queue was empty before, so no worker runs. The worker keeps its
  // entry at the front until that is finished, which prevents a second worker from starting
  // meanwhile.
  if (queue_.size() == 1) core::spawn(this, runQueue());
}

QCoro::Task<> ReminderController::runQueue() {
  const QPointer<ReminderController> self(this);
  const std::shared_ptr<const ReminderService> service = service_;
  while (!self.isNull() && !queue_.empty()) {
    // Copied, because setQueue replaces the whole vector when perform appends during the co_await
    // below.
    const ReminderAction action = queue_.front();
    setRequesting(std::holds_alternative<action::Enable>(action));
    const bool prompting = requesting_;
    std::exception_ptr failure;
    std::optional<ReminderReport> report;
    try {
      report = co_await service->run(
          action, prompting, PlanMoment{.zone = engine::calendarFor("")});
    } catch (...) {
      // C++ does not allow co_await inside a catch handler, so the failure is kept and the
      // follow-up status runs after the block.
      failure = std::current_exception();
    }
    if (self.isNull()) co_return;
    if (report.has_value()) {
      setReport(std::move(*report));
      if (!std::holds_alternative<action::Status>(action)) setReconciled(true);
      setError(std::nullopt);
    } else {
      // A failed action may still have changed something, such as a permission granted before the
      // items could not be read. The status run picks that up without prompting and without
      // marking the controller reconciled.
      std::optional<ReminderReport> status;
      try {
        status =
            co_await service->run(action::Status{}, false,
                                  PlanMoment{.zone = engine::calendarFor("")});
      } catch (...) {
        // The report stays; the action's own failure is what is shown.
      }
      if (self.isNull()) co_return;
      if (status.has_value()) setReport(std::move(*status));
      setError(core::describe(failure));
      if (std::holds_alternative<action::Task>(action) &&
          !workspace_.isNull()) {
        workspace_->showNotice(text(failure), std::nullopt);
      }
    }
    setRequesting(false);
    // Built from the queue as it is now, so actions appended while this one ran are kept.
    std::vector<ReminderAction> rest(queue_.begin() + 1, queue_.end());
    setQueue(std::move(rest));
  }
}

QCoro::Task<> ReminderController::openReminder(std::string identifier) {
  if (workspace_.isNull()) co_return;
  const std::optional<AlertTarget> found = reminders::target(
      identifier, workspace_->location().libraryNamespace.toStdString());
  if (!found.has_value()) {
    workspace_->showNotice(kOtherLibrary, std::nullopt);
    co_return;
  }
  setDestination(found);
  co_await revealPending();
}

QCoro::Task<> ReminderController::revealPending() {
  if (workspace_.isNull() || isWorkspaceBlocked() || revealing_ ||
      !destination_.has_value()) {
    co_return;
  }
  const QPointer<ReminderController> self(this);
  setRevealing(true);
  (void)co_await workspace_->refresh(false, false);
  if (self.isNull()) co_return;
  // A sheet may have opened during the refresh, so the conditions are tested again; the
  // destination then stays for a later call.
  if (workspace_.isNull() || isWorkspaceBlocked() ||
      !destination_.has_value()) {
    setRevealing(false);
    co_return;
  }
  // Read after the refresh, not before, so a click made meanwhile wins. It is cleared before
  // reveal so that the same target is not shown twice.
  AlertTarget target = *destination_;
  setDestination(std::nullopt);
  co_await reveal(std::move(target));
  if (self.isNull()) co_return;
  setRevealing(false);
}

QCoro::Task<> ReminderController::reveal(AlertTarget target) {
  const QPointer<ReminderController> self(this);
  QPointer<workspace::Workspace> ws = workspace_;
  if (ws.isNull()) co_return;
  if (std::holds_alternative<TodayTarget>(target)) {
    ws->setRoute("today");
    ws->setSearch("");
    ws->setContext("");
    ws->setTag("");
    co_return;
  }
  const std::string id = std::get<TaskTarget>(target).id;
  const auto& indexed = ws->library().indexed();
  if (const auto found = indexed.find(id); found != indexed.end()) {
    ws->reveal(*found->second);
    co_return;
  }
  // The snapshot may leave out closed tasks, so the engine is asked for this one. A failed read
  // leaves the item empty and ends in the notice.
  std::optional<engine::Item> item;
  try {
    item = co_await ws->getDecoded<engine::Item>(
        QString::fromStdString("/tasks/" + id));
  } catch (...) {
  }
  if (self.isNull() || ws.isNull()) co_return;
  if (!item.has_value()) {
    ws->showNotice(kTaskGone, std::nullopt);
    co_return;
  }
  ws->reveal(*item);
  // Revealing can move to a route that needs more than the loaded snapshot, as the logbook does
  // with closed tasks.
  if (ws->needsRefresh(ws->library())) {
    (void)co_await ws->refresh(false, false);
  }
}

void ReminderController::setReport(ReminderReport report) {
  report_ = std::move(report);
  emit reportChanged();
}

void ReminderController::setError(std::optional<QString> error) {
  core::setObserved(this, &ReminderController::errorChanged, error_,
                    std::move(error));
}

void ReminderController::setRequesting(bool requesting) {
  core::setObserved(this, &ReminderController::requestingChanged, requesting_,
                    requesting);
}

void ReminderController::setQueue(std::vector<ReminderAction> queue) {
  core::setObserved(this, &ReminderController::queueChanged, queue_,
                    std::move(queue));
}

void ReminderController::setReconciled(bool reconciled) {
  core::setObserved(this, &ReminderController::reconciledChanged, reconciled_,
                    reconciled);
}

void ReminderController::setDestination(
    std::optional<AlertTarget> destination) {
  core::setObserved(this, &ReminderController::destinationChanged, destination_,
                    std::move(destination));
}

void ReminderController::setRevealing(bool revealing) {
  core::setObserved(this, &ReminderController::revealingChanged, revealing_,
                    revealing);
}

void registerReminderController() {
  workspace::ControllerFactories::shared().reminders =
      [](workspace::Workspace& workspace) {
        return std::make_unique<ReminderController>(workspace);
      };
}

}  // namespace orvanta::reminders
