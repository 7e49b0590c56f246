#pragma once

#include <QAbstractListModel>
#include <QFont>
#include <QFontMetricsF>
#include <QPersistentModelIndex>
#include <QRectF>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/item.h"
#include "engine/snapshot.h"
#include "list/row_meta.h"
#include "ui/common/list_layout.h"
#include "ui/list/check_mark.h"
#include "ui/list/row_meta_line.h"
#include "workspace/workspace.h"

class QAbstractItemView;

// The task row: the check control, the title and the meta line of every
// task of one list view, drawn by an item delegate so that a list of
// thousands of rows builds nothing per row. Main thread only.
namespace orvanta::ui::list {

// The model roles the row reads.
enum TaskRowRole : int {
  // "task-" and the task's id; also the row's accessible name.
  IdentifierRole = Qt::UserRole + 1,
  // A `const TaskRowData*`, valid while the model keeps its rows.
  RowDataRole,
};

// One task line as the list hands it to its row.
struct TaskRowData {
  std::string key;                     // the line's key in its list
  const engine::Item* item = nullptr;  // into the snapshot the model keeps
  // What the group tells the row; none: the current route, metadata shown.
  std::optional<orvanta::list::RowScope> scope;
  double indent = 0;   // extra leading inset, points before zoom
  double opacity = 1;  // below 1 while the row fades in
};

// The list's one record of the row under the pointer, shared by its rows.
// Writing it redraws nothing.
struct RowPointer {
  std::optional<std::string> key;

  void enter(const std::string& row) { key = row; }
  // Clears only while it still names `row`, so that the leave of the row
  // before, arriving after the enter of the next, undoes nothing.
  void leave(const std::string& row) {
    if (key == row) key.reset();
  }
};

// The parts of a row that take clicks of their own.
enum class RowPart {
  kNone,
  kCheck,      // the check control
  kApprove,    // the approve pill's "Approve" segment
  kDecisions,  // the approve pill's chevron: the decision menu
};

// The row under the pointer and which of its parts the pointer is over,
// written on every move; the row writes `pointer` as it enters and leaves.
class RowHover {
 public:
  explicit RowHover(RowPointer& pointer) : pointer_(pointer) {}

  // The pointer is over `part` of the row `index` with `key` (none: over no
  // row). Answers whether anything drawn changed.
  bool move(const QModelIndex& index, const std::string& key, RowPart part);
  bool leave() { return move({}, {}, RowPart::kNone); }

  [[nodiscard]] bool inside(const QModelIndex& index) const {
    return index.isValid() && index == inside_;
  }
  [[nodiscard]] RowPart part(const QModelIndex& index) const {
    return inside(index) ? part_ : RowPart::kNone;
  }
  [[nodiscard]] bool overCheck(const QModelIndex& index) const {
    return part(index) == RowPart::kCheck;
  }
  [[nodiscard]] const QPersistentModelIndex& row() const { return inside_; }

 private:
  RowPointer& pointer_;
  QPersistentModelIndex inside_;
  std::string key_;
  RowPart part_ = RowPart::kNone;
};

// What the check control shows, first match wins.
enum class CheckKind {
  kProposal,   // the dashed ring; a click opens the task's details
  kLocked,     // "lock.circle"
  kCancelled,  // "xmark.circle"
  kMark,       // the check mark
};
[[nodiscard]] CheckKind checkKind(const engine::Item& item);
// A live task whose sequence step has not started or that waits for
// weather.
[[nodiscard]] bool isLocked(const engine::Item& item);
// The completion button takes no clicks: archived, locked, being checked,
// or closed while a change saves.
[[nodiscard]] bool checkDisabled(const engine::Item& item,
                                 const workspace::Workspace::Ids& checking,
                                 bool busy);
// Drawn as done: closed, or being checked.
[[nodiscard]] bool closedLook(const engine::Item& item,
                              const workspace::Workspace::Ids& checking);
// What the check control does, as its accessible label: "Open ",
// "Reopen " or "Complete " and the title.
[[nodiscard]] QString checkLabel(const engine::Item& item);
// Only the exact text "compact" is the compact density.
[[nodiscard]] bool isCompactDensity(const std::optional<QString>& density);

// Where a row's parts go, in the row's coordinates (its top left at 0, 0).
struct TaskRowGeometry {
  QRectF check;     // the check column, 32 × 20 at zoom 1
  QRectF checkHit;  // the column enlarged by 6 on every side
  QRectF title;
  QStringList titleLines;  // at most two, the second cut with "…"
  double titleLineHeight = 0;
  std::optional<orvanta::list::RowMeta> meta;  // with a meta line only
  MetaLine metaLine;
  QPointF metaOrigin;
  // The approve pill's top left, when the meta line shows it.
  std::optional<QPointF> pill;
  double height = 0;
  double leadingPadding = 0;
};

// The item delegate of one list view. It reads the workspace's library,
// route, checking and busy flags and redraws when they change; the
// "density" default and the text zoom change the rows' sizes.
class TaskRow : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // Opens the details of the row's task (the list focuses and selects it).
  using Inspect = std::function<void(const QModelIndex& index)>;

