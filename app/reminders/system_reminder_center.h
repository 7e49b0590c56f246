#pragma once

#include <QCoroTask>
#include <QDBusMessage>
#include <QObject>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "reminders/delivery_timer.h"
#include "reminders/notification_store.h"
#include "reminders/reminder_center.h"

namespace orvanta::reminders {

// The desktop notification server on the session bus.
inline constexpr char kNotificationsService[] = "org.freedesktop.Notifications";
inline constexpr char kNotificationsPath[] = "/org/freedesktop/Notifications";

// A call of `member` on the notification server.
[[nodiscard]] QDBusMessage notificationServerCall(const char* member);

// Logs a failure of the reminders that has no caller to go to.
void logReminderFailure(const char* what, std::exception_ptr error);

// The desktop's notifications as this process uses them: the per-user store,
// the notification server on the session bus and, for the installed app,
// the timer that starts the deliverer at the next pending fire. The
// process's changes of the store run one at a time in call order on
// `changes`, so a read that waits for it sees every change asked for
// before. Main thread.
class NotificationCenter {
 public:
  NotificationCenter(NotificationStore store, core::Clock& clock,
                     std::shared_ptr<const DeliveryTimer> timer = nullptr);

  [[nodiscard]] const NotificationStore& store() const { return store_; }
  [[nodiscard]] core::Clock& clock() const { return clock_; }
  // None: nothing arms a delivery.
  [[nodiscard]] const DeliveryTimer* timer() const { return timer_.get(); }
  [[nodiscard]] core::AsyncMutex& changes() { return changes_; }
  // What the changes run under; they end without effect with it.
  [[nodiscard]] QObject* context() { return &context_; }

 private:
  NotificationStore store_;
  core::Clock& clock_;
  std::shared_ptr<const DeliveryTimer> timer_;
  core::AsyncMutex changes_;
  QObject context_;
};

// The centre of the installed program (its executable under /usr, /opt or
// ~/.local), over the store of the process's environment and the system
// clock; made on the first call and kept for the process. None for any
// other copy, a build tree included. Main thread.
[[nodiscard]] std::shared_ptr<NotificationCenter> notificationCenter();

// Waits until every change the process has asked of `center` is done, so
// that a process can end without losing one. Main thread.
[[nodiscard]] QCoro::Task<> settleChanges(
    std::shared_ptr<NotificationCenter> center);

// ReminderCenter over a NotificationCenter, or over none: then the
// authorization is unavailable, there are no delivery settings, both lists
// are empty, nothing is asked or removed, and add throws
// engine::BackendError("Orvanta notifications are unavailable.", 0).
// Linux asks no permission: with a centre the authorization is authorized
// and requestAuthorization answers true. Reads never throw: a store that
// cannot be read reads as empty, and is logged. Main thread.
class SystemReminderCenter final : public ReminderCenter {
 public:
  // Over notificationCenter().
  SystemReminderCenter();
  explicit SystemReminderCenter(std::shared_ptr<NotificationCenter> center);

  [[nodiscard]] QCoro::Task<ReminderAuthorization> authorizationStatus()
      override;
  // GetCapabilities of the server, answered within a short time: banners
  // when it answered, sounds when it lists "sound", notificationCenter when
  // it lists "persistence"; all false when no server answers.
  [[nodiscard]] QCoro::Task<std::optional<ReminderDelivery>> deliverySettings()
      override;
  [[nodiscard]] QCoro::Task<std::vector<ReminderAlert>> pendingAlerts()
      override;
  [[nodiscard]] QCoro::Task<std::vector<ReminderAlert>> deliveredAlerts()
      override;
  [[nodiscard]] QCoro::Task<bool> requestAuthorization() override;
  // Takes the entries from the store and closes the shown ones on the
  // server (its failures ignored); re-arms the delivery timer when the
  // earliest pending fire changed (its failures logged).
  void remove(std::vector<std::string> pending,
              std::vector<std::string> delivered) override;
  // The fire is kept in whole seconds (rounded down). The store lock's
  // errors pass on. When the earliest pending fire changed, re-arms the
  // delivery timer; when that fails (no user manager), starts the deliverer
  // instead, which then waits for the fire itself. Either is only logged.
  [[nodiscard]] QCoro::Task<> add(ReminderAlert alert) override;

 private:
  [[nodiscard]] QCoro::Task<NotificationState> readState();

  std::shared_ptr<NotificationCenter> center_;
};

}  // namespace orvanta::reminders
