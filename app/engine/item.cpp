#include "engine/item.h"

#include "core/json.h"
#include "engine/encode.h"

namespace orvanta::engine {

using core::optional;
using core::required;
using internal::put;
using Text = std::string;
using Texts = std::vector<std::string>;

ClockTime ClockTime::fromJson(const nlohmann::json& value) {
  ClockTime time;
  time.local = required<Text>(value, "local");
  time.effectiveTimezone = required<Text>(value, "effective_timezone");
  time.instant = required<Text>(value, "instant");
  time.timezone = optional<Text>(value, "timezone");
  time.fold = required<std::int64_t>(value, "fold");
  return time;
}

nlohmann::ordered_json ClockTime::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "local", local);
  put(out, "effective_timezone", effectiveTimezone);
  put(out, "instant", instant);
  put(out, "timezone", timezone);
  put(out, "fold", fold);
  return out;
}

TaskLink TaskLink::fromJson(const nlohmann::json& value) {
  TaskLink link;
  link.url = required<Text>(value, "url");
  link.label = optional<Text>(value, "label");
  link.system = optional<Text>(value, "system");
  link.source = optional<Text>(value, "source");
  return link;
}

nlohmann::ordered_json TaskLink::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "url", url);
  put(out, "label", label);
  put(out, "system", system);
  put(out, "source", source);
  return out;
}

std::optional<std::string> Proposer::kindLabel() const {
  if (kind == "agent") return "Agent";
  if (kind == "human") return "Person";
  return std::nullopt;
}

Proposer Proposer::fromJson(const nlohmann::json& value) {
  Proposer proposer;
  proposer.name = required<Text>(value, "name");
  proposer.kind = optional<Text>(value, "kind");
  return proposer;
}

nlohmann::ordered_json Proposer::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "name", name);
  put(out, "kind", kind);
  return out;
}

Delegation Delegation::fromJson(const nlohmann::json& value) {
  Delegation d;
  d.kind = required<Text>(value, "kind");
  d.status = required<Text>(value, "status");
  d.at = required<Text>(value, "at");
  d.assignee = optional<Text>(value, "assignee");
  d.mode = optional<Text>(value, "mode");
  d.workRef = optional<Text>(value, "work_ref");
  d.note = optional<Text>(value, "note");
  d.agent = optional<Text>(value, "agent");
  return d;
}

nlohmann::ordered_json Delegation::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "kind", kind);
  put(out, "status", status);
  put(out, "at", at);
  put(out, "assignee", assignee);
  put(out, "mode", mode);
  put(out, "work_ref", workRef);
  put(out, "note", note);
  put(out, "agent", agent);
  return out;
}

DelegationTarget DelegationTarget::fromJson(const nlohmann::json& value) {
  DelegationTarget t;
  t.kind = required<Text>(value, "kind");
  t.agent = optional<Text>(value, "agent");
  t.assignee = optional<Text>(value, "assignee");
  t.mode = optional<Text>(value, "mode");
  t.at = required<Text>(value, "at");
  return t;
}

Chain Chain::fromJson(const nlohmann::json& value) {
  Chain chain;
  chain.nextId = required<Text>(value, "next_id");
  chain.delayDays = required<std::int64_t>(value, "delay_days");
  chain.active = required<bool>(value, "active");
  chain.repeating = optional<bool>(value, "repeating");
  return chain;
}

nlohmann::ordered_json Chain::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "next_id", nextId);
  put(out, "delay_days", delayDays);
  put(out, "active", active);
  put(out, "repeating", repeating);
  return out;
}

Item::FlowOrigin Item::FlowOrigin::fromJson(const nlohmann::json& value) {
  FlowOrigin origin;
  origin.flowId = required<Text>(value, "flow_id");
  origin.stepId = required<Text>(value, "step_id");
  return origin;
}

nlohmann::ordered_json Item::FlowOrigin::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "flow_id", flowId);
  put(out, "step_id", stepId);
  return out;
}

bool Item::acceptsFollowUps() const {
  if (state == "DONE" || state == "CANCELLED" || state == "PROPOSED") {
    return false;
  }
  return childCount == 0 && !recurrence.has_value() && !chain.has_value() &&
         !weatherHold.has_value();
}

