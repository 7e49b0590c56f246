// The archive's own routes: the archived sections, and bringing an archived
// task or section back into the live library, planned by GET and carried
// out by POST against the store revision the client saw.
#ifndef ZORVIL_API_RESTORE_H_
#define ZORVIL_API_RESTORE_H_

#include <string_view>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"

namespace zorvil::api::internal {

// GET /api/v1/archive/sections.
[[nodiscard]] routeResult archiveSections(const Server& server,
                                          const Request& request);
// GET and POST /api/v1/archive/<id>/restore; the method decides whether the
// restore is planned or applied.
[[nodiscard]] routeResult restoreArchived(const Server& server,
                                          const Request& request,
                                          std::string_view id);

// 200 {"data":<document>,"meta":{"store_revision":..}} with the revision as
// entity tag; `document` is one JSON value as written.
[[nodiscard]] routeResult archiveResult(std::string_view document,
                                        std::string_view store_revision);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_RESTORE_H_
