#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "core/defaults.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "sync/link_settings.h"

// The four long-lived controllers of a workspace, as the workspace sees
// them. Each subsystem derives its controller from the base here and
// registers a factory; until it has, the base itself stands in, and its
// calls do nothing. Main thread.
namespace orvanta::workspace {

class Workspace;

// The global quick-entry hot key and its panel.
class QuickEntryController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Begins following the stored shortcut; later calls do nothing. Called
  // when the library window first shows and by the settings section.
  virtual void start() {}
  // Opens the quick-entry panel (the hot key's and the menu command's
  // action).
  virtual void present() {}
};

// The reminders of the library.
class ReminderController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Schedules the reminders again soon, with a sync of the reminder list
  // when `sync` is set.
  virtual void queueRefresh(bool sync) {}
};

// The library's sync with the sync service.
class SyncController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
};

// The calendar events shown beside the tasks.
class CalendarContext : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
};

// The factories the subsystems register, each run at most once per
// workspace, on the first read of its controller. An empty one (or one that
// answers null) leaves the stand-in.
struct ControllerFactories {
  // Made from the workspace, which outlives the controller.
  std::function<std::unique_ptr<QuickEntryController>(Workspace&)> quickEntry;
  std::function<std::unique_ptr<ReminderController>(Workspace&)> reminders;
  // Made from the engine connection and the library's link settings.
  std::function<std::unique_ptr<SyncController>(engine::PairTransport&,
                                                const sync::LinkSettings&)>
      sync;
  // Made from the user defaults alone.
  std::function<std::unique_ptr<CalendarContext>(core::Defaults&)> calendar;

  // The factories of the process.
  [[nodiscard]] static ControllerFactories& shared();
};

// The sync controller of the library at `location` over `transport`: the
// registered factory with LinkSettings::forLibrary(the namespace, the
// location's environment, true), else the stand-in. Touches no file, key or
// network itself.
[[nodiscard]] std::unique_ptr<SyncController> makeSyncController(
    engine::PairTransport& transport, const engine::LibraryLocation& location);

}  // namespace orvanta::workspace
