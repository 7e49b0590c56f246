#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "absl/time/time.h"
#include "core/clipboard.h"
#include "core/clock.h"
#include "synclink/pairing_setup.h"
#include "synclink/sync_controller.h"

// What the Sync settings pane decides without widgets: its layout, header
// texts and confirmations, the openers of the pairing sheet, and its
// actions, including the recovery-code copy that a later leave drops. Main
// thread only; the controller, clock and clipboard must outlive the pane.
namespace orvanta::synclink {

enum class PaneLayout { attention, linked, unlinked };
[[nodiscard]] PaneLayout paneLayout(const SyncController& controller);

// "Connection needs attention", "Connected" or "Sync your devices".
[[nodiscard]] QString paneTitle(const SyncController& controller);

// The line under the title; `secondary` when it is drawn in the quieter
// tone.
struct StateLine {
  QString text;
  bool secondary = true;
  friend bool operator==(const StateLine&, const StateLine&) = default;
};
[[nodiscard]] StateLine stateLine(const SyncController& controller);
// "Last synced " and `checked` in the locale's medium date and short time.
[[nodiscard]] QString lastSynced(absl::Time checked);

// Whether the last reconnect can still be undone and some task used a
// choice.
[[nodiscard]] bool undoOffered(const SyncController& controller);

// The removal confirmation: title, message and confirming button.
struct RemovalQuestion {
  QString title;
  QString message;
  QString button;
};
[[nodiscard]] RemovalQuestion removalQuestion(bool incomplete, bool erase);

class SyncPane final : public QObject {
  Q_OBJECT

 public:
  SyncPane(SyncController& controller, core::Clock& clock,
           core::Clipboard& clipboard, QObject* parent = nullptr);

  [[nodiscard]] SyncController& controller() const { return controller_; }
  [[nodiscard]] PairingSetup& setup() { return setup_; }
  [[nodiscard]] bool recoveryCopied() const { return recoveryCopied_; }
  [[nodiscard]] std::int64_t recoveryGeneration() const {
    return recoveryGeneration_;
  }

  // The sheet on its start or join screen, error and notice cleared.
  void openStart();
  void openJoin();
  // The sheet on its share screen, asking for the code.
  void openShare();

  // A refresh, then a pass when still linked.
  QCoro::Task<> syncNow();
  // Copies the pairing code of a broken connection when, once it came, the
  // pane has not been left, `active()` holds and the link still needs
  // attention.
  QCoro::Task<> copyRecovery(std::function<bool()> active);
  // Disconnects (and with `erase` deletes the synced copy); when unlinked
  // switches the sync agent off; closes the sheet.
  QCoro::Task<> remove(bool erase);

  // The window stopped being active: the code goes, a copy in flight drops.
  void leave();
  // The pane went away: the sheet closes too.
  void disappear();

 signals:
  void recoveryCopiedChanged();

 private:
  void open(PairingSetup::Screen screen);
  void setRecoveryCopied(bool copied);

  SyncController& controller_;
  core::Clock& clock_;
  core::Clipboard& clipboard_;
  PairingSetup setup_;
  bool recoveryCopied_ = false;
  std::int64_t recoveryGeneration_ = 0;
};

}  // namespace orvanta::synclink
