// Settling a task's delegation when both sides changed it: a removal wins,
// a claim holds against an intent, the earlier claim and the later intent
// hold.
#include <cmath>

#include "merge/internal.h"

namespace zorvil::merge::internal {
namespace {

// Settles the raw JSON value of a delegation in two steps. mergeDelegation keeps one side's whole
// value, or none, as delegationMax ranks them, and notes a contested choice in the event.
// settleDelegationState then reads the merged type and state and drops a delegation that does not
// fit them, so it has to run after those fields are in the result. The helpers pass raw text and
// decode it afresh, and a value that is nil, unparsable or not an object counts as no delegation.
std::optional<json::Decoded> delegationDecode(std::string_view v) {
  if (nilValue(v)) return std::nullopt;
  auto decoded = json::Decode(v);
  if (!decoded.ok() || decoded->Kind != json::ValueKind::kMap) {
    return std::nullopt;
  }
  return *std::move(decoded);
}

bool memberIs(const json::Decoded& d, std::string_view key,
              std::string_view want) {
  const json::Decoded* m = json::Member(d, key);
  return m != nullptr && m->Kind == json::ValueKind::kString && m->Text == want;
}

bool kindStatus(std::string_view v, std::string_view status) {
  auto d = delegationDecode(v);
  return d && memberIs(*d, "kind", "agent") && memberIs(*d, "status", status);
}

std::string delegationAssignee(std::string_view v) {
  auto d = delegationDecode(v);
  if (!d) return {};
  const json::Decoded* m = json::Member(*d, "assignee");
  if (m == nullptr || m->Kind != json::ValueKind::kString) return {};
  return m->Text;
}

// The tests follow those of delegationMax. Two claims with the same time still answer
// "earlier_claim", although the assignee or the text decided between them.
std::string_view delegationReason(std::string_view o, std::string_view t) {
  const bool oc = delegationClaimed(o), tc = delegationClaimed(t);
  if (oc != tc) return "claim_holds";
  return oc ? "earlier_claim" : "later_intent";
}

std::string nestedOrRaw(std::string_view v) {
  auto c = record::NestedCanonical("delegation", v);
  return c.ok() ? *std::move(c) : std::string(v);
}

}  // namespace

bool delegationClaimed(std::string_view v) { return kindStatus(v, "claimed"); }
bool delegationReady(std::string_view v) { return kindStatus(v, "ready"); }

std::string delegationString(std::string_view v, std::string_view member) {
  auto d = delegationDecode(v);
  if (!d) return {};
  const json::Decoded* m = json::Member(*d, member);
  if (m == nullptr) return {};
  switch (m->Kind) {
    case json::ValueKind::kNull:
      return {};
    case json::ValueKind::kString:
      return m->Text;
    case json::ValueKind::kBool:
      return m->Boolean ? "true" : "false";
    case json::ValueKind::kNumber: {
      // A whole number is written without exponent, so 3.0 gives "3" while 2.5 goes to numberText.
      // The upper bound is strict because 2^63 itself does not fit in int64_t.
      const double x = m->Number;
      // Only values inside the signed 64-bit range are converted.
      if (std::isfinite(x) && x == std::trunc(x) && x >= -0x1p63 &&
          x < 0x1p63) {
        return std::to_string(static_cast<int64_t>(x));
      }
      return numberText(x);
    }
    case json::ValueKind::kList:
    case json::ValueKind::kMap: {
      std::string out;
      writeCanonical(out, *m);
      return out;
    }
  }
  return {};
}

// Ranks by claim, then by time, then for two claims by assignee, and last by text. No step prefers
// x for being first, so swapping the arguments picks an equivalent value.
std::string_view delegationMax(std::string_view x, std::string_view y) {
  if (nilValue(y)) return x;
  if (nilValue(x)) return y;
  const bool xc = delegationClaimed(x), yc = delegationClaimed(y);
  if (xc != yc) return xc ? x : y;
  const std::string xa = delegationString(x, "at");
  const std::string ya = delegationString(y, "at");
  // Times are compared as text, which follows the clock only while both use one format and zone.
  // With 09:00 and 10:00 on one day, two claims keep 09:00 and two intents keep 10:00.
  if (xa != ya) {
    if (xc) return xa < ya ? x : y;
    return xa > ya ? x : y;
  }
  if (xc) {
    const std::string xs = delegationString(x, "assignee");
    const std::string ys = delegationString(y, "assignee");
    if (xs != ys) return xs < ys ? x : y;
  }
  return nestedOrRaw(x) <= nestedOrRaw(y) ? x : y;
}

void mergeDelegation(entry& result, const entry* base, const entry& ours,
                     const entry& theirs, Event& event) {
  const std::string_view b = value(base, "delegation");
  const std::string_view o = value(&ours, "delegation");
  const std::string_view t = value(&theirs, "delegation");
  if (sameValue(o, t)) {
    assign(result, "delegation", o);
    return;
  }
  // Only a delegation the base had can be removed; with none in the base, a nil side merely lacks
  // what the other added.
  const bool removal = !nilValue(b) && (nilValue(o) || nilValue(t));
  const std::string kept =
      removal ? std::string() : std::string(delegationMax(o, t));
  const bool oursChanged = !sameValue(o, b);
  const bool theirsChanged = !sameValue(t, b);
  bool record = oursChanged && theirsChanged;
  // A change on one side alone is recorded when the ranking overrode it. If the base and theirs
  // are claimed and ours went back to ready, the claim is kept and the change of ours is lost.
  if (oursChanged && !theirsChanged && !sameValue(kept, o)) record = true;
  if (theirsChanged && !oursChanged && !sameValue(kept, t)) record = true;
  if (record) {
    event.Conflicts.emplace_back("delegation");
    event.Delegation = std::make_shared<DelegationEvent>(DelegationEvent{
        std::string(removal ? "removal_wins" : delegationReason(o, t)),
        delegationAssignee(kept), ""});
  }
  assign(result, "delegation", kept);
}

void settleDelegationState(entry& result, Event& event) {
  const std::string_view v = value(&result, "delegation");
  auto d = delegationDecode(v);
  if (!d || d->Map.empty()) return;
  std::string_view reason;
  const std::string state = str(&result, "state");
  if (str(&result, "type") != "task") {
    reason = "cleared_on_non_task";
  } else if (state == "PROPOSED") {
    reason = "cleared_on_proposal";
  } else if ((state == "DONE" || state == "CANCELLED") && delegationReady(v)) {
    // Closing drops only a delegation that is still ready; a claimed one stays on the closed task.
    reason = "cleared_on_close";
  } else {
    return;
  }
  result.Delete("delegation");
  // An event from mergeDelegation keeps its reason and assignee and only gains the clearing.
  if (event.Delegation) {
    event.Delegation->Cleared = std::string(reason);
  } else {
    event.Delegation = std::make_shared<DelegationEvent>(
        DelegationEvent{std::string(reason), "", ""});
  }
}

}  // namespace zorvil::merge::internal