Item Item::fromJson(const nlohmann::json& v) {
  Item item;
  item.id = required<Text>(v, "id");
  item.revision = required<Text>(v, "revision");
  item.title = required<Text>(v, "title");
  item.state = required<Text>(v, "state");
  item.priority = optional<Text>(v, "priority");
  item.project = optional<Text>(v, "project");
  item.parentId = optional<Text>(v, "parent_id");
  item.sectionId = optional<Text>(v, "section_id");
  item.body = required<Texts>(v, "body");
  item.tags = required<Texts>(v, "tags");
  item.contexts = required<Texts>(v, "contexts");
  item.scheduled = optional<Text>(v, "scheduled");
  item.deadline = optional<Text>(v, "deadline");
  item.recurrence = optional<Text>(v, "recurrence");
  item.recurrenceHuman = optional<Text>(v, "recurrence_human");
  item.recurAnchor = optional<Text>(v, "recur_anchor");
  item.lead = optional<Text>(v, "lead");
  item.leadHuman = optional<Text>(v, "lead_human");
  item.leadOpens = optional<Text>(v, "lead_opens");
  item.scheduledTime = optional<ClockTime>(v, "scheduled_time");
  item.deadlineTime = optional<ClockTime>(v, "deadline_time");
  item.created = optional<Text>(v, "created");
  item.closed = optional<Text>(v, "closed");
  item.updated = optional<Text>(v, "updated");
  item.rejected = optional<Text>(v, "rejected");
  item.archivedOn = optional<Text>(v, "archived_on");
  item.quadrant = optional<Text>(v, "quadrant");
  item.available = required<bool>(v, "available");
  item.deferred = required<bool>(v, "deferred");
  item.archived = required<bool>(v, "archived");
  item.agentReady = required<bool>(v, "agent_ready");
  item.availabilityReason = required<Text>(v, "availability_reason");
  item.availabilityBlockerId = optional<Text>(v, "availability_blocker_id");
  item.availableAt = optional<Text>(v, "available_at");
  item.leadOpensAt = optional<Text>(v, "lead_opens_at");
  item.childCount = required<std::int64_t>(v, "child_count");
  item.descendantCount = required<std::int64_t>(v, "descendant_count");
  item.depth = required<std::int64_t>(v, "depth");
  item.formalLinks = required<std::vector<TaskLink>>(v, "formal_links");
  item.links = required<std::vector<TaskLink>>(v, "links");
  item.checklist = optional<std::vector<ChecklistItem>>(v, "checklist");
  item.ranks = optional<std::map<Text, Text>>(v, "ranks");
  item.delegation = optional<Delegation>(v, "delegation");
  item.proposedBy = optional<Proposer>(v, "proposed_by");
  item.chain = optional<Chain>(v, "chain");
  item.flow = optional<TaskFlow>(v, "flow");
  item.flowOrigin = optional<FlowOrigin>(v, "flow_origin");
  item.weatherHold = optional<FlowWeather>(v, "weather_hold");
  return item;
}

nlohmann::ordered_json Item::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  put(out, "id", id);
  put(out, "revision", revision);
  put(out, "title", title);
  put(out, "state", state);
  put(out, "priority", priority);
  put(out, "project", project);
  put(out, "parent_id", parentId);
  put(out, "section_id", sectionId);
  put(out, "body", body);
  put(out, "tags", tags);
  put(out, "contexts", contexts);
  put(out, "scheduled", scheduled);
  put(out, "deadline", deadline);
  put(out, "recurrence", recurrence);
  put(out, "recurrence_human", recurrenceHuman);
  put(out, "recur_anchor", recurAnchor);
  put(out, "lead", lead);
  put(out, "lead_human", leadHuman);
  put(out, "lead_opens", leadOpens);
  put(out, "scheduled_time", scheduledTime);
  put(out, "deadline_time", deadlineTime);
  put(out, "created", created);
  put(out, "closed", closed);
  put(out, "updated", updated);
  put(out, "rejected", rejected);
  put(out, "archived_on", archivedOn);
  put(out, "quadrant", quadrant);
  put(out, "available", available);
  put(out, "deferred", deferred);
  put(out, "archived", archived);
  put(out, "agent_ready", agentReady);
  put(out, "availability_reason", availabilityReason);
  put(out, "availability_blocker_id", availabilityBlockerId);
  put(out, "available_at", availableAt);
  put(out, "lead_opens_at", leadOpensAt);
  put(out, "child_count", childCount);
  put(out, "descendant_count", descendantCount);
  put(out, "depth", depth);
  put(out, "formal_links", formalLinks);
  put(out, "links", links);
  put(out, "checklist", checklist);
  put(out, "ranks", ranks);
  put(out, "delegation", delegation);
  put(out, "proposed_by", proposedBy);
  put(out, "chain", chain);
  put(out, "flow", flow);
  put(out, "flow_origin", flowOrigin);
  put(out, "weather_hold", weatherHold);
  return out;
}

}  // namespace orvanta::engine
