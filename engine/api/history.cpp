/*
 * Turns the store's undo-journal results into HTTP answers. A route function checks the query and,
 * for a step, the body, then makes one call into the application layer and hands the optional
 * result to an answer builder. The builders see only that result and not the server, so they can
 * be run on made-up values. Refusals travel as an httpError through fail, and successes are
 * written as an envelope that states the store revision in both data and meta.
 */
#include "api/history.h"

#include <string>
#include <utility>
#include <vector>

#include "api/envelope.h"
#include "api/errors.h"
#include "api/read_failure.h"
#include "api/request.h"
#include "api/validate.h"
#include "application/tasks.h"

namespace zorvil::api::internal {
namespace {

using store::HistoryOutcome;

// "This build cannot <what> — the store has no journal planner."
httpError noPlanner(std::string_view what) {
  return errorOf("not_implemented",
                 "This build cannot " + std::string(what) +
                     " \u2014 the store has no journal planner.");
}

// Gives no message, so the wording comes from errorOf for this code. The version is held as an
// integer and reaches the client as a JSON number, not a string.
httpError unsupportedSchema() {
  httpError e = errorOf("unsupported_schema_version");
  e.Details = pairDetails({{"supported_version", int64_t{2}}});
  return e;
}

httpError conflict(std::string message, std::vector<detailPair> details) {
  httpError e = errorOf("conflict", std::move(message));
  e.Details = pairDetails(std::move(details));
  return e;
}

// The body's `store_revision`, untrimmed.
checked<std::string> expectedRevision(const jsonObject& body) {
  // Unknown members are refused first, so {"label":"x"} is answered about label and not about the
  // missing revision.
  if (std::optional<httpError> e =
          rejectUnknownFields(body, {"store_revision"})) {
    return std::move(*e);
  }
  // Absence is told apart from a bad value: {} gets "is required", while null, 7 and "" get the
  // message below.
  if (!body.has("store_revision")) {
    return invalidField("store_revision", "is required");
  }
  std::optional<std::string> revision = body.text("store_revision");
  if (!revision || revision->empty()) {
    return invalidField("store_revision", "must be a non-empty string");
  }
  return *std::move(revision);
}

}  // namespace

void writeOptionalLabel(jsonout::Writer& w,
                        const std::optional<std::string>& label) {
  if (label) {
    w.Str(*label);
  } else {
    w.Null();
  }
}

void writeHistoryPeek(jsonout::Writer& w, const store::HistoryPeek& peek) {
  w.BeginObject();
  w.Key("undo");
  writeOptionalLabel(w, peek.Undo);
  w.Key("redo");
  writeOptionalLabel(w, peek.Redo);
  w.KeyStr("store_revision", peek.StoreRevision);
  w.EndObject();
}

// The order matters: a peek may carry a revision and still be flagged as an unsupported schema,
// and the flag must win over a 200.
routeResult historyPeekAnswer(const std::optional<store::HistoryPeek>& peek) {
  if (!peek) return fail(noPlanner("read the undo history"));
  if (peek->UnsupportedSchema) return fail(unsupportedSchema());
  if (!peek->Unavailable.empty())
    return fail(storeUnavailable(peek->Unavailable));
  jsonout::Writer w;
  // The revision goes in twice. When it is empty, data shows "" while meta shows null.
  writeSuccess(
      w, [&](jsonout::Writer& out) { writeHistoryPeek(out, *peek); },
      peek->StoreRevision);
  routeResult r;
  r.Body = std::move(w);
  return r;
}

routeResult historyStepAnswer(
    const std::optional<store::HistoryStepResult>& step,
    std::string_view verb) {
  if (!step) return fail(noPlanner(verb));
  const std::string v(verb);
  switch (step->Outcome) {
    case HistoryOutcome::kOK: {
      jsonout::Writer w;
      writeSuccess(
          w,
          [&](jsonout::Writer& out) {
            out.BeginObject();
            out.KeyStr("label", step->Label);
            out.KeyStr("store_revision", step->StoreRevision);
            out.EndObject();
          },
          step->StoreRevision);
      routeResult r;
      r.Body = std::move(w);
      return r;
    }
    case HistoryOutcome::kEmpty:
      return fail(conflict("Nothing to " + v + ".", {{"reason", "empty"}}));
    case HistoryOutcome::kConflict:
      return fail(conflict(
          "The task files changed outside the journal since that edit; "
          "refusing to " +
              v + " it.",
          {{"reason", "journal_conflict"}, {"label", step->Label}}));
    case HistoryOutcome::kUnsupportedSchema:
      return fail(unsupportedSchema());
    // StoreRevision is here the store's present revision, not the one the client sent, so the
    // refusal tells the client what it is now behind.
    case HistoryOutcome::kStale:
      return fail(
          conflict("The store changed since that revision; refetch and retry.",
                   {{"reason", "stale_store_revision"},
                    {"store_revision", step->StoreRevision}}));
    // Takes kUnavailable and whatever has no case above. Label then holds the reason for the
    // failure instead of an edit's label.
    default:
      return fail(storeUnavailable(step->Label));
  }
}

// The empty list of names means that any query field is refused.
routeResult getHistory(const Server& server, const Request& request) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  return historyPeekAnswer(application::HistoryPeek(*server.options().App));
}

// Each check returns at once, so the journal is not touched until query, body and revision have
// all passed.
routeResult historyStep(const Server& server, const Request& request,
                        int direction, std::string_view verb) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<jsonObject> body = jsonBody(request);
  if (httpError* e = std::get_if<httpError>(&body)) return fail(*e);
  checked<std::string> expected = expectedRevision(std::get<jsonObject>(body));
  if (httpError* e = std::get_if<httpError>(&expected)) return fail(*e);
  // The direction alone decides which way the journal moves, and the verb only words the messages.
  // Callers must pass a matching pair, or a step back would be reported as a redo.
  return historyStepAnswer(
      application::GuardedHistoryStep(*server.options().App, direction,
                                      std::get<std::string>(expected)),
      verb);
}

}  // namespace zorvil::api::internal
