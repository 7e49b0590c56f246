#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "reminders/system_reminder_center.h"

class QFileSystemWatcher;

namespace orvanta::reminders {

// Hands a clicked reminder to the window: the notification server's clicks
// arrive as the store's clicked identifier (written by whichever process saw
// the click), which this takes and clears, at start and whenever the store
// changes. A reminder of this app goes to the open handler, or waits as the
// pending identifier until the window has one (a later click replaces an
// earlier one); any other identifier opens nothing. Main thread only.
class ReminderNotifications final : public QObject {
  Q_OBJECT

 public:
  using OpenHandler = std::function<void(const std::string& identifier)>;

  // The process's one instance, made on first use and kept to its end.
  [[nodiscard]] static ReminderNotifications& shared();

  ReminderNotifications();
  ~ReminderNotifications() override;

  // Starts taking clicks from `center`'s store: the one waiting now, then
  // each later one. Makes the store's folder (0700); throws its
  // core::PlatformError. Once per instance.
  void install(std::shared_ptr<NotificationCenter> center);

  // Replaces the handler; a waiting identifier stays for its taker.
  void setOpenHandler(OpenHandler handler);
  [[nodiscard]] const std::optional<std::string>& pendingIdentifier() const {
    return pending_;
  }
  // The waiting identifier, cleared.
  [[nodiscard]] std::optional<std::string> takePendingIdentifier();

  // A click on the notification `identifier`.
  void handOff(std::string identifier);

 private:
  void storeChanged();
  [[nodiscard]] QCoro::Task<> takeClicked(core::CancelToken token);

  std::shared_ptr<NotificationCenter> center_;
  std::unique_ptr<QFileSystemWatcher> watcher_;
  OpenHandler openHandler_;
  std::optional<std::string> pending_;
  bool taking_ = false;  // a takeClicked runs
  bool again_ = false;   // the store changed while it ran
};

}  // namespace orvanta::reminders
