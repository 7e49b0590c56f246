// The window app's quick entry as the app shell installs it.
#include "main/quick_entry_shell.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "core/clock.h"
#include "core/defaults.h"
#include "engine/location.h"
#include "main/root_hooks.h"
#include "system/quick_entry_controller.h"
#include "testing/fake_transport.h"
#include "workspace/workspace.h"

namespace orvanta::main {
namespace {

// The panel is made inside the installed factory, so the test has no pointer to it and finds it by
// object name; null when none is visible.
QWidget* shownPanel() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == "quick-entry" && widget->isVisible()) {
      return widget;
    }
  }
  return nullptr;
}

TEST(QuickEntryShellTest,
     WithoutAnXDisplayTheHotKeyFailsAndThePanelStillOpens) {
  installQuickEntry();
  core::MemoryDefaults defaults;
  defaults.setText("quickEntryShortcut", "control-command-j");
  core::FakeClock clock;
  orvanta::testing::FakeTransport transport;
  engine::LibraryLocation location;
  location.libraryNamespace = QStringLiteral("0123456789abcdef01234567");
  {
    workspace::Workspace ws(location, defaults, clock, transport);
    // The cast succeeds only if the workspace built its controller through the installed factory.
    auto* controller =
        dynamic_cast<system::QuickEntryController*>(&ws.quickEntry());
    ASSERT_NE(controller, nullptr);
    ASSERT_TRUE(RootHooks::shared().quickEntryObserver);
    // Calling the hook by hand takes the place of the window's first showing.
    RootHooks::shared().quickEntryObserver(ws.quickEntry(), defaults);
    EXPECT_TRUE(controller->started());
    // The tests' display is not an X one (as under Wayland): no grab.
    EXPECT_EQ(controller->shortcut(), system::QuickEntryShortcut::kJ);
    EXPECT_EQ(controller->problem(),
              "Orvanta couldn’t enable Meta+Ctrl+J. Try another shortcut.");

    // Starting the controller makes no panel; the first present() does.
    EXPECT_EQ(shownPanel(), nullptr);
    controller->present();
    QWidget* panel = shownPanel();
    ASSERT_NE(panel, nullptr);
    // Hidden, not destroyed, so the next present() has to show the panel it already holds.
    panel->hide();
    controller->present();
    EXPECT_EQ(shownPanel(), panel);  // the same one again
  }
  // It went with the workspace.
  EXPECT_EQ(shownPanel(), nullptr);
  // Factories and hooks are shared by the whole process; emptying them keeps this setup out of
  // later tests.
  workspace::ControllerFactories::shared() = {};
  RootHooks::shared() = {};
}

}  // namespace
}  // namespace orvanta::main
