// DELETE of a task: the task alone, or with its descendants when the client
// asks for a cascade, in one locked write of the store.
#ifndef ZORVIL_API_DELETE_H_
#define ZORVIL_API_DELETE_H_

#include <string_view>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"
#include "application/outcome.h"
#include "taskquery/queries.h"

namespace zorvil::api::internal {

// DELETE /api/v1/tasks/<id>.
[[nodiscard]] routeResult deleteTask(const Server& server,
                                     const Request& request,
                                     std::string_view id,
                                     std::string_view request_id);

// 200 with {"deleted":[..]}: the touched tasks as the read made before the
// delete shows them, in the outcome's order.
[[nodiscard]] routeResult deletedResponse(taskquery::Queries& before,
                                          const application::Outcome& outcome);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_DELETE_H_
