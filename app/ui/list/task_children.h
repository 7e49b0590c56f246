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
// The rows are dragged to rearrange them and take dropped tasks; while a
// drag of the window runs, a strip at the end takes one as the last
// subtask. Each row's context menu holds the order commands.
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
  // The row of the child `id` (its drag source and drop target), or null.
  [[nodiscard]] QWidget* rowWidget(const std::string& id) const;
  // The end strip while it is offered, or null.
  [[nodiscard]] QWidget* endDrop() const {
    return end_ != nullptr && !end_->isHidden() ? end_ : nullptr;
  }
  // The check and title buttons of the child `id`, or null.
  [[nodiscard]] QToolButton* checkButton(const std::string& id) const;
  [[nodiscard]] QToolButton* titleButton(const std::string& id) const;

 private:
  void rebuild();
  void showEndDrop();

  workspace::Workspace& workspace_;
  engine::Item parent_;
  QVBoxLayout* column_;
  int rows_ = 0;
  QWidget* end_ = nullptr;
};

}  // namespace orvanta::ui::list
