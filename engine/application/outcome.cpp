/*
 * Derives what a client is told from a store result, checks proposal decisions, and builds the
 * layer's own refusals. EffectsFor reads the status, summary and touched ids of one outcome from
 * the viewpoint of a given task. The validators stop at the first failure, and missingCapability
 * goes through refusal, so both yield an outcome with only status and errors set.
 */
#include "application/outcome.h"

#include "absl/status/statusor.h"
#include "json/json.h"
#include "json/text.h"

namespace zorvil::application {

Effects Outcome::EffectsFor(std::string_view subject_id) const {
  Effects out;
  if (Status != store::MutationStatus::kOK) return out;
  out.SkippedSteps = Summary.SkippedSteps;
  if (Summary.Action == "recurrence_advanced" && Summary.TaskID == subject_id) {
    out.Roll = application::Roll{Summary.From, Summary.To};
  }
  // The subject alone, even repeated, counts as nothing touched. Otherwise two passes put the
  // subject first and keep the store's order for the rest: a, s, b, s seen from s becomes s, s, a,
  // b.
  bool others = false;
  for (const std::string& id : TouchedIDs) others = others || id != subject_id;
  if (others) {
    for (const std::string& id : TouchedIDs) {
      if (id == subject_id) out.TouchedIDs.push_back(id);
    }
    for (const std::string& id : TouchedIDs) {
      if (id != subject_id) out.TouchedIDs.push_back(id);
    }
  }
  return out;
}

namespace {

bool blank(std::string_view text) {
  return json::TrimUnicodeSpace(text).empty();
}

bool knownAction(std::string_view action) {
  return action == "approve" || action == "reject";
}

}  // namespace

std::vector<std::string> ProposalDecision::validate() const {
  if (blank(TaskID)) return {"task id is required"};
  if (!knownAction(Action)) return {"unknown proposal action: " + Action};
  return {};
}

std::vector<std::string> ProposalBatch::validate() const {
  // Checked before the items, so a bad action is reported even for an empty batch.
  if (!knownAction(Action)) return {"unknown proposal action: " + Action};
  for (const ProposalBatchItem& item : Items) {
    if (blank(item.ID)) return {"task id is required"};
  }
  return {};
}

namespace internal {

Outcome refusal(store::MutationStatus status,
                std::vector<std::string> messages) {
  Outcome out;
  out.Status = status;
  out.Errors = std::move(messages);
  return out;
}

Outcome missingCapability(std::string_view words) {
  return refusal(store::MutationStatus::kUnavailable,
                 {"this build cannot " + std::string(words) +
                  " \u2014 the store does not implement it yet"});
}

std::optional<std::map<std::string, std::string>> decodeMarker(
    std::string_view raw) {
  if (raw.empty() || json::TrimJSONSpace(raw) == "null") return std::nullopt;
  absl::StatusOr<std::vector<json::Field>> fields = json::Fields(raw);
  if (!fields.ok()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const json::Field& f : *fields) {
    // A leading quote marks a JSON string; numbers, null, arrays and objects are passed over
    // without failing the marker.
    if (f.Value.empty() || f.Value[0] != '"') continue;
    absl::StatusOr<std::string> text = json::DecodeString(f.Value);
    if (text.ok()) out[f.Key] = *std::move(text);
  }
  return out;
}

}  // namespace internal

}  // namespace zorvil::application
