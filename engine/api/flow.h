// The follow-up routes of one task: PUT and DELETE /api/v1/flows/<id> set
// and clear its follow-up flow, POST /api/v1/tasks/<id>/weather_ready
// releases its weather hold. Each is one change guarded by the task
// revision.
#ifndef ZORVIL_API_FLOW_H_
#define ZORVIL_API_FLOW_H_

#include <string_view>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"

namespace zorvil::api::internal {

// The router does not test the id of these paths; this does.
[[nodiscard]] routeResult changeFollowups(const Server& server,
                                          const Request& request,
                                          std::string_view id);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_FLOW_H_
