#pragma once

#include <QProcessEnvironment>
#include <memory>

#include "calendar/calendar_context.h"
#include "core/defaults.h"

// Making the workspace's calendar context. Main thread.
namespace orvanta::calendar {

// The calendars' folder: appDataDir(env) + "/Calendars".
[[nodiscard]] QString calendarsFolder(const QProcessEnvironment& env);

// A context over `defaults` with the provider of the iCalendar files in
// calendarsFolder(env) when runsAsInstalledApp(), else the null provider.
// Nothing is read until its first refresh.
[[nodiscard]] std::unique_ptr<CalendarContext> makeCalendarContext(
    core::Defaults& defaults,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment());

// Registers makeCalendarContext as the workspaces' calendar factory.
void registerCalendarFactory();

}  // namespace orvanta::calendar
