/*
 * Turns the raw JSON text of a delegation marker into three optional strings. The scan keeps views
 * of the member values, and they are decoded only after the whole object has been read without
 * error, so a broken object yields no half-read facts.
 */
#include "taskquery/delegation.h"

#include <string_view>

#include "json/json.h"
#include "json/text.h"

namespace zorvil::taskquery::internal {

DelegationFacts ReadDelegation(const store::Boxed<std::string>& raw) {
  DelegationFacts facts;
  if (!raw) return facts;
  const std::string_view obj = json::TrimJSONSpace(*raw);
  if (obj.empty() || obj.front() != '{') return facts;
  // A repeated member counts with its last value.
  std::optional<std::string_view> kind, status, agent;
  bool any = false;
  const bool ok =
      json::ForEachMember(obj, [&](std::string_view key, std::string_view v) {
        any = true;
        if (key == "kind") kind = v;
        if (key == "status") status = v;
        if (key == "agent") agent = v;
      });
  if (!ok || !any) return facts;
  facts.Object = true;
  // A number, null or undecodable string gives none for that member alone; Object stays true.
  auto text =
      [](std::optional<std::string_view> v) -> std::optional<std::string> {
    if (!v || v->empty() || v->front() != '"') return std::nullopt;
    absl::StatusOr<std::string> t = json::DecodeString(*v);
    if (!t.ok()) return std::nullopt;
    return *std::move(t);
  };
  facts.Kind = text(kind);
  facts.Status = text(status);
  facts.Agent = text(agent);
  return facts;
}

}  // namespace zorvil::taskquery::internal
