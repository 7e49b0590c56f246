#pragma once

#include <vector>

#include "core/menu_entry.h"
#include "smartlists/smart_list.h"
#include "workspace/workspace.h"

// The menu of one smart list's sidebar row. Main thread, as the workspace;
// the entries do nothing once the workspace is gone.
namespace orvanta::workspace {

// "Edit Smart List…" (opens its editor) and "Remove Smart List…" (asks
// first, destructive).
[[nodiscard]] std::vector<core::MenuEntry> smartListActions(
    Workspace& workspace, const smartlists::SmartList& list);

}  // namespace orvanta::workspace
