#pragma once

#include <QMenu>
#include <vector>

#include "core/menu_entry.h"

// The one way menus are made from entry lists. Main thread.
namespace orvanta::ui::common {

// Appends `entries` to `menu` in order: an item is an action (a submenu
// when it has children), a divider a separator, a section its header and
// then its children, a text line a disabled action; a picker's checkable
// choices are one exclusive group. A destructive item's
// symbol is drawn red and its action carries the property "destructive";
// the accessible name, when given, is the action's property
// "accessibleName". Each action's trigger runs the entry's action.
void fillMenu(QMenu& menu, const std::vector<core::MenuEntry>& entries);

}  // namespace orvanta::ui::common
