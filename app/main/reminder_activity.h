#pragma once

namespace orvanta::main {

// Fills RootHooks' reminderActivity: the reminder controller of the
// workspace gets its window updates with the first open scene, which run
// while the window's visit does, and the system zone is watched. Main
// thread; before the app is made.
void installReminderActivity();

}  // namespace orvanta::main
