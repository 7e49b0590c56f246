/*
 * Turns a POSTed JSON body into a new task and answers with 201, the task's address and its
 * revision. createTask sends the request through a fixed chain: query, JSON, member names, member
 * values, store readiness, command, and then the application call, and the first failure becomes
 * the answer. createCommand reads absent plain members as defaults, so it counts on the checks run
 * before it. Members with a form of their own go through helpers that yield either a value or an
 * error naming the member.
 */
#include "api/create.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "api/envelope.h"
#include "api/validate.h"
#include "api/write.h"
#include "json/json.h"

namespace zorvil::api::internal {
namespace {

// The names a create body may carry. A member read in createCommand must also stand here, or
// rejectUnknownFields refuses the body first; `formal_links`, for example, is refused as unknown
// while `links` passes.
const std::vector<std::string_view>& createMembers() {
  static const std::vector<std::string_view> members = {"title",
                                                        "priority",
                                                        "tags",
                                                        "contexts",
                                                        "deferred",
                                                        "scheduled",
                                                        "scheduled_time",
                                                        "deadline",
                                                        "deadline_time",
                                                        "state",
                                                        "project",
                                                        "parent_id",
                                                        "recurrence",
                                                        "recur_anchor",
                                                        "lead",
                                                        "body",
                                                        "apply_host_context",
                                                        "links",
                                                        "checklist",
                                                        "proposed_by"};
  return members;
}

// Present and not null.
bool given(const jsonObject& body, std::string_view name) {
  return body.has(name) && !body.isNull(name);
}

// Dereferences the result of find without a check, so the caller must have seen given() return
// true for the same name.
std::string_view rawOf(const jsonObject& body, std::string_view name) {
  return body.Values.find(name)->second;
}

// The date member's text and, with a time object beside it, its value.
std::optional<httpError> dateInto(const Server& server, const jsonObject& body,
                                  std::string_view name, std::string& text,
                                  std::optional<temporal::Value>& value) {
  // An empty result means no error, not a value found: an absent or null date leaves both outputs
  // as they were.
  if (!given(body, name)) return std::nullopt;
  text = body.text(name).value_or("");
  // A date without a time is passed on as text and not parsed here. For "scheduled" the member
  // looked up is "scheduled_time".
  if (!given(body, std::string(name) + "_time")) return std::nullopt;
  const std::optional<temporal::Date> date = temporal::ParseDate(text);
  // The error is put on the date member although it is the time that made parsing necessary: a
  // time cannot be placed on a day that does not exist, such as 2024-02-30.
  if (!date)
    return invalidField(std::string(name), "must be a real calendar date");
  checked<temporal::Value> made =
      createTemporalValue(server, body, name, *date);
  if (httpError* e = std::get_if<httpError>(&made)) return std::move(*e);
  value = std::get<temporal::Value>(std::move(made));
  return std::nullopt;
}

// The parent a refusal names: the body's text, "" for null or another kind.
std::string parentOf(const jsonObject& body) {
  if (!given(body, "parent_id")) return "";
  return body.text("parent_id").value_or("");
}

}  // namespace

// Works on a decoded copy of the raw value in this order: kind of value, unknown members, null
// `kind` dropped, record rules, then the fields are read out. Each refusal reports a single reason
// under `proposed_by`.
checked<record::Proposer> proposerInput(std::string_view raw) {
  absl::StatusOr<json::Decoded> decoded = json::Decode(raw);
  if (!decoded.ok() || decoded->Kind != json::ValueKind::kMap) {
    return invalidField("proposed_by", "must be an object or null");
  }
  const std::vector<std::string> unknown =
      record::ProposedByUnknownKeys(*decoded);
  if (!unknown.empty()) {
    return invalidField("proposed_by", "has unknown member " + unknown.front());
  }
  std::vector<json::DecodedMember>& members = decoded->Map;
  // A null `kind` is taken out before the record rules run, so {"name":"scout","kind":null} is
  // judged like {"name":"scout"}.
  members.erase(std::remove_if(members.begin(), members.end(),
                               [](const json::DecodedMember& m) {
                                 return m.Key == "kind" &&
                                        m.Value.Kind == json::ValueKind::kNull;
                               }),
                members.end());
  if (const std::vector<std::string> errors =
          record::ProposedByErrors(*decoded);
      !errors.empty()) {
    return invalidField("proposed_by", errors.front());
  }
  record::Proposer proposer;
  // There is no null check on the member, so this line relies on ProposedByErrors having refused
  // an object without a name.
  proposer.Name = json::Member(*decoded, "name")->Text;
  // Without a string `kind` the proposer keeps the Kind it was constructed with.
  if (const json::Decoded* kind = json::Member(*decoded, "kind");
      kind != nullptr && kind->Kind == json::ValueKind::kString) {
    proposer.Kind = kind->Text;
  }
  return proposer;
}

// Adds the server's temporal context to the body's time object. The context is fetched anew on
// each call, so two times in one body are each read with their own fetch.
checked<temporal::Value> createTemporalValue(const Server& server,
                                             const jsonObject& body,
                                             std::string_view name,
                                             const temporal::Date& date) {
  return temporalInput(body, name, date, server.options().TemporalContext());
}

// Fills the command in member by member and stops at the first helper that fails. A plain member
// that yields no value silently becomes "", false or an empty list, which is why the body has to
// pass validateCreateBody first.
checked<application::CreateCommand> createCommand(const Server& server,
                                                  const jsonObject& body) {
  application::CreateCommand c;
  const std::vector<std::string> none;
  c.Title = body.text("title").value_or("");
  c.Priority = body.text("priority").value_or("");
  c.Tags = body.stringList("tags").value_or(none);
  // Contexts share the command's tag list and follow the tags: tags ["home"] and contexts
  // ["@desk"] give home, @desk. value_or returns a list of its own, which the loop keeps alive, so
  // its strings can be moved.
  for (std::string& context : body.stringList("contexts").value_or(none)) {
    c.Tags.push_back(std::move(context));
  }
  c.Deferred = body.boolean("deferred").value_or(false);
  // Set only when the member is present, because absent and true differ: a PROPOSED task gets the
  // host context when this is true, but not when it is left out.
  if (body.has("apply_host_context")) {
    c.ApplyHostContext = body.boolean("apply_host_context").value_or(false);
  }
  // An absent state leaves the command's own default in place instead of overwriting it with "".
  if (body.has("state")) c.State = body.text("state").value_or("");
  c.Project = body.text("project").value_or("");
  c.ParentID = parentOf(body);

  // `scheduled` is read before `deadline`, so when both fail here the answer names `scheduled`.
  if (std::optional<httpError> e =
          dateInto(server, body, "scheduled", c.Scheduled, c.ScheduledTime)) {
    return std::move(*e);
  }
  if (std::optional<httpError> e =
          dateInto(server, body, "deadline", c.Deadline, c.DeadlineTime)) {
    return std::move(*e);
  }

  // Copied even when there is no recurrence; that combination is refused later, when the command
  // is carried out.
  c.RecurAnchor = body.text("recur_anchor").value_or("");
  // The command holds the normalized rule, not the client's words: "every week" ends up as ".+1w",
  // and a lead of "3 days" below as "3d".
  if (given(body, "recurrence")) {
    checked<std::string> rule = normalizeRecurrence(body, false);
    if (httpError* e = std::get_if<httpError>(&rule)) return std::move(*e);
    c.Recurrence = std::get<std::string>(std::move(rule));
  }
  if (given(body, "lead")) {
    checked<std::string> lead = normalizeLead(body, false);
    if (httpError* e = std::get_if<httpError>(&lead)) return std::move(*e);
    c.Lead = std::get<std::string>(std::move(lead));
  }

  // formalLinks returns either the list or a bare reason; the reason is tied to its member name
  // here. The checklist below works the same way.
  if (given(body, "links")) {
    auto got = formalLinks(rawOf(body, "links"), expandLink(server));
    if (std::string* reason = std::get_if<std::string>(&got)) {
      return invalidField("links", std::move(*reason));
    }
    c.Links = std::get<std::vector<links::FormalLink>>(std::move(got));
  }
  if (given(body, "checklist")) {
    auto got = checklistInput(rawOf(body, "checklist"));
    if (std::string* reason = std::get_if<std::string>(&got)) {
      return invalidField("checklist", std::move(*reason));
    }
    c.Checklist = std::get<std::vector<checklist::Item>>(std::move(got));
  }
  if (given(body, "proposed_by")) {
    checked<record::Proposer> proposer =
        proposerInput(rawOf(body, "proposed_by"));
    if (httpError* e = std::get_if<httpError>(&proposer)) return std::move(*e);
    c.ProposedBy = std::get<record::Proposer>(std::move(proposer));
  }

  // A list of lines goes to Notes and a text to Body, so at most one of the two is set from the
  // member.
  if (given(body, "body")) {
    if (std::optional<std::vector<std::string>> lines =
            body.stringList("body")) {
      c.Notes = *std::move(lines);
    } else {
      c.Body = body.text("body").value_or("");
    }
  }
  return c;
}

routeResult createTask(const Server& server, const Request& request,
                       std::string_view request_id) {
  // The list of allowed query names is empty, so `?x=1` is refused before the body is read.
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<jsonObject> parsed = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  // Refers into `parsed`, which has to stay alive until parentOf reads the body again after the
  // application call.
  const jsonObject& body = std::get<jsonObject>(parsed);
  if (std::optional<httpError> e = rejectUnknownFields(body, createMembers())) {
    return fail(*e);
  }
  if (std::optional<httpError> e =
          validateCreateBody(body, expandLink(server))) {
    return fail(*e);
  }
  // Comes after the body checks, so a faulty body gets its own refusal even when the store is not
  // ready.
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::CreateCommand> command = createCommand(server, body);
  if (httpError* e = std::get_if<httpError>(&command)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);

  // The task is written in this call, so everything that can refuse the body stands above it.
  const application::Outcome outcome = application::CreateTask(
      *server.options().App, &std::get<application::OperationContext>(context),
      std::get<application::CreateCommand>(command));
  // What the application or the store refused is answered with the table
  // message only: their texts speak of the command, not of the body.
  if (std::optional<httpError> e =
          mutationFailure(server, {.ParentID = parentOf(body)}, outcome)) {
    return fail(*e);
  }
  // Without an id there is no address to answer with, and front() on an empty list would be
  // undefined.
  if (outcome.TouchedIDs.empty()) return fail(errorOf("unavailable"));
  const std::string id = outcome.TouchedIDs.front();
  checked<taskAfter> after = resourceAfter(server, id, outcome);
  if (httpError* e = std::get_if<httpError>(&after)) return fail(*e);
  taskAfter& a = std::get<taskAfter>(after);

  // The callback holds references into `after` and is handed to writeSuccess while `after` is
  // still in scope. The store's revision goes in beside the task.
  jsonout::Writer w;
  writeSuccess(
      w, [&](jsonout::Writer& out) { a.Context->writeTask(out, *a.Task); },
      a.Library.Revision);
  routeResult r;
  r.Status = 201;
  r.Body = std::move(w);
  r.Headers["location"] = "/api/v1/tasks/" + id;
  // An entity tag is a quoted string in HTTP, so the quotes are part of the header value.
  r.Headers["etag"] = "\"" + a.revision() + "\"";
  return r;
}

}  // namespace zorvil::api::internal
