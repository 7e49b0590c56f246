/*
 * Turns HTTP writes on a task's delegation into a DelegationCommand, hands it to the application
 * layer and answers from the Outcome. delegationAction serves the POST actions; putWorkRef and
 * putDelegationNote serve the PUT routes and share putInputOf for their checks. All three end in
 * runAndAnswer, which picks the operation by the command's Action string and passes the result to
 * delegationResponse. Request checks come before the store readiness check, so a malformed request
 * is refused whatever the state of the store. Helpers that return an optional httpError use an
 * empty one to mean success.
 */
#include "api/delegation.h"

#include <string>
#include <utility>
#include <vector>

#include "api/validate.h"
#include "api/write.h"
#include "json/text.h"

namespace zorvil::api::internal {
namespace {

using application::DelegationCommand;

bool blank(std::string_view text) {
  return json::TrimUnicodeSpace(text).empty();
}

// A present member that is not null must be a string; none when absent or
// null.
bool textOrNull(const jsonObject& body, std::string_view name,
                std::string& into) {
  // True here means nothing to refuse, not that a text was found: `into` keeps whatever it held,
  // which is the field's default on a fresh command. A caller that must tell absent from null has
  // to ask body.has itself.
  if (!body.has(name) || body.isNull(name)) return true;
  std::optional<std::string> text = body.text(name);
  if (!text) return false;
  into = *std::move(text);
  return true;
}

std::optional<httpError> claimBody(const jsonObject& body,
                                   DelegationCommand& command) {
  if (std::optional<httpError> e = rejectUnknownFields(body, {"worker"})) {
    return e;
  }
  std::optional<std::string> worker =
      body.isNull("worker") ? std::nullopt : body.text("worker");
  // A worker of only spaces is refused like a missing one, but the trim serves this test alone: "
  // w1 " passes and is stored with its spaces. The null test must come first, since blank
  // dereferences the optional.
  if (!worker || blank(*worker)) {
    return invalidField("worker", "must be a worker id");
  }
  command.Worker = *std::move(worker);
  return std::nullopt;
}

std::optional<httpError> releaseBody(const jsonObject& body,
                                     DelegationCommand& command) {
  if (std::optional<httpError> e =
          rejectUnknownFields(body, {"worker", "force", "note"})) {
    return e;
  }
  // Unlike a claim, a release may leave the worker out, and a blank one is not refused here.
  // Worker and Force keep their defaults when their members are absent.
  if (body.has("worker")) {
    std::optional<std::string> worker = body.text("worker");
    if (!worker) return invalidField("worker", "must be text");
    command.Worker = *std::move(worker);
  }
  if (body.has("force")) {
    const std::optional<bool> force = body.boolean("force");
    if (!force) return invalidField("force", "must be true or false");
    command.Force = *force;
  }
  // The release note goes into the task body; it never clears the
  // delegation's own note.
  if (!textOrNull(body, "note", command.Note)) {
    return invalidField("note", "must be text");
  }
  return std::nullopt;
}

application::Outcome runCommand(const Server& server,
                                const application::OperationContext& context,
                                DelegationCommand command) {
  const application::Application& app = *server.options().App;
  const std::string action = command.Action;
  if (action == "delegate") {
    return application::DelegateTask(app, &context, std::move(command));
  }
  if (action == "undelegate") {
    return application::UndelegateTask(app, &context, std::move(command));
  }
  if (action == "claim") {
    return application::ClaimTask(app, &context, std::move(command));
  }
  if (action == "release") {
    return application::ReleaseTask(app, &context, std::move(command));
  }
  if (action == "work_ref") {
    return application::SetWorkRef(app, &context, std::move(command));
  }
  // "delegation_note", the action set by putDelegationNote, matches no name above and lands here.
  // A new action needs its own branch before this line, or it would be run as a note write.
  return application::SetDelegationNote(app, &context, std::move(command));
}

// Readiness, the operation context, the command and its answer.
routeResult runAndAnswer(const Server& server, std::string_view request_id,
                         DelegationCommand command) {
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);
  // Copied before the command is moved away on the next statement, because the answer still needs
  // the task id.
  const std::string id = command.TaskID;
  const application::Outcome outcome =
      runCommand(server, std::get<application::OperationContext>(context),
                 std::move(command));
  return delegationResponse(server, id, outcome);
}

// What both PUT routes check first, in this order: the query, the body,
// its members and the If-Match.
struct putInput {
  // Kept beside the command because putInputOf checks only the member names; each route still
  // reads the values from here itself.
  jsonObject Body;
  DelegationCommand Command;
};

checked<putInput> putInputOf(const Request& request, std::string_view id,
                             std::string_view action,
                             const std::vector<std::string_view>& members) {
  // Only the error is of interest; the parsed query values are never read.
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return std::move(*e);
  checked<jsonObject> parsed = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return std::move(*e);
  putInput out;
  out.Body = std::move(std::get<jsonObject>(parsed));
  if (std::optional<httpError> e = rejectUnknownFields(out.Body, members)) {
    return std::move(*e);
  }
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return std::move(*e);
  out.Command.TaskID = std::string(id);
  out.Command.Action = std::string(action);
  out.Command.ExpectedRevision = std::move(std::get<std::string>(revision));
  return out;
}

}  // namespace

const std::vector<std::string_view>& delegateMembers() {
  // Built once, on the first call, and kept for the life of the program, so the returned reference
  // stays valid. The views point at string literals, which live as long.
  static const std::vector<std::string_view> members = {
      "kind", "mode", "assignee", "note", "keep_state", "agent"};
  return members;
}

