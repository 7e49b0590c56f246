#pragma once

#include <QWidget>
#include <functional>

#include "agent/agents_page.h"
#include "core/clipboard.h"
#include "core/defaults.h"
#include "system/library_page.h"
#include "workspace/workspace.h"

// The pages of the settings window that this package draws itself. Each
// is made once with the window and follows the defaults and the workspace
// while it lives. Main thread only.
namespace orvanta::ui::settings {

class Preferences;

// "General": appearance, text size, the list to start in, quick entry and
// where the weather rules are.
[[nodiscard]] QWidget* makeGeneralPage(workspace::Workspace& workspace,
                                       Preferences& window);
// "Lists": how task rows look and what the library window shows.
[[nodiscard]] QWidget* makeListsPage(core::Defaults& defaults);
// "Library": where the library lives, the version sharing it needs, the
// reveals, the import and what gets saved.
[[nodiscard]] QWidget* makeLibraryPage(
    workspace::Workspace& workspace, system::LibraryPageHost& host,
    Preferences& window, std::function<void(const QString&)> openLink);
// "Agents": the configuration an assistant needs at a chosen access level,
// and the command that prints today's list.
[[nodiscard]] QWidget* makeAgentsPage(
    core::Clipboard& clipboard, agent::AgentsPage::ConfigSource config,
    agent::AgentsPage::ExecutableSource executable, Preferences& window,
    std::function<void(const QString&)> openLink);
// "Updates": the app's icon, name and version.
[[nodiscard]] QWidget* makeUpdatesPage();

// The app's version as the Updates page shows it: "Version " and the
// application version, or "development" without one.
[[nodiscard]] QString versionLine();

}  // namespace orvanta::ui::settings
