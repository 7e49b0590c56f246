#pragma once

#include <QWidget>

#include "system/quick_entry_controller.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace orvanta::ui::quickentry {

// The settings window's "Quick Entry" section: the "Global shortcut"
// picker, the last registration problem with "Try Again" while there is
// one, and a footer saying how the shortcut works. Showing it starts the
// controller. Main thread; the controller must outlive it.
class QuickEntrySettings : public QWidget {
  Q_OBJECT

 public:
  explicit QuickEntrySettings(system::QuickEntryController& controller,
                              QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showShortcut();
  void showProblem();

  system::QuickEntryController& controller_;
  QComboBox* picker_;
  QWidget* problemRow_;
  QLabel* problem_;
  QPushButton* retry_;
  QLabel* footer_;
};

}  // namespace orvanta::ui::quickentry
