#pragma once

#include <QWidget>
#include <string>

#include "engine/item.h"
#include "workspace/workspace.h"

class QToolButton;
class QVBoxLayout;

// The subtasks of one task, as the inspector shows them under "Subtasks":
// one compact row per child task of the current library, each with its own
// check button and a title button that shows the subtask in its home list.
// Main thread only.
namespace orvanta::ui::list {

class TaskChildren : public QWidget {
  Q_OBJECT

 public:
  // The rows are built again on every new library. `workspace` must
  // outlive the widget.
  TaskChildren(workspace::Workspace& workspace, engine::Item parent,
               QWidget* parentWidget = nullptr);

  // Shows the subtasks of `parent` instead.
  void setParentItem(engine::Item parent);
  [[nodiscard]] const engine::Item& parentItem() const { return parent_; }

  // Child tasks of the parent in the library's order; closed ones too.
  [[nodiscard]] int rows() const { return rows_; }
  // The rows may be rearranged and a dragged task dropped at their end:
  // the parent can hold subtasks.
  [[nodiscard]] bool arrangeable() const;
  // The end drop target is offered: arrangeable while a task drag of this
  // window is under way.
  [[nodiscard]] bool offersEndDrop() const;
  // The check and title buttons of the child `id`, or null.
  [[nodiscard]] QToolButton* checkButton(const std::string& id) const;
  [[nodiscard]] QToolButton* titleButton(const std::string& id) const;

 private:
  void rebuild();

  workspace::Workspace& workspace_;
  engine::Item parent_;
  QVBoxLayout* column_;
  int rows_ = 0;
};

}  // namespace orvanta::ui::list
