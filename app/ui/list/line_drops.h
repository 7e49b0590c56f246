#pragma once

#include <QVariant>
#include <functional>
#include <memory>
#include <string>

#include "absl/container/flat_hash_set.h"
#include "engine/snapshot.h"
#include "list/row_groups.h"
#include "list/task_lines.h"
#include "workspace/workspace.h"

class QAbstractItemDelegate;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QListView;
class QModelIndex;
class QPainter;
class QRect;

// The task list's share of task dragging: its lines view hands its drag
// handlers here, and the page adds the end strips while a drag of its own
// is under way. Main thread only.
namespace orvanta::ui::list {

class TaskLineModel;

class LineDrops {
 public:
  virtual ~LineDrops() = default;
  virtual void startDrag(const QModelIndex& index) = 0;
  virtual void dragEnter(QDragEnterEvent* event) = 0;
  virtual void dragMove(QDragMoveEvent* event) = 0;
  virtual void dragLeave() = 0;
  virtual void drop(QDropEvent* event) = 0;
  // Draws the insertion line and the inside badges over the viewport's
  // `exposed` part.
  virtual void paintOver(QPainter& painter, const QRect& exposed) = 0;
  // Draws the end lines.
  [[nodiscard]] virtual QAbstractItemDelegate* endDelegate() const = 0;
};

// The drops of `view` over `model`'s lines; `changed` rebuilds the page
// when a drag starts or ends. All must outlive the result.
[[nodiscard]] std::unique_ptr<LineDrops> makeLineDrops(
    workspace::Workspace& workspace, QListView& view,
    const TaskLineModel& model, std::function<void()> changed);

// `lines` with the end strips while the list shows them.
[[nodiscard]] orvanta::list::Lines withDropLines(
    const workspace::Workspace& workspace, orvanta::list::Lines lines,
    const orvanta::list::Groups& groups, std::string_view route,
    const absl::flat_hash_set<std::string>& collapsed);

// The model's answer for an end line.
[[nodiscard]] QVariant endLine(const engine::LibrarySnapshot& library,
                               const orvanta::list::TaskListLine& line,
                               const orvanta::list::Groups& groups, int role);

}  // namespace orvanta::ui::list
