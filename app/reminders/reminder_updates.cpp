/*
 * Turns events of the window, the application and the system into refreshes queued on the reminder
 * controller. Signals connected in the constructor and the minute task started by shown() act only
 * while the content is on show. A click on a reminder arrives through the handler set in
 * revisionChanged() and ends in open(), which works while hidden too. The controller is held by a
 * guarded pointer and tested before use, as it may go first.
 */
#include "reminders/reminder_updates.h"

#include <utility>

#include "core/app_events.h"
#include "engine/backend.h"
#include "workspace/workspace.h"

namespace orvanta::reminders {
namespace {

constexpr absl::Duration kPeriod = absl::Seconds(60);

// Does nothing for a transport that is not the engine's own, so other connections keep running.
QCoro::Task<> stopEngineHelper(workspace::Workspace& workspace) {
  if (auto* backend =
          dynamic_cast<engine::ZorvilBackend*>(&workspace.transport())) {
    co_await backend->stopHelper();
  }
}

}  // namespace

ReminderUpdates::ReminderUpdates(ReminderController& reminders,
                                 core::Clock& clock,
                                 std::function<void()> openWindow,
                                 ReminderNotifications& notifications,
                                 StopHelper stopHelper, QObject* parent)
    : QObject(parent != nullptr ? parent : &reminders),
      reminders_(&reminders),
      clock_(clock),
      openWindow_(std::move(openWindow)),
      notifications_(notifications),
      stopHelper_(stopHelper ? std::move(stopHelper)
                             : StopHelper(stopEngineHelper)) {
  // Each connection has this object as its context, so Qt drops it on destruction and the captured
  // `this` cannot dangle.
  connect(&reminders, &ReminderController::libraryRevisionChanged, this,
          [this] {
            if (shown_) revisionChanged();
          });
  connect(&reminders, &ReminderController::workspaceBlockedChanged, this,
          [this] {
            if (!shown_ || reminders_.isNull()) return;
            // The signal comes for both directions of the change; only the end of a block can let
            // a waiting reveal go on.
            if (reminders_->isWorkspaceBlocked()) return;
            core::spawn(this, reminders_->revealPending());
          });
  connect(&core::AppEvents::shared(), &core::AppEvents::timeZoneChanged, this,
          [this] {
            if (shown_) zoneChanged();
          });
}

ReminderUpdates::~ReminderUpdates() {
  // The opener calls into this window's controller and window; a click
  // after them waits for the next window.
  if (installed_) notifications_.setOpenHandler({});
}

void ReminderUpdates::shown() {
  if (shown_ || reminders_.isNull()) return;
  shown_ = true;
  revisionChanged();
  // The task belongs to this object, so resetting it in hidden() cancels the sleep. A later
  // shown() starts a new full minute.
  periodic_ = std::make_unique<QObject>();
  core::spawn(periodic_.get(),
              [this](core::CancelToken token) -> QCoro::Task<> {
                while (!token.isCancelled()) {
                  // A false answer means the sleep was cancelled, so the task ends without
                  // touching the controller.
                  if (!co_await clock_.sleep(kPeriod, token)) co_return;
                  // A zone change that the file watch missed shows here; its
                  // own handling then makes the decision after the library is
                  // read again.
                  if (core::AppEvents::shared().checkTimeZone()) continue;
                  if (!reminders_.isNull()) reminders_->queueRefresh(false);
                }
              });
}

void ReminderUpdates::hidden() {
  shown_ = false;
  periodic_.reset();
}

void ReminderUpdates::setActive(bool active) {
  const bool turnedActive = active && !active_;
  active_ = active;
  // Repeated reports of the active phase queue nothing; only the step from inactive to active
  // does.
  if (turnedActive && shown_ && !reminders_.isNull()) {
    reminders_->queueRefresh(false);
  }
}

void ReminderUpdates::revisionChanged() {
  reminders_->queueRefresh(false);
  // Without a revision no opener is installed, and a click that is already waiting stays with the
  // notifications until a later revision.
  if (!reminders_->libraryRevision().has_value()) return;
  const QPointer<ReminderUpdates> self(this);
  installed_ = true;
  // The handler is kept outside this object, so it holds a guarded pointer and does nothing once
  // this is gone.
  notifications_.setOpenHandler([self](const std::string& identifier) {
    if (!self.isNull()) self->open(identifier);
  });
  if (std::optional<std::string> waiting =
          notifications_.takePendingIdentifier()) {
    open(std::move(*waiting));
  }
}

void ReminderUpdates::open(std::string identifier) {
  if (openWindow_) openWindow_();
  if (reminders_.isNull()) return;
  core::spawn(this, reminders_->openReminder(std::move(identifier)));
}

void ReminderUpdates::zoneChanged() {
  const QPointer<ReminderController> reminders = reminders_;
  if (reminders.isNull()) return;
  const QPointer<workspace::Workspace> ws = reminders->workspace();
  if (ws.isNull()) return;
  // Captures guarded pointers and a copy of the stopper instead of `this`. The order counts: the
  // helper stops, the library is read again, and only then is a decision queued. Each await may
  // outlive the workspace or controller, hence the new tests.
  core::spawn(this, [reminders, ws, stop = stopHelper_]() -> QCoro::Task<> {
    co_await stop(*ws);
    if (ws.isNull()) co_return;
    (void)co_await ws->refresh(false, false);
    if (!reminders.isNull()) reminders->queueRefresh(false);
  });
}

}  // namespace orvanta::reminders
