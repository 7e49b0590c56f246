/*
 * Picks a registered factory's sync controller or the plain base, so the caller gets a non-null
 * object it owns.
 */
#include "workspace/controllers.h"

namespace orvanta::workspace {

ControllerFactories& ControllerFactories::shared() {
  // Never deleted, so the table stays usable while other statics are destroyed at exit.
  static ControllerFactories* factories = new ControllerFactories;
  return *factories;
}

std::unique_ptr<SyncController> makeSyncController(
    engine::PairTransport& transport, const engine::LibraryLocation& location) {
  std::unique_ptr<SyncController> controller;
  // Calling an empty std::function would throw, so it is tested first.
  if (const auto& factory = ControllerFactories::shared().sync) {
    controller = factory(
        transport, sync::LinkSettings::forLibrary(location.libraryNamespace,
                                                  location.environment, true));
  }
  // Reached with null both when no factory ran and when one returned null.
  if (controller == nullptr) controller = std::make_unique<SyncController>();
  return controller;
}

}  // namespace orvanta::workspace
