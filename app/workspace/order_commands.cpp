/*
 * Works out how one task can be moved and hands the result on as commands, menu entries or
 * drag-and-drop inputs. OrderCommands::of and arrangeTask read `enabled` alike: none consults the
 * current list, a value overrides it. orderMenuEntries takes its commands from OrderCommands::of
 * and wraps choose in the actions, and choose passes the move to the matching workspace operation.
 * Drops skip choose and go to dropTask.
 */
#include "workspace/order_commands.h"

#include <memory>
#include <utility>
#include <variant>

#include "engine/backend_error.h"
#include "ordering/order_groups.h"

namespace orvanta::workspace {
namespace {

bool isOpen(const engine::Item& item) {
  return item.state != "DONE" && item.state != "CANCELLED" &&
         item.state != "PROPOSED";
}

}  // namespace

OrderCommands OrderCommands::of(const Workspace& workspace,
                                const engine::Item& item,
                                std::optional<bool> enabled) {
  OrderCommands commands;
  // `enabled == false` doesn't hold for an empty optional, so none goes on to the list test below.
  if (!isOpen(item) || enabled == false) return commands;
  ordering::Arrangement arrangement = ordering::TreeArrangement{};
  if (!enabled.has_value()) {
    // A list with its own order gives the flat form. Without one, the tree form is used if the
    // current list can be arranged; otherwise the result stays kNone with no commands.
    if (std::optional<ordering::ListArrangement> list =
            workspace.arrangement(item)) {
      commands.form = Form::kFlat;
      arrangement = std::move(*list);
    } else if (!workspace.canArrangeCurrentList()) {
      return commands;
    }
  }
  if (commands.form == Form::kNone) commands.form = Form::kTree;
  // An explicit true counts closed siblings in whatever the list shows, and rules out the Inbox
  // order.
  const bool showClosed = enabled.has_value() || workspace.showClosed();
  const bool inbox = !enabled.has_value() && workspace.route() == "inbox";
  const bool busy = workspace.busy();
  for (ordering::OrderMove& move : ordering::orderMoves(
           workspace.library(), item, arrangement, showClosed, inbox)) {
    const bool on = !busy && move.move.has_value();
    commands.commands.push_back(
        {std::move(move.title), std::move(move.move), on});
  }
  return commands;
}

void choose(Workspace& workspace, const engine::Item& item,
            const OrderCommand& command, std::optional<bool> enabled) {
  if (!command.move.has_value()) return;
  // The variant's type picks the operation. The third argument of moveTask is true for `enabled`
  // none and false for an explicit value.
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
  // Without commands there is no divider either, so a caller can append the result as it is.
  if (commands.commands.empty()) return entries;
  entries.reserve(commands.commands.size() + 1);
  // One copy of the task for all the entries.
  const auto task = std::make_shared<const engine::Item>(item);
  Workspace* ws = &workspace;
  for (const OrderCommand& command : commands.commands) {
    // `command` is copied, since `commands` ends with this call.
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
  // A pointer to the caller's item, which must outlive the inputs.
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
  // Checked in order: explicit false is off; none with a tree arrangement in a list that can't be
  // arranged is off; the rest follows busy, so explicit true in a busy workspace is off as well.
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
  // The title is worked out before `parent` is moved from below.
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
