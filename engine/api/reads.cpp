/*
 * Answers requests for sections, tasks and projects as JSON, and turns bad query values into
 * errors that name the field. A handler first parses the query against the names it allows and
 * checks the values; only then does it enter sharedRead, whose callback gets a CheckedRead and
 * writes the body from it. For the task list, buildFilter turns the query into a taskFilter, and
 * tasksOf applies it along with the conditions that need the library itself: a live project,
 * availability and links. Items are handled as pointers into the read's snapshot, so they are used
 * up inside the callback.
 */
#include "api/reads.h"

#include <array>
#include <utility>

#include "api/envelope.h"
#include "api/read_failure.h"
#include "api/shared_reads.h"
#include "json/text.h"
#include "taskquery/queries.h"

namespace zorvil::api::internal {
namespace {

// The scopes a client may ask for. The last two are not scopes to the query filter: buildFilter
// turns them into "open" plus a flag.
constexpr std::array<std::string_view, 8> kScopes = {
    "open", "proposed", "done",      "archived",
    "all",  "rejected", "delegated", "agent_ready"};
constexpr std::array<std::string_view, 7> kStates = {
    "PROPOSED", "INBOX", "TODO", "NEXT", "WAITING", "DONE", "CANCELLED"};

// Compares exactly, case included, so "OPEN" is no scope and "next" is no state. An empty word
// matches neither list.
template <size_t N>
bool oneOf(const std::array<std::string_view, N>& words,
           std::string_view word) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// A validation failure that blames one field for one reason; the details hold the reason in a list
// under the field's name.
httpError invalidField(std::string field, std::string reason) {
  httpError e = errorOf("validation_failed");
  e.Details = fieldDetails({{std::move(field), {std::move(reason)}}});
  return e;
}

// The first value of the parameter; none when absent.
std::optional<std::string> first(const queryValues& query,
                                 std::string_view name) {
  // A repeated parameter counts once, by its first value. A parameter given without a value comes
  // back as an empty text and not as none, so "scope=" is refused instead of falling back to the
  // default.
  const auto it = query.find(std::string(name));
  if (it == query.end()) return std::nullopt;
  return it->second.empty() ? std::string() : it->second.front();
}

// The tag must come already quoted; left empty, no ETag header is set at all.
routeResult answer(jsonout::Writer w, std::string etag = "") {
  routeResult r;
  r.Body = std::move(w);
  if (!etag.empty()) r.Headers["ETag"] = std::move(etag);
  return r;
}

// An entity tag is a quoted string in HTTP. The text is not escaped, so it must hold no quote
// itself.
std::string quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

// A read can fail in two ways, by its status or by a report that is not OK, and readFailure gets
// both to build the answer.
checked<CheckedRead> readLibrary(const Server& server) {
  std::pair<CheckedRead, absl::Status> got = server.options().Read();
  if (!got.second.ok() || !got.first.OK()) {
    return readFailure(got.first, got.second);
  }
  return std::move(got.first);
}

routeResult sections(const Server& server, const Request& request) {
  // No names are allowed here, so a request with any query field is refused before the library is
  // read.
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  return sharedRead(server, request, [&](CheckedRead& read) -> routeResult {
    jsonout::Writer w;
    writeSuccess(
        w,
        [&](jsonout::Writer& out) {
          out.BeginArray();
          for (const taskquery::SectionInfo& s : read.Queries->Sections()) {
            writeSection(out, s);
          }
          out.EndArray();
        },
        read.Revision);
    return answer(std::move(w));
  });
}

std::optional<httpError> delegationScopeConflict(
    std::string_view scope, std::optional<bool> delegated,
    const std::optional<std::string>& state) {
  // Tests whether `delegated` was given, not its value: true and false are both refused with this
  // scope.
  if (scope == "agent_ready" && delegated) {
    return invalidField(
        "delegated",
        "is not valid with scope=agent_ready, which is already the unclaimed "
        "agent slice; use scope=open&delegated=true for every open marker");
  }
  // An absent value does not equal false, so only an explicit delegated=false is a contradiction;
  // delegated=true merely repeats the scope.
  if (scope == "delegated" && delegated == false) {
    return invalidField("delegated", "false contradicts scope=delegated");
  }
  // Of the known states this leaves PROPOSED, DONE and CANCELLED to be refused. The reason's
  // ending depends on the scope, since only the delegated scope has a wider query to suggest.
  if ((scope == "delegated" || scope == "agent_ready") && state &&
      *state != "INBOX" && *state != "TODO" && *state != "NEXT" &&
      *state != "WAITING") {
    return invalidField(
        "state",
        *state + " is outside scope=" + std::string(scope) +
            ", which lists open live tasks (" +
            (scope == "agent_ready" ? "only accepted live work is claimable"
                                    : "use scope=all&delegated=true") +
            ")");
  }
  return std::nullopt;
}

// Stops at the first problem, so the order of the checks decides which field is reported:
// agent=x&state=nonsense names `agent`, because the state is looked at later.
checked<taskFilter> buildFilter(const queryValues& query) {
  query::FilterOptions o;
  const std::string scope = first(query, "scope").value_or("open");
  if (!oneOf(kScopes, scope)) {
    return invalidField("scope",
                        "must be open, proposed, done, archived, all, "
                        "rejected, delegated, or agent_ready");
  }
  if (std::optional<std::string> agent = first(query, "agent")) {
    if (scope != "agent_ready") {
      return invalidField("agent", "is only valid with scope=agent_ready");
    }
    o.Agent = std::move(agent);
  }
  // The default of none keeps "not given" apart from false, which delegationScopeConflict needs to
  // tell.
  checked<std::optional<bool>> delegated =
      booleanQuery(query, "delegated", std::nullopt);
  if (httpError* e = std::get_if<httpError>(&delegated)) return *e;
  const std::optional<bool> delegated_value =
      std::get<std::optional<bool>>(delegated);
  // From here on the filter knows only "open" with Delegated or AgentReady set. The local `scope`
  // keeps the word the client used, and the later checks rely on that.
  o.Delegated = scope == "delegated" || delegated_value.value_or(false);
  o.Scope = scope == "delegated" || scope == "agent_ready" ? "open" : scope;
  o.AgentReady = scope == "agent_ready";

  const std::optional<std::string> state = first(query, "state");
  if (state && !oneOf(kStates, *state)) {
    return invalidField("state", "must be a documented task state");
  }
  o.State = state;
  if (std::optional<httpError> e =
          delegationScopeConflict(scope, delegated_value, state)) {
    return *e;
  }
  if (std::optional<std::string> priority = first(query, "priority")) {
    if (*priority != "A" && *priority != "B" && *priority != "C") {
      return invalidField("priority", "must be A, B, or C");
    }
    o.Priority = std::move(priority);
  }
  // The "@" may be left out: "phone" becomes "@phone". An empty value becomes a bare "@", so the
  // one test below refuses both.
  if (std::optional<std::string> context = first(query, "context")) {
    if (!context->starts_with("@")) context->insert(0, "@");
    if (*context == "@") return invalidField("context", "must name a context");
    o.Contexts.push_back(*std::move(context));
  }
  // Words that start with "@" belong to `context`, and "defer" is asked for through `deferred`, so
  // neither passes as a tag.
  if (std::optional<std::string> tag = first(query, "tag")) {
    if (tag->starts_with("@") || *tag == "defer") {
      return invalidField("tag", "must be an ordinary tag");
    }
    o.Tags.push_back(*std::move(tag));
  }
  if (std::optional<std::string> text = first(query, "text")) {
    o.Text.push_back(*std::move(text));
  }
  // Checks the form only: eight digits or lower-case letters a to f, so "ABCDEF12" is refused.
  // Whether such a section exists is known only once the library is read, in tasksOf.
  if (std::optional<std::string> project = first(query, "project")) {
    bool stable = project->size() == 8;
    for (char c : *project) {
      stable = stable && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }
    if (!stable) return invalidField("project", "must be a stable section id");
    o.Project = *std::move(project);
  }
  // Pairs each query name with the option it sets, so one loop can parse them. The names need not
  // agree: `deferred` sets Someday.
  const std::pair<std::string_view, bool query::FilterOptions::*> flags[] = {
      {"body", &query::FilterOptions::Body},
      {"deferred", &query::FilterOptions::Someday},
      {"recurring", &query::FilterOptions::Recurring}};
  for (const auto& [name, option] : flags) {
    checked<std::optional<bool>> flag = booleanQuery(query, name, false);
    if (httpError* e = std::get_if<httpError>(&flag)) return *e;
    o.*option = std::get<std::optional<bool>>(flag).value_or(false);
  }
  checked<std::optional<bool>> available =
      booleanQuery(query, "available", std::nullopt);
  if (httpError* e = std::get_if<httpError>(&available)) return *e;
  const std::optional<bool> available_value =
      std::get<std::optional<bool>>(available);
  // Looks at the scope as asked for, not at o.Scope. With scope=delegated the filter already says
  // "open", yet available=false is still refused.
  if (available_value == false && scope != "open") {
    return invalidField("available", "false is only valid with scope=open");
  }
  // Only an explicit false reaches the filter. A true is carried in the taskFilter instead and
  // applied item by item in tasksOf.
  o.Unavailable = available_value == false;

  // The filter has its own rules and can still refuse. Its message is passed on unless it holds a
  // slash or backslash, so that nothing looking like a path is sent to the client.
  absl::StatusOr<query::Filter> filter = query::NewFilter(o);
  if (!filter.ok()) {
    const std::string message(filter.status().message());
    return invalidField("query",
                        message.find_first_of("/\\") == std::string_view::npos
                            ? std::string(message)
                            : "invalid query value");
  }
  return taskFilter{*std::move(filter), available_value};
}

namespace {

// The task list of a read.
routeResult tasksOf(CheckedRead& read, const taskFilter& f,
                    const std::optional<std::string>& link,
                    jsonout::Spill* pieces) {
  taskquery::Queries& q = *read.Queries;
  // An id of the right form that names no live section is answered with not_found, not as a
  // validation error. An empty project means none was asked for.
  if (!f.Filter.Project().empty() && !q.SectionKind(f.Filter.Project())) {
    httpError e =
        errorOf("not_found", "project does not identify a live section.");
    e.Details = pairDetails({{"project", f.Filter.Project()}});
    return fail(std::move(e));
  }
  // Applies what the filter does not cover, the available=true condition and the link, and leaves
  // the items in their order.
  const auto keep = [&](const taskquery::ItemRefs& items) {
    taskquery::ItemRefs kept;
    kept.reserve(items.size());
    for (const store::Item* item : items) {
      if (f.Available == true && !q.AvailabilityFor(*item).Available()) {
        continue;
      }
      if (link && !q.CarriesLink(*link, *item)) continue;
      kept.push_back(item);
    }
    return kept;
  };
  const taskquery::ItemRefs tasks = keep(q.List(f.Filter));
  // Goes through the same `keep` as the list, so the count obeys the same link and availability
  // conditions.
  const size_t without_origin = keep(q.ArchivedUnplaceable(f.Filter)).size();

  resourceContext rc(q);
  jsonout::Writer w;
  // Without a spill the body stays whole in the writer. The spill is set before the first write,
  // so that it covers the whole document.
  if (pieces != nullptr) w.SpillTo(pieces, kAnswerPiece);
  w.BeginObject();
  w.Key("data");
  rc.writeTasks(w, tasks);
  w.Key("meta");
  w.BeginObject();
  w.KeyStrOrNull("store_revision", read.Revision);
  // Left out when zero, so clients must treat a missing count as none.
  if (without_origin > 0) {
    w.KeyInt("archived_without_origin", static_cast<int64_t>(without_origin));
  }
  w.EndObject();
  w.EndObject();
  return answer(std::move(w));
}

}  // namespace

routeResult listTasks(const Server& server, const Request& request) {
  checked<queryValues> parsed = queryParams(
      request, {"scope", "state", "context", "tag", "priority", "text", "body",
                "deferred", "available", "recurring", "delegated", "link",
                "project", "agent"});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const queryValues& query = std::get<queryValues>(parsed);
  checked<taskFilter> built = buildFilter(query);
  if (httpError* e = std::get_if<httpError>(&built)) return fail(*e);
  const taskFilter& f = std::get<taskFilter>(built);
  std::optional<std::string> link = first(query, "link");
  // Trimmed before the test for emptiness, so "link=%20" is refused like "link=". This runs after
  // buildFilter, whose errors therefore come first.
  if (link) {
    *link = std::string(json::TrimUnicodeSpace(*link));
    if (link->empty()) return fail(invalidField("link", "must name a URL"));
  }

  // The callback borrows `f` and `link` from this frame, so it must not be kept beyond the call.
  return sharedRead(server, request,
                    [&](CheckedRead& read, jsonout::Spill* pieces) {
                      return tasksOf(read, f, link, pieces);
                    });
}

const store::Item* findInSource(const taskquery::Queries& q,
                                std::string_view id, std::string_view source) {
  return findInSource(*q.Snapshot(), id, source);
}

const store::Item* findInSource(const store::Snapshot& library,
                                std::string_view id, std::string_view source) {
  // Any source other than the archive's name selects the live items, so callers check the word
  // first, as getTask does.
  const std::vector<store::Item>& items = source == store::kSourceArchive
                                              ? library.archive_items()
                                              : library.items();
  for (const store::Item& item : items) {
    if (item.ID == id) return &item;
  }
  return nullptr;
}

routeResult getTask(const Server& server, const Request& request,
                    std::string_view id) {
  checked<queryValues> parsed = queryParams(request, {"source"});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  // Kept apart from `source`, which fills in "live": the callback must know whether the client
  // named a source.
  const std::optional<std::string> asked =
      first(std::get<queryValues>(parsed), "source");
  const std::string source = asked.value_or("live");
  if (source != store::kSourceLive && source != store::kSourceArchive) {
    return fail(invalidField("source", "must be live or archive"));
  }
  return sharedRead(server, request, [&](CheckedRead& read) -> routeResult {
    taskquery::Queries& q = *read.Queries;
    const store::Item* found = findInSource(q, id, source);
    // Live tasks win. The archive is tried only when no source was given, so an archived id is
    // found without `source` but not with source=live.
    if (found == nullptr && !asked) {
      found = findInSource(q, id, store::kSourceArchive);
    }
    if (found == nullptr)
      return fail(errorOf("not_found", "No task with that id."));
    resourceContext rc(q);
    jsonout::Writer w;
    writeSuccess(
        w, [&](jsonout::Writer& out) { rc.writeTask(out, *found); },
        read.Revision);
    // The tag is the revision of this one task, whereas the project routes below use the revision
    // of the whole store.
    return answer(std::move(w), quoted(q.Snapshot()->RevisionFor(*found)));
  });
}

routeResult listProjects(const Server& server, const Request& request) {
  checked<queryValues> parsed = queryParams(request, {"closed", "order"});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const queryValues& query = std::get<queryValues>(parsed);
  const std::string closed = first(query, "closed").value_or("exclude");
  if (closed != "exclude" && closed != "include" && closed != "only") {
    return fail(invalidField("closed", "must be exclude, include, or only"));
  }
  const std::string order = first(query, "order").value_or("review");
  if (order != "review" && order != "file") {
    return fail(invalidField("order", "must be review or file"));
  }
  return sharedRead(server, request, [&](CheckedRead& read) -> routeResult {
    // The flag selects file order; the default, "review", passes false.
    const std::vector<taskquery::ProjectView> views =
        read.Queries->ProjectList(order == "file");
    jsonout::Writer w;
    writeSuccess(
        w,
        [&](jsonout::Writer& out) {
          out.BeginArray();
          for (const taskquery::ProjectView& v : views) {
            // With "include" neither test applies and both open and closed projects are written.
            if (closed == "exclude" && v.HasClosed) continue;
            if (closed == "only" && !v.HasClosed) continue;
            writeProject(out, v);
          }
          out.EndArray();
        },
        read.Revision);
    return answer(std::move(w), quoted(read.Revision));
  });
}

routeResult getProject(const Server& server, const Request& request,
                       std::string_view id) {
  checked<queryValues> parsed = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  return sharedRead(server, request, [&](CheckedRead& read) -> routeResult {
    const std::pair<taskquery::ProjectView, bool> found =
        read.Queries->ProjectView(id);
    // The flag is false for an id that is no project, which includes sections such as the inbox.
    if (!found.second)
      return fail(errorOf("not_found", "No task with that id."));
    const taskquery::ProjectView& project = found.first;
    jsonout::Writer w;
    writeSuccess(
        w, [&](jsonout::Writer& out) { writeProject(out, project); },
        read.Revision);
    return answer(std::move(w), quoted(read.Revision));
  });
}

}  // namespace zorvil::api::internal
