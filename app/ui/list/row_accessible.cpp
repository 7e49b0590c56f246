/*
 * Presents the lines of a marked list view to assistive technology. The installed factory answers
 * for such a view with a LinesAccessible, which makes a LineCell for a row on request, which in
 * turn makes a BadgeCell while its line shows a badge. Cells keep a row number or key and read the
 * model at each query, so they must be dropped when the model resets. The actions of a task line
 * come from rowActions, which joins built-in ones with those of the registered sets; a cell builds
 * that list anew both to name the actions and to run one.
 */
#include "ui/list/row_accessible.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QItemSelectionModel>
#include <QListView>
#include <QMenu>
#include <QPointer>
#include <QWindow>
#include <map>

#include "review/proposal_decision.h"
#include "ui/list/task_list.h"
#include "ui/list/task_row.h"
#include "ui/review/review_controls.h"

namespace orvanta::ui::list {
namespace {

// Marks the views this factory answers for.
constexpr char kLinesProperty[] = "orvantaTaskLines";

std::string keyOf(const QModelIndex& index) {
  // A variant that holds no such pointer converts to null, so an index without task data gives an
  // empty key.
  const auto* data = index.data(RowDataRole).value<const TaskRowData*>();
  return data != nullptr && data->item != nullptr ? data->key : std::string();
}

class LineCell;

// The inside badge of a task line: a label while the line shows one.
class BadgeCell : public QAccessibleInterface {
 public:
  BadgeCell(QListView& view, TaskList& list, QAccessibleInterface& cell,
            std::string key)
      : view_(&view), list_(&list), cell_(&cell), key_(std::move(key)) {}

