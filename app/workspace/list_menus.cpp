/*
 * Builds the toolbar's two menus and picks the symbol for the View Options button. Small helpers
 * make checked entries and filter pickers, and resolve the route's prefix to a folder or smart
 * list. viewOptionsMenu reads the workspace to decide which entries exist and which are ticked;
 * the actions keep a pointer to it and go back to it when chosen. Items for a single list come
 * from ListMenuParts, whose functions must be registered before the menu is built.
 */
#include "workspace/list_menus.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "list/manual_order.h"
#include "list/ordering.h"
#include "workspace/menu_commands.h"

namespace orvanta::workspace {
namespace {

using core::MenuEntry;

constexpr std::string_view kFolderPrefix = "folder:";
constexpr std::string_view kSmartPrefix = "smart:";

MenuEntry withSymbol(MenuEntry entry, std::string symbol) {
  entry.symbol = std::move(symbol);
  return entry;
}

MenuEntry choice(std::string title, bool checked,
                 std::function<void()> action) {
  MenuEntry entry = MenuEntry::item(std::move(title), std::move(action));
  entry.checked = checked;
  return entry;
}

// "All …" for no filter, then one choice per value.
MenuEntry filterPicker(std::string title, std::string none,
                       const std::vector<std::string>& values,
                       const std::string& current,
                       std::function<void(std::string)> set) {
  std::vector<MenuEntry> choices;
  choices.reserve(values.size() + 1);
  // The empty string stands for no filter: it is what `set` receives here, and an empty `current`
  // ticks this entry. A `current` that is missing from `values` leaves all the entries unticked.
  choices.push_back(
      choice(std::move(none), current.empty(), [set] { set(std::string()); }));
  for (const std::string& value : values) {
    // `value` is copied into the action, since the reference belongs to `values`, which may be
    // gone when the entry is chosen.
    choices.push_back(
        choice(value, value == current, [set, value] { set(value); }));
  }
  return MenuEntry::picker(std::move(title), std::move(choices));
}

// Cuts off the 7-character prefix, so "folder:abc" looks up "abc". Null for another kind of route
// or a folder the library doesn't have.
const engine::Folder* shownFolder(const Workspace& workspace) {
  const std::string_view route = workspace.route();
  if (!route.starts_with(kFolderPrefix)) return nullptr;
  return workspace.library().folder(route.substr(kFolderPrefix.size()));
}

const smartlists::SmartList* shownSmartList(const Workspace& workspace) {
  const std::string_view route = workspace.route();
  if (!route.starts_with(kSmartPrefix)) return nullptr;
  const std::string_view id = route.substr(kSmartPrefix.size());
  const auto& lists = workspace.smartLists();
  const auto found =
      std::find_if(lists.begin(), lists.end(),
                   [id](const smartlists::SmartList& l) { return l.id == id; });
  return found == lists.end() ? nullptr : &*found;
}

// Takes `more` by value so that its entries, with their std::function actions, can be moved out
// instead of copied.
void append(std::vector<MenuEntry>& entries, std::vector<MenuEntry> more) {
  std::move(more.begin(), more.end(), std::back_inserter(entries));
}

}  // namespace

ListMenuParts& ListMenuParts::shared() {
  // Made on the first call and kept until the process ends. Callers get the same mutable object,
  // so assigning a function replaces the one set before.
  static ListMenuParts parts;
  return parts;
}

std::vector<MenuEntry> newMenu(Workspace& workspace) {
  Workspace* ws = &workspace;
  return {
      withSymbol(MenuEntry::item("New Task…", [ws] { ws->startNewTask(); }),
                 "checkmark.circle"),
      withSymbol(MenuEntry::item("New Smart List…",
                                 [ws] { openSheet(*ws, sheet::SmartList{}); }),
                 "line.3.horizontal.decrease.circle"),
      withSymbol(MenuEntry::item("New Sequence…",
                                 [ws] { openSheet(*ws, sheet::Sequence{}); }),
                 "arrow.triangle.2.circlepath"),
      withSymbol(MenuEntry::item("New Project…",
                                 [ws] { openSheet(*ws, sheet::Project{}); }),
                 "folder.badge.plus"),
      withSymbol(MenuEntry::item("Weather Rules…",
                                 [ws] { openSheet(*ws, sheet::Weather{}); }),
                 "cloud.sun"),
  };
}

std::vector<MenuEntry> viewOptionsMenu(Workspace& workspace) {
  Workspace* ws = &workspace;
  const std::string& route = workspace.route();
  const engine::LibrarySnapshot& library = workspace.library();
  std::vector<MenuEntry> entries;

  if (route != "projects") {
    std::vector<MenuEntry> orders;
    for (const list::Ordering order : list::kOrderings) {
      orders.push_back(choice(std::string(list::rawValue(order)),
                              order == workspace.sort(),
                              [ws, order] { ws->setSort(order); }));
    }
    entries.push_back(MenuEntry::picker("Sort by", std::move(orders)));
    if (list::isOrderableView(route) && library.hasListOrder(route)) {
      // `route` is copied, so the reset applies to the view this menu was built for even if
      // another is on show by then.
      entries.push_back(MenuEntry::item(
          "Reset List Order", [ws, route] { ws->resetViewOrder(route); },
          !workspace.busy()));
    }
    entries.push_back(filterPicker(
        "Context", "All Contexts", list::allContexts(library),
        workspace.context(),
        [ws](std::string value) { ws->setContext(std::move(value)); }));
    entries.push_back(filterPicker(
        "Tag", "All Tags", list::allTags(library), workspace.tag(),
        [ws](std::string value) { ws->setTag(std::move(value)); }));
  }

  const engine::Folder* folder = shownFolder(workspace);
  if (route == "outline" || route == "projects" || folder != nullptr) {
    // The action reads showClosed again when it runs, so it flips the value of that moment rather
    // than the one behind the tick.
    entries.push_back(choice("Include Closed", workspace.showClosed(),
                             [ws] { ws->setShowClosed(!ws->showClosed()); }));
  }
  // Never the first entry: "projects" has Include Closed above it, and other routes have at least
  // the sort picker.
  entries.push_back(MenuEntry::divider());

  const ListMenuParts& parts = ListMenuParts::shared();
  // The function is tested before the call because an empty std::function throws when called. A
  // route has one prefix, so at most one of the two functions runs.
  if (const smartlists::SmartList* list = shownSmartList(workspace);
      list != nullptr && parts.smartListActions) {
    append(entries, parts.smartListActions(workspace, *list));
  }
  if (folder != nullptr && parts.projectActions) {
    append(entries, parts.projectActions(workspace, *folder));
  }
  entries.push_back(MenuEntry::item(
      "Weather Rules…", [ws] { openSheet(*ws, sheet::Weather{}); }));
  entries.push_back(MenuEntry::item(
      "New Sequence…", [ws] { openSheet(*ws, sheet::Sequence{}); }));
  entries.push_back(MenuEntry::item(
      "Archive Completed Tasks…", [ws] { openSheet(*ws, sheet::Archive{}); }));
  entries.push_back(MenuEntry::item(
      "Keyboard Shortcuts", [ws] { openSheet(*ws, sheet::Shortcuts{}); }));
  return entries;
}

std::string viewOptionsSymbol(const Workspace& workspace) {
  // Include Closed is left out of the test, so showing closed items doesn't fill the symbol.
  const bool plain = workspace.context().empty() && workspace.tag().empty() &&
                     workspace.sort() == list::Ordering::kNatural;
  return plain ? "line.3.horizontal.decrease"
               : "line.3.horizontal.decrease.circle.fill";
}

}  // namespace orvanta::workspace
