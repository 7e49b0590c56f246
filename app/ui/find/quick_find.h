#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "workspace/quick_find.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

// The quick find sheet: one text field, the hits of QuickFindModel below it,
// the highlighted one chosen by Return or any one by a click. Main thread
// only.
namespace orvanta::ui::find {

class QuickFind : public QWidget {
  Q_OBJECT

 public:
  QuickFind(workspace::Workspace& workspace, std::function<void()> dismiss,
            QWidget* parent = nullptr);

  [[nodiscard]] const workspace::QuickFindModel& model() const {
    return model_;
  }
  [[nodiscard]] QLineEdit& field() const { return *field_; }
  // The hits as last drawn.
  [[nodiscard]] const std::vector<workspace::QuickFindModel::Hit>& shownHits()
      const {
    return hits_;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void redraw();
  void highlight();

  workspace::Workspace& workspace_;
  workspace::QuickFindModel model_;
  QLineEdit* field_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QWidget* rows_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::vector<workspace::QuickFindModel::Hit> hits_;
  std::vector<QWidget*> rowWidgets_;
};

// Registers QuickFind for the `find` sheet. Call once before the window is
// made.
void registerQuickFind();

}  // namespace orvanta::ui::find