  [[nodiscard]] bool isValid() const override {
    // Asked anew each time, so the cell turns invalid by itself once the line stops showing its
    // badge.
    return view_ && badge().has_value();
  }
  [[nodiscard]] QObject* object() const override { return nullptr; }
  [[nodiscard]] QWindow* window() const override {
    return view_ ? view_->window()->windowHandle() : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* parent() const override { return cell_; }
  [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override {
    return nullptr;
  }
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] int indexOfChild(
      const QAccessibleInterface* /*child*/) const override {
    return -1;
  }
  [[nodiscard]] QAccessibleInterface* childAt(int /*x*/,
                                              int /*y*/) const override {
    return nullptr;
  }
  [[nodiscard]] QAccessibleInterface* focusChild() const override {
    return nullptr;
  }
  [[nodiscard]] QString text(QAccessible::Text kind) const override {
    const std::optional<RowBadge> shown = badge();
    if (!shown.has_value()) return {};
    if (kind == QAccessible::Name) return shown->name;
    // UserText is Qt's slot for an application's own kinds of text; here it carries the badge's
    // identifier.
    if (kind == QAccessible::UserText) return shown->identifier;
    return {};
  }
  void setText(QAccessible::Text /*kind*/, const QString& /*text*/) override {}
  [[nodiscard]] QRect rect() const override {
    const std::optional<RowBadge> shown = badge();
    if (!view_ || !shown.has_value()) return {};
    return {view_->viewport()->mapToGlobal(shown->rect.topLeft()),
            shown->rect.size()};
  }
  [[nodiscard]] QAccessible::Role role() const override {
    return QAccessible::StaticText;
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state;
    state.invalid = !isValid();
    return state;
  }

 private:
  // Every answer of this cell goes through here, so nothing is cached. A destroyed view or an
  // unset hook reads as no badge.
  [[nodiscard]] std::optional<RowBadge> badge() const {
    const RowBadges& badges = RowBadges::shared();
    if (!view_ || !badges.badge) return std::nullopt;
    return badges.badge(*list_, key_);
  }

  QPointer<QListView> view_;
  TaskList* list_;
  // Not owned. The line cell deletes its badge cell in its destructor, so this pointer stays good
  // for the badge's lifetime.
  QAccessibleInterface* cell_;
  std::string key_;
};

// One line of the view: a task line with its actions, or a heading; a task
// line showing an inside badge has it as its child.
class LineCell : public QAccessibleInterface,
                 public QAccessibleActionInterface {
 public:
  LineCell(QListView& view, TaskList& list, int row)
      : view_(&view), list_(&list), row_(row) {}
  ~LineCell() override {
    // Registration gave the badge cell to Qt's accessibility cache, so it is deleted by id; 0
    // means none was ever made.
    if (badge_ != 0) QAccessible::deleteAccessibleInterface(badge_);
  }
  // A copy would hold the same badge id, and both destructors would delete it.
  LineCell(const LineCell&) = delete;
  LineCell& operator=(const LineCell&) = delete;

  [[nodiscard]] bool isValid() const override {
    return view_ && view_->model() != nullptr &&
           row_ < view_->model()->rowCount();
  }
  [[nodiscard]] QObject* object() const override { return nullptr; }
  [[nodiscard]] QWindow* window() const override {
    return view_ ? view_->window()->windowHandle() : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* parent() const override {
    return view_ ? QAccessible::queryAccessibleInterface(view_.data())
                 : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    if (index != 0 || childCount() == 0) return nullptr;
    // Made on first request and then kept: if the badge vanishes, childCount() hides the cell, and
    // if it comes back the same one is used again.
    if (badge_ == 0) {
      auto* self = const_cast<LineCell*>(this);
      badge_ = QAccessible::registerAccessibleInterface(
          new BadgeCell(*view_, *list_, *self, keyOf(this->index())));
    }
    return QAccessible::accessibleInterface(badge_);
  }
  [[nodiscard]] int childCount() const override {
    // isValid() has to come first, because heading() subscripts the lines without a check of its
    // own.
    if (!isValid() || heading() || !RowBadges::shared().badge) return 0;
    return RowBadges::shared().badge(*list_, keyOf(index())).has_value() ? 1
                                                                         : 0;
  }
  [[nodiscard]] int indexOfChild(
      const QAccessibleInterface* child) const override {
    // Only compares with a badge cell that already exists; looking for a child never creates one.
    return badge_ != 0 && child == QAccessible::accessibleInterface(badge_)
               ? 0
               : -1;
  }
  [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
    QAccessibleInterface* badge = child(0);
    // Both the point and the badge's rectangle are in screen coordinates.
    return badge != nullptr && badge->rect().contains(x, y) ? badge : nullptr;
  }
  [[nodiscard]] QAccessibleInterface* focusChild() const override {
    return nullptr;
  }

  [[nodiscard]] QString text(QAccessible::Text kind) const override {
    if (!isValid()) return {};
    const QModelIndex at = index();
    switch (kind) {
      case QAccessible::Name: {
        const QString name = at.data(Qt::AccessibleTextRole).toString();
        return name.isEmpty() ? at.data(Qt::DisplayRole).toString() : name;
      }
      case QAccessible::Description:
        // One model role serves both kinds of line: a task line reports it as its description, a
        // heading as its value.
        return heading() ? QString()
                         : at.data(Qt::AccessibleDescriptionRole).toString();
      case QAccessible::Value:
        // A heading says whether its group is folded.
        return heading() ? at.data(Qt::AccessibleDescriptionRole).toString()
                         : QString();
      default:
        return {};
    }
  }
  void setText(QAccessible::Text /*kind*/, const QString& /*text*/) override {}

  [[nodiscard]] QRect rect() const override {
    if (!isValid()) return {};
    const QRect area = view_->visualRect(index());
    return {view_->viewport()->mapToGlobal(area.topLeft()), area.size()};
  }
  [[nodiscard]] QAccessible::Role role() const override {
    return heading() ? QAccessible::Heading : QAccessible::ListItem;
  }
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State state;
    if (!isValid()) {
      state.invalid = true;
      return state;
    }
    // A heading can be folded but not selected, so it keeps the plain state.
    if (heading()) return state;
    state.selectable = true;
    state.multiSelectable = true;
    state.focusable = true;
    state.selected = view_->selectionModel() != nullptr &&
                     view_->selectionModel()->isSelected(index());
    return state;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    // The explicit cast matters: with two base classes the action part lies at another address
    // than the object, and a void pointer could not be adjusted later.
    return type == QAccessible::ActionInterface
               ? static_cast<QAccessibleActionInterface*>(this)
               : nullptr;
  }

  [[nodiscard]] QStringList actionNames() const override {
    if (!isValid()) return {};
    // The press action comes first and is the only one a heading has.
    QStringList names = {pressAction()};
    if (heading()) return names;
    for (const RowAction& action : rowActions(*list_, keyOf(index()))) {
      names << action.name;
    }
    return names;
  }
  void doAction(const QString& name) override {
    if (!isValid()) return;
    const QModelIndex at = index();
    if (name == pressAction()) {
      // The default action: a heading folds, a task line opens its details.
      if (heading()) {
        // The line gives the group's position, and the group gives the id that folding works with.
        list_->toggleCollapsed(
            list_->model().groups()[list_->model().lines()[row()].group].id);
      } else {
        list_->inspectRow(keyOf(at));
      }
      return;
    }
    if (heading()) return;
    // The list is rebuilt at this moment, so a name that is no longer offered does nothing: once a
    // task is selected, "Add to Selection" has become "Remove from Selection" and the old name
    // finds no match. Among equal names the first wins.
    for (const RowAction& action : rowActions(*list_, keyOf(at))) {
      if (action.name == name) {
        action.run();
        // Returning at once keeps the cell's members untouched after the run, which matters if the
        // action resets the model and so deletes this cell.
        return;
      }
    }
  }
  [[nodiscard]] QStringList keyBindingsForAction(
      const QString& /*name*/) const override {
    return {};
  }

 private:
  [[nodiscard]] QModelIndex index() const {
    return view_->model()->index(row_, 0);
  }
  [[nodiscard]] std::size_t row() const {
    return static_cast<std::size_t>(row_);
  }
  [[nodiscard]] bool heading() const {
    return list_->model().lines()[row()].kind ==
           orvanta::list::TaskListLine::Kind::kHeading;
  }

  QPointer<QListView> view_;
  // A plain pointer, used behind checks of view_: the view sits below the list in the object tree,
  // so it does not outlive the list.
  TaskList* list_;
  int row_;
  mutable QAccessible::Id badge_ = 0;
};

// The view: a list of its lines. Cells are made when asked for and dropped
// when the lines are made anew.
class LinesAccessible : public QAccessibleWidget {
 public:
  LinesAccessible(QListView& view, TaskList& list)
      : QAccessibleWidget(&view, QAccessible::List), list_(list) {
    // Cells remember row numbers, so after a reset an old cell would speak for whatever line now
    // has its row. The view needs its model before this object is made, as only that model is
    // watched.
    QObject::connect(view.model(), &QAbstractItemModel::modelReset, &view,
                     [this] { dropCells(); });
  }
  ~LinesAccessible() override { dropCells(); }