  // Becomes `view`'s delegate and follows the pointer over its viewport.
  // `workspace`, `view` and `pointer` must outlive it.
  TaskRow(workspace::Workspace& workspace, QAbstractItemView& view,
          RowPointer& pointer, Inspect inspect);

  void setListMetrics(common::ListMetrics metrics);
  [[nodiscard]] bool compact() const { return compact_; }
  [[nodiscard]] const RowHover& hover() const { return hover_; }
  [[nodiscard]] const CheckProgress& progress() const { return progress_; }

  // The parts of the row of `data` in a row `width` wide.
  [[nodiscard]] TaskRowGeometry geometry(const TaskRowData& data,
                                         double width) const;
  // Where `part` of the row `index` is, in the viewport's coordinates;
  // empty when the row has no such part.
  [[nodiscard]] QRectF partRect(const QModelIndex& index, RowPart part) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                               const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view,
                 const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The fonts of the rows at the view's zoom, screen, column and look,
  // made again when one of them changes.
  struct Style {
    double zoom;
    int dpi;
    bool narrow;
    common::Appearance appearance;
    QFont base;
    QFont title;
    TextWidths titleWidths;
    MetaStyle meta;
    // The approve pill's segments and size, its top left at 0, 0.
    QRectF pillApprove;
    QRectF pillMenu;
    QSizeF pill;
  };
  [[nodiscard]] const Style& style() const;
  [[nodiscard]] orvanta::list::RowScope scopeOf(const TaskRowData& data) const;
  // The part of `g` under `at` (row coordinates).
  [[nodiscard]] RowPart partAt(const TaskRowGeometry& g, QPointF at) const;
  // The row under `pos` of the viewport and the part of it there.
  [[nodiscard]] std::pair<QModelIndex, RowPart> partAt(QPoint pos) const;
  void updateHover(QPoint pos);
  void activate(const QModelIndex& index, RowPart part);
  void checkingChanged(workspace::Workspace::Motion motion);
  void relayout();

  workspace::Workspace& workspace_;
  QAbstractItemView& view_;
  Inspect inspect_;
  RowHover hover_;
  CheckProgress progress_;
  workspace::Workspace::Ids checking_;
  QPersistentModelIndex pressed_;
  RowPart pressedPart_ = RowPart::kNone;
  common::ListMetrics metrics_;
  bool compact_ = false;
  mutable std::optional<Style> style_;
};

// A plain model of task lines over one snapshot, for lists whose lines are
// all tasks. DisplayRole and ToolTipRole: the title; AccessibleTextRole and
// IdentifierRole: "task-<id>"; AccessibleDescriptionRole: the check
// control's label; RowDataRole.
class TaskRowModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  // The rows point into `snapshot`, which the model keeps.
  void setRows(engine::LibrarySnapshot snapshot, std::vector<TaskRowData> rows);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index,
                              int role = Qt::DisplayRole) const override;

 private:
  engine::LibrarySnapshot snapshot_;
  std::vector<TaskRowData> rows_;
};

// "task-" and the id.
[[nodiscard]] QString rowIdentifier(const engine::Item& item);

// What a task line answers for `role`, as TaskRowModel documents it; none
// for a row without its task and for other roles.
[[nodiscard]] QVariant taskRowData(const TaskRowData& row, int role);

}  // namespace orvanta::ui::list

Q_DECLARE_METATYPE(const orvanta::ui::list::TaskRowData*)
