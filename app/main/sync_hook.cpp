/*
 * Installs a hook that ties a library's sync controller to the window showing it. On each call it
 * finds or makes the controller's activity, makes the window's notice along with a new activity,
 * and passes on the revision and whether the app is active.
 */
#include "main/sync_hook.h"

#include <QString>
#include <optional>
#include <string>

#include "core/clipboard.h"
#include "main/root_hooks.h"
#include "synclink/background_section.h"
#include "synclink/sync_activity.h"
#include "synclink/sync_controller.h"
#include "ui/sync/sync_notice.h"

namespace orvanta::main {

void installSyncActivity() {
  RootHooks::shared().syncActivity =
      [](workspace::SyncController& base, const RootHooks::SyncScene& scene,
         const std::optional<std::string>& revision, bool active) {
        auto* controller = dynamic_cast<synclink::SyncController*>(&base);
        if (controller == nullptr) return;
        // The controller keeps its activity; the window keeps the notice,
        // and goes before the controller does.
        auto* activity = controller->findChild<synclink::SyncActivity*>(
            QString(), Qt::FindDirectChildrenOnly);
        // The direct child marks the wiring as done, so later calls just update it and add no
        // second notice. The clipboard must be installed before the first call.
        if (activity == nullptr) {
          activity = new synclink::SyncActivity(*controller, scene.windows,
                                                scene.clock, controller);
          if (core::Clipboard* clipboard = core::Clipboard::shared()) {
            new ui::sync::SyncNoticeHost(
                scene.window, *activity, *controller, scene.clock, *clipboard,
                synclink::engineBackground(scene.transport));
          }
        }
        activity->update(revision, active);
      };
}

}  // namespace orvanta::main
