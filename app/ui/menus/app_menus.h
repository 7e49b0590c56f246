#pragma once

#include <QObject>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "core/defaults.h"
#include "ui/common/text_size.h"
#include "workspace/menu_commands.h"
#include "workspace/workspace.h"

class QAction;
class QMainWindow;
class QMenuBar;

// The application's menu commands as QActions, owned by the application
// rather than the window so that they also run while the window is hidden,
// and the window's menu bar: File, View, Tasks, Go and Help. Titles,
// enabled states and the presence of each action follow the workspace.
// Main thread only.
namespace orvanta::ui::menus {

class AppMenus : public QObject {
  Q_OBJECT

 public:
  // Hands a web address to the desktop (QDesktopServices by default).
  using OpenLink = std::function<void(const QString& address)>;

  // `ws` and `defaults` must outlive the menus. `showWindow` brings the
  // library window up.
  AppMenus(workspace::Workspace& ws, core::Defaults& defaults,
           std::function<void()> showWindow, OpenLink openLink = {},
           QObject* parent = nullptr);
  ~AppMenus() override;

  // The action of the command `id` (workspace::MenuCommand::id) or of the
  // text size ("textBigger", "textSmaller", "textNormal"); null for others.
  [[nodiscard]] QAction* action(std::string_view id) const;
  [[nodiscard]] workspace::MenuCommands& commands() { return *commands_; }

  // Gives `window` a menu bar with the five menus; File ends with `quit`.
  // Answers the bar, owned by the window.
  QMenuBar* install(QMainWindow& window, QAction& quit);

 private:
  void update();

  workspace::MenuCommands* commands_;
  common::TextSizeCommands* textSize_;
  std::unordered_map<std::string, QAction*> actions_;
};

}  // namespace orvanta::ui::menus
