#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "core/menu_entry.h"
#include "list/task_lines.h"
#include "ordering/task_position.h"
#include "ui/common/list_layout.h"
#include "ui/list/calendar_rows.h"
#include "ui/list/task_row.h"
#include "ui/window/library_view.h"
#include "workspace/workspace.h"

class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

// The page of the route on show: its title, the filter bar, the empty slot
// and the lines of the route, with the list's cursor, folding and keys.
// Rebuilt from the workspace on its signals; the folded groups and the
// cursor live here. Main thread only.
namespace orvanta::ui::list {

// The lines of one page over the snapshot it keeps. Task lines answer the
// row's roles; headings answer HeadingRole.
class TaskLineModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role : int { HeadingRole = RowDataRole + 1, FirstRole, CollapsedRole };

  using QAbstractListModel::QAbstractListModel;

  void setLines(engine::LibrarySnapshot snapshot, orvanta::list::Groups groups,
                orvanta::list::Lines lines,
                const absl::flat_hash_set<std::string>& collapsed,
                const orvanta::list::RowScopeInputs& scope,
                common::ListMetrics metrics);

  [[nodiscard]] const orvanta::list::Lines& lines() const { return lines_; }
  [[nodiscard]] const orvanta::list::Groups& groups() const { return groups_; }
  [[nodiscard]] const engine::LibrarySnapshot& snapshot() const {
    return snapshot_;
  }
  // The line whose id is `id`, else -1.
  [[nodiscard]] int rowOf(const std::string& id) const;
  // Draws the task lines of the group `id` at `opacity`, also after the
  // lines are set again; an empty id: every line at 1.
  void setFading(const std::string& id, double opacity);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index,
                              int role = Qt::DisplayRole) const override;

 private:
  engine::LibrarySnapshot snapshot_;
  orvanta::list::Groups groups_;
  orvanta::list::Lines lines_;
  std::vector<TaskRowData> rows_;  // one per line; empty for headings
  absl::flat_hash_set<std::string> collapsed_;
  std::string fading_;
  double fadingOpacity_ = 1;
};

// The menus of a task row, made by the packages that own their entries;
// none registered, or no entries, shows no menu. Register before a list
// opens a menu.
struct RowMenus {
  // The actions of one task: the menu of a row outside a multi-selection.
  std::function<std::vector<core::MenuEntry>(workspace::Workspace&,
                                             const engine::Item&)>
      item;
  // The actions of the multi-selection: the menu of a row inside one.
  std::function<std::vector<core::MenuEntry>(workspace::Workspace&)> selection;

  [[nodiscard]] static RowMenus& shared();
};

// What stands above the task rows of an area's own list (a "folder:"
// route whose folder is an area): made by the package that owns it for the
// area's id and kept while the route shows that area. None registered
// shows nothing.
struct AreaRowsPart {
  std::function<QWidget*(workspace::Workspace&, const std::string& areaId,
                         QWidget* parent)>
      make;

  [[nodiscard]] static AreaRowsPart& shared();
};

class TaskList : public QWidget {
  Q_OBJECT

 public:
  // `workspace` must outlive the list.
  explicit TaskList(workspace::Workspace& workspace, QWidget* parent = nullptr);
  ~TaskList() override;

  void setListMetrics(common::ListMetrics metrics);

  [[nodiscard]] QListView& view() const;
  // The one scroll view of the page: the title, the blocks and the lines.
  [[nodiscard]] QScrollArea& page() const { return *scroll_; }
  [[nodiscard]] const TaskLineModel& model() const { return model_; }
  // The cursor: the row key of the task line holding the selected task.
  [[nodiscard]] const std::optional<std::string>& row() const { return row_; }
  [[nodiscard]] const absl::flat_hash_set<std::string>& collapsed() const {
    return collapsed_;
  }
  [[nodiscard]] const std::vector<std::string>& rowKeys() const {
    return rowKeys_;
  }

