/*
 * Ties the task list's lines to a TaskListDrops, which does the actual drag work. Its callbacks
 * translate a model index into the line's id, item, group rows or end parent, and the LineDrops
 * overrides pass events and painting straight through. Making the first LineDrops also registers
 * two hooks through which accessible cells get reorder actions and the inside badge. The end lines
 * are added by withDropLines and answered by endLine, which takes their parent from the same
 * function as the drop callback.
 */
#include "ui/list/line_drops.h"

#include <QListView>
#include <optional>
#include <utility>
#include <vector>

#include "ordering/drag_activity.h"
#include "ordering/drop_targets.h"
#include "ui/list/row_accessible.h"
#include "ui/list/task_list.h"
#include "ui/ordering/task_drops.h"
#include "workspace/order_commands.h"

namespace orvanta::ui::list {
namespace {

namespace drops = ::orvanta::ui::ordering;
using Kind = orvanta::list::TaskListLine::Kind;

// Null for an invalid index or a row past the end, so each callback below has to handle a missing
// line before reading it.
const orvanta::list::TaskListLine* lineAt(const TaskLineModel& model,
                                          const QModelIndex& index) {
  if (!index.isValid() || index.row() >= model.rowCount()) return nullptr;
  return &model.lines()[static_cast<std::size_t>(index.row())];
}

class ListDrops : public LineDrops {
 public:
  // The callbacks hold the model by reference and look the line up on every call, so they follow
  // the lines when these are rebuilt during a drag.
  ListDrops(workspace::Workspace& workspace, QListView& view,
            const TaskLineModel& model, std::function<void()> changed)
      : drops_(
            workspace, view,
            {.key =
                 [&model](const QModelIndex& index) {
                   const auto* line = lineAt(model, index);
                   return line != nullptr ? line->id : std::string();
                 },
             .item = [&model](const QModelIndex& index) -> const engine::Item* {
               const auto* line = lineAt(model, index);
               // Only for a task line is `index` used as a position in its group's items. Both
               // subscripts below are unchecked, so lines and groups must be replaced together.
               if (line == nullptr || line->kind != Kind::kTask) {
                 return nullptr;
               }
               return model.groups()[line->group].items[line->index];
             },
             .rows =
                 [&model](const QModelIndex& index) {
                   const auto* line = lineAt(model, index);
                   return line != nullptr && line->group < model.groups().size()
                              ? model.groups()[line->group].items
                              : orvanta::list::Rows{};
                 },
             .endParent = [&model](const QModelIndex& index)
                 -> std::optional<std::string> {
               const auto* line = lineAt(model, index);
               if (line == nullptr || line->kind != Kind::kEnd) {
                 return std::nullopt;
               }
               return std::string(
                   orvanta::ordering::endLineParent(*line, model.groups()));
             }},
            // A child of the view, so the cells can find it (insideBadge).
            &view) {
    // With drops_ as the context object the connection ends when this object goes, so the shared
    // activity cannot call `changed` afterwards.
    QObject::connect(&orvanta::ordering::TaskDragActivity::shared(),
                     &orvanta::ordering::TaskDragActivity::dragChanged, &drops_,
                     std::move(changed));
  }

  void startDrag(const QModelIndex& index) override { drops_.startDrag(index); }
  void dragEnter(QDragEnterEvent* event) override { drops_.dragEnter(event); }
  void dragMove(QDragMoveEvent* event) override { drops_.dragMove(event); }
  void dragLeave() override { drops_.dragLeave(); }
  void drop(QDropEvent* event) override { drops_.drop(event); }
  void paintOver(QPainter& painter, const QRect& exposed) override {
    drops_.paintOver(painter, exposed);
  }
  [[nodiscard]] QAbstractItemDelegate* endDelegate() const override {
    return drops_.endDelegate();
  }

 private:
  // Held by value although it is a QObject child of the view: it must be destroyed before the
  // view, which would otherwise try to delete it.
  drops::TaskListDrops drops_;
};

// The reorder actions of a task line's cell, each with its move computed
// now; the workspace checks the move again when one runs.
std::vector<RowAction> reorderActions(TaskList& list, const engine::Item& item,
                                      const std::string& key) {
  // A key without a line has no group to be ordered in, hence no actions.
  const int at = list.model().rowOf(key);
  if (at < 0) return {};
  const auto& line = list.model().lines()[static_cast<std::size_t>(at)];
  orvanta::ordering::TaskOrderRowInputs inputs = workspace::arrangeTask(
      list.workspace(), item, list.model().groups()[line.group].items,
      std::nullopt);
  const orvanta::ordering::TaskOrderRow row(inputs);
  const std::optional<orvanta::ordering::TaskDrag> payload = row.payload();
  std::vector<RowAction> actions;
  for (orvanta::ordering::OrderMove& move : row.actions()) {
    // Each closure owns its receiver, drag and move, since it may run long after `row` and
    // `inputs` are gone. The payload is dereferenced only here, so a row without moves needs none.
    actions.push_back(
        {QString::fromStdString(move.title),
         [receive = inputs.receive, drag = *payload,
          moved = std::move(*move.move)] { receive(drag, moved); }});
  }
  return actions;
}

// The inside badge of a task line, for its accessible cell.
std::optional<RowBadge> insideBadge(TaskList& list, const std::string& key) {
  // The hook is given only the list, so the drops are found as a direct child of its view; null
  // means that view has none.
  const auto* drops = list.view().findChild<drops::TaskListDrops*>(
      QString(), Qt::FindDirectChildrenOnly);
  const int at = list.model().rowOf(key);
  if (drops == nullptr || at < 0) return std::nullopt;
  std::optional<drops::TaskListDrops::BadgeAt> shown =
      drops->insideBadge(list.model().index(at, 0));
  if (!shown.has_value()) return std::nullopt;
  // The rectangle is handed on unchanged; the accessible badge cell treats it as viewport
  // coordinates and maps it to the screen.
  return RowBadge{QString::fromStdString(shown->badge.accessibleName),
                  QString::fromUtf8(orvanta::ordering::kInsideTargetId),
                  shown->rect};
}

}  // namespace

std::unique_ptr<LineDrops> makeLineDrops(workspace::Workspace& workspace,
                                         QListView& view,
                                         const TaskLineModel& model,
                                         std::function<void()> changed) {
  // The registries are shared by the whole process, so this runs once. Registering per view would
  // append reorderActions again, and with two lists every reorder action would be offered twice.
  static const bool registered = [] {
    RowActionSets::shared().sets.push_back(reorderActions);
    RowBadges::shared().badge = insideBadge;
    return true;
  }();
  (void)registered;
  return std::make_unique<ListDrops>(workspace, view, model,
                                     std::move(changed));
}

orvanta::list::Lines withDropLines(
    const workspace::Workspace& workspace, orvanta::list::Lines lines,
    const orvanta::list::Groups& groups, std::string_view route,
    const absl::flat_hash_set<std::string>& collapsed) {
  // Without drop targets showing, the lines go back untouched and no end line reaches the model.
  if (!drops::showsDropTargets(workspace)) return lines;
  return orvanta::ordering::withEndLines(std::move(lines), groups,
                                         workspace.library(), route, collapsed);
}

QVariant endLine(const engine::LibrarySnapshot& library,
                 const orvanta::list::TaskListLine& line,
                 const orvanta::list::Groups& groups, int role) {
  // The identifier is the line's own id; every other role is answered from the parent the end line
  // stands for.
  if (role == IdentifierRole) return QString::fromStdString(line.id);
  return drops::endLineData(
      library, orvanta::ordering::endLineParent(line, groups), role);
}

}  // namespace orvanta::ui::list
