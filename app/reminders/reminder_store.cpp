/*
 * Keeps one library's reminder settings in a JSON file named after its namespace, with a lock file
 * beside it. Neither read nor write takes the lock, so a caller changing settings must await
 * lockLibrary first and hold the lock from read through write, or another writer's change can be
 * lost.
 */
#include "reminders/reminder_store.h"

#include <QFileInfo>
#include <optional>

#include "core/errors.h"
#include "core/json.h"
#include "core/paths.h"
#include "engine/backend_error.h"
#include "reminders/alert_planner.h"

namespace orvanta::reminders {
namespace {

// Each failed try is followed by a wait, so 40 tries of 50 ms give up after about two seconds.
constexpr int kLockTries = 40;
constexpr absl::Duration kLockWait = absl::Milliseconds(50);

[[noreturn]] void unreadable() {
  throw engine::BackendError(
      QStringLiteral(
          "Orvanta couldn’t read the reminder settings for this library."),
      0);
}

}  // namespace

// Path, token and texts are taken by value so that they live in the coroutine across its waits.
// The clock is a reference and must outlive the task.
QCoro::Task<core::FileLock> awaitFileLock(QString path, core::Clock& clock,
                                          core::CancelToken token,
                                          LockTexts texts) {
  for (int tries = 1;; ++tries) {
    std::optional<core::FileLock> lock;
    try {
      lock = core::tryLockFile(path);
    } catch (const core::PlatformError& e) {
      throw engine::BackendError(
          e.call() == "open" ? texts.openFailed : texts.busy, 0);
    }
    if (lock.has_value()) co_return std::move(*lock);
    // Checked before the try count, so a cancel during the last wait ends as Cancelled, not as
    // busy.
    if (!co_await clock.sleep(kLockWait, token)) throw core::Cancelled();
    if (tries == kLockTries) throw engine::BackendError(texts.busy, 0);
  }
}

ReminderStore::ReminderStore(QString libraryNamespace, QString root)
    : namespace_(std::move(libraryNamespace)), root_(std::move(root)) {}

ReminderStore ReminderStore::forLibrary(
    QString libraryNamespace, const QProcessEnvironment& environment) {
  return ReminderStore(std::move(libraryNamespace),
                       core::appDataDir(environment) + "/Reminders");
}

QString ReminderStore::file() const {
  return root_ + QLatin1Char('/') + namespace_ + QStringLiteral(".json");
}

QString ReminderStore::lockFile() const {
  return root_ + QLatin1Char('/') + namespace_ + QStringLiteral(".lock");
}

bool ReminderStore::settingsExist() const { return QFileInfo::exists(file()); }

ReminderPreferences ReminderStore::read() const {
  const std::optional<QByteArray> bytes = core::readFileIfPresent(file());
  // A missing file is no error: it reads as the defaults, with reminders off.
  if (!bytes.has_value()) return {};
  // The final false turns off parse exceptions; malformed text yields a discarded value instead.
  const nlohmann::json document =
      nlohmann::json::parse(bytes->cbegin(), bytes->cend(), nullptr, false);
  if (document.is_discarded()) unreadable();
  ReminderPreferences settings;
  try {
    settings = ReminderPreferences::fromJson(document);
  } catch (const core::DecodingError&) {
    unreadable();
  }
  // fromJson lets -1 through as the default lead, but muting belongs to single tasks.
  if (settings.leadMinutes == ReminderLead::kMuted) unreadable();
  for (const auto& [id, lead] : settings.overrides) {
    if (!isTaskID(id)) unreadable();
  }
  if (settings.summaryTime.has_value() &&
      !parseSummaryTime(*settings.summaryTime).has_value()) {
    unreadable();
  }
  return settings;
}

// Checks nothing itself: a muted default lead or a malformed summary time written here makes the
// next read throw.
void ReminderStore::write(const ReminderPreferences& settings) const {
  const std::string text =
      core::writeJson(settings.toJson(), {.sortedKeys = true, .pretty = true});
  core::replaceFileAtomically(file(), QByteArray::fromStdString(text));
}

QCoro::Task<core::FileLock> ReminderStore::lockLibrary(
    core::Clock& clock, core::CancelToken token) const {
  // The folder must exist before the lock file in it can be opened, which matters on first use.
  core::makeFolders(root_);
  return awaitFileLock(
      lockFile(), clock, std::move(token),
      {.openFailed = QStringLiteral("Couldn’t open the reminder settings."),
       .busy = QStringLiteral(
           "Orvanta is updating reminders. Try again in a moment.")});
}

}  // namespace orvanta::reminders
