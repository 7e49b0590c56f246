#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/presentation.h"
#include "workspace/workspace.h"

// The commands of the application's menu bar as the workspace decides them:
// titles, shortcuts, enabled states and actions, recomputed from the
// workspace as it is. The view layer turns each into a QAction. Main
// thread, as the workspace.
namespace orvanta::workspace {

// ---- Actions shared with the toolbar ----

// Assigns `sheet` unless a sheet is shown already; answers whether it did.
bool openSheet(Workspace& ws, Presentation sheet);
// The inspector can be shown for the list on show: not on "projects".
[[nodiscard]] bool inspectorAvailable(const Workspace& ws);
// Shows or hides the inspector; nothing on "projects".
void toggleInspector(Workspace& ws);

// ---- The menu bar ----

enum class Menu { kFile, kView, kTasks, kGo, kHelp };

struct MenuCommand {
  enum class Kind { kItem, kDivider };

  Kind kind = Kind::kItem;
  Menu menu = Menu::kFile;
  // Fixed for the life of the process, unique in the table; the view's
  // object name. Dividers carry one too.
  std::string id;
  std::string title;
  // A key sequence in Qt's portable text ("Ctrl+N"); empty: none.
  std::string shortcut;
  bool enabled = false;
  // Shown in its menu ("Import Tasks…" and its divider only with imports).
  bool present = true;
  // Set for the Help links: the web address the action opens.
  std::string link;
  std::function<void()> action;
};

// What the commands need from outside the workspace. Each may be empty, for
// nothing.
struct MenuServices {
  // Brings the library window up (shown, raised, active).
  std::function<void()> showWindow;
  // Hands a web address to the desktop's browser.
  std::function<void(const std::string& address)> openLink;
  // The approve command over two or more selected ids (selectedTaskIDs):
  // its title, whether it may run, and what it runs.
  struct Approval {
    std::string title;
    bool enabled = false;
    std::function<void()> run;
  };
  std::function<Approval(Workspace&, const std::vector<std::string>& ids)>
      approveSelection;
  // The proposal decisions that follow the approve command: the same ids on
  // every call.
  std::function<std::vector<MenuCommand>(Workspace&)> proposalCommands;
};

// The Help links of this build in menu order: the privacy policy, the user
// guide, the app in a browser and the guide's section on agents.
[[nodiscard]] std::vector<std::string> helpLinks();

// The commands of File, Tasks, Go and Help in menu order (View's text size
// commands and File's Quit belong to the views). Every action holds `ws`
// and `services`, which must outlive the table. "Edit Task…" and the
// completion do nothing when no item is selected by the time they run.
[[nodiscard]] std::vector<MenuCommand> menuCommands(
    Workspace& ws, const MenuServices& services);

// The table kept up to date: made again on every change of a workspace
// property the commands read (sheet, selection, selected, route,
// showInspector, busy, importAvailable, library), then changed()
// is emitted. The ids and their order never change.
class MenuCommands : public QObject {
  Q_OBJECT

 public:
  // `ws` must outlive this object.
  MenuCommands(Workspace& ws, MenuServices services, QObject* parent = nullptr);

  [[nodiscard]] const std::vector<MenuCommand>& commands() const {
    return commands_;
  }
  // The command `id`; throws std::out_of_range for an unknown id.
  [[nodiscard]] const MenuCommand& command(std::string_view id) const;
  // Runs the current action of `id` when it is enabled.
  void trigger(std::string_view id);

 signals:
  void changed();

 private:
  void update();

  Workspace& ws_;
  MenuServices services_;
  std::vector<MenuCommand> commands_;
};

}  // namespace orvanta::workspace
