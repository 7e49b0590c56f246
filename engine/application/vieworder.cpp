/*
 * Stores or clears a view's manual order through a fresh store handle. Each command refuses an
 * unsupported schema, then asks by cast whether the handle can order views, and returns the
 * store's answer unchanged.
 */
#include "application/vieworder.h"

#include <memory>
#include <optional>

#include "application/internal.h"

namespace zorvil::application {

Outcome OrderView(const Application& app, std::string_view view,
                  const std::vector<std::string>& task_ids,
                  std::string_view store_revision,
                  const OperationContext* /*operation*/) {
  const std::unique_ptr<Store> store = app.NewStore();
  // Checked before the capability, so an unsupported schema is the refusal reported even when the
  // store cannot order views either.
  if (std::optional<Outcome> refused =
          internal::unsupportedSchemaRefusal(*store)) {
    return *std::move(refused);
  }
  // The cast pointer only borrows the handle; store owns it until the function returns.
  auto* orderer = dynamic_cast<ViewOrderer*>(store.get());
  if (orderer == nullptr) return internal::missingCapability("order a view");
  return orderer->OrderViewAt(view, task_ids, store_revision);
}

Outcome ClearViewOrder(const Application& app, std::string_view view,
                       std::string_view store_revision,
                       const OperationContext* /*operation*/) {
  const std::unique_ptr<Store> store = app.NewStore();
  if (std::optional<Outcome> refused =
          internal::unsupportedSchemaRefusal(*store)) {
    return *std::move(refused);
  }
  auto* orderer = dynamic_cast<ViewOrderer*>(store.get());
  if (orderer == nullptr) {
    return internal::missingCapability("clear a view's order");
  }
  return orderer->ClearViewOrderAt(view, store_revision);
}

}  // namespace zorvil::application
