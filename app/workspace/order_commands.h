#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/menu_entry.h"
#include "engine/item.h"
#include "engine/snapshot.h"
#include "list/ordering.h"
#include "ordering/drop_targets.h"
#include "ordering/list_move.h"
#include "ordering/task_drag.h"
#include "ordering/task_position.h"
#include "workspace/workspace.h"

// What the order commands of a task and the drag-and-drop wrappers of rows
// and end lines hand to the views, computed from the workspace as it is.
// Main thread. `enabled` none decides from the current list; true offers
// the tree commands among all siblings, outside any Inbox order (a subtask
// list whose parent can hold subtasks); false offers nothing.
namespace orvanta::workspace {

struct OrderCommand {
  std::string title;  // "Move Up", "Move Down", "Indent", "Outdent", ...
  std::optional<ordering::TaskMove> move;  // none: nothing to do
  bool enabled = false;                    // a move and the workspace not busy
};

struct OrderCommands {
  enum class Form { kNone, kFlat, kTree };
  Form form = Form::kNone;
  // Menu order, "Move to End" last; empty in the kNone form.
  std::vector<OrderCommand> commands;

  // Each command's move, computed from the library held now.
  [[nodiscard]] static OrderCommands of(const Workspace& workspace,
                                        const engine::Item& item,
                                        std::optional<bool> enabled);
};

// Runs `command` of `item`: a view order is saved, a tree move sent (the
// route checked when `enabled` is none), a refused move is a notice. The
// operations check the move again against the current library.
void choose(Workspace& workspace, const engine::Item& item,
            const OrderCommand& command, std::optional<bool> enabled);

// The menu entries: the commands (no shortcuts) and a divider, or none.
// The actions hold `workspace`, which must outlive the menu.
[[nodiscard]] std::vector<core::MenuEntry> orderMenuEntries(
    Workspace& workspace, const engine::Item& item,
    std::optional<bool> enabled);

// The inputs of a row's drag-and-drop wrapper. `library` points into the
// workspace and lasts until its next snapshot; `receive` holds the
// workspace.
using TaskOrderRowInputs = ordering::TaskOrderRowInputs;

// `rows`: the row's group in shown order (empty for a subtask list).
[[nodiscard]] TaskOrderRowInputs arrangeTask(Workspace& workspace,
                                             const engine::Item& item,
                                             list::Rows rows,
                                             std::optional<bool> enabled);

// The inputs of the drop target at the end of a parent's group.
using TaskContainerTargetInputs = ordering::TaskContainerTargetInputs;

// `title` none: moveToEndTitle of the parent.
[[nodiscard]] TaskContainerTargetInputs taskEndDestination(
    Workspace& workspace, std::string parent,
    std::optional<std::string> title = std::nullopt);

}  // namespace orvanta::workspace
