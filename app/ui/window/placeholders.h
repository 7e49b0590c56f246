#pragma once

#include <QWidget>

#include "workspace/workspace.h"

class QLabel;

// What the library window shows where the views of other packages are not
// registered yet: plain, working stand-ins. Main thread only.
namespace orvanta::ui::window {

// A centred secondary text, for a view that has nothing of its own yet.
[[nodiscard]] QWidget* quietText(const QString& text, const QString& name,
                                 QWidget* parent = nullptr);

// The selected task's title and notes, or "No Selection".
class SelectionSummary : public QWidget {
  Q_OBJECT

 public:
  explicit SelectionSummary(workspace::Workspace& workspace,
                            QWidget* parent = nullptr);

 private:
  void refresh();

  workspace::Workspace& workspace_;
  QLabel* title_;
  QLabel* detail_;
};

}  // namespace orvanta::ui::window
