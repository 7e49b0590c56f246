// The checklist migrations over the API: one handler for both routes, each
// a whole-library conversion in one write and one undo step.
#ifndef ZORVIL_API_MIGRATIONS_H_
#define ZORVIL_API_MIGRATIONS_H_

#include <string_view>

#include "api/answer.h"
#include "api/http.h"
#include "api/server.h"
#include "application/application.h"
#include "application/outcome.h"

namespace zorvil::api::internal {

// A migration of the application layer, run in the write's context.
using migration =
    application::Outcome (*)(const application::Application& app,
                             const application::OperationContext* operation);

// The migration a route names: "checklists" or "cancelled-checklist-items".
[[nodiscard]] migration migrationNamed(std::string_view name);

// POST /api/v1/migrations/checklists and
// /api/v1/migrations/cancelled-checklist-items.
[[nodiscard]] routeResult runMigration(const Server& server,
                                       const Request& request,
                                       std::string_view request_id,
                                       migration run);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_MIGRATIONS_H_
