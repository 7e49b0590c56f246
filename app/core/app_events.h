#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QFileSystemWatcher;

namespace orvanta::core {

// In-process notifications that any part of the app may post and observe.
class AppEvents : public QObject {
  Q_OBJECT

 public:
  // The one instance of the process, on the main thread.
  static AppEvents& shared();

  // Watches the system's zone file (/etc/localtime) and checks the zone on
  // each change of it. Once per process; later calls do nothing.
  void watchTimeZone();
  // Emits timeZoneChanged when the system's zone id differs from the one
  // seen last (first at the making of the events). Answers whether it did.
  bool checkTimeZone();

 signals:
  // Something changed the library outside the window's own writes.
  void libraryDidChange();
  // The system's time zone is another one now.
  void timeZoneChanged();

 private:
  AppEvents();
  ~AppEvents() override;

  QString zone_;
  std::unique_ptr<QFileSystemWatcher> zoneWatcher_;
};

}  // namespace orvanta::core
