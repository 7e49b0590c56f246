#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>
#include <vector>

#include "core/defaults.h"
#include "system/quick_entry_panel_model.h"
#include "workspace/workspace.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvanta::ui::quickentry {

// The floating quick-entry window the global hot key opens: the app's
// icon, the title field, the place menu, Close and Add on a translucent
// rounded background, 508 × 112 points at zoom 1. Return adds the task,
// Escape and Close hide the panel and keep the draft; it hides itself once
// it loses the keyboard focus. It is made once and only ever hidden.
// Main thread; `defaults` must outlive it.
class QuickEntryPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kWidth = 508;
  static constexpr double kHeight = 112;
  static constexpr double kRadius = 26;
  static constexpr double kIconWidth = 36;

  QuickEntryPanel(workspace::Workspace& workspace, core::Defaults& defaults,
                  QWidget* parent = nullptr);
  ~QuickEntryPanel() override;

  // Brings the panel up with the keyboard focus in the title, the insertion
  // point at its end. A hidden panel first takes the stored text size and
  // is placed afresh on the screen under the pointer, centred across and a
  // little above the middle; a visible one stays where it is.
  void show();

  // Scales the fonts, the icon, the radius and the size by `z`.
  void applyZoom(double z);
  // Shows `text` in the problem line (hides it when none) and sizes the
  // panel to fit, top edge kept. Without `force` an absent text changes
  // nothing while the line is hidden.
  void showProblem(const std::optional<QString>& text, bool force = false);
  // Enables and titles the controls as the model says.
  void updateControls();

  [[nodiscard]] double zoom() const { return zoom_; }
  [[nodiscard]] system::QuickEntryPanelModel& model() { return model_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildContent();
  void layoutContent();
  void focusTitle();
  void changePlace(int index);
  void applySaved();
  void applyProblem();
  [[nodiscard]] int baseHeight() const;

  core::Defaults& defaults_;
  system::QuickEntryPanelModel model_;
  double zoom_ = 1.0;
  QLabel* icon_;
  QLineEdit* title_;
  QComboBox* place_;
  QPushButton* close_;
  QPushButton* add_;
  QLabel* problem_;
  // The place menu, Close, Add and the problem line with their fonts at
  // zoom 1.
  std::vector<std::pair<QWidget*, QFont>> standardFonts_;
};

}  // namespace orvanta::ui::quickentry
