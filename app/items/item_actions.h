#pragma once

#include <vector>

#include "core/menu_entry.h"
#include "engine/item.h"
#include "workspace/workspace.h"

// The action menu and the When menu of one task as plain entries, built
// afresh from the workspace's current snapshot each time a menu opens.
// Changes run in tasks spawned on the workspace through perform, so a
// failure becomes the workspace's error; sheets open through setSheet;
// copies go to the process's Clipboard (nothing when none is installed).
// Main thread, as the workspace; every action holds `ws`, which must
// outlive the entries, and a copy of `item` as it was when they were built.
namespace orvanta::items {

// Restoring an archived task; else completing or reopening (or the
// proposal's decisions, or returning a rejected task to review), editing,
// the state, When and priority submenus, the order commands, moving to
// another folder, delegation, follow-ups and sequences; then the copies
// and deleting.
[[nodiscard]] std::vector<core::MenuEntry> itemActionEntries(
    workspace::Workspace& ws, const engine::Item& item);

// The quick days (today, this evening, tomorrow, in a week), Someday, making
// a held task available, and the editor for other dates.
[[nodiscard]] std::vector<core::MenuEntry> whenEntries(
    workspace::Workspace& ws, const engine::Item& item);

}  // namespace orvanta::items
