#include "core/app_events.h"

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QTimeZone>
#include <QTimer>
#include <algorithm>

namespace orvanta::core {
namespace {

const char kZoneFile[] = "/etc/localtime";

QString systemZone() {
  return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

}  // namespace

AppEvents& AppEvents::shared() {
  static AppEvents* const events = new AppEvents();  // lives to the end
  return *events;
}

AppEvents::AppEvents() : zone_(systemZone()) {}

AppEvents::~AppEvents() = default;

void AppEvents::watchTimeZone() {
  if (zoneWatcher_ != nullptr) return;
  zoneWatcher_ = std::make_unique<QFileSystemWatcher>();
  // The file is replaced (a new link) rather than written, which ends the
  // watch; it is taken up again after each change.
  connect(zoneWatcher_.get(), &QFileSystemWatcher::fileChanged, this, [this] {
    if (!zoneWatcher_->files().contains(kZoneFile)) {
      zoneWatcher_->addPath(kZoneFile);
    }
    checkTimeZone();
  });
  zoneWatcher_->addPath(kZoneFile);
}

bool AppEvents::checkTimeZone() {
  QString zone = systemZone();
  if (zone == zone_) return false;
  zone_ = std::move(zone);
  emit timeZoneChanged();
  return true;
}

qint64 AppEvents::millisecondsToMidnight(const QDateTime& now) {
  const QDateTime next(now.date().addDays(1), QTime(0, 0), now.timeZone());
  // A midnight that a zone's transition skips starts the day an hour on at
  // most; the next arming finds the real start.
  return std::max<qint64>(now.msecsTo(next), 1000);
}

void AppEvents::watchDay() {
  if (midnight_ != nullptr) return;
  midnight_ = std::make_unique<QTimer>();
  midnight_->setSingleShot(true);
  // A coarse timer may fire well before a far midnight.
  midnight_->setTimerType(Qt::PreciseTimer);
  const auto arm = [this] {
    midnight_->start(static_cast<int>(std::min<qint64>(
        millisecondsToMidnight(QDateTime::currentDateTime()), 25 * 3600000)));
  };
  connect(midnight_.get(), &QTimer::timeout, this, [this, arm] {
    arm();
    emit dayChanged();
  });
  connect(this, &AppEvents::timeZoneChanged, midnight_.get(), arm);
  arm();
}

}  // namespace orvanta::core
