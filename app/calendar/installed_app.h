#pragma once

#include <QStringList>

// Whether this process may read the user's calendars: only the window app of
// an installed copy does, never the command-line or agent-tool modes, tests
// or a copy run from a build tree. Thread-safe.
namespace orvanta::calendar {

// Computed once per process from its arguments and installedness, then kept.
[[nodiscard]] bool runsAsInstalledApp();

// The test itself, for the arguments after the program path and whether
// the program is installed.
[[nodiscard]] bool runsAsInstalledApp(const QStringList& arguments,
                                      bool installed);

}  // namespace orvanta::calendar
