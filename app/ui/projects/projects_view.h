#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <string>
#include <vector>

#include "engine/outline.h"
#include "workspace/workspace.h"

class QLabel;
class QMenu;
class QVBoxLayout;

// The Areas & Projects page of the route "projects" and the project rows
// above an area's own list. Both are drawn from the workspace's library,
// search and closed switch, again on each change of them; they send nothing
// themselves. Main thread only.
namespace orvanta::ui::projects {

// A project's share of closed tasks as a ring: a faint full circle and, over
// it, the arc of the share from the top, clockwise. 15 points square at the
// text zoom.
class ProgressRing : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressRing(double value, QWidget* parent = nullptr);
  [[nodiscard]] double value() const { return value_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double value_;
};

// One area or project as a plain button over the whole row: a click opens
// its list ("folder:<id>"), the context menu is its project actions. A row
// of the page (kPage) takes a dropped task of this application's task list
// while the entry is open; an area's project row (kInArea) takes none.
class ProjectRow : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { kPage, kInArea };

  // `workspace` must outlive the row.
  ProjectRow(workspace::Workspace& workspace, const engine::Project& entry,
             Kind kind, QWidget* parent = nullptr);

  [[nodiscard]] const std::string& entryId() const { return id_; }
  // The context menu of the row as it would open now; null when the entry
  // has no folder. The caller owns it.
  [[nodiscard]] QMenu* makeMenu();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  [[nodiscard]] bool takes(const QMimeData* data) const;

  workspace::Workspace& workspace_;
  std::string id_;
  bool hovered_ = false;
};

// The page: the title with the number listed, the "Areas" section (each area
// with its projects indented), the loose projects' section, and the "New
// Project…" and "New Area…" buttons.
class ProjectsView : public QWidget {
  Q_OBJECT

 public:
  // `workspace` must outlive the view.
  explicit ProjectsView(workspace::Workspace& workspace,
                        QWidget* parent = nullptr);

  // The rows on show, top to bottom.
  [[nodiscard]] std::vector<ProjectRow*> rows() const;

 private:
  void rebuild();

  workspace::Workspace& workspace_;
  QLabel* count_;
  QWidget* sections_;
  QVBoxLayout* sectionsLayout_;
};

// The project rows of the area `areaId` with their progress rings, no
// header of their own; hidden while there are none.
class AreaProjectRows : public QWidget {
  Q_OBJECT

 public:
  // `workspace` must outlive the rows.
  AreaProjectRows(workspace::Workspace& workspace, std::string areaId,
                  QWidget* parent = nullptr);

  [[nodiscard]] const std::string& areaId() const { return areaId_; }
  [[nodiscard]] std::vector<ProjectRow*> rows() const;

 private:
  void rebuild();

  workspace::Workspace& workspace_;
  std::string areaId_;
  QVBoxLayout* layout_;
};

// Registers the page as the window's part for "projects" and the area's
// project rows with the task list. Before a window opens.
void registerProjectsView();

}  // namespace orvanta::ui::projects
