#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/menu_entry.h"
#include "engine/outline.h"
#include "smartlists/smart_list.h"
#include "workspace/workspace.h"

// What the library window's toolbar offers: the New menu, the View Options
// menu of the list on show and the state of its buttons. Entries are built
// afresh from the workspace on each call; their actions only open a sheet
// (openSheet), set a view property or call one workspace operation, and
// need the workspace
// alive when they run. Main thread, as the workspace.
namespace orvanta::workspace {

// The items other packages add to View Options: a smart list's own, a
// project's or area's own. Empty ones add nothing. Register at start.
struct ListMenuParts {
  std::function<std::vector<core::MenuEntry>(Workspace&,
                                             const smartlists::SmartList&)>
      smartListActions;
  std::function<std::vector<core::MenuEntry>(Workspace&, const engine::Folder&)>
      projectActions;

  // The parts of the process.
  [[nodiscard]] static ListMenuParts& shared();
};

// "New Task…", "New Smart List…", "New Sequence…", "New Project…" and
// "Weather Rules…", each with its symbol.
[[nodiscard]] std::vector<core::MenuEntry> newMenu(Workspace& workspace);

// The sort and filter pickers (not on "projects"), "Reset List Order" while
// the orderable view on show has a manual order (disabled while busy),
// "Include Closed" for the outline, projects and an existing folder, then
// the list's own items and the sheets every list offers.
[[nodiscard]] std::vector<core::MenuEntry> viewOptionsMenu(
    Workspace& workspace);

// "line.3.horizontal.decrease", or its filled circle while a context or
// tag filter or a sort other than the list's order is on.
[[nodiscard]] std::string viewOptionsSymbol(const Workspace& workspace);

}  // namespace orvanta::workspace
