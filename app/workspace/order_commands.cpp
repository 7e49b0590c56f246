#include "workspace/order_commands.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>
#include <variant>

#include "engine/backend_error.h"
#include "ordering/order_groups.h"

namespace orvanta::workspace {
namespace {

constexpr char kMoveToEnd[] = "Move to End";

bool isOpen(const engine::Item& item) {
  return item.state != "DONE" && item.state != "CANCELLED" &&
         item.state != "PROPOSED";
}

std::optional<ordering::TaskMove> orderMove(
    std::optional<ordering::ListMove> move) {
  if (!move.has_value()) return std::nullopt;
  return ordering::TaskMove(std::move(*move));
}

std::optional<ordering::TaskMove> placeMove(
    std::optional<ordering::TaskPosition> position) {
  if (!position.has_value()) return std::nullopt;
  return ordering::TaskMove(std::move(*position));
}

// The move of a landing beside a neighbour; a refusal is no move.
std::optional<ordering::TaskMove> beside(
    const engine::LibrarySnapshot& library, const engine::Item& item,
    const ordering::TaskLanding& landing,
    const ordering::ListArrangement& list) {
  try {
    return orderMove(
        ordering::listMove(library, item, landing, list.rows, list.view));
  } catch (const engine::BackendError&) {
    return std::nullopt;
  }
}

void add(OrderCommands& commands, std::string_view title,
         std::optional<ordering::TaskMove> move, bool busy) {
  const bool enabled = !busy && move.has_value();
  commands.commands.push_back({std::string(title), std::move(move), enabled});
}

}  // namespace

OrderCommands OrderCommands::of(const Workspace& workspace,
                                const engine::Item& item,
                                std::optional<bool> enabled) {
  OrderCommands commands;
  if (!isOpen(item) || enabled == false) return commands;
  const engine::LibrarySnapshot& library = workspace.library();
  const bool busy = workspace.busy();
  using ordering::Reorder;
  using ordering::TaskLanding;

  if (!enabled.has_value()) {
    if (const std::optional<ordering::ListArrangement> list =
            workspace.arrangement(item)) {
      commands.form = Form::kFlat;
      const auto at = std::find_if(
          list->rows.begin(), list->rows.end(),
          [&item](const engine::Item* row) { return row->id == item.id; });
      std::optional<ordering::TaskMove> up;
      std::optional<ordering::TaskMove> down;
      if (at != list->rows.begin()) {
        up = beside(library, item, TaskLanding::before((*std::prev(at))->id),
                    *list);
      }
      if (std::next(at) != list->rows.end()) {
        down = beside(library, item, TaskLanding::after((*std::next(at))->id),
                      *list);
      }
      add(commands, ordering::rawValue(Reorder::kEarlier), std::move(up), busy);
      add(commands, ordering::rawValue(Reorder::kLater), std::move(down), busy);
      add(commands, kMoveToEnd,
          orderMove(
              ordering::listMoveToEnd(library, item, list->rows, list->view)),
          busy);
      return commands;
    }
    if (!workspace.canArrangeCurrentList()) return commands;
  }

  commands.form = Form::kTree;
  const bool showClosed = enabled.has_value() || workspace.showClosed();
  const bool inbox = !enabled.has_value() && workspace.route() == "inbox";
  for (const Reorder reorder : ordering::kReorders) {
    add(commands, ordering::rawValue(reorder),
        placeMove(
            ordering::position(library, item, reorder, showClosed, inbox)),
        busy);
  }
  add(commands, kMoveToEnd,
      placeMove(ordering::endPosition(library, item, showClosed, inbox)), busy);
  return commands;
}

void choose(Workspace& workspace, const engine::Item& item,
            const OrderCommand& command, std::optional<bool> enabled) {
  if (!command.move.has_value()) return;
  if (const auto* order = std::get_if<ordering::ListMove>(&*command.move)) {
    workspace.saveViewOrder(*order);
  } else if (const auto* position =
                 std::get_if<ordering::TaskPosition>(&*command.move)) {
    workspace.moveTask(item, *position, !enabled.has_value());
  } else {
    workspace.showNotice("Your list changed. Start the move again.",
                         std::nullopt);
  }
}

std::vector<core::MenuEntry> orderMenuEntries(Workspace& workspace,
                                              const engine::Item& item,
                                              std::optional<bool> enabled) {
  const OrderCommands commands = OrderCommands::of(workspace, item, enabled);
  std::vector<core::MenuEntry> entries;
  if (commands.commands.empty()) return entries;
  entries.reserve(commands.commands.size() + 1);
  // One copy of the task for all the entries.
  const auto task = std::make_shared<const engine::Item>(item);
  Workspace* ws = &workspace;
  for (const OrderCommand& command : commands.commands) {
    entries.push_back(core::MenuEntry::item(
        command.title,
        [ws, task, command, enabled] { choose(*ws, *task, command, enabled); },
        command.enabled));
  }
  entries.push_back(core::MenuEntry::divider());
  return entries;
}

TaskOrderRowInputs arrangeTask(Workspace& workspace, const engine::Item& item,
                               list::Rows rows, std::optional<bool> enabled) {
  TaskOrderRowInputs inputs;
  inputs.item = &item;
  inputs.library = &workspace.library();
  inputs.scope = workspace.dragScope();
  std::optional<std::string> view;
  if (!enabled.has_value()) view = workspace.orderableViewID();
  if (view.has_value()) {
    inputs.arrangement =
        ordering::ListArrangement{std::move(*view), std::move(rows)};
  } else {
    inputs.arrangement = ordering::TreeArrangement{};
  }
  if (enabled == false) {
    inputs.enabled = false;
  } else if (!enabled.has_value() &&
             std::holds_alternative<ordering::TreeArrangement>(
                 inputs.arrangement) &&
             !workspace.canArrangeCurrentList()) {
    inputs.enabled = false;
  } else {
    inputs.enabled = !workspace.busy();
  }
  inputs.showClosed = enabled.has_value() || workspace.showClosed();
  inputs.inbox = !enabled.has_value() && workspace.route() == "inbox";
  Workspace* ws = &workspace;
  inputs.receive = [ws](const ordering::TaskDrag& drag,
                        ordering::TaskMove move) {
    ws->dropTask(drag, std::move(move));
  };
  return inputs;
}

TaskContainerTargetInputs taskEndDestination(Workspace& workspace,
                                             std::string parent,
                                             std::optional<std::string> title) {
  TaskContainerTargetInputs inputs;
  inputs.title = title.has_value()
                     ? std::move(*title)
                     : ordering::moveToEndTitle(workspace.library(), parent);
  inputs.parent = std::move(parent);
  inputs.library = &workspace.library();
  inputs.scope = workspace.dragScope();
  inputs.enabled = !workspace.busy();
  Workspace* ws = &workspace;
  inputs.receive = [ws](const ordering::TaskDrag& drag,
                        ordering::TaskPosition position) {
    ws->dropTask(drag, std::move(position));
  };
  return inputs;
}

}  // namespace orvanta::workspace