  [[nodiscard]] workspace::Workspace& workspace() const { return workspace_; }
  // Puts the cursor on the task line `key`, selects its task and opens
  // the inspector.
  void inspectRow(const std::string& key);
  // Folds or unfolds the group `id`. The rows of a group that unfolds fade
  // in along a spring; those of a group that folds fade out along it and
  // stay drawn until it ends, though they are no longer among rowKeys().
  // At once under reduce motion.
  void toggleCollapsed(const std::string& id);
  // That fade, for tests to step through; its value is the rows' opacity.
  [[nodiscard]] QVariantAnimation& foldMotion() { return fold_; }
  // The share of the fade at `progress` (0 to 1): a spring of response
  // 0.22 s and damping fraction 0.85, settled by the fade's end.
  [[nodiscard]] static qreal foldShare(qreal progress);
  static constexpr int kFoldMilliseconds = 300;
  // Opening the inspector from a row (double-click, Return) goes through
  // `view`'s slide of its column; without one it opens at once.
  void slideInspectorIn(window::LibraryView* view) { window_ = view; }
  // The task of a row key; null when the snapshot has none.
  [[nodiscard]] const engine::Item* itemForRow(const std::string& key) const;
  // The entries of the menu of `item`'s row: the selection's when the
  // multi-selection holds it, else the task's own.
  [[nodiscard]] std::vector<core::MenuEntry> rowMenu(
      const engine::Item& item) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  class Lines;

  void rebuild();
  void placeSides();
  void refreshTitle();
  void refreshBlocks(
      const std::vector<const engine::ArchivedSection*>& archived);
  void refreshEmpty(bool filtering, bool hasGroups, bool hasArchived,
                    bool hasCalendarLines);
  // The lines stand above the empty slot when only calendar lines are due.
  void placeLines(bool aboveEmptySlot);
  // Makes the area's rows (AreaRowsPart) when the route shows another area.
  void refreshAreaRows();
  // Fades `widget` in from transparent, or out and then hides it, unless
  // motion is reduced.
  void fade(QWidget& widget, bool in);
  // Ends a fold's motion where it was going.
  void endFold();
  // The day-complete line's text; a change cross-fades from the old one.
  void setDayLine(const QString& line);
  void setRow(std::optional<std::string> row);
  void rowKeysDidChange();
  void routeDidChange();
  void revealSelected();
  void clickLine(const QModelIndex& index);
  void doubleClickLine(const QModelIndex& index);
  void openInspector();
  void openRowMenu(const QPoint& at);
  [[nodiscard]] bool handleKey(const QKeyEvent& key);
  void moveCursor(bool up, bool toEdge, bool extend);
  // The cursor's task, when its row is among the rows.
  [[nodiscard]] const engine::Item* cursorItem() const;
  // Ctrl+Meta+arrows: moves the cursor's task in the list's order or tree;
  // false when nothing is moved.
  [[nodiscard]] bool reorderCursor(orvanta::ordering::Reorder command);
  // Ctrl+Backspace: rejects the proposals among the selected tasks; false
  // when there are none.
  [[nodiscard]] bool rejectSelectedProposals();

  workspace::Workspace& workspace_;
  common::ListMetrics metrics_;
  RowPointer pointer_;
  TaskLineModel model_;
  std::vector<std::string> rowKeys_;
  std::optional<std::string> row_;
  absl::flat_hash_set<std::string> collapsed_;
  std::string route_;
  bool shown_ = false;
  QVariantAnimation fold_;
  std::string foldGroup_;
  bool foldingOut_ = false;
  QPointer<window::LibraryView> window_;
  QString titleSymbol_;

  QScrollArea* scroll_;
  QWidget* top_;  // the title and the blocks above the lines
  QLabel* titleIcon_;
  QLabel* title_;
  QLabel* count_;
  QToolButton* postcard_;
  QPushButton* review_;
  QLabel* date_;
  QWidget* filterBar_;
  QLabel* filterText_;
  QWidget* summary_;
  QLabel* summaryText_;
  std::optional<orvanta::smartlists::SmartList> smartList_;
  QLabel* note_;
  QWidget* archived_;
  QVBoxLayout* archivedRows_;
  std::vector<std::string> archivedShown_;
  QVBoxLayout* areaRowsSlot_;
  QPointer<QWidget> areaRows_;
  std::string areaRowsFor_;
  QWidget* emptyState_;
  QLabel* emptyIcon_;
  QLabel* emptyTitle_;
  QLabel* emptyText_;
  QPushButton* emptyAction_;
  orvanta::list::EmptyState::Action action_ =
      orvanta::list::EmptyState::Action::kNone;
  QWidget* dayComplete_;
  QLabel* dayLine_;
  QLabel* dayLineBefore_;  // the old text over it while they cross-fade
  QWidget* dayLinks_;
  Lines* view_;
  TaskRow* delegate_;
  QStyledItemDelegate* headings_;
  CalendarRowDelegate* calendarRows_;
};

// The library window's task list part: a TaskList kept to the list
// column's metrics of `view`.
[[nodiscard]] QWidget* makeTaskList(workspace::Workspace& workspace,
                                    window::LibraryView& view);

}  // namespace orvanta::ui::list
