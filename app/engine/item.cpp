/*
 * Converts the engine's task objects from and to JSON by passing each type to the shared field
 * templates, so no member name or check is spelled out in these functions. Logic of its own is
 * found only in the label of a proposer and in the rule for adding follow-ups; both compare plain
 * strings, case included.
 */
#include "engine/item.h"

#include "core/json.h"
#include "engine/fields.h"

namespace orvanta::engine {

ClockTime ClockTime::fromJson(const nlohmann::json& value) {
  return core::decodeFields<ClockTime>(value);
}

nlohmann::ordered_json ClockTime::toJson() const {
  return core::encodeFields(*this);
}

TaskLink TaskLink::fromJson(const nlohmann::json& value) {
  return core::decodeFields<TaskLink>(value);
}

nlohmann::ordered_json TaskLink::toJson() const {
  return core::encodeFields(*this);
}

std::optional<std::string> Proposer::kindLabel() const {
  // An absent kind equals neither literal, so it reaches the final return without a check of its
  // own.
  if (kind == "agent") return "Agent";
  if (kind == "human") return "Person";
  return std::nullopt;
}

Proposer Proposer::fromJson(const nlohmann::json& value) {
  return core::decodeFields<Proposer>(value);
}

nlohmann::ordered_json Proposer::toJson() const {
  return core::encodeFields(*this);
}

Delegation Delegation::fromJson(const nlohmann::json& value) {
  return core::decodeFields<Delegation>(value);
}

nlohmann::ordered_json Delegation::toJson() const {
  return core::encodeFields(*this);
}

DelegationTarget DelegationTarget::fromJson(const nlohmann::json& value) {
  return core::decodeFields<DelegationTarget>(value);
}

Chain Chain::fromJson(const nlohmann::json& value) {
  return core::decodeFields<Chain>(value);
}

nlohmann::ordered_json Chain::toJson() const {
  return core::encodeFields(*this);
}

Item::FlowOrigin Item::FlowOrigin::fromJson(const nlohmann::json& value) {
  return core::decodeFields<Item::FlowOrigin>(value);
}

nlohmann::ordered_json Item::FlowOrigin::toJson() const {
  return core::encodeFields(*this);
}

bool Item::acceptsFollowUps() const {
  // A state outside these three, even "done" in lower case, goes on to the checks below.
  if (state == "DONE" || state == "CANCELLED" || state == "PROPOSED") {
    return false;
  }
  // For the boxed members presence alone decides: a default Chain, whose active is false, still
  // refuses follow-ups.
  return childCount == 0 && !recurrence.has_value() && !chain.has_value() &&
         !weatherHold.has_value();
}

Item Item::fromJson(const nlohmann::json& v) {
  return core::decodeFields<Item>(v);
}

nlohmann::ordered_json Item::toJson() const {
  return core::encodeFields(*this);
}

}  // namespace orvanta::engine
