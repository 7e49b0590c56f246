/*
 * Keeps a systemd user timer set to the earliest pending reminder, and starts the deliverer
 * directly on request. armForStore makes a whole pass: holding a lock file in the store's folder,
 * it reads the store, picks the earliest fire and hands it to arm. With no moment arm disables the
 * timer; with one it links the shipped units if needed, writes the moment to a drop-in, then has
 * systemd reload, enable and restart. An exception in one step skips the steps after it.
 */
#include "reminders/delivery_timer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <utility>

#include "absl/time/civil_time.h"
#include "core/errors.h"
#include "core/files.h"
#include "core/paths.h"
#include "platform/systemd_agent.h"
#include "reminders/notification_store.h"

namespace orvanta::reminders {
namespace {

// The last try has no pause after it, so 300 tries make 299 pauses of 100 ms, 29.9 s in all.
constexpr int kLockTries = 300;
constexpr absl::Duration kLockPause = absl::Milliseconds(100);

QString timerName() { return QLatin1String(kDeliveryUnit) + ".timer"; }

// systemd's folder of the user's own units.
QString userUnitFolder(const QProcessEnvironment& environment) {
  const QString config = environment.value(QStringLiteral("XDG_CONFIG_HOME"));
  // A relative path is ignored like an empty one: "conf" falls back to .config in the home folder,
  // while "/data/conf/" gives /data/conf/systemd/user.
  const QString home = !config.isEmpty() && QDir::isAbsolutePath(config)
                           ? QDir::cleanPath(config)
                           : core::homeDir(environment) + "/.config";
  return home + QStringLiteral("/systemd/user");
}

QString sharedUnits(const QString& prefix) {
  return QDir::cleanPath(prefix + QStringLiteral("/share/orvanta/systemd"));
}

}  // namespace

bool startDetached(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  return process.startDetached();
}

std::optional<absl::Time> earliestFire(
    const std::vector<ReminderAlert>& alerts) {
  std::optional<absl::Time> earliest;
  for (const ReminderAlert& alert : alerts) {
    if (!earliest || alert.fire < *earliest) earliest = alert.fire;
  }
  return earliest;
}

QByteArray timerDropIn(absl::Time next) {
  // The empty OnCalendar= clears the moments set before it, which would otherwise stay beside the
  // new one. FormatTime drops the fraction: 01:30:00.4 is written as 01:30:00.
  return QByteArray::fromStdString(
      "[Timer]\nOnCalendar=\nOnCalendar=" +
      absl::FormatTime("%Y-%m-%d %H:%M:%S UTC", next, absl::UTCTimeZone()) +
      "\n");
}

DeliveryTimer::DeliveryTimer(DeliveryPlaces places, Launcher launcher)
    : places_(std::move(places)), launcher_(std::move(launcher)) {}

DeliveryTimer DeliveryTimer::forApp(const QString& program,
                                    const QProcessEnvironment& environment) {
  const QString bin = QFileInfo(program).absolutePath();
  return DeliveryTimer({.units = sharedUnits(bin + "/.."),
                        .userUnits = userUnitFolder(environment),
                        .systemctl = QStringLiteral("/bin/systemctl"),
                        .deliverer = core::companionExecutable(
                            program, QLatin1String(kDelivererProgram))});
}

DeliveryTimer DeliveryTimer::forDeliverer(
    const QString& program, const QProcessEnvironment& environment) {
  // /usr/libexec/orvanta is two folders below the prefix, so "/../.." leads to
  // /usr/share/orvanta/systemd, as "/.." does from /usr/bin.
  const QString folder = QFileInfo(program).absolutePath();
  return DeliveryTimer({.units = sharedUnits(folder + "/../.."),
                        .userUnits = userUnitFolder(environment),
                        .systemctl = QStringLiteral("/bin/systemctl"),
                        .deliverer = program});
}

QString DeliveryTimer::unit(const char* kind) const {
  return places_.units + '/' + kDeliveryUnit + '.' + kind;
}

QString DeliveryTimer::userUnit(const char* kind) const {
  return places_.userUnits + '/' + kDeliveryUnit + '.' + kind;
}

QString DeliveryTimer::dropIn() const {
  return places_.userUnits + '/' + timerName() + QStringLiteral(".d/next.conf");
}

bool DeliveryTimer::linked() const {
  for (const char* kind : {"service", "timer"}) {
    const QFileInfo link(userUnit(kind));
    if (!link.isSymLink()) return false;
    // canonicalFilePath is empty for a file that does not exist. Without the empty check a
    // dangling link would equal a missing unit and count as linked.
    const QString target = QFileInfo(unit(kind)).canonicalFilePath();
    if (target.isEmpty() || link.canonicalFilePath() != target) return false;
  }
  return true;
}

QCoro::Task<> DeliveryTimer::arm(std::optional<absl::Time> next) const {
  const QString systemctl = places_.systemctl;
  if (!next) {
    co_await platform::runSystemctl(
        systemctl, platform::userCommand("disable", "--now", timerName()));
    co_return;
  }
  if (!linked()) {
    co_await platform::runSystemctl(
        systemctl,
        platform::userCommand("link", unit("service"), unit("timer")));
  }
  // systemd takes in the drop-in at daemon-reload, so the file must be written before it. enable
  // does not start the timer; restart does, and makes one already running take the new moment.
  const QString dropIn = this->dropIn();
  core::makeFolders(QFileInfo(dropIn).absolutePath());
  core::replaceFileAtomically(dropIn, timerDropIn(*next));
  co_await platform::runSystemctl(systemctl,
                                  platform::userCommand("daemon-reload"));
  co_await platform::runSystemctl(systemctl,
                                  platform::userCommand("enable", timerName()));
  co_await platform::runSystemctl(
      systemctl, platform::userCommand("restart", timerName()));
}

bool DeliveryTimer::startDeliverer() const {
  return launcher_(places_.deliverer, {});
}

QCoro::Task<> armForStore(const DeliveryTimer& timer,
                          const NotificationStore& store, core::Clock& clock) {
  core::makeFolders(store.root());
  const QString lockPath = store.root() + QStringLiteral("/timer.lock");
  // Held in the coroutine's frame until arm has finished, so another process in this function
  // cannot read the store or set the timer in between.
  std::optional<core::FileLock> lock;
  for (int tries = 1; !(lock = core::tryLockFile(lockPath)); ++tries) {
    bool slept = false;
    // Not within the condition: GCC 12 evaluates a co_await there regardless.
    if (tries < kLockTries) slept = co_await clock.sleep(kLockPause);
    if (!slept) {
      throw core::Error(
          QStringLiteral("Orvanta could not arm the reminder timer."));
    }
  }
  // The lambda owns a copy of the store, so the read does not lean on the caller's reference.
  auto read = [store] { return store.read(); };
  const NotificationState state =
      co_await core::runConcurrently(std::move(read));
  co_await timer.arm(earliestFire(state.pending));
}

}  // namespace orvanta::reminders
