#pragma once

#include <QObject>

namespace orvanta::core {

// What the headless models may know of the process's windows: whether one
// of them is on screen, and when the application becomes the active one.
// The app implements it over its Gui application; tests fake it. Main
// thread only.
class WindowState : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Some window of the process is exposed and not minimized.
  [[nodiscard]] virtual bool anyWindowOnScreen() const = 0;

 signals:
  // The application became active (not emitted for the state it starts in).
  void activated();
};

}  // namespace orvanta::core
