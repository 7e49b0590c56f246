/*
 * Answers window questions from Qt's live state on each call, caching nothing, and turns
 * application state changes into activated().
 */
#include "main/gui_window_state.h"

#include <QGuiApplication>
#include <QWindow>

namespace orvanta::main {

GuiWindowState::GuiWindowState(QObject* parent) : core::WindowState(parent) {
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            // Changes to inactive, hidden or suspended emit nothing.
            if (state == Qt::ApplicationActive) emit activated();
          });
}

bool GuiWindowState::anyWindowOnScreen() const {
  for (const QWindow* window : QGuiApplication::topLevelWindows()) {
    // One window passing all three tests is enough; with no top-level windows the answer is false.
    if (window->isVisible() && window->isExposed() &&
        !(window->windowStates() & Qt::WindowMinimized)) {
      return true;
    }
  }
  return false;
}

bool GuiWindowState::applicationActive() {
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

}  // namespace orvanta::main
