#pragma once

// The window app's quick entry: the workspace's quick-entry controller
// grabs its hot key on the X display the app runs on (under Wayland,
// without a display of its own, no hot key can be had and registering
// fails) and presents one panel, made on the first presentation. Main
// thread, once the QApplication exists.
namespace orvanta::main {

// Registers the controller's factory for every workspace of the process,
// and the window's first showing as what starts it.
void installQuickEntry();

}  // namespace orvanta::main
