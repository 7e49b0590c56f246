/*
 * Turns HTTP requests that write projects and areas into application commands, and their outcomes
 * into JSON answers or errors. A handler checks query and body first, then gets its operation
 * context from the If-Match header, and for an existing section also loads the target and asks
 * whether the action is refused. Only then does the command run; its outcome goes through
 * projectMutationFailure before an answer is built. Steps that can fail hand back either a value
 * or an httpError, and the first error ends the request. The functions keep no state between
 * requests: the application comes from the server options, and one OperationContext is passed to
 * the target read, the command and any later read.
 */
#include "api/projects.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "api/read_failure.h"
#include "api/reads.h"
#include "api/resource.h"
#include "api/route.h"
#include "api/validate.h"
#include "api/write.h"
#include "application/project_read.h"
#include "application/projects.h"
#include "check/check.h"
#include "json/text.h"
#include "store/store.h"

namespace zorvil::api::internal {
namespace {

using application::ReadStatus;
using store::MutationStatus;

constexpr std::string_view kNoProject = "No project with that id.";
// Serves both places where a stale revision shows up, the early If-Match comparison and a kStale
// outcome of the command, so a client sees one text for either.
constexpr std::string_view kProjectStale =
    "The task list changed. Review the project before trying again.";
constexpr std::string_view kActionSubject = "Project action requests";

// Nothing inside the text is escaped. quotedValue takes the result back only if the text is
// non-empty and holds no quote or backslash.
std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The id as a detail: null for a route without one.
detailValue idDetail(std::string_view id) {
  if (id.empty()) return std::monostate();
  return std::string(id);
}

std::string firstMessage(const std::vector<store::Entry>& errors) {
  // The empty case must be tested first, because front() on an empty vector is undefined.
  return errors.empty() ? std::string() : errors.front().Message;
}

// The text between the quotes of one quoted value that holds neither a
// quote nor a backslash; none for any other form.
std::optional<std::string_view> quotedValue(std::string_view value) {
  // Three characters is the least that leaves something between the quotes. It turns away "" and
  // also a lone quote, which would otherwise count as both front and back. A weak tag such as
  // W/"abc" fails on its first character.
  if (value.size() < 3 || value.front() != '"' || value.back() != '"') {
    return std::nullopt;
  }
  // For "abc" with its quotes the size is 5, so substr(1, 3) gives abc. The result is a view into
  // the caller's text and lives no longer than that text.
  const std::string_view inside = value.substr(1, value.size() - 2);
  // This also stops a list on one header line: "a","b" begins and ends with a quote, but its
  // inside still holds two.
  if (inside.find_first_of("\"\\") != std::string_view::npos) {
    return std::nullopt;
  }
  return inside;
}

// The view a section closed with `state` reads as once it holds no tasks.
taskquery::ProjectView closedView(const taskquery::ProjectView& view,
                                  const application::Outcome& outcome,
                                  std::string_view state) {
  // The fields are copied one by one into a fresh view, so whatever is not named here, such as
  // OpenCount and HeldCount, keeps its default instead of the count from before the write.
  taskquery::ProjectView out;
  out.ID = view.ID;
  out.Title = view.Title;
  out.ParentID = view.ParentID;
  out.HasParentID = view.HasParentID;
  out.Kind = view.Kind;
  out.Line = view.Line;
  out.Body = view.Body;
  out.HasBody = view.HasBody;
  out.Stuck = view.Kind != "project";
  const application::ProjectSummary* summary = outcome.Project.get();
  // The state the command reports wins; `state` fills in only when there is no summary or its
  // state is empty.
  out.State = summary != nullptr && !summary->State.empty()
                  ? summary->State
                  : std::string(state);
  // Closed and HasClosed are set together. Without a reported time both stay unset, so no closing
  // time is made up.
  if (summary != nullptr && !summary->ClosedAt.empty()) {
    out.Closed = summary->ClosedAt;
    out.HasClosed = true;
  }
  return out;
}

// The checks before the command of the routes that take no body.
std::optional<httpError> noBodyChecks(const Request& request,
                                      std::string_view subject) {
  // The query is checked before the body, so a request wrong in both reports the query error.
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return std::move(*e);
  return rejectBody(request, subject);
}

}  // namespace

// validTaskID returns a value for an id it refuses, hence the negation. Section ids go through the
// same check as task ids.
bool sectionID(std::string_view id) { return !validTaskID(id).has_value(); }

checked<std::string> areaIDFrom(const jsonObject& body) {
  // Absent and null both become "", which createProject takes as no area. An explicit "" in the
  // body is not folded in here and goes on to the id check.
  if (!body.has("area_id") || body.isNull("area_id")) return std::string();
  std::optional<std::string> given = body.text("area_id");
  if (!given || !sectionID(*given)) {
    return invalidField("area_id", "must be an area id or null");
  }
  return *std::move(given);
}

checked<application::OperationContext> projectOperation(
    const Server& server, const Request& request, std::string_view request_id) {
  // The library is read before the header is looked at, so a library that cannot be read fails
  // even an unguarded write. The revision found here is what If-Match is compared with.
  checked<CheckedRead> read = readLibrary(server);
  if (httpError* e = std::get_if<httpError>(&read)) return std::move(*e);
  std::vector<std::string_view> values;
  for (std::string_view v : request.Values("If-Match")) {
    // A header line without a value names no revision.
    if (!json::TrimUnicodeSpace(v).empty()) values.push_back(v);
  }
  if (values.empty()) return operationContext(server, request_id);
  // Two non-blank header lines are refused at the end of the function, even if they name the same
  // revision.
  if (values.size() == 1) {
    // The wildcard is tested before quotedValue, which would turn away the unquoted * and leave
    // the client with the general format message.
    if (json::TrimUnicodeSpace(values[0]) == "*") {
      return errorOf("missing_precondition",
                     "Use a store revision to guard a project write. A "
                     "wildcard cannot protect the project contents.");
    }
    if (const std::optional<std::string_view> revision =
            quotedValue(values[0])) {
      // This comparison speaks only for the moment of the read above. The revision is therefore
      // also put into the context below, which the later reads and the command receive.
      if (*revision != std::get<CheckedRead>(read).Revision) {
        return errorOf("stale_revision", std::string(kProjectStale));
      }
      checked<application::OperationContext> context =
          operationContext(server, request_id);
      if (httpError* e = std::get_if<httpError>(&context)) {
        return std::move(*e);
      }
      return std::get<application::OperationContext>(context)
          .WithProjectRevision(std::string(*revision));
    }
  }
  // Reached with more than one value, or with a single one that is neither the wildcard nor a
  // plain quoted text, for example a bare revision without quotes.
  return errorOf("validation_failed",
                 "If-Match must contain one quoted store revision.");
}

checked<taskquery::ProjectView> sectionTarget(
    const Server& server, std::string_view id, std::string_view action,
    const application::OperationContext& context) {
  application::ReadResult<application::SectionTarget> target =
      application::SectionTargetResult(*server.options().App, id, &context);
  if (!target.OK()) {
    return projectReadFailure(target.Status, firstMessage(target.Errors));
  }
  // An empty refusal means the action is allowed. Otherwise the refusal text becomes the conflict
  // message, and the "kind" detail carries the target's role rather than the kind of its view.
  if (std::string refusal = target.Data->Refusal(action); !refusal.empty()) {
    httpError e = errorOf("conflict", std::move(refusal));
    e.Details =
        pairDetails({{"id", std::string(id)}, {"kind", target.Data->Role}});
    return e;
  }
  return std::move(target.Data->View);
}

checked<projectWrite> projectWriteOn(const Server& server,
                                     const Request& request,
                                     std::string_view id,
                                     std::string_view action,
                                     std::string_view request_id) {
  // The context is made before the target is looked up, so a request with both a stale If-Match
  // and an unknown id is answered as stale_revision.
  checked<application::OperationContext> made =
      projectOperation(server, request, request_id);
  if (httpError* e = std::get_if<httpError>(&made)) return std::move(*e);
  checked<taskquery::ProjectView> target = sectionTarget(
      server, id, action, std::get<application::OperationContext>(made));
  if (httpError* e = std::get_if<httpError>(&target)) return std::move(*e);
  return projectWrite{std::get<application::OperationContext>(std::move(made)),
                      std::get<taskquery::ProjectView>(std::move(target))};
}

checked<std::string> projectTitleFrom(
    const jsonObject& body, const std::vector<std::string_view>& allowed) {
  // Unknown fields are refused first, so a misspelled {"titel":"Yard"} is reported as an unknown
  // field and not as a missing title.
  if (std::optional<httpError> e = rejectUnknownFields(body, allowed)) {
    return std::move(*e);
  }
  if (!body.has("title")) return invalidField("title", "is required");
  std::optional<std::string> title = body.text("title");
  // A null title lands here and not in the "is required" case, because the field is present. A
  // title of blanks alone is refused too.
  if (!title || body.isNull("title") ||
      json::TrimUnicodeSpace(*title).empty()) {
    return invalidField("title", "must be non-empty text");
  }
  // The title is returned as given, with any blanks around it; trimming above serves the test
  // only. renameProject trims again for its fallback view.
  return *std::move(title);
}

std::vector<fieldError> sortedFieldErrors(
    const std::map<std::string, std::vector<std::string>>& errors) {
  // The map already keeps its names in byte order.
  std::vector<fieldError> out;
  out.reserve(errors.size());
  for (const auto& [field, reasons] : errors) out.push_back({field, reasons});
  return out;
}

httpError projectReadFailure(ReadStatus status, std::string_view message) {
  switch (status) {
    case ReadStatus::kNotFound:
      return errorOf("not_found", std::string(kNoProject));
    case ReadStatus::kStoreInvalid:
      return errorOf("store_invalid");
    case ReadStatus::kUnsupportedSchema: {
      httpError e = errorOf("unsupported_schema_version");
      e.Details = pairDetails({{"supported_version", check::kVersion}});
      return e;
    }
    // The message is used in this branch alone. That is why projectMutationFailure may pass "" for
    // the store and schema failures.
    default:
      return storeUnavailable(message);
  }
}

std::optional<httpError> projectMutationFailure(
    const Server& server, std::string_view id,
    const application::Outcome& outcome) {
  if (outcome.OK()) return std::nullopt;
  // The search covers all errors of the outcome and comes before the switch, so a matching text
  // gives not_implemented whatever the status is. The opening words of the message thus decide the
  // answer: rewording them where they are produced changes the error code. The reply carries the
  // first error, which need not be the one that matched.
  for (const std::string& error : outcome.Errors) {
    if (error.starts_with("this build cannot")) {
      return errorOf("not_implemented", outcome.FirstError());
    }
  }
  switch (outcome.Status) {
    case MutationStatus::kStale:
      return errorOf("stale_revision", std::string(kProjectStale));
    case MutationStatus::kInvalid: {
      httpError e = errorOf("validation_failed");
      // Details are added only if there are field errors; otherwise the error goes out without
      // them.
      if (!outcome.FieldErrors.empty()) {
        e.Details = fieldDetails(sortedFieldErrors(outcome.FieldErrors));
      }
      return e;
    }
    case MutationStatus::kConflict: {
      httpError e = errorOf("conflict", outcome.FirstError());
      // createProject has no section id yet and passes "", which idDetail turns into a null "id".
      e.Details = pairDetails({{"id", idDetail(id)}});
      return e;
    }
    case MutationStatus::kNotFound: {
      httpError e = errorOf("not_found", std::string(kNoProject));
      e.Details = pairDetails({{"id", idDetail(id)}});
      return e;
    }
    // A refusal that will not change on retry is no outage: answered as
    // task writes answer it.
    case MutationStatus::kCycle:
    case MutationStatus::kTooDeep:
      return mutationFailure(server, {}, outcome);
    case MutationStatus::kStoreInvalid:
      return projectReadFailure(ReadStatus::kStoreInvalid, "");
    case MutationStatus::kUnsupportedSchema:
      return projectReadFailure(ReadStatus::kUnsupportedSchema, "");
    default:
      // kUnavailable has no case of its own in projectReadFailure and falls to its default, which
      // keeps the first error as the message.
      return projectReadFailure(ReadStatus::kUnavailable, outcome.FirstError());
  }
}

std::optional<std::pair<std::string, taskquery::ProjectView>>
projectFromOutcome(const Server& server, std::string_view id,
                   const application::Outcome& outcome) {
  // Both parts are needed: the snapshot to find the section in, and the revision to label the
  // answer with. The caller must have another way to read the section when none is returned.
  if (outcome.ReadSnapshot == nullptr || outcome.StoreRevision.empty()) {
    return std::nullopt;
  }
  std::unique_ptr<taskquery::Queries> q =
      taskquery::New(outcome.ReadSnapshot, server.options().TemporalContext(),
                     server.options().QueryOptions);
  // The id is looked up as a project first and as a section second; only when both lookups miss is
  // there no result.
  std::pair<taskquery::ProjectView, bool> got = q->ProjectView(id);
  if (!got.second) got = q->SectionView(id);
  if (!got.second) return std::nullopt;
  return std::make_pair(outcome.StoreRevision, std::move(got.first));
}

routeResult projectDataResponse(
    std::string_view store_revision,
    absl::FunctionRef<void(jsonout::Writer&)> data) {
  // `data` is a non-owning reference to the caller's callable, so it must not be kept beyond this
  // call.
  jsonout::Writer w;
  writeSuccess(w, data, store_revision);
  routeResult r;
  r.Body = std::move(w);
  // An empty revision gives no etag header at all. The quoted form is the one projectOperation
  // expects back in If-Match, so a client can return the header value unchanged.
  if (!store_revision.empty()) r.Headers["etag"] = quoted(store_revision);
  return r;
}

routeResult projectResponse(std::string_view store_revision,
                            const taskquery::ProjectView& view) {
  return projectDataResponse(
      store_revision, [&](jsonout::Writer& out) { writeProject(out, view); });
}

routeResult projectAfterMutation(
    const Server& server, std::string_view id,
    const application::OperationContext& context,
    const std::function<taskquery::ProjectView()>& fallback) {
  const application::Application& app = *server.options().App;
  application::ReadResult<application::SectionTarget> target =
      application::SectionTargetResult(app, id, &context);
  // The usual case: the section is still found after the write and is shown as it now stands, with
  // the revision of that same read.
  if (target.OK())
    return projectResponse(target.StoreRevision, target.Data->View);
  // A failed target read can mean that the write took the section away or that the library cannot
  // be read. This second read tells them apart: if it succeeds, the fallback view is shown with
  // its revision, otherwise its error is returned. By then the write has already been made, so an
  // error here does not mean that nothing changed.
  application::ReadResult<std::monostate> read = app.ReadStatusResult(&context);
  if (!read.OK()) {
    return fail(projectReadFailure(read.Status, firstMessage(read.Errors)));
  }
  return projectResponse(read.StoreRevision, fallback());
}

taskquery::ProjectView completedProjectView(
    const taskquery::ProjectView& view, const application::Outcome& outcome) {
  return closedView(view, outcome, "DONE");
}

taskquery::ProjectView droppedProjectView(const taskquery::ProjectView& view,
                                          const application::Outcome& outcome) {
  return closedView(view, outcome, "CANCELLED");
}

routeResult createProject(const Server& server, const Request& request,
                          std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<jsonObject> parsed = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const jsonObject& body = std::get<jsonObject>(parsed);

  // A body without "kind" creates a project.
  std::string kind = "project";
  if (body.has("kind")) {
    const std::optional<std::string> given = body.text("kind");
    if (!given || (*given != "project" && *given != "area")) {
      return fail(invalidField("kind", "must be project or area"));
    }
    kind = *given;
  }
  // The list must name each field this route reads, including "kind" and "area_id", which are
  // handled outside projectTitleFrom. As "kind" is checked earlier, a bad kind is reported before
  // an unknown field.
  checked<std::string> title =
      projectTitleFrom(body, {"title", "kind", "area_id"});
  if (httpError* e = std::get_if<httpError>(&title)) return fail(*e);
  checked<std::string> area_id = areaIDFrom(body);
  if (httpError* e = std::get_if<httpError>(&area_id)) return fail(*e);
  const std::string& area = std::get<std::string>(area_id);
  // Refused before the library is read. It also lets the choice of command below take a non-empty
  // area to mean a project.
  if (!area.empty() && kind == "area") {
    return fail(invalidField("area_id",
                             "an area is top-level; area_id is for a project"));
  }
  checked<application::OperationContext> made =
      projectOperation(server, request, request_id);
  if (httpError* e = std::get_if<httpError>(&made)) return fail(*e);
  const application::OperationContext& context =
      std::get<application::OperationContext>(made);

  const application::Application& app = *server.options().App;
  const std::string& t = std::get<std::string>(title);
  // The area test comes first because kind alone cannot tell a project inside an area from a
  // top-level one; both have kind "project".
  const application::Outcome outcome =
      !area.empty() ? application::CreateProjectInArea(app, t, area, &context)
      : kind == "area" ? application::CreateArea(app, t, &context)
                       : application::CreateProject(app, t, &context);
  if (std::optional<httpError> e =
          projectMutationFailure(server, "", outcome)) {
    return fail(*e);
  }
  const std::string& id = outcome.Summary.CreatedID;
  // Without a created id there is nothing to read back and no location to give, so even an
  // accepted outcome is answered as unavailable.
  if (id.empty()) return fail(errorOf("unavailable"));
  std::optional<std::pair<std::string, taskquery::ProjectView>> found =
      projectFromOutcome(server, id, outcome);
  // The command's own read-back is preferred because it needs no further read. Only when it is
  // lacking is the section read again through the application.
  if (!found) {
    application::ReadResult<taskquery::ProjectView> read =
        application::ProjectResult(app, &context, id);
    if (!read.OK()) {
      return fail(projectReadFailure(read.Status, firstMessage(read.Errors)));
    }
    found.emplace(std::move(read.StoreRevision), *std::move(read.Data));
  }
  routeResult r = projectResponse(found->first, found->second);
  // projectResponse builds an ordinary success answer; the status and location of a creation are
  // put on top. An area gets a location under /projects/ as well.
  r.Status = 201;
  r.Headers["location"] = "/api/v1/projects/" + id;
  return r;
}

routeResult renameProject(const Server& server, const Request& request,
                          std::string_view id, std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<jsonObject> parsed = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  checked<std::string> title =
      projectTitleFrom(std::get<jsonObject>(parsed), {"title"});
  if (httpError* e = std::get_if<httpError>(&title)) return fail(*e);
  checked<projectWrite> write =
      projectWriteOn(server, request, id, "rename", request_id);
  if (httpError* e = std::get_if<httpError>(&write)) return fail(*e);
  // The context and target are references into `write`, so `write` must outlive their use,
  // including the fallback below.
  const application::OperationContext& context =
      std::get<projectWrite>(write).Context;
  const taskquery::ProjectView& target = std::get<projectWrite>(write).Target;
  const std::string& t = std::get<std::string>(title);
  const application::Outcome outcome =
      application::RenameProject(*server.options().App, id, t, &context);
  if (std::optional<httpError> e =
          projectMutationFailure(server, id, outcome)) {
    return fail(*e);
  }
  // The fallback captures locals by reference. That holds because projectAfterMutation calls it,
  // if at all, before it returns.
  return projectAfterMutation(server, id, context, [&] {
    taskquery::ProjectView view = target;
    // The title from the body may still have blanks around it: " Yard " is shown as "Yard".
    view.Title = std::string(json::TrimUnicodeSpace(t));
    return view;
  });
}

namespace {

// Complete, drop and reopen differ only in their command and fallback.
routeResult closeOrReopen(const Server& server, const Request& request,
                          std::string_view id, std::string_view action,
                          std::string_view request_id) {
  if (std::optional<httpError> e = noBodyChecks(request, kActionSubject)) {
    return fail(*e);
  }
  checked<projectWrite> write =
      projectWriteOn(server, request, id, action, request_id);
  if (httpError* e = std::get_if<httpError>(&write)) return fail(*e);
  const application::OperationContext& context =
      std::get<projectWrite>(write).Context;
  // The section as read before the command. The fallback views are built from it, since the
  // section may no longer be found afterwards.
  const taskquery::ProjectView& before = std::get<projectWrite>(write).Target;

  const application::Application& app = *server.options().App;
  // Whatever is neither "complete" nor "drop" reopens the project, so a new action needs its own
  // branch here and in the fallback below. The same word was already used for the refusal check in
  // projectWriteOn.
  const application::Outcome outcome =
      action == "complete" ? application::CompleteProject(app, id, &context)
      : action == "drop"   ? application::DropProject(app, id, &context)
                           : application::ReopenProject(app, id, &context);
  if (std::optional<httpError> e =
          projectMutationFailure(server, id, outcome)) {
    return fail(*e);
  }
  return projectAfterMutation(server, id, context, [&] {
    if (action == "complete") return completedProjectView(before, outcome);
    if (action == "drop") return droppedProjectView(before, outcome);
    taskquery::ProjectView view = before;
    // State, Closed and HasClosed are cleared together, so the view does not show an open project
    // with a closing time.
    view.State.clear();
    view.Closed.clear();
    view.HasClosed = false;
    return view;
  });
}

}  // namespace

routeResult completeProject(const Server& server, const Request& request,
                            std::string_view id, std::string_view request_id) {
  return closeOrReopen(server, request, id, "complete", request_id);
}

routeResult dropProject(const Server& server, const Request& request,
                        std::string_view id, std::string_view request_id) {
  return closeOrReopen(server, request, id, "drop", request_id);
}

routeResult reopenProject(const Server& server, const Request& request,
                          std::string_view id, std::string_view request_id) {
  return closeOrReopen(server, request, id, "reopen", request_id);
}

routeResult archiveProject(const Server& server, const Request& request,
                           std::string_view id, std::string_view request_id) {
  checked<queryValues> query = queryParams(request, {"force"});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<std::optional<bool>> force =
      booleanQuery(std::get<queryValues>(query), "force", false);
  if (httpError* e = std::get_if<httpError>(&force)) return fail(*e);
  if (std::optional<httpError> e = rejectBody(request, kActionSubject)) {
    return fail(*e);
  }
  checked<projectWrite> write =
      projectWriteOn(server, request, id, "archive", request_id);
  if (httpError* e = std::get_if<httpError>(&write)) return fail(*e);
  const application::OperationContext& context =
      std::get<projectWrite>(write).Context;
  const taskquery::ProjectView& view = std::get<projectWrite>(write).Target;

  const application::Application& app = *server.options().App;
  // Asked before the open-task test, so force=true does not get past a block.
  if (std::string blocked = application::ArchiveBlocked(app, id, &context);
      !blocked.empty()) {
    httpError e = errorOf("conflict", std::move(blocked));
    e.Details = pairDetails({{"id", std::string(id)}, {"kind", view.Kind}});
    return fail(std::move(e));
  }
  // Held tasks count like open ones: 0 open and 2 held give 2 and need force=true, while 0 and 0
  // pass without it. A missing force reads as false.
  if (view.OpenCount + view.HeldCount >= 1 &&
      !std::get<std::optional<bool>>(force).value_or(false)) {
    httpError e = errorOf(
        "conflict",
        "The project still has open tasks; retry with force=true to archive "
        "them.");
    e.Details = pairDetails(
        {{"open_count", view.OpenCount}, {"held_count", view.HeldCount}});
    return fail(std::move(e));
  }
  const application::Outcome outcome =
      application::ArchiveProject(app, id, &context);
  if (std::optional<httpError> e =
          projectMutationFailure(server, id, outcome)) {
    return fail(*e);
  }
  // Read after the command, so that the answer carries the revision the archive left behind. If it
  // is empty, projectDataResponse sends no etag.
  const std::string revision = app.ReadStatusResult(&context).StoreRevision;
  // The count comes from the project summary if there is one, else from the touched ids: without a
  // summary, three touched ids give "archived": 3.
  const int64_t archived =
      outcome.Project != nullptr
          ? outcome.Project->Archived
          : static_cast<int64_t>(outcome.TouchedIDs.size());
  return projectDataResponse(revision, [&](jsonout::Writer& out) {
    out.BeginObject();
    out.KeyStr("id", id);
    out.KeyInt("archived", archived);
    out.Key("moved_ids");
    out.Strings(outcome.TouchedIDs);
    out.EndObject();
  });
}

routeResult removeProject(const Server& server, const Request& request,
                          std::string_view id, std::string_view request_id) {
  if (std::optional<httpError> e =
          noBodyChecks(request, "Project removal requests")) {
    return fail(*e);
  }
  checked<projectWrite> write =
      projectWriteOn(server, request, id, "remove", request_id);
  if (httpError* e = std::get_if<httpError>(&write)) return fail(*e);
  const application::OperationContext& context =
      std::get<projectWrite>(write).Context;
  const application::Outcome outcome =
      application::RemoveSection(*server.options().App, id, &context);
  if (std::optional<httpError> e =
          projectMutationFailure(server, id, outcome)) {
    return fail(*e);
  }
  // A removal answers with no body and no etag, so the client gets no new revision from it.
  routeResult r;
  r.Status = 204;
  return r;
}

}  // namespace zorvil::api::internal
