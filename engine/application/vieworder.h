// Storing and clearing the manual order of a view, kept in each task's
// ranks; the computed views never reorder by it.
#ifndef ZORVIL_APPLICATION_VIEWORDER_H_
#define ZORVIL_APPLICATION_VIEWORDER_H_

#include <string>
#include <string_view>
#include <vector>

#include "application/application.h"
#include "application/outcome.h"

namespace zorvil::application {

// Ranks the tasks for the view in the given order. The operation is not
// passed to the store, which labels the undo step itself.
[[nodiscard]] Outcome OrderView(const Application& app, std::string_view view,
                                const std::vector<std::string>& task_ids,
                                std::string_view store_revision,
                                const OperationContext* operation);
[[nodiscard]] Outcome ClearViewOrder(const Application& app,
                                     std::string_view view,
                                     std::string_view store_revision,
                                     const OperationContext* operation);

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_VIEWORDER_H_
