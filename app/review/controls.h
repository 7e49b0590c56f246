#pragma once

#include <QString>
#include <string>
#include <vector>

#include "core/clipboard.h"
#include "core/menu_entry.h"
#include "engine/snapshot.h"
#include "workspace/workspace.h"

// The review controls' menus as plain entries, built afresh from the
// workspace each time a menu or a control is drawn; their actions hand the
// verb and the ids to decide / approveAndDelegate. Main thread, as the
// workspace; every action holds `ws`, which must outlive the entries.
namespace orvanta::review {

// The entries deciding the proposals among `ids`: empty without one. The
// decisions are disabled as one group while busy or while the approval has
// a problem; the problem's and the review note's sentences follow as
// inactive lines, outside that group.
[[nodiscard]] std::vector<core::MenuEntry> decisionMenuItems(
    workspace::Workspace& ws, const std::vector<std::string>& ids);

// The context menu of a multi-selection: its decisions, then copying the
// links of every selected task.
[[nodiscard]] std::vector<core::MenuEntry> selectionActions(
    workspace::Workspace& ws);

// The help text of a chevron opening the decision menu.
[[nodiscard]] std::string decisionMenuHelp(
    const engine::LibrarySnapshot& library);

// "orvanta://task/<id>" for each id in order, one per line, no line feed
// after the last.
[[nodiscard]] QString taskLinks(const std::vector<std::string>& ids);

// Replaces what the clipboard holds with taskLinks(ids).
void copyTaskLinks(core::Clipboard& clipboard,
                   const std::vector<std::string>& ids);
// The same on the process's clipboard; nothing when none is installed.
void copyTaskLinks(const std::vector<std::string>& ids);

}  // namespace orvanta::review
