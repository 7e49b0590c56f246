#pragma once

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "core/async.h"
#include "core/clock.h"
#include "reminders/delivery_timer.h"
#include "reminders/notification_store.h"

class QFileSystemWatcher;

namespace orvanta::reminders {

// What the deliverer works with; tests inject each.
struct DelivererSetup {
  NotificationStore store;
  QDBusConnection bus;
  core::Clock* clock = nullptr;
  // Starts the app (`application`) when a reminder is clicked.
  Launcher launch;
  QString application;
  // Points the timer at the store's next pending fire; throws when it
  // cannot (no user manager). Empty: it never can.
  std::function<QCoro::Task<>()> rearm;
  // Ends the run at the next turn, without re-arming.
  core::CancelToken stop;
};

// Shows the reminders that come due, on the notification server of `bus`,
// while Orvanta may be closed. One runs at a time per store: it holds
// <store>/deliverer.lock, and another run finds it held and ends at once.
//
// Under the store's lock each shown alert moves from pending to delivered
// with the server's id; an alert is shown before it is moved, so a run cut
// short shows it again rather than never. While a notification it showed is
// open it relays the server's signals: dismissed (reason 2) drops the entry
// from delivered; a click ("default") becomes the store's clicked identifier
// and starts the app. It sleeps on the clock until the next pending fire and
// wakes when the store changes. Once none of its notifications is open it
// re-arms the timer and ends; when that fails it waits on for every pending
// alert instead. Bodies are escaped for a server that reads markup. Main
// thread.
class Deliverer final : public QObject {
  Q_OBJECT

 public:
  explicit Deliverer(DelivererSetup setup);
  ~Deliverer() override;

  // The whole run; answers the exit status: 0, also when another run holds
  // the lock; 1 when the store's folder or lock cannot be opened.
  [[nodiscard]] QCoro::Task<int> run();

 private Q_SLOTS:
  void notificationClosed(uint id, uint reason);
  void actionInvoked(uint id, const QString& action);

 private:
  struct Shown {
    ReminderAlert alert;
    std::uint32_t notification = 0;
  };

  // Shows the due alerts of `state`; answers the pending alerts left.
  [[nodiscard]] QCoro::Task<std::vector<ReminderAlert>> showDue(
      NotificationState state, absl::Time now);
  [[nodiscard]] QCoro::Task<std::optional<std::uint32_t>> notify(
      const ReminderAlert& alert);
  [[nodiscard]] QCoro::Task<NotificationState> readStore();
  [[nodiscard]] QCoro::Task<bool> tryRearm();
  [[nodiscard]] QCoro::Task<> dropDelivered(std::uint32_t notification,
                                            std::string identifier);
  [[nodiscard]] QCoro::Task<> takeClick(std::string identifier);
  void close(std::uint32_t notification);
  void wake();

  DelivererSetup setup_;
  // The store's changes of this run, one at a time.
  core::AsyncMutex changes_;
  std::unique_ptr<QFileSystemWatcher> watcher_;
  core::CancelToken wake_;
  bool markup_ = false;
  // The notifications it showed that are still open, with their alert ids.
  absl::flat_hash_map<std::uint32_t, std::string> open_;
  // Alerts the server would not show (id and fire), left pending.
  absl::flat_hash_set<std::pair<std::string, std::int64_t>> failed_;
};

// The body as a server that reads markup shows it as written.
[[nodiscard]] std::string escapeMarkup(std::string_view text);

}  // namespace orvanta::reminders
