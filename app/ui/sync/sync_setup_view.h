#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

#include "core/clipboard.h"
#include "core/clock.h"
#include "synclink/pairing_setup.h"
#include "synclink/pairing_sheet.h"
#include "synclink/sync_controller.h"

class QLabel;
class QStackedWidget;

// The pairing sheet: start a synced library, join one with a pairing code,
// review how the two libraries combine, show this library's code, and the
// outcome of a reconnect. A window-modal dialog of 560 × 640 points over the
// pairing model and the sync controller, one page per screen. Whatever
// closes it closes the model; the model closing closes it. Main thread
// only; everything passed in must outlive the dialog.
namespace orvanta::ui::sync {

class SyncSetupView final : public QDialog {
  Q_OBJECT

 public:
  static constexpr double kWidth = 560;
  static constexpr double kHeight = 640;

  SyncSetupView(synclink::SyncController& controller,
                synclink::PairingSetup& setup, core::Clock& clock,
                core::Clipboard& clipboard, QWidget* parent = nullptr);
  ~SyncSetupView() override;

  // The title of the screen on show.
  [[nodiscard]] QString title() const;

  // Refused while the controller works (Escape, the window's close);
  // "Done" closes anyway.
  void reject() override;

 private:
  void showScreen();
  void closeModel();

  synclink::SyncController& controller_;
  QPointer<synclink::PairingSetup> setup_;
  QLabel* title_;
  QStackedWidget* pages_;
  synclink::CodeExpiry* expiry_;
  bool closing_ = false;
};

// The title of each screen, "Sync" without one.
[[nodiscard]] QString screenTitle(
    const std::optional<synclink::PairingSetup::Screen>& screen);

}  // namespace orvanta::ui::sync
