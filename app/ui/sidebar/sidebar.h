#pragma once

#include <QStyledItemDelegate>
#include <QTreeView>
#include <QWidget>
#include <optional>
#include <string>

#include "workspace/sidebar_model.h"
#include "workspace/workspace.h"

class QMenu;
class QVBoxLayout;

// The library window's first column: the places, areas, projects, smart
// lists and review places of SidebarModel in one selectable list. Choosing
// a row sets the workspace's route and the row of the route is selected;
// sections fold through their header's chevron. Rows take task drops
// (today, next, waiting, someday, areas and projects), area rows project
// drops, and areas and projects are reordered by dragging them between
// their siblings. Main thread only; the workspace must outlive the views.
namespace orvanta::ui::sidebar {

// Paints the rows: the tinted symbols, the badges and the progress rings,
// scaled by the text zoom of the view.
class SidebarDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                               const QModelIndex& index) const override;
};

// The list itself ("sidebar-list").
class SidebarView : public QTreeView {
  Q_OBJECT

 public:
  SidebarView(workspace::Workspace& workspace, workspace::SidebarModel& model,
              QWidget* parent = nullptr);

  // The context menu of the row (an area, a project or a smart list), or
  // null for rows without one. The caller owns it.
  [[nodiscard]] QMenu* menuFor(const QModelIndex& index);
  // The row of `route`, laid out (invalid for none).
  [[nodiscard]] QRect rowRect(const std::string& route) const;
  // Takes the fonts and lengths of the zoom that applies now.
  void zoomChanged();

 protected:
  // The right button opens the row's menu without choosing the row.
  void mousePressEvent(QMouseEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  // The workspace's smart list of a smart list's row, or null.
  [[nodiscard]] const orvanta::smartlists::SmartList* smartListAt(
      const QModelIndex& index) const;
  // What a drop at a point does.
  struct Target {
    enum class Kind { kNone, kTasks, kArea, kReorder };
    Kind kind = Kind::kNone;
    QPersistentModelIndex index;  // invalid once the rows are rebuilt
    std::string route;            // kTasks: the drop target
    std::ptrdiff_t to = 0;        // kReorder: the offset in the list
    int line = -1;                // kReorder: where the indicator goes
  };
  [[nodiscard]] Target targetAt(const QPoint& point,
                                const QMimeData* data) const;
  void followRoute();
  void applyFolding();
  void installHeaders();
  [[nodiscard]] QWidget* header(workspace::SidebarModel::Section section,
                                const QString& title);
  // The header's fonts and lengths at the zoom of the view.
  void scaleHeader(QWidget& box) const;

  workspace::Workspace& workspace_;
  workspace::SidebarModel& model_;
  bool following_ = false;
  // The record whose row this view is dragging.
  std::optional<std::string> dragged_;
  Target hover_;
  int scrolled_ = 0;
};

// The column: the list at 188 to 320 points wide, 224 ideal, times the zoom.
class Sidebar : public QWidget {
  Q_OBJECT

 public:
  explicit Sidebar(workspace::Workspace& workspace, QWidget* parent = nullptr);
  ~Sidebar() override;

  [[nodiscard]] workspace::SidebarModel& model() { return *model_; }
  [[nodiscard]] SidebarView& view() { return *view_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;

 private:
  void applyZoom();

  workspace::SidebarModel* model_;
  SidebarView* view_;
  QVBoxLayout* layout_ = nullptr;
};

}  // namespace orvanta::ui::sidebar
