/*
 * Turns requests to set or clear a view's manual order into application calls, and their outcomes
 * into HTTP answers. Both handlers check query, body and revision before they ask for an operation
 * context, so a malformed request is refused without the store's readiness being tested. They then
 * hand the outcome to one response builder, which tells field errors, other failures and success
 * apart. A revision that was not given travels on as an empty string.
 */
#include "api/vieworder.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/envelope.h"
#include "api/projects.h"
#include "api/request.h"
#include "api/validate.h"
#include "api/write.h"
#include "application/vieworder.h"
#include "json/text.h"

namespace zorvil::api::internal {
namespace {

constexpr std::string_view kRevisionReason = "must be a non-empty revision";

// The context of the write once the library reads soundly.
checked<application::OperationContext> readyContext(
    const Server& server, std::string_view request_id) {
  if (std::optional<httpError> e = ensureStoreReady(server)) {
    return std::move(*e);
  }
  return operationContext(server, request_id);
}

}  // namespace

routeResult orderView(const Server& server, const Request& request,
                      std::string_view view, std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<jsonObject> parsed = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const jsonObject& body = std::get<jsonObject>(parsed);
  // Extra fields are refused before the known ones are read, so a body with both faults reports
  // only the extra fields.
  if (std::optional<httpError> e =
          rejectUnknownFields(body, {"task_ids", "store_revision"})) {
    return fail(*e);
  }
  // null reads as no ids, which the store refuses with its own reason.
  const std::optional<std::vector<std::string>> ids =
      body.stringList("task_ids");
  // A missing field and a list such as ["0000000a",null] both end here. Repeated or unknown ids
  // pass, and are left to the application call.
  if (!ids)
    return fail(invalidField("task_ids", "must be an array of task ids"));
  std::string revision;
  if (body.has("store_revision")) {
    std::optional<std::string> given = body.text("store_revision");
    // Null counts as given, so it is refused rather than read as no guard. Trimming serves only
    // this test: the text goes on with its spaces.
    if (!given || body.isNull("store_revision") ||
        json::TrimUnicodeSpace(*given).empty()) {
      return fail(invalidField("store_revision", std::string(kRevisionReason)));
    }
    revision = *std::move(given);
  }
  checked<application::OperationContext> context =
      readyContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);
  return viewOrderResponse(
      server, view,
      application::OrderView(
          *server.options().App, view, *ids, revision,
          &std::get<application::OperationContext>(context)));
}

routeResult clearViewOrder(const Server& server, const Request& request,
                           std::string_view view, std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {"store_revision"});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  std::string revision;
  if (const auto it = std::get<queryValues>(query).find("store_revision");
      it != std::get<queryValues>(query).end()) {
    // An empty value list becomes an empty text, which the blank check below refuses.
    revision = it->second.empty() ? "" : it->second.front();
    if (json::TrimUnicodeSpace(revision).empty()) {
      return fail(invalidField("store_revision", std::string(kRevisionReason)));
    }
  }
  if (std::optional<httpError> e = rejectBody(request, "View order clears")) {
    return fail(*e);
  }
  checked<application::OperationContext> context =
      readyContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);
  return viewOrderResponse(
      server, view,
      application::ClearViewOrder(
          *server.options().App, view, revision,
          &std::get<application::OperationContext>(context)));
}

routeResult viewOrderResponse(const Server& server, std::string_view view,
                              const application::Outcome& outcome) {
  // Field errors are answered first so that their names reach the client. An invalid outcome that
  // names no field falls through to the general mapping below.
  if (outcome.Status == store::MutationStatus::kInvalid &&
      !outcome.FieldErrors.empty()) {
    httpError e = errorOf("validation_failed");
    e.Details = fieldDetails(sortedFieldErrors(outcome.FieldErrors));
    return fail(std::move(e));
  }
  if (std::optional<httpError> e =
          mutationFailure(server, {.Moving = true}, outcome)) {
    return fail(*e);
  }
  std::string revision = outcome.StoreRevision;
  // Without a revision in the outcome the store's present one is used. If that is missing too, the
  // answer goes out with no etag header.
  if (revision.empty()) {
    revision = server.options().App->StoreRevision().value_or("");
  }
  application::Effects effects;
  // Ids are copied only for a real change, so repeating an order answers with an empty task_ids
  // list.
  if (outcome.Changed()) effects.TouchedIDs = outcome.TouchedIDs;
  jsonout::Writer w;
  writeSuccessWithEffects(
      w,
      [&](jsonout::Writer& out) {
        out.BeginObject();
        out.KeyStr("view", view);
        out.Key("task_ids");
        out.Strings(effects.TouchedIDs);
        out.EndObject();
      },
      revision, outcome.Changed(), effects);
  routeResult r;
  r.Body = std::move(w);
  if (!revision.empty()) r.Headers["etag"] = "\"" + revision + "\"";
  return r;
}

}  // namespace zorvil::api::internal
