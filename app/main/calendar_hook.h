#pragma once

namespace orvanta::main {

// Fills RootHooks' calendarActivity: the workspace's calendar context gets
// one CalendarActivity, on the machine's clock, fed on every root update;
// the day's change is watched. Main thread; before the app is made.
void installCalendarActivity();

}  // namespace orvanta::main
