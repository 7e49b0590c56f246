#pragma once

#include "core/window_state.h"

namespace orvanta::testing {

// A window state that tests set: on screen until told otherwise.
class FakeWindowState final : public core::WindowState {
 public:
  [[nodiscard]] bool anyWindowOnScreen() const override { return onScreen; }
  // As the application becoming active.
  void activate() { emit activated(); }

  bool onScreen = true;
};

}  // namespace orvanta::testing
