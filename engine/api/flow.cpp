/*
 * Turns a PUT, POST or DELETE on one task's follow-ups into a single ChangeFollowups call. The
 * request is checked first, in the order id, query, revision, body, and the first failure is
 * answered; the store's readiness is tested only after that. The method picks the action, and only
 * PUT carries a flow. The outcome then becomes either an error or the written task's response.
 */
#include "api/flow.h"

#include <optional>
#include <string>
#include <utility>

#include "api/request.h"
#include "api/route.h"
#include "api/write.h"
#include "application/followups.h"

namespace zorvil::api::internal {
namespace {

// The body's bytes as sent, once they are known to be one JSON object: the
// store parses the flow itself, strictly, from exactly these bytes.
checked<std::string> flowText(const Request& request) {
  if (mediaType(request) != "application/json") {
    return errorOf("unsupported_media_type");
  }
  checked<std::optional<std::string>> body =
      readBodyWithin(request, kBodyLimit);
  if (httpError* e = std::get_if<httpError>(&body)) return std::move(*e);
  std::optional<std::string>& bytes =
      std::get<std::optional<std::string>>(body);
  // A request with no body at all is answered as invalid JSON.
  if (!bytes) {
    return errorOf("malformed_request", "The request body is not valid JSON.");
  }
  // Only the success of this parse matters; the object is dropped and the original bytes are
  // returned.
  checked<jsonObject> parsed = parseJSONObject(*bytes);
  if (httpError* e = std::get_if<httpError>(&parsed)) return std::move(*e);
  return *std::move(bytes);
}

}  // namespace

routeResult changeFollowups(const Server& server, const Request& request,
                            std::string_view id) {
  if (std::optional<httpError> e = validTaskID(id)) return fail(*e);
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return fail(*e);

  std::string action;
  std::string flow;
  if (request.Method == "PUT") {
    checked<std::string> text = flowText(request);
    if (httpError* e = std::get_if<httpError>(&text)) return fail(*e);
    action = "set";
    flow = std::move(std::get<std::string>(text));
  } else {
    // Whatever is neither PUT nor POST ends up as "clear", so a further method routed here needs
    // its own branch.
    action = request.Method == "POST" ? "weather-ready" : "clear";
    if (std::optional<httpError> e =
            rejectBody(request, "This action's requests")) {
      return fail(*e);
    }
  }
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);

  // The revision is handed on for the change itself to compare; a stale one comes back as a failed
  // outcome.
  const application::Outcome outcome = application::ChangeFollowups(
      *server.options().App, id, std::get<std::string>(revision), action, flow);
  if (std::optional<httpError> e = mutationFailure(
          server, {.TaskID = std::string(id), .FirstErrorAsMessage = true},
          outcome)) {
    return fail(*e);
  }
  return taskWriteResponse(server, id, outcome);
}

}  // namespace zorvil::api::internal
