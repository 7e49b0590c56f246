/*
 * Keeps reminders in a store, arms a timer for the earliest one and talks to the desktop's
 * notification server over the session bus. Default-made SystemReminderCenter objects share one
 * NotificationCenter, which is null when the app is not installed; reads then come back empty and
 * add() throws. Edits hold the centre's changes lock while they rewrite the store and re-arm the
 * timer, and reads wait for that lock first. The timer is touched only when the earliest pending
 * fire has moved.
 */
#include "reminders/system_reminder_center.h"

#include <QCoroDBusPendingCall>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcessEnvironment>
#include <QStringList>
#include <algorithm>
#include <exception>

#include "absl/container/flat_hash_set.h"
#include "core/errors.h"
#include "core/paths.h"
#include "engine/backend_error.h"
#include "system/background_agent.h"

namespace orvanta::reminders {
namespace {

// A server that has not answered by then is taken as none.
constexpr int kServerTimeoutMs = 2000;

// Whether a change moved the earliest pending fire.
struct EarliestChange {
  std::optional<absl::Time> before;
  std::optional<absl::Time> after;
  // An empty side needs no case of its own: empty differs from any moment, and two empty sides are
  // equal.
  [[nodiscard]] bool moved() const { return before != after; }
};

// Re-arms the centre's timer after a change; false when that failed.
QCoro::Task<bool> rearm(std::shared_ptr<NotificationCenter> center) {
  // Having no timer counts as success, as there is nothing to arm. add() depends on this: after a
  // false result it uses the timer without checking it for null.
  if (center->timer() == nullptr) co_return true;
  try {
    co_await armForStore(*center->timer(), center->store(), center->clock());
    co_return true;
  } catch (...) {
    // The store has already been changed by now and stays so. The error ends here, and the caller
    // learns of it only through false.
    logReminderFailure("the reminder timer could not be armed",
                       std::current_exception());
  }
  co_return false;
}

}  // namespace

// The service name is passed twice because the interface has the same name.
QDBusMessage notificationServerCall(const char* member) {
  return QDBusMessage::createMethodCall(
      QLatin1String(kNotificationsService), QLatin1String(kNotificationsPath),
      QLatin1String(kNotificationsService), QLatin1String(member));
}

void logReminderFailure(const char* what, std::exception_ptr error) {
  qWarning("Orvanta: %s: %s", what,
           qUtf8Printable(core::describe(std::move(error))));
}

// The timer may be null, in which case alerts are stored without being armed.
NotificationCenter::NotificationCenter(
    NotificationStore store, core::Clock& clock,
    std::shared_ptr<const DeliveryTimer> timer)
    : store_(std::move(store)), clock_(clock), timer_(std::move(timer)) {}

// The centre is made on the first call, and later calls return the same one, or the same null.
std::shared_ptr<NotificationCenter> notificationCenter() {
  // Kept until the process ends: changes still under way hold it too.
  static auto* const center = [] {
    std::shared_ptr<NotificationCenter> made;
    if (system::isInstalled()) {
      // The centre outlives this lambda, so the clock handed to it by reference must do so too.
      static core::SystemClock clock;
      const QProcessEnvironment environment =
          QProcessEnvironment::systemEnvironment();
      std::shared_ptr<const DeliveryTimer> timer;
      // A failure here costs only the timer. The centre is still made, so alerts can be stored and
      // read.
      try {
        timer = std::make_shared<const DeliveryTimer>(
            DeliveryTimer::forApp(core::selfExecutable(), environment));
      } catch (...) {
        logReminderFailure("reminders cannot be shown while Orvanta is closed",
                           std::current_exception());
      }
      made = std::make_shared<NotificationCenter>(
          NotificationStore::forUser(environment), clock, std::move(timer));
    }
    // The pointer itself is on the heap and is not deleted, so the end of the process does not
    // release the centre.
    return new std::shared_ptr<NotificationCenter>(std::move(made));
  }();
  return *center;
}

// Takes the lock and gives it up on return, so the change that held it has finished, re-arming
// included.
QCoro::Task<> settleChanges(std::shared_ptr<NotificationCenter> center) {
  if (center == nullptr) co_return;
  auto guard = co_await center->changes().lock();
}

SystemReminderCenter::SystemReminderCenter()
    : SystemReminderCenter(notificationCenter()) {}

SystemReminderCenter::SystemReminderCenter(
    std::shared_ptr<NotificationCenter> center)
    : center_(std::move(center)) {}

// The user is not asked: having a centre is all that authorization means here, and
// requestAuthorization() answers by the same test.
QCoro::Task<ReminderAuthorization> SystemReminderCenter::authorizationStatus() {
  co_return center_ != nullptr ? ReminderAuthorization::kAuthorized
                               : ReminderAuthorization::kUnavailable;
}

QCoro::Task<std::optional<ReminderDelivery>>
SystemReminderCenter::deliverySettings() {
  if (center_ == nullptr) co_return std::nullopt;
  // With a centre but no answering server, the result has every flag false. That differs from
  // nullopt, which means there is no centre.
  ReminderDelivery delivery;
  const QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return delivery;
  const QDBusMessage reply = co_await bus.asyncCall(
      notificationServerCall("GetCapabilities"), kServerTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage) co_return delivery;
  delivery.banners = true;
  // The signature is checked before the argument is read. A server that answers in another form
  // still counts for banners, but not for sounds or persistence.
  if (reply.signature() == QLatin1String("as")) {
    const QStringList capabilities = reply.arguments().at(0).toStringList();
    delivery.sounds = capabilities.contains(QLatin1String("sound"));
    delivery.notificationCenter =
        capabilities.contains(QLatin1String("persistence"));
  }
  co_return delivery;
}

QCoro::Task<NotificationState> SystemReminderCenter::readState() {
  if (center_ == nullptr) co_return NotificationState{};
  // A copy of its own keeps the centre alive while the coroutine is suspended, even if this object
  // goes away.
  const std::shared_ptr<NotificationCenter> center = center_;
  // The changes asked for before this read come first.
  { auto guard = co_await center->changes().lock(); }
  try {
    // Captures a copy of the store, so the concurrent read does not reach into the centre.
    auto read = [store = center->store()] { return store.read(); };
    co_return co_await core::runConcurrently(std::move(read));
  } catch (...) {
    logReminderFailure("the notification store could not be read",
                       std::current_exception());
  }
  // A failed read looks like an empty store to the callers; only the log tells them apart.
  co_return NotificationState{};
}

QCoro::Task<std::vector<ReminderAlert>> SystemReminderCenter::pendingAlerts() {
  co_return (co_await readState()).pending;
}

QCoro::Task<std::vector<ReminderAlert>>
SystemReminderCenter::deliveredAlerts() {
  // Keeps the alerts and drops the notification numbers stored with them.
  NotificationState state = co_await readState();
  std::vector<ReminderAlert> alerts;
  alerts.reserve(state.delivered.size());
  for (DeliveredAlert& shown : state.delivered) {
    alerts.push_back(std::move(shown.alert));
  }
  co_return alerts;
}

QCoro::Task<bool> SystemReminderCenter::requestAuthorization() {
  co_return center_ != nullptr;
}

// Returns before the work is done. The spawned task holds the centre and both lists itself, and
// its errors reach only the log.
void SystemReminderCenter::remove(std::vector<std::string> pending,
                                  std::vector<std::string> delivered) {
  if (center_ == nullptr || (pending.empty() && delivered.empty())) return;
  core::spawn(
      center_->context(),
      [center = center_, pending = std::move(pending),
       delivered = std::move(delivered)]() -> QCoro::Task<> {
        auto guard = co_await center->changes().lock();
        EarliestChange earliest;
        const std::vector<std::uint32_t> shown =
            co_await center->store().change(
                center->clock(), core::CancelToken(),
                [&](NotificationState& state) {
                  earliest.before = earliestFire(state.pending);
                  // The set holds views into the captured list, which must stay unchanged while
                  // the set is in use.
                  const absl::flat_hash_set<std::string_view> gone(
                      pending.begin(), pending.end());
                  std::erase_if(state.pending, [&](const ReminderAlert& alert) {
                    return gone.contains(alert.id);
                  });
                  const absl::flat_hash_set<std::string_view> closed(
                      delivered.begin(), delivered.end());
                  std::vector<std::uint32_t> notifications;
                  // The predicate also collects the numbers of shown notifications. That works
                  // because it runs exactly once per entry.
                  std::erase_if(
                      state.delivered, [&](const DeliveredAlert& entry) {
                        if (!closed.contains(entry.alert.id)) return false;
                        if (entry.notification.has_value()) {
                          notifications.push_back(*entry.notification);
                        }
                        return true;
                      });
                  earliest.after = earliestFire(state.pending);
                  return notifications;
                });
        // Still under the lock, so no other edit can come between the stored list and the timer
        // set for it.
        if (earliest.moved()) {
          (void)co_await rearm(center);
        }
        // The bus calls touch neither store nor timer, so waiting changes may go ahead.
        guard.unlock();
        const QDBusConnection bus = QDBusConnection::sessionBus();
        for (const std::uint32_t id : shown) {
          QDBusMessage close = notificationServerCall("CloseNotification");
          close << id;
          // A server that has gone has nothing left to close.
          close.setAutoStartService(false);
          (void)bus.send(close);
        }
      },
      [](std::exception_ptr error) {
        logReminderFailure("reminders could not be removed", std::move(error));
      });
}

QCoro::Task<> SystemReminderCenter::add(ReminderAlert alert) {
  if (center_ == nullptr) {
    throw engine::BackendError(
        QStringLiteral("Orvanta notifications are unavailable."), 0);
  }
  const std::shared_ptr<NotificationCenter> center = center_;
  // Cuts the moment down to whole seconds, so 14:30:06.9 is stored as 14:30:06.
  alert.fire = absl::FromUnixSeconds(absl::ToUnixSeconds(alert.fire));
  // The function owns the alert and moves it into the state, which is why it is mutable and good
  // for one run only.
  auto replace = [added = std::move(alert)](
                     NotificationState& state) mutable -> EarliestChange {
    EarliestChange earliest{.before = earliestFire(state.pending),
                            .after = std::nullopt};
    // An alert with a known identifier replaces the pending one in place, so adding it again makes
    // no duplicate.
    const auto same =
        std::find_if(state.pending.begin(), state.pending.end(),
                     [&](const ReminderAlert& p) { return p.id == added.id; });
    if (same != state.pending.end()) {
      *same = std::move(added);
    } else {
      state.pending.push_back(std::move(added));
    }
    earliest.after = earliestFire(state.pending);
    return earliest;
  };
  auto guard = co_await center->changes().lock();
  // No temporary of a co_await holding strings: GCC 12 copies those bit by
  // bit (see NotificationStore::change).
  const EarliestChange earliest = co_await center->store().change(
      center->clock(), core::CancelToken(), std::move(replace));
  // With 09:45 pending, adding 10:00 leaves the timer right, while adding 09:30 goes on to re-arm
  // it.
  if (!earliest.moved()) co_return;
  // Not within a condition: GCC 12 evaluates a co_await there regardless.
  const bool armed = co_await rearm(center);
  if (armed) co_return;
  // Arming failed, so the deliverer is started directly. If that fails too, there is only a
  // warning: the alert is stored and add() does not throw.
  if (!center->timer()->startDeliverer()) {
    qWarning("Orvanta: the reminder deliverer %s did not start",
             qUtf8Printable(center->timer()->places().deliverer));
  }
}

}  // namespace orvanta::reminders
