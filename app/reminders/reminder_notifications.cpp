/*
 * Moves a clicked reminder's identifier from the store to the window. A change in the store's
 * folder reaches storeChanged, which starts takeClicked or, if one is running, asks it for another
 * round; takeClicked clears the click under the lock and passes it to handOff. taking_ and again_
 * keep this to one run at a time. Nothing is watched until install gives a center.
 */
#include "reminders/reminder_notifications.h"

#include <QFileSystemWatcher>
#include <exception>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "core/files.h"

namespace orvanta::reminders {

ReminderNotifications& ReminderNotifications::shared() {
  // Never destroyed: it may outlive the application object.
  static auto* const instance = new ReminderNotifications();
  return *instance;
}

ReminderNotifications::ReminderNotifications() = default;
ReminderNotifications::~ReminderNotifications() = default;

void ReminderNotifications::install(
    std::shared_ptr<NotificationCenter> center) {
  if (center_ != nullptr || center == nullptr) return;
  // Comes before center_ is set: if it throws, install can be called again. The folder must also
  // exist before addPath can watch it.
  core::makeFolders(center->store().root());
  center_ = std::move(center);
  // The folder, not the file: the file is replaced by a rename, which a
  // watch on the file itself does not follow.
  watcher_ = std::make_unique<QFileSystemWatcher>();
  watcher_->addPath(center_->store().root());
  connect(watcher_.get(), &QFileSystemWatcher::directoryChanged, this,
          &ReminderNotifications::storeChanged);
  // The watch is already on, so a click written around this moment is still noticed.
  storeChanged();
}

void ReminderNotifications::setOpenHandler(OpenHandler handler) {
  openHandler_ = std::move(handler);
}

std::optional<std::string> ReminderNotifications::takePendingIdentifier() {
  return std::exchange(pending_, std::nullopt);
}

void ReminderNotifications::handOff(std::string identifier) {
  if (!std::string_view(identifier).starts_with("orvanta.reminder.")) return;
  if (openHandler_) {
    openHandler_(identifier);
  } else {
    pending_ = std::move(identifier);
  }
}

void ReminderNotifications::storeChanged() {
  if (taking_) {
    again_ = true;
    return;
  }
  core::spawn(
      this,
      [this](core::CancelToken token) { return takeClicked(std::move(token)); },
      [](std::exception_ptr error) {
        qWarning("Orvanta: a clicked reminder could not be taken: %s",
                 qUtf8Printable(core::describe(std::move(error))));
      });
}

QCoro::Task<> ReminderNotifications::takeClicked(core::CancelToken token) {
  const std::shared_ptr<NotificationCenter> center = center_;
  taking_ = true;
  try {
    do {
      again_ = false;
      // Most changes are not clicks: those need no lock.
      auto read = [store = center->store()] { return store.read(); };
      const NotificationState seen =
          co_await core::runConcurrently(std::move(read));
      if (token.isCancelled()) co_return;
      // In a do-while, continue goes on to the test of again_, so a change during the read still
      // gets its round.
      if (!seen.clicked.has_value()) continue;
      auto guard = co_await center->changes().lock();
      if (token.isCancelled()) co_return;
      // Looks again under the lock: the click may have been cleared since the first read, and then
      // taken is empty.
      std::optional<std::string> taken = co_await center->store().change(
          center->clock(), token, [](NotificationState& state) {
            return std::exchange(state.clicked, std::nullopt);
          });
      guard.unlock();
      if (token.isCancelled()) co_return;
      if (taken.has_value()) handOff(std::move(*taken));
    } while (again_);
  } catch (...) {
    // After a cancel no member is touched any more, so taking_ stays set then.
    if (!token.isCancelled()) taking_ = false;
    throw;
  }
  taking_ = false;
}

}  // namespace orvanta::reminders
