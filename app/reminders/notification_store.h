#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/files.h"
#include "reminders/alert_planner.h"

namespace orvanta::reminders {

// A shown alert and the id the notification server gave it, while known.
struct DeliveredAlert {
  ReminderAlert alert{};
  std::optional<std::uint32_t> notification{};
  friend bool operator==(const DeliveredAlert&,
                         const DeliveredAlert&) = default;
};

// What the user's notifications hold: the alerts still to come, the shown
// ones and the identifier of the last clicked one. Fires are whole seconds.
struct NotificationState {
  std::vector<ReminderAlert> pending{};
  std::vector<DeliveredAlert> delivered{};
  std::optional<std::string> clicked{};

  // Compact JSON; fires as Unix seconds.
  [[nodiscard]] QByteArray toBytes() const;
  // None for bytes that are not such a document.
  [[nodiscard]] static std::optional<NotificationState> fromBytes(
      const QByteArray& bytes);

  friend bool operator==(const NotificationState&,
                         const NotificationState&) = default;
};

// The per-user notification store that every process of the app shares:
// `<root>/state.json`, replaced atomically (so reads take no lock) and
// changed only under the lock `<root>/state.lock`. A plain value; read and
// write block on the file system briefly, any thread; change belongs to the
// main thread.
class NotificationStore {
 public:
  explicit NotificationStore(QString root);
  // root = appDataDir(environment)/Notifications.
  [[nodiscard]] static NotificationStore forUser(
      const QProcessEnvironment& environment);

  [[nodiscard]] const QString& root() const { return root_; }
  [[nodiscard]] QString file() const;
  [[nodiscard]] QString lockFile() const;
  // Where a store that does not decode is moved.
  [[nodiscard]] QString damagedFile() const;

  // The stored state; empty without a file. A file that does not decode is
  // moved aside (when no change holds the lock, which moves it itself) and
  // reads as empty. A file that cannot be read throws core::PlatformError.
  [[nodiscard]] NotificationState read() const;

  // Runs `edit` (a callable taking NotificationState&) on the stored state
  // while holding the store's lock, on a pool thread, writes the state back
  // when it changed, and answers what `edit` answers. Makes the folder first
  // (0700, its PlatformError passed on); a lock still held after 40 tries,
  // 50 ms apart on `clock`, throws engine::BackendError("Orvanta is
  // updating reminders. Try again in a moment.", 0), one that does not open
  // "Orvanta notifications are unavailable."; a cancelled wait
  // core::Cancelled. Write errors pass on.
  template <typename Edit>
  auto change(core::Clock& clock, core::CancelToken token, Edit edit) const
      -> QCoro::Task<std::invoke_result_t<Edit&, NotificationState&>> {
    using Result = std::invoke_result_t<Edit&, NotificationState&>;
    core::FileLock lock = co_await lockStore(clock, std::move(token));
    // Named, not a temporary of the co_await: GCC 12 copies such a lambda
    // bit by bit, which breaks the short strings an edit may hold.
    auto job = [store = *this, body = std::move(edit)]() mutable -> Result {
      NotificationState state = store.readHeld();
      const NotificationState before = state;
      if constexpr (std::is_void_v<Result>) {
        body(state);
        if (state != before) store.write(state);
      } else {
        Result result = body(state);
        if (state != before) store.write(state);
        return result;
      }
    };
    co_return co_await core::runConcurrently(std::move(job));
  }

 private:
  [[nodiscard]] QCoro::Task<core::FileLock> lockStore(
      core::Clock& clock, core::CancelToken token) const;
  // As read, by a holder of the lock.
  [[nodiscard]] NotificationState readHeld() const;
  // The state of `bytes`, or, when they do not decode and the file still
  // holds them, the empty state with the file moved aside.
  [[nodiscard]] NotificationState decodeOrSetAside(
      const QByteArray& bytes) const;
  void write(const NotificationState& state) const;

  QString root_;
};

}  // namespace orvanta::reminders
