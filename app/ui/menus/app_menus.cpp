/*
 * Turns the workspace's menu commands into one QAction each, kept in a map by command id, and puts
 * those same actions into a window's menu bar. A triggered action only passes its id back to the
 * command object, which does the work. When the command object signals a change, the visibility,
 * title and enabled state of each command are copied onto its existing action, so an installed bar
 * follows the workspace without being rebuilt. The text size actions share the map for lookup but
 * take no state from the commands.
 */
#include "ui/menus/app_menus.h"

#include <QAction>
#include <QDesktopServices>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QUrl>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "review/proposal_commands.h"
#include "review/proposal_decision.h"

namespace orvanta::ui::menus {
namespace {

using workspace::Menu;
using workspace::MenuCommand;
using workspace::MenuServices;
using workspace::Workspace;

QString text(const std::string& bytes) { return QString::fromStdString(bytes); }

// The approve command over a multi-selection: the approve decision's title
// and checks.
MenuServices::Approval approveSelection(Workspace& ws,
                                        const std::vector<std::string>& ids) {
  // Built afresh from the current library on each call, so the title and the checks belong to the
  // tasks as they are now.
  const review::ProposalDecision decision(review::ProposalVerb::kApprove, ids,
                                          ws.library(), std::nullopt);
  // With nothing to approve in the selection the item keeps a fixed title, is disabled and carries
  // an empty callback.
  if (decision.proposals.empty()) return {"Approve Proposals", false, {}};
  return {decision.buttonTitle(), !decision.problem().has_value() && !ws.busy(),
          [&ws, ids] {
            // The callback may run after the caller's vector is gone, so it holds its own copy of
            // `ids`; the workspace is held by reference and must still exist then.
            review::decide(ws, review::ProposalVerb::kApprove, ids,
                           std::nullopt);
          }};
}

}  // namespace

AppMenus::AppMenus(Workspace& ws, core::Defaults& defaults,
                   std::function<void()> showWindow, OpenLink openLink,
                   QObject* parent)
    : QObject(parent), textSize_(new common::TextSizeCommands(defaults, this)) {
  // Calling an empty std::function throws, so the default must be in place before the services
  // wrap it.
  if (!openLink) {
    openLink = [](const QString& address) {
      QDesktopServices::openUrl(QUrl(address));
    };
  }
  MenuServices services;
  services.showWindow = std::move(showWindow);
  services.openLink = [open = std::move(openLink)](const std::string& address) {
    open(text(address));
  };
  services.approveSelection = approveSelection;
  services.proposalCommands = review::proposalCommands;
  commands_ = new workspace::MenuCommands(ws, std::move(services), this);

  // Dividers get an action too, because update() looks up every command by id and hides or shows
  // dividers with their groups.
  for (const MenuCommand& command : commands_->commands()) {
    auto* action = new QAction(this);
    action->setObjectName(text(command.id));
    if (command.kind == MenuCommand::Kind::kDivider) {
      action->setSeparator(true);
    } else {
      if (!command.shortcut.empty()) {
        action->setShortcut(QKeySequence(text(command.shortcut)));
        // Like the rest of the menu bar, in every window of the app.
        action->setShortcutContext(Qt::ApplicationShortcut);
      }
      // The id is captured by value: `command` is a loop reference, while the lambda lives as long
      // as the connection.
      connect(action, &QAction::triggered, this,
              [this, id = command.id] { commands_->trigger(id); });
    }
    actions_.emplace(command.id, action);
  }
  const std::pair<const char*, QAction*> sizes[] = {
      {"textBigger", textSize_->bigger()},
      {"textSmaller", textSize_->smaller()},
      {"textNormal", textSize_->normal()}};
  // These belong to `textSize_`, and update() walks only the commands, so a state that disables
  // commands leaves them alone.
  for (const auto& [id, action] : sizes) {
    action->setObjectName(QString::fromLatin1(id));
    action->setShortcutContext(Qt::ApplicationShortcut);
    actions_.emplace(id, action);
  }
  connect(commands_, &workspace::MenuCommands::changed, this,
          &AppMenus::update);
  // The signal covers later changes only; without this first call the command actions would have
  // no titles.
  update();
}

AppMenus::~AppMenus() = default;

QAction* AppMenus::action(std::string_view id) const {
  const auto found = actions_.find(std::string(id));
  return found == actions_.end() ? nullptr : found->second;
}

void AppMenus::update() {
  for (const MenuCommand& command : commands_->commands()) {
    // at() throws for an id that had no action made in the constructor, so the set of command ids
    // has to stay the same; absent commands are marked by `present` instead.
    QAction* action = actions_.at(command.id);
    action->setVisible(command.present);
    if (command.kind == MenuCommand::Kind::kDivider) continue;
    action->setText(text(command.title));
    action->setEnabled(command.enabled);
  }
}

// The bar is the window's child, but the actions stay owned by their own parents, since adding an
// action to a menu transfers no ownership.
QMenuBar* AppMenus::install(QMainWindow& window, QAction& quit) {
  auto* bar = new QMenuBar(&window);
  bar->setObjectName(QStringLiteral("menuBar"));
  const std::pair<Menu, const char*> menus[] = {{Menu::kFile, "File"},
                                                {Menu::kView, "View"},
                                                {Menu::kTasks, "Tasks"},
                                                {Menu::kGo, "Go"},
                                                {Menu::kHelp, "Help"}};
  for (const auto& [which, title] : menus) {
    QMenu* menu = bar->addMenu(QString::fromLatin1(title));
    menu->setObjectName(QStringLiteral("menu.") + QString::fromLatin1(title));
    for (const MenuCommand& command : commands_->commands()) {
      if (command.menu == which) menu->addAction(actions_.at(command.id));
    }
    // The separators added here are not commands, so update() never hides them.
    if (which == Menu::kFile) {
      menu->addSeparator();
      menu->addAction(&quit);
    } else if (which == Menu::kView) {
      menu->addSeparator();
      menu->addAction(textSize_->bigger());
      menu->addAction(textSize_->smaller());
      menu->addAction(textSize_->normal());
      menu->addSeparator();
    }
  }
  window.setMenuBar(bar);
  return bar;
}

}  // namespace orvanta::ui::menus
