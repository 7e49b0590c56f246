/*
 * Computes the menu bar's command table from the workspace and remakes it as the workspace
 * changes. menuCommands works out titles and enabled states at build time; actions that depend on
 * the sheet or the selected item look at them again when they run, as the state may have moved on.
 * MenuCommands owns the table and the services its actions point to, listens to the workspace's
 * signals, swaps in a new table and then emits changed(). trigger finds a command by id and runs a
 * copy of its action.
 */
#include "workspace/menu_commands.h"

#include <stdexcept>
#include <utility>

#include "core/async.h"
#include "workspace/places.h"

namespace orvanta::workspace {
namespace {

constexpr std::string_view kProjects = "projects";

MenuCommand item(Menu menu, std::string id, std::string title,
                 std::string shortcut, bool enabled,
                 std::function<void()> action) {
  MenuCommand command;
  command.menu = menu;
  command.id = std::move(id);
  command.title = std::move(title);
  command.shortcut = std::move(shortcut);
  command.enabled = enabled;
  command.action = std::move(action);
  return command;
}

// `enabled` stays false and `action` empty, so MenuCommands::trigger does nothing for a divider's
// id.
MenuCommand divider(Menu menu, std::string id) {
  MenuCommand command;
  command.kind = MenuCommand::Kind::kDivider;
  command.menu = menu;
  command.id = std::move(id);
  return command;
}

// The completion command's rule for one item, `busy` aside.
bool completable(const engine::Item& item) {
  // An item without a chain passes the middle test; one in a chain passes it only while that chain
  // is active. A weather hold blocks completion in either case.
  return !item.archived && (!item.chain.has_value() || item.chain->active) &&
         !item.weatherHold.has_value();
}

// "Undo " or "Redo " and the history's label; "Last Task Change" without.
MenuCommand historyCommand(Workspace& ws, bool redo, bool noSheet) {
  const auto& history = ws.library().history;
  std::optional<std::string> label;
  if (history.has_value()) label = redo ? history->redo : history->undo;
  // Either the history itself or a label for this direction can be absent, and both disable the
  // command. An open sheet does so too and brings back the general title: a label "Move" reads
  // "Undo Move" without a sheet and "Undo Last Task Change" with one.
  const bool enabled = noSheet && label.has_value();
  std::string title = redo ? "Redo " : "Undo ";
  title += enabled ? *label : "Last Task Change";
  return item(Menu::kTasks, redo ? "redo" : "undo", std::move(title), {},
              enabled, [&ws, redo] { ws.undoChange(redo, std::nullopt); });
}

}  // namespace

bool openSheet(Workspace& ws, Presentation sheet) {
  if (ws.sheet().has_value()) return false;
  ws.setSheet(std::move(sheet));
  return true;
}

bool inspectorAvailable(const Workspace& ws) { return ws.route() != kProjects; }

void toggleInspector(Workspace& ws) {
  if (inspectorAvailable(ws)) ws.setShowInspector(!ws.showInspector());
}

std::vector<std::string> helpLinks() {
  // The order matters: kLinks in menuCommands pairs ids and titles with these addresses by index.
  const std::string site = ORVANTA_HELP_SITE;
  return {site + "/privacy/", site + "/guide/",
          std::string(ORVANTA_WEB_APP) + "/", site + "/guide/#agents"};
}

std::vector<MenuCommand> menuCommands(Workspace& ws,
                                      const MenuServices& services) {
  const bool noSheet = !ws.sheet().has_value();
  const MenuServices* s = &services;
  // Shows the window first, then the sheet.
  auto inWindow = [&ws, s](auto make) {
    return [&ws, s, make] {
      // Tested before showWindow, so an open sheet leaves the window as it is. openSheet tests
      // again afterwards, in case showing the window brought up a sheet.
      if (ws.sheet().has_value()) return;
      if (s->showWindow) s->showWindow();
      (void)openSheet(ws, make());
    };
  };
  auto sheetOnly = [&ws](auto make) {
    return [&ws, make] { (void)openSheet(ws, make()); };
  };

  std::vector<MenuCommand> commands;
  commands.reserve(40);

  // ---- File ----
  commands.push_back(
      item(Menu::kFile, "newTask", "New Task…", "Ctrl+N", noSheet, [&ws, s] {
        // startNewTask sets its sheet without going through openSheet, so the check for an open
        // one is made here.
        if (ws.sheet().has_value()) return;
        if (s->showWindow) s->showWindow();
        ws.startNewTask();
      }));
  commands.push_back(item(Menu::kFile, "quickEntry", "Quick Entry…", {},
                          noSheet, [&ws] { ws.quickEntry().present(); }));
  commands.push_back(
      item(Menu::kFile, "newSmartList", "New Smart List…", {}, noSheet,
           inWindow([] { return Presentation(sheet::SmartList{}); })));
  commands.push_back(
      item(Menu::kFile, "newSequence", "New Sequence…", {}, noSheet,
           inWindow([] { return Presentation(sheet::Sequence{}); })));
  commands.push_back(
      item(Menu::kFile, "newProject", "New Project…", "Ctrl+Shift+N", noSheet,
           inWindow([] { return Presentation(sheet::Project{}); })));
  commands.push_back(
      item(Menu::kFile, "newArea", "New Area…", {}, noSheet,
           inWindow([] { return Presentation(sheet::Area{}); })));
  commands.push_back(divider(Menu::kFile, "importDivider"));
  commands.push_back(
      item(Menu::kFile, "importTasks", "Import Tasks…", {}, noSheet,
           inWindow([] { return Presentation(sheet::ImportTasks{}); })));
  // Relies on the divider and the import item being the last two pushed: with 8 commands in the
  // table, indexes 6 and 7. Both stay in the table when hidden, which keeps the ids and their
  // order the same.
  commands.back().present = commands[commands.size() - 2].present =
      ws.importAvailable();

  // ---- Tasks ----
  commands.push_back(
      item(Menu::kTasks, "quickFind", "Quick Find…", "Ctrl+K", noSheet,
           inWindow([] { return Presentation(sheet::Find{}); })));
  commands.push_back(divider(Menu::kTasks, "tasksDivider1"));
  commands.push_back(item(Menu::kTasks, "showDetails", "Show Details",
                          "Ctrl+Alt+I", noSheet && inspectorAvailable(ws),
                          [&ws] { toggleInspector(ws); }));

  const engine::Item* selected = ws.selectedItem();
  commands.push_back(item(
      Menu::kTasks, "editTask", "Edit Task…", "Ctrl+E",
      noSheet && selected != nullptr && !selected->archived, [&ws] {
        // Looked up again rather than captured: `selected` may point at an item that a library
        // change has since replaced or removed.
        const engine::Item* now = ws.selectedItem();
        if (now == nullptr || now->archived) return;
        (void)openSheet(ws, sheet::Editor{*now, std::nullopt, std::nullopt});
      }));

  // Both branches use the same id and shortcut, so the table keeps its shape as the selection
  // grows. With 0 or 1 ids the selected item decides; from 2 on, the approval service supplies
  // title, state and action, and it is up to that service whether a busy workspace matters.
  if (ws.selection().size() < 2) {
    const bool proposal = selected != nullptr && selected->state == "PROPOSED";
    commands.push_back(item(
        Menu::kTasks, "completeOrReopen",
        proposal ? "Approve" : "Complete or Reopen", "Ctrl+Return",
        noSheet && selected != nullptr && completable(*selected) && !ws.busy(),
        [&ws] {
          const engine::Item* now = ws.selectedItem();
          if (now != nullptr) ws.toggleCompletion(*now);
        }));
  } else {
    // The fallback without a service: a disabled command with no action, kept so that the id still
    // exists.
    MenuServices::Approval approval{"Approve Proposals", false, {}};
    if (services.approveSelection) {
      approval = services.approveSelection(ws, ws.selectedTaskIDs());
    }
    commands.push_back(item(
        Menu::kTasks, "completeOrReopen", std::move(approval.title),
        "Ctrl+Return", noSheet && approval.enabled, std::move(approval.run)));
  }
  if (services.proposalCommands) {
    for (MenuCommand& command : services.proposalCommands(ws)) {
      commands.push_back(std::move(command));
    }
  }
  commands.push_back(divider(Menu::kTasks, "tasksDivider2"));
  commands.push_back(historyCommand(ws, false, noSheet));
  commands.push_back(historyCommand(ws, true, noSheet));
  commands.push_back(
      item(Menu::kTasks, "postcard", "Orvanta Postcard…", {}, noSheet,
           sheetOnly([] { return Presentation(sheet::Postcard{}); })));
  commands.push_back(
      item(Menu::kTasks, "weatherRules", "Weather Rules…", {}, noSheet,
           sheetOnly([] { return Presentation(sheet::Weather{}); })));
  commands.push_back(
      item(Menu::kTasks, "archiveCompleted", "Archive Completed Tasks…", {},
           noSheet, sheetOnly([] { return Presentation(sheet::Archive{}); })));

  // ---- Go ----
  auto go = [&ws](std::string route) {
    return [&ws, route = std::move(route)] { ws.setRoute(route); };
  };
  // Counts up from Ctrl+1. Projects and Logbook below hold Ctrl+7 and Ctrl+8, so a seventh primary
  // destination would collide.
  int digit = 0;
  for (const Destination& place : Destination::primary()) {
    const std::string id = place.id.toStdString();
    commands.push_back(item(Menu::kGo, "go." + id, place.name.toStdString(),
                            "Ctrl+" + std::to_string(++digit), noSheet,
                            go(id)));
  }
  commands.push_back(divider(Menu::kGo, "goDivider"));
  commands.push_back(item(Menu::kGo, "go.projects", "Projects", "Ctrl+7",
                          noSheet, go("projects")));
  commands.push_back(item(Menu::kGo, "go.logbook", "Logbook", "Ctrl+8", noSheet,
                          go("logbook")));
  commands.push_back(
      item(Menu::kGo, "refresh", "Refresh", "Ctrl+R", noSheet, [&ws] {
        // The refresh is a coroutine: the menu action starts it and drops its result.
        core::spawn(&ws, [&ws]() -> QCoro::Task<> {
          (void)co_await ws.refresh(false, false);
        });
      }));

  // ---- Help ----
  const std::vector<std::string> links = helpLinks();
  // Row i describes links[i]. The loop runs to links.size(), so a link added to helpLinks needs a
  // row here at the same position, or the index runs past the array.
  const char* const kLinks[][2] = {
      {"privacyPolicy", "Orvanta Privacy Policy"},
      {"userGuide", "Orvanta User Guide"},
      {"inBrowser", "Orvanta in a Browser"},
      {"connectAgent", "Connect an Agent"},
  };
  for (std::size_t i = 0; i < links.size(); ++i) {
    const std::string& address = links[i];
    MenuCommand link =
        item(Menu::kHelp, kLinks[i][0], kLinks[i][1], {}, true, [s, address] {
          if (s->openLink) s->openLink(address);
        });
    link.link = address;
    commands.push_back(std::move(link));
  }
  commands.push_back(item(
      Menu::kHelp, "keyboardShortcuts", "Orvanta Keyboard Shortcuts", "Ctrl+/",
      noSheet, sheetOnly([] { return Presentation(sheet::Shortcuts{}); })));
  return commands;
}

MenuCommands::MenuCommands(Workspace& ws, MenuServices services,
                           QObject* parent)
    : QObject(parent), ws_(ws), services_(std::move(services)) {
  // Built from the member, not the parameter, which has been moved from. The actions keep the
  // address of services_, which lasts as long as the table beside it.
  commands_ = menuCommands(ws_, services_);
  // A property newly read by menuCommands needs its signal here, or titles and enabled states go
  // stale. The generic lambda accepts the signals whatever their parameters.
  const auto observe = [this](auto signal) {
    connect(&ws_, signal, this, &MenuCommands::update);
  };
  observe(&Workspace::sheetChanged);
  observe(&Workspace::selectionChanged);
  observe(&Workspace::selectedChanged);
  observe(&Workspace::routeChanged);
  observe(&Workspace::showInspectorChanged);
  observe(&Workspace::busyChanged);
  observe(&Workspace::importAvailableChanged);
  observe(&Workspace::libraryChanged);
}

// The reference points into commands_ and is valid until the next update replaces the table.
const MenuCommand& MenuCommands::command(std::string_view id) const {
  for (const MenuCommand& command : commands_) {
    if (command.id == id) return command;
  }
  throw std::out_of_range("no menu command " + std::string(id));
}

void MenuCommands::trigger(std::string_view id) {
  const MenuCommand& found = command(id);
  if (!found.enabled || !found.present || !found.action) return;
  // The action may change the workspace, which remakes the table.
  const std::function<void()> action = found.action;
  action();
}

void MenuCommands::update() {
  commands_ = menuCommands(ws_, services_);
  emit changed();
}

}  // namespace orvanta::workspace
