#pragma once

#include <QWidget>

#include "workspace/workspace.h"

class QLabel;
class QListWidget;

// What the library window shows where the views of other packages are not
// registered yet: plain, working stand-ins. Main thread only.
namespace orvanta::ui::window {

// The fixed places as a list: choosing one sets the route; the row of the
// route on show is selected.
class PlacesList : public QWidget {
  Q_OBJECT

 public:
  explicit PlacesList(workspace::Workspace& workspace,
                      QWidget* parent = nullptr);

 private:
  void rebuild();
  void followRoute();

  workspace::Workspace& workspace_;
  QListWidget* list_;
};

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
