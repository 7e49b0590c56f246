#pragma once

#include <QPointer>
#include <QWidget>

#include "core/clipboard.h"
#include "core/clock.h"
#include "synclink/background_section.h"
#include "synclink/sync_controller.h"
#include "synclink/sync_pane.h"

class QVBoxLayout;

// The Sync settings pane: the state of sync, the cards that start or join
// one, the linked device's actions and the removal of the link; it presents
// the pairing sheet while its model has a screen; with a background source,
// the "Sync after quitting" section while linked. The settings window hosts
// it. Main thread only; the controller, clock and clipboard must
// outlive the pane.
namespace orvanta::ui::sync {

class SyncBackgroundSection;
class SyncSetupView;

class SyncControls final : public QWidget {
  Q_OBJECT

 public:
  SyncControls(synclink::SyncController& controller, core::Clock& clock,
               core::Clipboard& clipboard,
               synclink::BackgroundSource background = {},
               QWidget* parent = nullptr);
  ~SyncControls() override;

  [[nodiscard]] synclink::SyncPane& pane() { return pane_; }
  // The pairing sheet on show, or null.
  [[nodiscard]] SyncSetupView* sheet() const;
  // The "Sync after quitting" section, kept while the pane lives; null
  // without a background source.
  [[nodiscard]] SyncBackgroundSection* background() const {
    return background_;
  }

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
  void placeBackground(QVBoxLayout* form);

  synclink::SyncController& controller_;
  core::Clock& clock_;
  core::Clipboard& clipboard_;
  synclink::SyncPane pane_;
  QWidget* content_ = nullptr;
  // Whether the application is the active one, as last told.
  bool active_ = true;
  QPointer<SyncSetupView> sheet_;
  SyncBackgroundSection* background_ = nullptr;
};

}  // namespace orvanta::ui::sync
