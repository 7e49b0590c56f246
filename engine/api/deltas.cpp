/*
 * Serves the PATCH of one task from request to answer. updateTask stops at the first check that
 * fails, going from query, precondition and JSON body to the member names, and only then calls
 * changesFor, which reads the task, checks the members and gets the list of store changes. Those
 * go into one changeset with the expected revision and a single reading of the clock, and the
 * store's outcome becomes either a failure or the task's answer. deltaChanges does no checking of
 * its own, so a body has to pass validatePatchDeltas first.
 */
#include "api/deltas.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "api/envelope.h"
#include "api/reads.h"
#include "api/validate.h"
#include "api/write.h"
#include "json/text.h"
#include "store/changeset.h"

namespace zorvil::api::internal {
namespace {

// The order counts: it decides which bad list is reported first and puts tags ahead of contexts in
// a tag_delta. The code also tests the "add_" prefix and the "_contexts" suffix, so a new name has
// to fit both patterns.
constexpr std::array<std::string_view, 4> kListDeltas = {
    "add_tags", "remove_tags", "add_contexts", "remove_contexts"};
constexpr std::string_view kAppendBody = "append_body";

// A member missing from this list is refused as unknown by updateTask before its value is looked
// at.
const std::vector<std::string_view>& patchMembers() {
  static const std::vector<std::string_view> members = {
      "title",           "priority",      "body",
      "formal_links",    "contexts",      "tags",
      "deferred",        "scheduled",     "scheduled_time",
      "deadline",        "deadline_time", "recurrence",
      "recur_anchor",    "lead",          "parent_id",
      "placement",       "state",         "checklist",
      "add_tags",        "remove_tags",   "add_contexts",
      "remove_contexts", "append_body"};
  return members;
}

bool isDelta(std::string_view name) {
  return name == kAppendBody ||
         std::find(kListDeltas.begin(), kListDeltas.end(), name) !=
             kListDeltas.end();
}

// Field errors gathered under one entry per field, fields in the order
// first met.
class fieldReasons {
 public:
  // A second reason for a field joins its first entry, so add_tags clashing with both tags and
  // deferred gives one entry with two reasons. The scan stays short, as only the five delta names
  // are added.
  void add(std::string_view field, std::string reason) {
    for (fieldError& e : errors_) {
      if (e.Field == field) {
        e.Reasons.push_back(std::move(reason));
        return;
      }
    }
    errors_.push_back({std::string(field), {std::move(reason)}});
  }
  bool empty() const { return errors_.empty(); }
  // Callable only on an rvalue, because it moves the gathered errors out and leaves the object
  // spent.
  httpError error() && {
    httpError e = errorOf("validation_failed");
    e.Details = fieldDetails(std::move(errors_));
    return e;
  }

 private:
  std::vector<fieldError> errors_;
};

}  // namespace

// Value faults return at once, one field at a time. Clashes between members are gathered and
// returned together, and are looked for only when every delta value is good.
std::optional<httpError> validatePatchDeltas(const jsonObject& body) {
  for (std::string_view name : kListDeltas) {
    if (!body.has(name)) continue;
    const std::string field(name);
    // An explicit null counts as no list, so {"add_tags":null} is refused rather than taken as
    // absent or empty. An empty list passes.
    const std::optional<std::vector<std::string>> values =
        body.isNull(name) ? std::nullopt : body.stringList(name);
    if (!values) return invalidField(field, "must be a list of text values");
    const bool contexts = name.ends_with("_contexts");
    for (const std::string& v : *values) {
      // The size test refuses a bare "@", which has the sign but no name after it.
      if (contexts && (v.size() < 2 || v.front() != '@')) {
        return invalidField(field, "each context must start with @");
      }
      if (!contexts && (v.empty() || v.front() == '@' || v == "defer")) {
        return invalidField(field, "must contain ordinary tags only");
      }
    }
  }
  // Both lists of a pair are known to be good here, since the loop above returned on a bad one.
  // The search follows the remove list: adding a, b and removing c, b, a reports b and stops.
  for (const auto& [add, remove] :
       {std::pair<std::string_view, std::string_view>{"add_tags",
                                                      "remove_tags"},
        {"add_contexts", "remove_contexts"}}) {
    if (!body.has(add) || !body.has(remove)) continue;
    const std::vector<std::string> added =
        body.stringList(add).value_or(std::vector<std::string>{});
    const std::vector<std::string> removed =
        body.stringList(remove).value_or(std::vector<std::string>{});
    for (const std::string& v : removed) {
      if (std::find(added.begin(), added.end(), v) != added.end()) {
        return invalidField(
            std::string(remove),
            "cannot remove " + v + ", which " + std::string(add) + " adds");
      }
    }
  }
  if (body.has(kAppendBody)) {
    const std::optional<std::string> text = appendedText(body);
    // Trimming serves this test only; the text that gets appended keeps its outer white space.
    if (!text || json::TrimUnicodeSpace(*text).empty()) {
      return invalidField(
          std::string(kAppendBody),
          "must be non-empty text or a non-empty list of text lines");
    }
  }
  fieldReasons combined;
  for (std::string_view delta : kListDeltas) {
    if (!body.has(delta)) continue;
    // Presence alone makes a clash, so even an empty remove_contexts cannot stand beside tags.
    for (std::string_view plain : {"tags", "contexts", "deferred"}) {
      if (body.has(plain)) {
        combined.add(delta, "cannot be combined with " + std::string(plain));
      }
    }
  }
  if (body.has(kAppendBody) && body.has("body")) {
    combined.add(kAppendBody, "cannot be combined with body");
  }
  if (!combined.empty()) return std::move(combined).error();
  return std::nullopt;
}

// Plain text is taken as it is and a list is joined with line feeds, so ["x","y"] gives "x\ny". An
// empty list gives empty text, not none, which is why validatePatchDeltas tests for emptiness as
// well.
std::optional<std::string> appendedText(const jsonObject& body) {
  if (!body.has(kAppendBody) || body.isNull(kAppendBody)) return std::nullopt;
  if (std::optional<std::string> text = body.text(kAppendBody)) return text;
  const std::optional<std::vector<std::string>> lines =
      body.stringList(kAppendBody);
  if (!lines) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < lines->size(); ++i) {
    if (i > 0) out += '\n';
    out += (*lines)[i];
  }
  return out;
}

