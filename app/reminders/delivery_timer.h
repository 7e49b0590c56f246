#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

#include "absl/time/time.h"
#include "core/clock.h"
#include "reminders/alert_planner.h"

namespace orvanta::reminders {

class NotificationStore;

// The user service that shows due reminders while the app is closed, as
// <name>.service and the <name>.timer that starts it.
inline constexpr char kDeliveryUnit[] = "org.orvanta.Orvanta.Notifications";
// The deliverer program, in <prefix>/libexec/orvanta.
inline constexpr char kDelivererProgram[] = "orvanta-notify";

// Starts `program` with `arguments` detached from this process; false when
// it did not start. Any thread.
using Launcher =
    std::function<bool(const QString& program, const QStringList& arguments)>;
[[nodiscard]] bool startDetached(const QString& program,
                                 const QStringList& arguments);

// Where the delivery timer's files and programs are.
struct DeliveryPlaces {
  QString units;  // the shipped unit pair's folder
  QString
      userUnits;  // the user's systemd folder: $XDG_CONFIG_HOME/systemd/user
  QString systemctl;
  QString deliverer;
};

// The earliest fire of `alerts`; none for none.
[[nodiscard]] std::optional<absl::Time> earliestFire(
    const std::vector<ReminderAlert>& alerts);

// Arms the systemd user timer that starts the deliverer at the next pending
// fire. Holds nothing but its places; call and resume on one thread.
class DeliveryTimer {
 public:
  DeliveryTimer(DeliveryPlaces places, Launcher launcher = startDetached);
  // For the app at <prefix>/bin/<program>: the units in
  // <prefix>/share/orvanta/systemd, the deliverer found as the engine is.
  [[nodiscard]] static DeliveryTimer forApp(
      const QString& program, const QProcessEnvironment& environment);
  // For the deliverer at <prefix>/libexec/orvanta/<program>.
  [[nodiscard]] static DeliveryTimer forDeliverer(
      const QString& program, const QProcessEnvironment& environment);

  [[nodiscard]] const DeliveryPlaces& places() const { return places_; }
  // The timer's drop-in that holds the next moment.
  [[nodiscard]] QString dropIn() const;

  // With a moment: links the unit pair unless the user's folder links both
  // already, writes the drop-in (its moment in whole seconds, UTC), then
  // daemon-reload, enable and restart the timer. Without: disable --now.
  // Throws core::Error with systemctl's message (no user manager
  // included), core::PlatformError when the drop-in cannot be written.
  [[nodiscard]] QCoro::Task<> arm(std::optional<absl::Time> next) const;

  // Starts the deliverer detached; false when it did not start.
  [[nodiscard]] bool startDeliverer() const;

 private:
  [[nodiscard]] QString unit(const char* kind) const;
  [[nodiscard]] QString userUnit(const char* kind) const;
  [[nodiscard]] bool linked() const;

  DeliveryPlaces places_;
  Launcher launcher_;
};

// The drop-in's bytes for `next`.
[[nodiscard]] QByteArray timerDropIn(absl::Time next);

// Arms `timer` for the earliest pending fire of `store` as it stands when
// the timer's lock (<store>/timer.lock) is held, so that of processes arming
// at once the last leaves the latest state. The lock is tried every 100 ms
// on `clock` for 30 s, then core::Error("Orvanta could not arm the reminder
// timer."). Errors of arm and of the store pass on. Main thread.
[[nodiscard]] QCoro::Task<> armForStore(const DeliveryTimer& timer,
                                        const NotificationStore& store,
                                        core::Clock& clock);

}  // namespace orvanta::reminders
