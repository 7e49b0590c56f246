// The routes that change where a project stands in the outline: beside
// another section, inside an area or under the Projects heading, and every
// plain list of an area turned into a project of it.
#ifndef ZORVIL_API_PLACEMENT_H_
#define ZORVIL_API_PLACEMENT_H_

#include <string_view>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"

namespace zorvil::api::internal {

// POST /api/v1/projects/<id>/move
[[nodiscard]] routeResult moveProject(const Server& server,
                                      const Request& request,
                                      std::string_view id,
                                      std::string_view request_id);
// POST /api/v1/projects/<id>/place
[[nodiscard]] routeResult placeProject(const Server& server,
                                       const Request& request,
                                       std::string_view id,
                                       std::string_view request_id);
// POST /api/v1/projects/<id>/place_all; a dry run writes nothing.
[[nodiscard]] routeResult placeAllInArea(const Server& server,
                                         const Request& request,
                                         std::string_view id,
                                         std::string_view request_id);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_PLACEMENT_H_
