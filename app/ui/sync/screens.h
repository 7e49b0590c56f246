#pragma once

#include <QWidget>

#include "core/clipboard.h"
#include "core/clock.h"
#include "synclink/pairing_setup.h"
#include "synclink/sync_controller.h"

// The pages of the pairing sheet, one per screen. Each reads the model and
// the controller as they change. Main thread only.
namespace orvanta::ui::sync {

struct SheetContext {
  synclink::SyncController& controller;
  synclink::PairingSetup& setup;
  core::Clock& clock;
  core::Clipboard& clipboard;
  double zoom;
};

// A title-2 bold label led by `symbol`.
[[nodiscard]] QWidget* symbolLabel(const QString& symbol, const QString& text,
                                   double z, QWidget* parent);

[[nodiscard]] QWidget* makeStartScreen(const SheetContext& context);
[[nodiscard]] QWidget* makeJoinScreen(const SheetContext& context);
[[nodiscard]] QWidget* makeReviewScreen(const SheetContext& context);
[[nodiscard]] QWidget* makeShareScreen(const SheetContext& context);
[[nodiscard]] QWidget* makeConnectedScreen(const SheetContext& context);

}  // namespace orvanta::ui::sync
