#include "core/app_events.h"

#include <QFileSystemWatcher>
#include <QTimeZone>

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

}  // namespace orvanta::core
