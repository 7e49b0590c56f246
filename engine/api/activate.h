// POST /api/v1/tasks/<id>/activate: makes a task on hold, or scheduled for
// later, available now.
#ifndef ZORVIL_API_ACTIVATE_H_
#define ZORVIL_API_ACTIVATE_H_

#include <string_view>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"

namespace zorvil::api::internal {

[[nodiscard]] routeResult activateTask(const Server& server,
                                       const Request& request,
                                       std::string_view id,
                                       std::string_view request_id);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_ACTIVATE_H_