std::vector<store::Change> deltaChanges(const jsonObject& body) {
  std::vector<store::Change> out;
  store::PatchValue delta;
  delta.Kind = store::ValueKind::kDelta;
  bool any = false;
  for (std::string_view name : kListDeltas) {
    if (!body.has(name)) continue;
    // Set for an empty list too, so {"add_tags":[]} still yields a tag_delta, with nothing to add
    // or remove.
    any = true;
    // Tags and contexts share the two lists: add_tags ["t"] and add_contexts ["@a"] become Add =
    // ["t","@a"].
    std::vector<std::string>& into =
        name.starts_with("add_") ? delta.Add : delta.Remove;
    for (std::string& v :
         body.stringList(name).value_or(std::vector<std::string>{})) {
      into.push_back(std::move(v));
    }
  }
  if (any) out.push_back({"tag_delta", std::move(delta)});
  if (body.has(kAppendBody)) {
    out.push_back({"body_append",
                   store::PatchValue::OfText(appendedText(body).value_or(""))});
  }
  return out;
}

namespace {

// The changes of a body for the live task with the id, checked against the
// task as a read of the library finds it. That read is let go before the
// write reads the library again.
checked<std::vector<store::Change>> changesFor(const Server& server,
                                               const jsonObject& body,
                                               std::string_view id) {
  checked<CheckedRead> got = readSnapshot(server);
  if (httpError* e = std::get_if<httpError>(&got)) return std::move(*e);
  // The one task, not the items of every record.
  const std::optional<store::Item> task =
      std::get<CheckedRead>(got).Snapshot->LiveTask(id);
  if (!task) {
    httpError e = errorOf("not_found", "No live task with that id.");
    e.Details =
        pairDetails({{"field", std::string("id")}, {"id", std::string(id)}});
    return e;
  }
  // Plain members are checked before the deltas, so a body with faults in both reports the plain
  // one.
  if (std::optional<httpError> e =
          validatePatchBody(body, expandLink(server), *task)) {
    return std::move(*e);
  }
  if (std::optional<httpError> e = validatePatchDeltas(body)) {
    return std::move(*e);
  }
  // Tested here because updateTask later calls Changesets without another test.
  if (!server.options().Changesets) {
    return errorOf(
        "not_implemented",
        "This build cannot apply a task changeset: the application layer "
        "exposes no multi-field update and no changeset store was "
        "supplied.");
  }
  return patchChanges(server, body, *task);
}

}  // namespace

routeResult updateTask(const Server& server, const Request& request,
                       std::string_view id, std::string_view request_id) {
  (void)request_id;  // the changeset carries its own clock; no operation
  // No query parameter is allowed, so ?x=1 is refused.
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<patchCondition> condition = patchPrecondition(request);
  if (httpError* e = std::get_if<httpError>(&condition)) return fail(*e);
  const patchCondition& cond = std::get<patchCondition>(condition);
  checked<jsonObject> parsed = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const jsonObject& body = std::get<jsonObject>(parsed);
  if (std::optional<httpError> e = rejectUnknownFields(body, patchMembers())) {
    return fail(*e);
  }
  // This has to come before the wildcard test: all_of is true for an empty range, so {} sent with
  // "*" would pass there.
  if (body.empty()) {
    return fail(invalidField("changes", "must contain at least one field"));
  }
  // A wildcard names no revision, so it is accepted only if every member is a delta. One plain
  // member, such as title beside add_tags, refuses the whole body.
  if (cond.Wildcard &&
      !std::all_of(body.Keys.begin(), body.Keys.end(), isDelta)) {
    return fail(errorOf("missing_precondition", std::string(kWildcardRefusal)));
  }

  checked<std::vector<store::Change>> changes = changesFor(server, body, id);
  if (httpError* e = std::get_if<httpError>(&changes)) return fail(*e);
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);

  store::Changeset changeset;
  changeset.ID = std::string(id);
  changeset.Changes = std::move(std::get<std::vector<store::Change>>(changes));
  // The read in changesFor has ended by now and another write may come in between, so the caller's
  // revision travels with the changes to the store.
  changeset.ExpectedRevision = cond.Revision;
  changeset.Context = server.options().TemporalContext();
  // Taken from the same context, so the date and the clock of one changeset cannot fall on
  // different days.
  changeset.Today = changeset.Context.LocalDate().ISO();
  // Looks at the built changes, not the body, whose member names differ from the change fields.
  const bool moving =
      std::any_of(changeset.Changes.begin(), changeset.Changes.end(),
                  [](const store::Change& c) { return c.Field == "location"; });
  const application::Outcome outcome(
      server.options().Changesets()->ApplyChangeset(changeset));
  if (std::optional<httpError> e =
          mutationFailure(server,
                          {.TaskID = std::string(id),
                           .Moving = moving,
                           .FirstErrorAsMessage = true},
                          outcome)) {
    return fail(*e);
  }
  return taskWriteResponse(server, id, outcome);
}

}  // namespace zorvil::api::internal
