#pragma once

#include <QObject>
#include <QWidget>
#include <optional>
#include <string>

#include "ordering/drop_targets.h"
#include "workspace/workspace.h"

class QDropEvent;

// Task drags over rows that are widgets of their own, as the subtask rows
// under a task are: each row is a drag source and a drop target over
// ordering::TaskOrderRow, and a strip takes a task to the end of a parent.
// Main thread only.
namespace orvanta::ui::ordering {

// The drags of one row widget showing the task `id`. Watches the row and
// its children (a drag starts from a press anywhere on it) and draws the
// insertion line and inside badge over it. `enabled`: whether the row may
// be moved and take drops. `workspace` must outlive the row.
class TaskRowDrops : public QObject {
  Q_OBJECT

 public:
  TaskRowDrops(workspace::Workspace& workspace, QWidget& row, std::string id,
               bool enabled);

  // The row's target sized to it now; none when its task is gone.
  [[nodiscard]] std::optional<orvanta::ordering::TaskOrderRow> target() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Marks;

  void watch(QObject& object);
  // Hover and offered operation at the event's place; true to offer a move.
  bool over(const QDropEvent& event);
  bool drop(const QDropEvent& event);
  void clearHover();
  void startDrag(QWidget& from);

  workspace::Workspace& workspace_;
  QWidget& row_;
  std::string id_;
  bool enabled_;
  Marks* marks_;
  std::optional<orvanta::ordering::TaskLanding> hovered_;
  std::optional<QPoint> pressed_;  // in the row, while the left button is
};

// The strip that takes a dragged task to the end of `parent`, titled by
// moveToEndTitle; its accessible name is the title, its description the
// hint. `workspace` must outlive the strip.
class TaskEndStrip : public QWidget {
  Q_OBJECT

 public:
  TaskEndStrip(workspace::Workspace& workspace, std::string parent,
               QWidget* parentWidget = nullptr);

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] bool targeted() const { return targeted_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  [[nodiscard]] orvanta::ordering::TaskContainerTarget target() const;
  bool over(const QDropEvent& event);
  void setTargeted(bool targeted);

  workspace::Workspace& workspace_;
  std::string parent_;
  bool targeted_ = false;
};

}  // namespace orvanta::ui::ordering
