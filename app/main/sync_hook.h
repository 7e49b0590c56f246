#pragma once

namespace orvanta::main {

// Fills RootHooks' syncActivity: the workspace's sync controller gets one
// SyncActivity on the app's window state and clock, fed on every root
// update, and the library window the paused notice, whose review sheet
// has the "Sync after quitting" section over the workspace's engine. The
// notice needs the process's clipboard (core::Clipboard::shared()). Main
// thread; before the app is made.
void installSyncActivity();

}  // namespace orvanta::main
