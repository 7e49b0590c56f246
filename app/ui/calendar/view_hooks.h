#pragma once

#include <QString>
#include <functional>

// What the calendar views call outside themselves, set by the application
// (and by tests). Main thread only.
namespace orvanta::ui::calendar {

struct CalendarViewHooks {
  // Brings the settings window up on the workspace's settingsTab; empty:
  // nothing opens.
  std::function<void()> openSettings;
  // Starts the default application of a kind of file; empty: the desktop's
  // (calendar::DesktopAppLauncher).
  std::function<void(const QString& mimeType)> openDefaultApp;

  [[nodiscard]] static CalendarViewHooks& shared();
};

// Starts the desktop's calendar application ("text/calendar") through the
// hook.
void openCalendarApp();

}  // namespace orvanta::ui::calendar