  [[nodiscard]] int childCount() const override {
    return lines().model()->rowCount();
  }
  [[nodiscard]] QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // Between resets a row keeps the same interface, so a client can hold on to it and
    // indexOfChild() can recognise it.
    const auto found = cells_.find(index);
    if (found != cells_.end()) {
      return QAccessible::accessibleInterface(found->second);
    }
    auto* cell = new LineCell(lines(), list_, index);
    cells_.emplace(index, QAccessible::registerAccessibleInterface(cell));
    return cell;
  }
  [[nodiscard]] int indexOfChild(
      const QAccessibleInterface* child) const override {
    // Only cells already made can match; anything else is not a child handed out by this object.
    for (const auto& [row, id] : cells_) {
      if (QAccessible::accessibleInterface(id) == child) return row;
    }
    return -1;
  }
  [[nodiscard]] QAccessibleInterface* childAt(int x, int y) const override {
    // The point arrives in screen coordinates, while indexAt() expects those of the viewport.
    const QPoint at = lines().viewport()->mapFromGlobal(QPoint(x, y));
    const QModelIndex index = lines().indexAt(at);
    return index.isValid() ? child(index.row()) : nullptr;
  }

 private:
  [[nodiscard]] QListView& lines() const {
    // The cast holds because the constructor accepts nothing but a QListView.
    return *static_cast<QListView*>(widget());
  }
  void dropCells() {
    for (const auto& [row, id] : cells_) {
      // Deleting by id also destroys the cell, whose destructor then removes its badge cell. The
      // map is cleared afterwards so that no dead id is looked up again.
      QAccessible::deleteAccessibleInterface(id);
    }
    cells_.clear();
  }

