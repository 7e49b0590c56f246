/*
 * Turns one activate request into a store write by a chain of checks: query, body, If-Match, store
 * readiness, operation context. Each step gives a value or an httpError, and the first error ends
 * the call, so a request with both a query and a body is answered for the query. The store is
 * asked to write only after all of them pass.
 */
#include "api/activate.h"

#include <optional>
#include <string>

#include "api/request.h"
#include "api/write.h"
#include "application/tasks.h"

namespace zorvil::api::internal {

routeResult activateTask(const Server& server, const Request& request,
                         std::string_view id, std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  if (std::optional<httpError> e = rejectBody(request, "Activate requests")) {
    return fail(*e);
  }
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return fail(*e);
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);

  // The client's revision goes along with the id, so a stale one is refused by this call and
  // reaches the client through mutationFailure.
  const application::Outcome outcome = application::ActivateTask(
      *server.options().App, id, std::get<std::string>(revision), "",
      &std::get<application::OperationContext>(context));
  if (std::optional<httpError> e = mutationFailure(
          server, {.TaskID = std::string(id), .FirstErrorAsMessage = true},
          outcome)) {
    return fail(*e);
  }
  return taskWriteResponse(server, id, outcome);
}

}  // namespace zorvil::api::internal
