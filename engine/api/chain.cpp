/*
 * Turns a PUT or DELETE on a chain into one store::ChainChange, has the application carry it out
 * and answers with the ids it touched. changeChain checks the query, the revision and the body in
 * that order and only then asks whether the store is ready, so a malformed request is refused
 * without reaching the application. For a PUT, chainStepsFrom and stepOf fill the change and stop
 * at the first fault.
 */
#include "api/chain.h"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "api/validate.h"
#include "api/write.h"
#include "application/tasks.h"
#include "json/json.h"
#include "record/record.h"

namespace zorvil::api::internal {
namespace {

constexpr std::string_view kSteps = "steps";

// A fault inside a step is reported against the whole `steps` field, without saying which element
// caused it.
httpError stepsRefused(std::string reason) {
  return invalidField(std::string(kSteps), std::move(reason));
}

// One element of `steps`, or the refusal of it.
std::optional<httpError> stepOf(std::string_view raw,
                                std::vector<store::ChainStep>& steps) {
  // Stays empty both for an element that is no object and for an object that does not parse, so
  // the two get the same refusal.
  std::optional<jsonObject> step;
  if (!raw.empty() && raw.front() == '{') {
    checked<jsonObject> parsed = parseJSONObject(raw);
    if (jsonObject* o = std::get_if<jsonObject>(&parsed)) step = std::move(*o);
  }
  if (!step) return stepsRefused("each step must be a task object");
  if (std::optional<httpError> e =
          rejectUnknownFields(*step, {"id", "delay_days"})) {
    return e;
  }
  std::optional<std::string> id = step->text("id");
  if (!id || !record::IsRecordID(*id)) {
    return stepsRefused("each step needs a stable task id");
  }
  store::ChainStep out;
  out.ID = *std::move(id);
  // Without the key the step keeps its default delay. An explicit null is refused, since it is not
  // an integer. Only the form is checked here, so a negative number passes.
  if (step->has("delay_days")) {
    const std::optional<int64_t> days =
        jsonInteger(step->Values.find("delay_days")->second);
    if (!days) return stepsRefused("delay_days must be an integer");
    out.DelayDays = *days;
  }
  // Reached only after every check, so the list never holds a half-read step.
  steps.push_back(std::move(out));
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> jsonInteger(std::string_view raw) {
  std::string_view digits = raw;
  // The sign is set aside only for the checks on the digits; the conversion below reads the raw
  // text with it. So "0" and "-12" pass, while "-" and "007" do not.
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  // Turns away 1.5 at the point and 1e3 at the exponent, which the conversion alone would read as
  // a leading 1.
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t value = 0;
  const auto [end, ec] =
      std::from_chars(raw.data(), raw.data() + raw.size(), value);
  // The digits are known to be good by now, so this catches overflow: 9223372036854775808 is one
  // too large.
  if (ec != std::errc() || end != raw.data() + raw.size()) return std::nullopt;
  return value;
}

std::optional<httpError> chainStepsFrom(const jsonObject& body,
                                        store::ChainChange& change) {
  if (std::optional<httpError> e =
          rejectUnknownFields(body, {kSteps, "repeat"})) {
    return e;
  }
  if (body.has("repeat")) {
    // A null counts as a wrong value and not as a missing key; only a missing key leaves Once as
    // it was.
    const std::optional<bool> repeat =
        body.isNull("repeat") ? std::nullopt : body.boolean("repeat");
    if (!repeat) return invalidField("repeat", "must be true or false");
    // The body and the store state this the opposite way round: "repeat": false sets Once to true.
    change.Once = !*repeat;
  }
  const auto raw = body.Values.find(kSteps);
  std::vector<std::string_view> elements;
  if (raw == body.Values.end() ||
      !json::ForEachElement(raw->second, [&](std::string_view element) {
        elements.push_back(element);
      })) {
    return stepsRefused("must be a list of tasks in order");
  }
  // Steps read before a fault remain in the change, so a caller must drop it on error, as
  // changeChain does.
  for (std::string_view element : elements) {
    if (std::optional<httpError> e = stepOf(element, change.Steps)) return e;
  }
  return std::nullopt;
}

routeResult changeChain(const Server& server, const Request& request,
                        std::string_view id) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return fail(*e);

  store::ChainChange change;
  change.ID = std::string(id);
  change.ExpectedRevision = std::move(std::get<std::string>(revision));
  if (request.Method == "DELETE") {
    if (std::optional<httpError> e = rejectBody(request, "DELETE requests")) {
      return fail(*e);
    }
    // The body is not read for steps in this case; the id and the revision are all a dissolve
    // carries.
    change.Dissolve = true;
  } else {
    checked<jsonObject> parsed = jsonBody(request);
    if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
    if (std::optional<httpError> e =
            chainStepsFrom(std::get<jsonObject>(parsed), change)) {
      return fail(*e);
    }
  }
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);

  const application::Outcome outcome =
      application::ChangeChain(*server.options().App, change);
  // The chain's guard is the store revision, so no one task's current state
  // would answer a stale edit.
  if (outcome.Status == store::MutationStatus::kStale) {
    return fail(errorOf("stale_revision", outcome.FirstError()));
  }
  if (std::optional<httpError> e =
          mutationFailure(server, {.FirstErrorAsMessage = true}, outcome)) {
    return fail(*e);
  }
  jsonout::Writer w;
  writeSuccessWithEffects(
      w,
      [&](jsonout::Writer& out) {
        out.BeginObject();
        out.Key("task_ids");
        out.Strings(outcome.TouchedIDs);
        out.EndObject();
      },
      outcome.StoreRevision, outcome.Status == store::MutationStatus::kOK,
      application::Effects{});
  routeResult r;
  r.Body = std::move(w);
  // The revision is quoted as an ETag requires. When the outcome has none, the header is left out
  // instead of being sent as an empty tag.
  if (!outcome.StoreRevision.empty()) {
    r.Headers["etag"] = "\"" + outcome.StoreRevision + "\"";
  }
  return r;
}

}  // namespace zorvil::api::internal