  TaskList& list_;
  // Ids rather than pointers, as Qt's cache owns the cells; mutable because the const child()
  // fills it.
  mutable std::map<int, QAccessible::Id> cells_;
};

TaskList* listOf(QObject* object) {
  // The search starts at the object itself and climbs through its parents until a TaskList turns
  // up.
  for (QObject* at = object; at != nullptr; at = at->parent()) {
    if (auto* list = qobject_cast<TaskList*>(at)) return list;
  }
  return nullptr;
}

QAccessibleInterface* linesFactory(const QString& /*key*/, QObject* object) {
  auto* view = qobject_cast<QListView*>(object);
  // An installed factory is asked about objects of the whole application. Null lets Qt go on to
  // its other factories, so unmarked list views keep their usual interface.
  if (view == nullptr || !view->property(kLinesProperty).toBool()) {
    return nullptr;
  }
  TaskList* list = listOf(view);
  return list != nullptr ? new LinesAccessible(*view, *list) : nullptr;
}

}  // namespace

RowBadges& RowBadges::shared() {
  // One instance for the process, where the code that registers a hook and the cells that call it
  // meet.
  static RowBadges badges;
  return badges;
}

RowActionSets& RowActionSets::shared() {
  static RowActionSets sets;
  return sets;
}

// Builds the actions for the row's present state; a key without an item has none. The closures
// copy the id instead of keeping `item`, which is used only during this call.
std::vector<RowAction> rowActions(TaskList& list, const std::string& key) {
  const engine::Item* item = list.itemForRow(key);
  if (item == nullptr) return {};
  workspace::Workspace& ws = list.workspace();
  const std::string id = item->id;
  std::vector<RowAction> actions = {
      {ws.selection().contains(id) ? QStringLiteral("Remove from Selection")
                                   : QStringLiteral("Add to Selection"),
       [&ws, id] { ws.selectTask(id, true, false); }},
      {QStringLiteral("Extend Selection to Here"),
       [&ws, id] { ws.selectTask(id, false, true); }},
  };
  // The row draws its proposal's approve pill: its two segments as actions.
  if (item->state == "PROPOSED" && !item->archived) {
    const QString title = QString::fromStdString(item->title);
    actions.push_back({QStringLiteral("Approve ") + title, [&ws, id] {
                         // Checked when the action runs, not when it is listed, since the
                         // workspace may have become busy in between.
                         if (ws.busy()) return;
                         orvanta::review::decide(
                             ws, orvanta::review::ProposalVerb::kApprove, {id},
                             std::nullopt);
                       }});
    actions.push_back(
        {QStringLiteral("More decisions for ") + title, [&list, id, key] {
           if (list.workspace().busy()) return;
           QListView& view = list.view();
           // The row is looked up by key at this point, because the line may have moved since the
           // action was made.
           const QRect row =
               view.visualRect(list.model().index(list.model().rowOf(key), 0));
           // popup() returns while the menu is still open, so a unique_ptr would destroy it too
           // early. Ownership is released, and the delete-on-close attribute frees the menu
           // instead.
           QMenu* menu =
               review::decisionMenu(list.workspace(), {id}, view.viewport())
                   .release();
           menu->setAttribute(Qt::WA_DeleteOnClose);
           menu->popup(view.viewport()->mapToGlobal(row.bottomRight()));
         }});
  }
  // Registered sets follow the built-in actions in order of registration; an empty function is
  // skipped, as calling it would throw.
  for (const RowActionSets::Set& set : RowActionSets::shared().sets) {
    if (!set) continue;
    std::vector<RowAction> more = set(list, *item, key);
    actions.insert(actions.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  }
  return actions;
}

void makeLinesAccessible(QListView& lines) {
  // The factory is installed once for the process, while the mark below is set on each view. Set
  // it before Qt first asks for the view's interface, because Qt caches the answer.
  static const bool installed = [] {
    QAccessible::installFactory(linesFactory);
    return true;
  }();
  (void)installed;
  lines.setProperty(kLinesProperty, true);
}

}  // namespace orvanta::ui::list
