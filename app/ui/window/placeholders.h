#pragma once

#include <QWidget>

#include "ui/common/list_layout.h"
#include "workspace/workspace.h"

class QLabel;
class QListView;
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

// The task lines of the route on show, drawn by the task row, without
// headings or drags.
class TaskLines : public QWidget {
  Q_OBJECT

 public:
  explicit TaskLines(workspace::Workspace& workspace,
                     QWidget* parent = nullptr);
  ~TaskLines() override;

  void setListMetrics(common::ListMetrics metrics);

 private:
  void reload();
  void followSelection();

  struct Rows;
  workspace::Workspace& workspace_;
  std::unique_ptr<Rows> rows_;
  QListView* view_;
  QLabel* empty_;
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
