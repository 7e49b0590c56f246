/*
 * Converts the notification state to compact JSON and back, and keeps it in one file under the
 * store's root. Loading goes from bytes to a JSON document, to the stored structs, to the public
 * types; saving takes the same path in reverse, so time conversion and range checks sit at that
 * boundary. A plain read takes no lock unless the bytes fail to decode; it then tries for the lock
 * and reads again the way a change does.
 */
#include "reminders/notification_store.h"

#include <stdio.h>

#include <QFile>
#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "core/errors.h"
#include "core/json.h"
#include "core/json_fields.h"
#include "core/paths.h"
#include "reminders/reminder_store.h"

namespace orvanta::reminders {
namespace {

// The stored forms, read and written through one table each.
struct StoredAlert {
  std::string id;
  std::int64_t fire = 0;
  std::string title;
  std::string body;
  bool sound = true;
  // Wider than the 32-bit id it carries, so that fromBytes can tell an out-of-range number such as
  // -1 or 4294967296 from a valid id.
  std::optional<std::int64_t> notification;

  static StoredAlert fromJson(const nlohmann::json& value) {
    return core::decodeFields<StoredAlert>(value);
  }
};

// A new member of StoredAlert needs an entry here as well, since this table is what both
// directions go through.
constexpr auto jsonFieldsOf(std::type_identity<StoredAlert>) {
  return std::tuple(
      core::jsonField("id", &StoredAlert::id),
      core::jsonField("fire", &StoredAlert::fire),
      core::jsonField("title", &StoredAlert::title),
      core::jsonField("body", &StoredAlert::body),
      core::jsonField("sound", &StoredAlert::sound),
      core::jsonField("notification", &StoredAlert::notification));
}

struct StoredState {
  std::vector<StoredAlert> pending;
  std::vector<StoredAlert> delivered;
  std::optional<std::string> clicked;
};

constexpr auto jsonFieldsOf(std::type_identity<StoredState>) {
  return std::tuple(core::jsonField("pending", &StoredState::pending),
                    core::jsonField("delivered", &StoredState::delivered),
                    core::jsonField("clicked", &StoredState::clicked));
}

// Keeps whole seconds only, so a fire at 12:00:00.7 comes back as 12:00:00. The notification id
// stays empty here because a pending alert has none; toBytes adds it for delivered ones.
StoredAlert stored(const ReminderAlert& alert) {
  return {.id = alert.id,
          .fire = absl::ToUnixSeconds(alert.fire),
          .title = alert.title,
          .body = alert.body,
          .sound = alert.sound,
          .notification = std::nullopt};
}

// Moves the strings out of the entry and drops its notification id, so a caller that needs the id
// must take it separately.
ReminderAlert alertOf(StoredAlert&& entry) {
  return {.id = std::move(entry.id),
          .fire = absl::FromUnixSeconds(entry.fire),
          .title = std::move(entry.title),
          .body = std::move(entry.body),
          .sound = entry.sound};
}

}  // namespace

QByteArray NotificationState::toBytes() const {
  StoredState out;
  out.pending.reserve(pending.size());
  for (const ReminderAlert& alert : pending)
    out.pending.push_back(stored(alert));
  out.delivered.reserve(delivered.size());
  for (const DeliveredAlert& shown : delivered) {
    StoredAlert entry = stored(shown.alert);
    if (shown.notification.has_value())
      entry.notification = *shown.notification;
    out.delivered.push_back(std::move(entry));
  }
  out.clicked = clicked;
  return QByteArray::fromStdString(core::writeJson(core::encodeFields(out)));
}

std::optional<NotificationState> NotificationState::fromBytes(
    const QByteArray& bytes) {
  // The last argument turns parse exceptions off: malformed text, an empty file included, gives a
  // discarded value instead.
  const nlohmann::json document =
      nlohmann::json::parse(bytes.cbegin(), bytes.cend(), nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  StoredState in;
  try {
    in = core::decodeFields<StoredState>(document);
  } catch (const core::DecodingError&) {
    // Well-formed JSON of the wrong shape ends the same way as text that does not parse.
    return std::nullopt;
  }
  NotificationState state;
  state.pending.reserve(in.pending.size());
  for (StoredAlert& entry : in.pending) {
    state.pending.push_back(alertOf(std::move(entry)));
  }
  state.delivered.reserve(in.delivered.size());
  for (StoredAlert& entry : in.delivered) {
    std::optional<std::uint32_t> notification;
    if (entry.notification.has_value()) {
      // The limit is compared in 64 bits, so 4294967295 passes and 4294967296 does not. One bad id
      // rejects the whole document, not just its alert.
      if (*entry.notification < 0 ||
          *entry.notification > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
      }
      notification = static_cast<std::uint32_t>(*entry.notification);
    }
    state.delivered.push_back({alertOf(std::move(entry)), notification});
  }
  state.clicked = std::move(in.clicked);
  return state;
}

NotificationStore::NotificationStore(QString root) : root_(std::move(root)) {}

NotificationStore NotificationStore::forUser(
    const QProcessEnvironment& environment) {
  return NotificationStore(core::appDataDir(environment) +
                           QStringLiteral("/Notifications"));
}

QString NotificationStore::file() const {
  return root_ + QStringLiteral("/state.json");
}

QString NotificationStore::lockFile() const {
  return root_ + QStringLiteral("/state.lock");
}

QString NotificationStore::damagedFile() const {
  return root_ + QStringLiteral("/state.json.damaged");
}

NotificationState NotificationStore::read() const {
  const std::optional<QByteArray> bytes = core::readFileIfPresent(file());
  if (!bytes.has_value()) return {};
  if (std::optional<NotificationState> state =
          NotificationState::fromBytes(*bytes)) {
    return std::move(*state);
  }
  // Only a holder of the lock may move the file: a writer could have put a
  // sound one in its place since. A change that holds it moves it itself.
  std::optional<core::FileLock> lock;
  try {
    lock = core::tryLockFile(lockFile());
  } catch (const core::PlatformError&) {
  }
  // A lock that is busy and one that cannot be opened are treated alike: the answer is empty and
  // the file stays where it is.
  if (!lock.has_value()) return {};
  // Reads the file afresh, since a writer may have replaced the bytes seen above before the lock
  // was gained. The lock is held until this returns, so it covers the move too.
  return readHeld();
}

NotificationState NotificationStore::readHeld() const {
  const std::optional<QByteArray> bytes = core::readFileIfPresent(file());
  if (!bytes.has_value()) return {};
  return decodeOrSetAside(*bytes);
}

NotificationState NotificationStore::decodeOrSetAside(
    const QByteArray& bytes) const {
  if (std::optional<NotificationState> state =
          NotificationState::fromBytes(bytes)) {
    return std::move(*state);
  }
  // The caller must hold the lock. An earlier damaged file is overwritten, so only the latest is
  // kept, and the next read finds no file and starts empty.
  if (::rename(QFile::encodeName(file()).constData(),
               QFile::encodeName(damagedFile()).constData()) != 0) {
    throw core::PlatformError("rename", errno);
  }
  qWarning("Orvanta: a damaged notification store was moved to %s",
           qUtf8Printable(damagedFile()));
  return {};
}

// Takes no lock itself: change calls it under the lock that also covered readHeld, so an edit by
// another process in between cannot be lost.
void NotificationStore::write(const NotificationState& state) const {
  core::replaceFileAtomically(file(), state.toBytes());
}

QCoro::Task<core::FileLock> NotificationStore::lockStore(
    core::Clock& clock, core::CancelToken token) const {
  // The lock file lives inside this folder, so the folder has to come first.
  core::makeFolders(root_);
  return awaitFileLock(
      lockFile(), clock, std::move(token),
      {.openFailed = QStringLiteral("Orvanta notifications are unavailable."),
       .busy = QStringLiteral(
           "Orvanta is updating reminders. Try again in a moment.")});
}

}  // namespace orvanta::reminders
