/*
 * Installs the hook that ties reminder updates to the window's visit: an open scene creates or
 * reuses the updates, a closed one tells them they are hidden.
 */
#include "main/reminder_activity.h"

#include <QString>
#include <functional>

#include "core/app_events.h"
#include "main/root_hooks.h"
#include "reminders/reminder_controller.h"
#include "reminders/reminder_updates.h"

namespace orvanta::main {

void installReminderActivity() {
  core::AppEvents::shared().watchTimeZone();
  RootHooks::shared().reminderActivity =
      [](workspace::ReminderController& base, bool open, bool active,
         const std::function<void()>& openWindow) {
        using reminders::ReminderUpdates;
        auto* controller = dynamic_cast<reminders::ReminderController*>(&base);
        // Another kind of controller, or one without a workspace, gets no updates.
        if (controller == nullptr || controller->workspace() == nullptr) return;
        // The controller keeps its updates.
        auto* updates = controller->findChild<ReminderUpdates*>(
            QString(), Qt::FindDirectChildrenOnly);
        if (!open) {
          // The minute's pass ends with the window's visit.
          if (updates != nullptr) updates->hidden();
          return;
        }
        // Made once as the controller's child; later scene changes find it there.
        if (updates == nullptr) {
          updates = new ReminderUpdates(
              *controller, controller->workspace()->clockSource(), openWindow);
        }
        // The active state is set first, so shown() already runs with the current one.
        updates->setActive(active);
        updates->shown();
      };
}

}  // namespace orvanta::main
