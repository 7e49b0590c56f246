#include "main/quick_entry_shell.h"

#include <QGuiApplication>
#include <QPointer>
#include <memory>

#include "main/root_hooks.h"
#include "platform/x11_quick_entry.h"
#include "system/quick_entry_controller.h"
#include "ui/quickentry/quick_entry_panel.h"
#include "workspace/workspace.h"

namespace orvanta::main {
namespace {

std::unique_ptr<system::QuickEntryRegistration> registerHotKey(
    system::QuickEntryShortcut shortcut, std::function<void()> press) {
  // Only an X display has grabs; Qt was given it through DISPLAY.
  const QByteArray display = QGuiApplication::platformName() == "xcb"
                                 ? qgetenv("DISPLAY")
                                 : QByteArray();
  return std::make_unique<platform::X11QuickEntryRegistration>(
      shortcut, std::move(press), display);
}

std::function<void()> presentPanel(workspace::Workspace& workspace) {
  using Panel = ui::quickentry::QuickEntryPanel;
  // The one panel, made when first presented and kept for the workspace's
  // life.
  auto holder = std::make_shared<std::unique_ptr<Panel>>();
  return [target = QPointer<workspace::Workspace>(&workspace), holder] {
    if (target.isNull()) return;
    if (!*holder) {
      *holder = std::make_unique<Panel>(*target, target->defaults());
    }
    (*holder)->show();
  };
}

}  // namespace

void installQuickEntry() {
  workspace::ControllerFactories::shared().quickEntry =
      [](workspace::Workspace& workspace) {
        return std::make_unique<system::QuickEntryController>(
            workspace.defaults(), registerHotKey, presentPanel(workspace));
      };
  // The hot key works from the window's first showing on, whether or not
  // the settings are ever opened.
  RootHooks::shared().quickEntryObserver =
      [](workspace::QuickEntryController& quickEntry, core::Defaults&) {
        quickEntry.start();
      };
}

}  // namespace orvanta::main
