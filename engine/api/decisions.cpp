#include "api/decisions.h"

#include <utility>

#include "api/delegation.h"
#include "api/validate.h"
#include "api/write.h"
#include "application/delegation.h"
#include "application/tasks.h"

namespace zorvil::api::internal {

using application::DelegationIntent;
using application::Outcome;

checked<std::vector<std::string>> notesMember(const jsonObject& body) {
  if (!body.has("notes") || body.isNull("notes")) {
    return std::vector<std::string>();
  }
  if (std::optional<std::string> text = body.text("notes")) {
    return std::vector<std::string>{*std::move(text)};
  }
  if (std::optional<std::vector<std::string>> list = body.stringList("notes")) {
    return *std::move(list);
  }
  return invalidField("notes", "must be text or an ordered list of text");
}

checked<std::optional<DelegationIntent>> delegationMember(
    const jsonObject& body) {
  if (!body.has("delegate") || body.isNull("delegate")) {
    return std::optional<DelegationIntent>();
  }
  std::optional<jsonObject> object = body.object("delegate");
  if (!object) {
    return invalidField("delegate",
                        "must be an object like the delegate route's body");
  }
  if (std::optional<httpError> e =
          rejectUnknownFields(*object, delegateMembers())) {
    return std::move(*e);
  }
  application::DelegationCommand read;
  if (std::optional<httpError> e = delegateCommandFrom(*object, read)) {
    return std::move(*e);
  }
  DelegationIntent intent;
  intent.Kind = std::move(read.Kind);
  intent.Mode = std::move(read.Mode);
  intent.Agent = std::move(read.Agent);
  intent.Assignee = std::move(read.Assignee);
  intent.Note = std::move(read.Note);
  intent.KeepState = read.KeepState;
  return std::optional<DelegationIntent>(std::move(intent));
}

checked<std::optional<DelegationIntent>> approveDelegation(
    const Request& request) {
  checked<std::optional<jsonObject>> parsed = optionalBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return std::move(*e);
  const std::optional<jsonObject>& body =
      std::get<std::optional<jsonObject>>(parsed);
  if (!body) return std::optional<DelegationIntent>();
  if (std::optional<httpError> e = rejectUnknownFields(*body, {"delegate"})) {
    return std::move(*e);
  }
  return delegationMember(*body);
}

checked<std::vector<std::string>> rejectNotes(const Request& request) {
  checked<std::optional<jsonObject>> parsed = optionalBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return std::move(*e);
  const std::optional<jsonObject>& body =
      std::get<std::optional<jsonObject>>(parsed);
  if (!body) return std::vector<std::string>();
  if (std::optional<httpError> e = rejectUnknownFields(*body, {"notes"})) {
    return std::move(*e);
  }
  return notesMember(*body);
}

routeResult decideProposal(const Server& server, const Request& request,
                           std::string_view id, std::string_view action,
                           std::string_view request_id) {
  std::optional<DelegationIntent> intent;
  std::vector<std::string> notes;
  if (action == "approve") {
    checked<std::optional<DelegationIntent>> read = approveDelegation(request);
    if (httpError* e = std::get_if<httpError>(&read)) return fail(*e);
    intent = std::move(std::get<std::optional<DelegationIntent>>(read));
  } else if (action == "reject") {
    checked<std::vector<std::string>> read = rejectNotes(request);
    if (httpError* e = std::get_if<httpError>(&read)) return fail(*e);
    notes = std::move(std::get<std::vector<std::string>>(read));
  } else if (std::optional<httpError> e =
                 rejectBody(request, "Task proposal action requests")) {
    return fail(*e);
  }
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return fail(*e);
  const std::string& expected = std::get<std::string>(revision);
  const bool approve = action == "approve";
  checked<queryValues> query =
      queryParams(request, approve ? std::vector<std::string_view>{"complete"}
                                   : std::vector<std::string_view>{});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<std::optional<bool>> complete =
      booleanQuery(std::get<queryValues>(query), "complete", false);
  if (httpError* e = std::get_if<httpError>(&complete)) return fail(*e);
  const bool completing =
      std::get<std::optional<bool>>(complete).value_or(false);
  if (completing && intent) {
    return fail(invalidField("delegate",
                             "cannot be combined with complete=true: a "
                             "completed task cannot be delegated"));
  }
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);
  const application::OperationContext& operation =
      std::get<application::OperationContext>(context);

  const application::Application& app = *server.options().App;
  Outcome outcome;
  if (action == "unreject") {
    outcome = application::UnrejectTask(app, id, expected, &operation);
  } else if (completing) {
    outcome =
        application::ApproveAndCompleteTask(app, id, expected, &operation);
  } else {
    application::ProposalDecision decision;
    decision.TaskID = std::string(id);
    decision.Action = std::string(action);
    decision.ExpectedRevision = expected;
    decision.Notes = std::move(notes);
    decision.Delegate = std::move(intent);
    outcome = application::DecideProposal(app, &operation, decision);
  }
  if (std::optional<httpError> e = mutationFailure(
          server, {.TaskID = std::string(id), .FirstErrorAsMessage = true},
          outcome)) {
    return fail(*e);
  }
  return taskWriteResponse(server, id, outcome);
}

}  // namespace zorvil::api::internal
