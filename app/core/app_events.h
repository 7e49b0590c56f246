#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QDateTime;
class QFileSystemWatcher;
class QTimer;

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
  // Emits dayChanged at each local midnight from now on (the timer is set
  // again after each, and after a change of zone). Once per process.
  void watchDay();
  // The wait from `now` to the next local midnight of its zone, at least
  // one second.
  [[nodiscard]] static qint64 millisecondsToMidnight(const QDateTime& now);

 signals:
  // Something changed the library outside the window's own writes.
  void libraryDidChange();
  // The system's time zone is another one now.
  void timeZoneChanged();
  // A new calendar day began.
  void dayChanged();

 private:
  AppEvents();
  ~AppEvents() override;

  QString zone_;
  std::unique_ptr<QFileSystemWatcher> zoneWatcher_;
  std::unique_ptr<QTimer> midnight_;
};

}  // namespace orvanta::core
