// The routes of a view's manual order: replace it with a list of task ids,
// or clear it. Both may be guarded by the store revision, given in the body
// or the query rather than in If-Match.
#ifndef ZORVIL_API_VIEWORDER_H_
#define ZORVIL_API_VIEWORDER_H_

#include <string_view>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"
#include "application/outcome.h"

namespace zorvil::api::internal {

// POST /api/v1/views/<view>/order
[[nodiscard]] routeResult orderView(const Server& server,
                                    const Request& request,
                                    std::string_view view,
                                    std::string_view request_id);
// DELETE /api/v1/views/<view>/order
[[nodiscard]] routeResult clearViewOrder(const Server& server,
                                         const Request& request,
                                         std::string_view view,
                                         std::string_view request_id);

// 200 with the view and the ids whose ranks were rewritten, or the error of
// a refused outcome: the store's field errors when it names any.
[[nodiscard]] routeResult viewOrderResponse(
    const Server& server, std::string_view view,
    const application::Outcome& outcome);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_VIEWORDER_H_