std::optional<httpError> noteFromBody(const jsonObject& body,
                                      DelegationCommand& command) {
  if (!body.has("note")) return std::nullopt;
  // Set before the text is read, so that {"note":null} yields SetNote true with Note left empty,
  // while an absent note leaves SetNote alone.
  command.SetNote = true;
  if (!textOrNull(body, "note", command.Note)) {
    return invalidField("note", "must be text or null");
  }
  return std::nullopt;
}

// Does not look for unknown members, so the caller must run rejectUnknownFields with
// delegateMembers first. On a refusal the command may be partly filled and should be dropped.
std::optional<httpError> delegateCommandFrom(const jsonObject& body,
                                             DelegationCommand& command) {
  if (body.has("kind")) {
    std::optional<std::string> kind = body.text("kind");
    if (!kind) return invalidField("kind", "must be text");
    command.Kind = *std::move(kind);
  }
  if (!textOrNull(body, "assignee", command.Assignee)) {
    return invalidField("assignee", "must be an email address");
  }
  if (!textOrNull(body, "mode", command.Mode)) {
    return invalidField("mode", "must be text");
  }
  // Must follow the reading of assignee, on which the default rests. A body of {} gives "agent",
  // and one with only a non-empty assignee gives "human". An empty kind or assignee string counts
  // as not given, and an explicit kind is kept whatever the assignee.
  if (command.Kind.empty()) {
    command.Kind = command.Assignee.empty() ? "agent" : "human";
  }
  if (body.has("keep_state")) {
    const std::optional<bool> keep = body.boolean("keep_state");
    if (!keep) return invalidField("keep_state", "must be true or false");
    command.KeepState = *keep;
  }
  if (body.has("agent")) {
    command.SetAgent = true;
    if (!textOrNull(body, "agent", command.Agent)) {
      return invalidField("agent", "must be an agent name or null");
    }
  }
  return noteFromBody(body, command);
}

routeResult delegationAction(const Server& server, const Request& request,
                             std::string_view id, std::string_view action,
                             std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  // Stays empty for undelegate, whose command carries just the task id, the action and the
  // expected revision.
  jsonObject body;
  if (action == "undelegate") {
    if (std::optional<httpError> e =
            rejectBody(request, "Undelegate requests")) {
      return fail(*e);
    }
  } else {
    checked<jsonObject> parsed = jsonBody(request);
    if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
    body = std::move(std::get<jsonObject>(parsed));
  }
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return fail(*e);

  DelegationCommand command;
  command.TaskID = std::string(id);
  command.Action = std::string(action);
  command.ExpectedRevision = std::move(std::get<std::string>(revision));
  std::optional<httpError> refused;
  if (action == "claim") {
    refused = claimBody(body, command);
  } else if (action == "release") {
    refused = releaseBody(body, command);
  } else if (action == "delegate") {
    refused = rejectUnknownFields(body, delegateMembers());
    // Runs only if the member check passed; otherwise its result would overwrite that refusal.
    if (!refused) refused = delegateCommandFrom(body, command);
  }
  if (refused) return fail(*refused);
  return runAndAnswer(server, request_id, std::move(command));
}

routeResult putWorkRef(const Server& server, const Request& request,
                       std::string_view id, std::string_view request_id) {
  checked<putInput> input =
      putInputOf(request, id, "work_ref", {"work_ref", "worker"});
  if (httpError* e = std::get_if<httpError>(&input)) return fail(*e);
  // The names refer into `input`, so the reads below fill the command in place, and it is moved
  // out at the end.
  auto& [body, command] = std::get<putInput>(input);
  // Absent or null leaves the reference empty, which clears it.
  if (!textOrNull(body, "work_ref", command.WorkRef)) {
    return fail(invalidField("work_ref", "must be text or null"));
  }
  if (!textOrNull(body, "worker", command.Worker)) {
    return fail(invalidField("worker", "must be a worker id"));
  }
  return runAndAnswer(server, request_id, std::move(command));
}

routeResult putDelegationNote(const Server& server, const Request& request,
                              std::string_view id,
                              std::string_view request_id) {
  checked<putInput> input =
      putInputOf(request, id, "delegation_note", {"note"});
  if (httpError* e = std::get_if<httpError>(&input)) return fail(*e);
  auto& [body, command] = std::get<putInput>(input);
  // noteFromBody accepts an absent note, so without this check {} would go on to clear the note.
  // Clearing takes an explicit {"note":null}.
  if (!body.has("note")) {
    return fail(invalidField("note", "must be text or null"));
  }
  if (std::optional<httpError> e = noteFromBody(body, command)) {
    return fail(*e);
  }
  command.SetNote = true;
  return runAndAnswer(server, request_id, std::move(command));
}

routeResult delegationResponse(const Server& server, std::string_view id,
                               const application::Outcome& outcome) {
  // The delegation is passed as a plain pointer still owned by `outcome`, which outlives this
  // call. The task is answered only when no failure comes back.
  if (std::optional<httpError> e =
          mutationFailure(server,
                          {.TaskID = std::string(id),
                           .FirstErrorAsMessage = true,
                           .Delegation = outcome.Delegation.get()},
                          outcome)) {
    return fail(*e);
  }
  return taskWriteResponse(server, id, outcome);
}

}  // namespace zorvil::api::internal
