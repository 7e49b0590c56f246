#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

#include "core/async.h"
#include "core/clock.h"
#include "reminders/reminder_controller.h"
#include "reminders/reminder_notifications.h"

// Keeps a window's reminders in step with the window's life: a decision
// after each change of the library's revision, when the application turns
// active, after the system's zone changed and once a minute; installs the
// opener of clicked reminders and retries a reveal that had to wait. Holds
// no state of its own beyond its periodic task. Main thread.
namespace orvanta::reminders {

class ReminderUpdates final : public QObject {
  Q_OBJECT

 public:
  // Stops the engine helper of the workspace's connection.
  using StopHelper = std::function<QCoro::Task<>(workspace::Workspace&)>;

  // `openWindow` brings the main window up (shows or raises it). Without
  // `stopHelper`, the workspace's engine connection is stopped when it is
  // the engine's own. `reminders`, `clock` and `notifications` must outlive
  // this; it is made as a child of `reminders` unless given a parent.
  ReminderUpdates(
      ReminderController& reminders, core::Clock& clock,
      std::function<void()> openWindow,
      ReminderNotifications& notifications = ReminderNotifications::shared(),
      StopHelper stopHelper = {}, QObject* parent = nullptr);
  ~ReminderUpdates() override;

  // The window's content is on show: the revision's first call and the
  // periodic task (first pass 60 s on). Nothing when already shown.
  void shown();
  // The content went away: the periodic task stops and nothing is updated
  // until it shows again; the installed opener stays.
  void hidden();
  // The scene phase: a change to active while shown makes a decision (a
  // phase given before shown() is only recorded).
  void setActive(bool active);

 private:
  void revisionChanged();
  void zoneChanged();
  void open(std::string identifier);

  QPointer<ReminderController> reminders_;
  core::Clock& clock_;
  std::function<void()> openWindow_;
  ReminderNotifications& notifications_;
  StopHelper stopHelper_;
  bool shown_ = false;
  bool active_ = false;
  bool installed_ = false;  // the opener is this one's
  // Parent of the periodic task; gone (cancelling it) when hidden.
  std::unique_ptr<QObject> periodic_;
};

}  // namespace orvanta::reminders
