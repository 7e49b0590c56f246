#pragma once

#include <QPointer>
#include <QWidget>

#include "core/clipboard.h"
#include "core/clock.h"
#include "synclink/sync_controller.h"
#include "synclink/sync_pane.h"

class QVBoxLayout;

// The Sync settings pane: the state of sync, the cards that start or join
// one, the linked device's actions and the removal of the link; it presents
// the pairing sheet while its model has a screen. The settings window
// hosts it. Main thread only; the controller, clock and clipboard must
// outlive the pane.
namespace orvanta::ui::sync {

class SyncSetupView;

class SyncControls final : public QWidget {
  Q_OBJECT

 public:
  SyncControls(synclink::SyncController& controller, core::Clock& clock,
               core::Clipboard& clipboard, QWidget* parent = nullptr);
  ~SyncControls() override;

  [[nodiscard]] synclink::SyncPane& pane() { return pane_; }
  // The pairing sheet on show, or null.
  [[nodiscard]] SyncSetupView* sheet() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void rebuild();
  void addStatus(QVBoxLayout& form);
  void addCards(QVBoxLayout& form);
  void addLinked(QVBoxLayout& form);
  void confirmRemoval(bool erase);
  void confirmUndo();
  void presentSheet();

  synclink::SyncController& controller_;
  core::Clock& clock_;
  core::Clipboard& clipboard_;
  synclink::SyncPane pane_;
  QWidget* content_ = nullptr;
  // Whether the application is the active one, as last told.
  bool active_ = true;
  QPointer<SyncSetupView> sheet_;
};

}  // namespace orvanta::ui::sync
