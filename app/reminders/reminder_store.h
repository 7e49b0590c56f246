#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <type_traits>
#include <utility>

#include "core/async.h"
#include "core/clock.h"
#include "core/files.h"
#include "reminders/reminder_settings.h"

namespace orvanta::reminders {

// The texts a lock file's waits fail with.
struct LockTexts {
  QString openFailed;  // the lock file could not be opened
  QString busy;        // still held after every try, or flock failed
};

// Takes the advisory lock at `path`: tried 40 times, 50 ms apart on
// `clock`. Throws engine::BackendError(texts.openFailed, 0) when the file
// does not open (a symbolic link there included), BackendError(texts.busy,
// 0) when flock fails or every try found it held, core::Cancelled when
// `token` is cancelled during a wait. Main thread; never blocks it.
[[nodiscard]] QCoro::Task<core::FileLock> awaitFileLock(QString path,
                                                        core::Clock& clock,
                                                        core::CancelToken token,
                                                        LockTexts texts);

// The reminder settings of one library: `<root>/<namespace>.json`, changed
// only under the lock `<root>/<namespace>.lock`, which every process of the
// app respects; reads take no lock. A plain value that keeps no file open.
// Every call but withLock blocks on the file system briefly; any thread.
class ReminderStore {
 public:
  ReminderStore(QString libraryNamespace, QString root);
  // The store of every process: root = appDataDir(environment)/Reminders.
  [[nodiscard]] static ReminderStore forLibrary(
      QString libraryNamespace, const QProcessEnvironment& environment);

  [[nodiscard]] const QString& libraryNamespace() const { return namespace_; }
  [[nodiscard]] const QString& root() const { return root_; }
  [[nodiscard]] QString file() const;
  [[nodiscard]] QString lockFile() const;

  // Whether anything is at the settings path.
  [[nodiscard]] bool settingsExist() const;

  // The settings; the defaults without a file (nothing is made). A file
  // that cannot be read passes core::PlatformError on; one that does not
  // decode, has a muted default lead, an override key that is not eight
  // lowercase hex digits or a summary time that does not read throws
  // BackendError("Orvanta couldn’t read the reminder settings for this
  // library.", 0).
  [[nodiscard]] ReminderPreferences read() const;

  // Replaces the file atomically (sorted keys, pretty). Only inside
  // withLock, which has made the folder; errors pass on unchanged.
  void write(const ReminderPreferences& settings) const;

  // Runs `body` (a callable answering QCoro::Task<T>) while holding the
  // library's lock and answers its result. Makes the folder first (0700,
  // its PlatformError passed on), then takes the lock as awaitFileLock does
  // with "Couldn’t open the reminder settings." and "Orvanta is updating
  // reminders. Try again in a moment.". The lock is released on every way
  // out; the body's error passes on after that. A body must not take the
  // same library's lock again.
  template <typename Body>
  auto withLock(core::Clock& clock, core::CancelToken token, Body body) const
      -> std::invoke_result_t<Body&> {
    core::FileLock lock = co_await lockLibrary(clock, std::move(token));
    if constexpr (std::is_void_v<
                      typename std::invoke_result_t<Body&>::value_type>) {
      co_await body();
    } else {
      co_return co_await body();
    }
  }

 private:
  [[nodiscard]] QCoro::Task<core::FileLock> lockLibrary(
      core::Clock& clock, core::CancelToken token) const;

  QString namespace_;
  QString root_;
};

}  // namespace orvanta::reminders
