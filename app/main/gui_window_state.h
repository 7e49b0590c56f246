#pragma once

#include "core/window_state.h"

namespace orvanta::main {

// The window state of the Gui application: a top-level window is on screen
// while it is visible, exposed and not minimized; activation is the
// application state turning active. Main thread only; needs the Gui
// application to exist.
class GuiWindowState final : public core::WindowState {
 public:
  explicit GuiWindowState(QObject* parent = nullptr);

  [[nodiscard]] bool anyWindowOnScreen() const override;
  // Whether the application is the active one now.
  [[nodiscard]] static bool applicationActive();
};

}  // namespace orvanta::main
