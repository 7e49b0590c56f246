#pragma once

#include <QObject>

namespace orvanta::core {

// In-process notifications that any part of the app may post and observe.
class AppEvents : public QObject {
  Q_OBJECT

 public:
  // The one instance of the process, on the main thread.
  static AppEvents& shared();

 signals:
  // Something changed the library outside the window's own writes.
  void libraryDidChange();

 private:
  AppEvents() = default;
};

}  // namespace orvanta::core
