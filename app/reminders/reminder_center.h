#pragma once

#include <QCoroTask>
#include <optional>
#include <string>
#include <vector>

#include "reminders/alert_planner.h"
#include "reminders/reminder_report.h"

namespace orvanta::reminders {

// The one way the reminders reach the desktop's notifications: the
// permission, the delivery settings, what is scheduled or shown, adding and
// removing by identifier. Lists hold the alerts of every library and kind;
// callers filter by identifier. Main thread.
class ReminderCenter {
 public:
  virtual ~ReminderCenter() = default;

  // Never throw.
  [[nodiscard]] virtual QCoro::Task<ReminderAuthorization>
  authorizationStatus() = 0;
  // None when there is no centre.
  [[nodiscard]] virtual QCoro::Task<std::optional<ReminderDelivery>>
  deliverySettings() = 0;
  [[nodiscard]] virtual QCoro::Task<std::vector<ReminderAlert>>
  pendingAlerts() = 0;
  [[nodiscard]] virtual QCoro::Task<std::vector<ReminderAlert>>
  deliveredAlerts() = 0;

  // Whether permission was granted; the system's error passes on.
  [[nodiscard]] virtual QCoro::Task<bool> requestAuthorization() = 0;

  // Removes the pending alerts and the shown notifications with these
  // identifiers. Returns at once; the removal follows on its own and its
  // failures go to the log.
  virtual void remove(std::vector<std::string> pending,
                      std::vector<std::string> delivered) = 0;

  // Schedules `alert`, replacing a pending one with its identifier. Throws
  // engine::BackendError when it cannot.
  [[nodiscard]] virtual QCoro::Task<> add(ReminderAlert alert) = 0;
};

}  // namespace orvanta::reminders
