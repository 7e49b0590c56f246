#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QStyledItemDelegate>
#include <QVariant>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/item.h"
#include "engine/snapshot.h"
#include "list/row_groups.h"
#include "ordering/drop_targets.h"
#include "workspace/workspace.h"

class QAbstractItemView;
class QAbstractScrollArea;
class QMimeData;
class QTimer;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QModelIndex;
class QPainter;

// Task drags in a list view: the rows' drag source, the drop targets of
// task rows and end strips over the controllers of ordering/drop_targets,
// and what they draw. The view forwards its drag handlers and paints the
// overlay after itself. Main thread only.
namespace orvanta::ui::ordering {

// Which lines of the view are what; the view's model owns them.
struct TaskListLines {
  // A stable key of the line (its id); empty for none.
  std::function<std::string(const QModelIndex&)> key;
  // The task of a task line; null for any other line.
  std::function<const engine::Item*(const QModelIndex&)> item;
  // The rows of a task line's group, in shown order.
  std::function<orvanta::list::Rows(const QModelIndex&)> rows;
  // The container of an end line; none for any other line.
  std::function<std::optional<std::string>(const QModelIndex&)> endParent;
};

// Whether the list of `workspace` shows end strips now: it can be arranged
// and a drag of its own is under way.
[[nodiscard]] bool showsDropTargets(const workspace::Workspace& workspace);

// The model's answer for an end line of `parent`: its title and hint.
[[nodiscard]] QVariant endLineData(const engine::LibrarySnapshot& library,
                                   std::string_view parent, int role);

class TaskListDrops : public QObject {
  Q_OBJECT

 public:
  // `workspace` and `view` must outlive the drops.
  TaskListDrops(workspace::Workspace& workspace, QAbstractItemView& view,
                TaskListLines lines, QObject* parent = nullptr);

  // The view's handlers.
  void startDrag(const QModelIndex& index);
  void dragEnter(QDragEnterEvent* event);
  void dragMove(QDragMoveEvent* event);
  void dragLeave();
  void drop(QDropEvent* event);
  // Draws the insertion line and the inside badges over the `exposed`
  // part of the viewport.
  void paintOver(QPainter& painter, const QRect& exposed) const;

  // The drop target of a task line, sized to its row; none for others.
  [[nodiscard]] std::optional<orvanta::ordering::TaskOrderRow> rowTarget(
      const QModelIndex& index) const;
  // The strip of an end line; none for others.
  [[nodiscard]] std::optional<orvanta::ordering::TaskContainerTarget>
  stripTarget(const QModelIndex& index) const;
  // Whether the end line is the strip a task hovers over.
  [[nodiscard]] bool targeted(const QModelIndex& index) const;

  // The inside badge a task line shows now, where it is drawn in the
  // viewport; none while it shows none.
  struct BadgeAt {
    orvanta::ordering::InsideBadge badge;
    QRect rect;
  };
  [[nodiscard]] std::optional<BadgeAt> insideBadge(
      const QModelIndex& index) const;

  // The row's reorder actions, and running one by title.
  [[nodiscard]] std::vector<orvanta::ordering::OrderMove> actions(
      const QModelIndex& index) const;
  bool perform(const QModelIndex& index, std::string_view title) const;

  // Draws the end lines.
  [[nodiscard]] QStyledItemDelegate* endDelegate() const { return strips_; }

 private:
  // Hover and offered operation at the event's place; true to offer a move.
  bool over(const QDropEvent& event);
  void clearHover();
  // The page that scrolls the view (its nearest scrolling ancestor), which
  // a drag near its top or bottom edge scrolls; none for a view alone.
  [[nodiscard]] QAbstractScrollArea* page() const;
  // `at` in the viewport's coordinates.
  void autoScroll(QPoint at, const QMimeData* data);
  void stepScroll();
  void stopScroll();

  workspace::Workspace& workspace_;
  QAbstractItemView& view_;
  TaskListLines lines_;
  QStyledItemDelegate* strips_;
  std::string hoveredKey_;
  std::optional<orvanta::ordering::TaskLanding> hovered_;
  std::string targetedKey_;
  QTimer* scroll_;
  int scrollDirection_ = 0;  // -1 up, 1 down, 0 still
  int scrollStep_ = 0;
  QPoint scrollAt_;  // the pointer in the page's viewport
  const QMimeData* scrollData_ = nullptr;
};

}  // namespace orvanta::ui::ordering
