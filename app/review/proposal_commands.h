#pragma once

#include <vector>

#include "workspace/menu_commands.h"
#include "workspace/workspace.h"

// The proposal decisions of the menu bar's Tasks menu for the current
// selection, after its own approve command. Main thread, as the workspace.
namespace orvanta::review {

// Always the same three ids, in order: "approveAndComplete",
// "approveAndDelegate" (Ctrl+D; present only with the engine's capability)
// and "rejectProposals"; none present when selectedTaskIDs holds no
// proposal. Disabled while a sheet is shown, while busy or while the
// decision has a problem. The actions hold `ws`, which must outlive them.
[[nodiscard]] std::vector<workspace::MenuCommand> proposalCommands(
    workspace::Workspace& ws);

}  // namespace orvanta::review
