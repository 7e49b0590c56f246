#pragma once

#include <QCoroTask>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/clock.h"
#include "core/defaults.h"
#include "core/window_state.h"
#include "engine/pair_transport.h"
#include "workspace/controllers.h"
#include "workspace/workspace.h"

class QWidget;

namespace orvanta::main {

// What the window app's root hands to the subsystems that keep work going
// beside the library window. Each subsystem fills its hook when it lands;
// an empty hook does nothing. Set before the app is made. Main thread.
struct RootHooks {
  // The reminders' activity, with each change of the scene (`open`: the
  // window's visit runs, from its show until it is hidden; `active`: the
  // application is the active one) and a way to bring the window up.
  std::function<void(workspace::ReminderController& reminders, bool open,
                     bool active, const std::function<void()>& openWindow)>
      reminderActivity;
  // What the sync activity lives beside: the library window, the app's
  // window state and clock, and the workspace's engine connection; all
  // outlive the hook's work.
  struct SyncScene {
    QWidget& window;
    core::WindowState& windows;
    core::Clock& clock;
    engine::PairTransport& transport;
  };
  // The sync activity: the store revision of the library's history (none
  // before one was read) and the scene, on every change of either.
  std::function<void(workspace::SyncController& sync, const SyncScene& scene,
                     const std::optional<std::string>& revision, bool active)>
      syncActivity;
  // The calendar activity: the library's today, the last day Upcoming shows
  // (calendarWindow), the library's time zone and the scene, on every
  // change of any.
  std::function<void(workspace::CalendarContext& calendar,
                     const std::string& today, const std::string& last,
                     const std::string& timezone, bool active)>
      calendarActivity;
  // Once per process, when the window first appears: starts observing the
  // "quickEntryShortcut" default and registers the hot key it holds.
  std::function<void(workspace::QuickEntryController& quickEntry,
                     core::Defaults& defaults)>
      quickEntryObserver;
  // What a later start's arguments ask for beyond the window (URLs).
  std::function<void(const QStringList& arguments)> laterStart;

  // The hooks of the process.
  [[nodiscard]] static RootHooks& shared();
};

}  // namespace orvanta::main
