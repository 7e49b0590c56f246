// Reading one project, area or list through the checked read.
#ifndef ZORVIL_APPLICATION_PROJECT_READ_H_
#define ZORVIL_APPLICATION_PROJECT_READ_H_

#include <string_view>

#include "application/application.h"
#include "application/read.h"
#include "taskquery/views.h"

namespace zorvil::application {

// "not_found" when the read model has no project view for the id.
[[nodiscard]] ReadResult<taskquery::ProjectView> ProjectResult(
    const Application& app, const OperationContext* operation,
    std::string_view section_id);

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_PROJECT_READ_H_
