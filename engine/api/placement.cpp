/*
 * Answers the POST routes that move a section beside another, place a project in an area or under
 * the Projects heading, and turn an area's plain lists into projects. Each route checks the query
 * and body, then obtains an operation context, calls the application layer and turns its outcome
 * into an error or an answer. The first failed check returns, so a malformed body never reaches a
 * write. Moving and placing answer with the section itself, while placing a whole area answers
 * with the ids concerned.
 */
#include "api/placement.h"

#include <optional>
#include <string>
#include <utility>

#include "api/projects.h"
#include "api/request.h"
#include "api/validate.h"
#include "application/projects.h"
#include "json/text.h"

namespace zorvil::api::internal {
namespace {

// What is left of a section the write moved out of reach: its id.
taskquery::ProjectView idOnly(std::string_view id) {
  // Only the id is filled in; the other members keep their defaults.
  taskquery::ProjectView view;
  view.ID = std::string(id);
  return view;
}

// The body of a placement route: an object with only the allowed members.
checked<jsonObject> placementBody(
    const Request& request, const std::vector<std::string_view>& allowed) {
  // The list of query parameters handed over is empty, as these routes take their input from the
  // body alone.
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return std::move(*e);
  checked<jsonObject> parsed = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return std::move(*e);
  // Runs after parsing because member names can be checked only on a whole object; the routes can
  // then ask for their own members knowing no others are present.
  if (std::optional<httpError> e =
          rejectUnknownFields(std::get<jsonObject>(parsed), allowed)) {
    return std::move(*e);
  }
  return parsed;
}

// The section as the write read it back, else read again.
routeResult placedAnswer(const Server& server, std::string_view id,
                         const application::OperationContext& context,
                         const application::Outcome& outcome) {
  // Uses the section carried by the outcome where there is one, which saves a second read of the
  // store.
  if (std::optional<std::pair<std::string, taskquery::ProjectView>> found =
          projectFromOutcome(server, id, outcome)) {
    return projectResponse(found->first, found->second);
  }
  return projectAfterMutation(server, id, context, [id] { return idOnly(id); });
}

}  // namespace

routeResult moveProject(const Server& server, const Request& request,
                        std::string_view id, std::string_view request_id) {
  checked<jsonObject> parsed = placementBody(request, {"before", "after"});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const jsonObject& body = std::get<jsonObject>(parsed);
  // Equal answers mean both or neither was given: {} compares false with false, and a body with
  // both compares true with true. Either way the error is filed under "before".
  if (body.has("before") == body.has("after")) {
    return fail(invalidField("before", "give exactly one of before or after"));
  }
  const bool after = body.has("after");
  const std::string_view member = after ? "after" : "before";
  const std::optional<std::string> neighbour = body.text(member);
  // Null is tested on its own, so {"after":null} is refused as a bad id. The error names the
  // member the caller actually sent.
  if (!neighbour || body.isNull(member) || !sectionID(*neighbour)) {
    return fail(invalidField(std::string(member), "must be a section id"));
  }
  checked<projectWrite> write =
      projectWriteOn(server, request, id, "move", request_id);
  if (httpError* e = std::get_if<httpError>(&write)) return fail(*e);
  // A reference into `write`, which therefore has to stay alive until the answer is built.
  const application::OperationContext& context =
      std::get<projectWrite>(write).Context;
  const application::Outcome outcome = application::MoveSection(
      *server.options().App, id, *neighbour, after, &context);
  if (std::optional<httpError> e =
          projectMutationFailure(server, id, outcome)) {
    return fail(*e);
  }
  return placedAnswer(server, id, context, outcome);
}

routeResult placeProject(const Server& server, const Request& request,
                         std::string_view id, std::string_view request_id) {
  checked<jsonObject> parsed = placementBody(request, {"area_id"});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const jsonObject& body = std::get<jsonObject>(parsed);
  // Absent and null differ: null is a real choice, the Projects heading, so a missing member must
  // be refused before the value is read.
  if (!body.has("area_id")) {
    return fail(errorOf(
        "malformed_request",
        "area_id is required: an area id, or null for the Projects heading."));
  }
  checked<std::string> area = areaIDFrom(body);
  if (httpError* e = std::get_if<httpError>(&area)) return fail(*e);
  checked<projectWrite> write =
      projectWriteOn(server, request, id, "place", request_id);
  if (httpError* e = std::get_if<httpError>(&write)) return fail(*e);
  const application::OperationContext& context =
      std::get<projectWrite>(write).Context;
  const application::Outcome outcome = application::PlaceProject(
      *server.options().App, id, std::get<std::string>(area), &context);
  // Tested ahead of projectMutationFailure, so that placing a project where it already stands is
  // answered as a success, with the section read afresh.
  if (outcome.Status == store::MutationStatus::kNoChange) {
    return projectAfterMutation(server, id, context,
                                [id] { return idOnly(id); });
  }
  if (std::optional<httpError> e =
          projectMutationFailure(server, id, outcome)) {
    return fail(*e);
  }
  return placedAnswer(server, id, context, outcome);
}

routeResult placeAllInArea(const Server& server, const Request& request,
                           std::string_view id, std::string_view request_id) {
  checked<jsonObject> parsed = placementBody(request, {"dry_run"});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const jsonObject& body = std::get<jsonObject>(parsed);
  // Without the member the request is a real write.
  bool dry_run = false;
  if (body.has("dry_run")) {
    const std::optional<bool> given = body.boolean("dry_run");
    if (!given) return fail(invalidField("dry_run", "must be true or false"));
    dry_run = *given;
  }
  checked<application::OperationContext> made =
      projectOperation(server, request, request_id);
  if (httpError* e = std::get_if<httpError>(&made)) return fail(*e);
  const application::OperationContext& context =
      std::get<application::OperationContext>(made);
  const application::Application& app = *server.options().App;
  const application::Outcome outcome =
      application::PlaceAllInArea(app, id, dry_run, &context);
  // An area with nothing left to place is no failure; it goes on to an answer with an empty list.
  if (outcome.Status != store::MutationStatus::kNoChange) {
    if (std::optional<httpError> e =
            projectMutationFailure(server, id, outcome)) {
      return fail(*e);
    }
  }
  std::string revision = outcome.StoreRevision;
  // The answer has to carry a store revision. When the outcome brings none, the current one is
  // read from the store, and that read can fail with an error of its own.
  if (revision.empty()) {
    application::ReadResult<std::monostate> read =
        app.ReadStatusResult(&context);
    if (!read.OK()) {
      return fail(projectReadFailure(
          read.Status, read.Errors.empty() ? "" : read.Errors.front().Message));
    }
    revision = std::move(read.StoreRevision);
  }
  // A dry run and a real write share this shape; dry_run tells the caller whether the listed ids
  // were placed or only would be.
  return projectDataResponse(revision, [&](jsonout::Writer& out) {
    out.BeginObject();
    out.KeyStr("area_id", id);
    out.KeyBool("dry_run", dry_run);
    out.Key("placed_ids");
    out.Strings(outcome.TouchedIDs);
    out.EndObject();
  });
}

}  // namespace zorvil::api::internal
