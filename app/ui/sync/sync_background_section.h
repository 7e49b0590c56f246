#pragma once

#include <QWidget>

#include "core/clock.h"
#include "synclink/background_section.h"
#include "synclink/sync_controller.h"

class QCheckBox;
class QLabel;

// The Sync pane's "Sync after quitting" section: the toggle, the text of a
// failed change in red and the report's message below. The pane keeps one
// for its life and places it while the connection is linked, telling its
// model when it is on screen. Main thread only; the controller and clock
// must outlive the section.
namespace orvanta::ui::sync {

class SyncBackgroundSection final : public QWidget {
  Q_OBJECT

 public:
  SyncBackgroundSection(synclink::SyncController& controller,
                        synclink::BackgroundSource source, core::Clock& clock,
                        QWidget* parent = nullptr);

  [[nodiscard]] synclink::BackgroundSection& model() { return model_; }

 private:
  void follow();

  synclink::BackgroundSection model_;
  QCheckBox* toggle_;
  QLabel* problem_;
  QLabel* footer_;
};

}  // namespace orvanta::ui::sync
