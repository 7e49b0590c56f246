/*
 * Ties JSON keys to C++ members through one overload set, jsonFieldsOf. The argument is an empty
 * std::type_identity tag whose type picks the overload, so a table can be had without making a
 * record. The result is a std::tuple of jsonField entries, each pairing a key with a pointer to
 * member, and generic code can walk it for any record listed here. The functions are constexpr and
 * hold no state. A member without an entry is unknown to whatever works from the table.
 */
#pragma once

#include <tuple>
#include <type_traits>

#include "core/json_fields.h"
#include "engine/checklist_item.h"
#include "engine/item.h"
#include "engine/outline.h"
#include "engine/snapshot.h"
#include "engine/task_flow.h"

// The key table of every record type of the engine's replies: the one place
// a key is spelled, read by the decoders (nlohmann and simdjson) and by the
// writer. Fields are in the order the records are written.
namespace orvanta::engine {

using core::jsonField;

// The parameter has no name because only its type counts. A call passes
// std::type_identity<ClockTime>{}.
constexpr auto jsonFieldsOf(std::type_identity<ClockTime>) {
  using T = ClockTime;
  // A tuple rather than an array, because pointers to members of different types are themselves of
  // different types. "effective_timezone" and "timezone" are separate members, so neither entry
  // can stand in for the other.
  return std::tuple(jsonField("local", &T::local),
                    jsonField("effective_timezone", &T::effectiveTimezone),
                    jsonField("instant", &T::instant),
                    jsonField("timezone", &T::timezone),
                    jsonField("fold", &T::fold));
}

// Distinct from the table of TaskFlow::Link further down: the two types share no key.
constexpr auto jsonFieldsOf(std::type_identity<TaskLink>) {
  using T = TaskLink;
  return std::tuple(jsonField("url", &T::url), jsonField("label", &T::label),
                    jsonField("system", &T::system),
                    jsonField("source", &T::source));
}

// "kind" also appears in the tables of Delegation, DelegationTarget, Folder and Project. A key
// needs to be unique only within its own table.
constexpr auto jsonFieldsOf(std::type_identity<Proposer>) {
  using T = Proposer;
  return std::tuple(jsonField("name", &T::name), jsonField("kind", &T::kind));
}

// "work_ref" is the one key here spelled differently from its member. Renaming a member leaves the
// JSON unchanged as long as the string stays the same.
constexpr auto jsonFieldsOf(std::type_identity<Delegation>) {
  using T = Delegation;
  return std::tuple(
      jsonField("kind", &T::kind), jsonField("status", &T::status),
      jsonField("at", &T::at), jsonField("assignee", &T::assignee),
      jsonField("mode", &T::mode), jsonField("work_ref", &T::workRef),
      jsonField("note", &T::note), jsonField("agent", &T::agent));
}

// All five keys also occur in Delegation, but in another order. The tables are independent, so a
// key changed in one must be changed in the other by hand if they are to agree.
constexpr auto jsonFieldsOf(std::type_identity<DelegationTarget>) {
  using T = DelegationTarget;
  return std::tuple(jsonField("kind", &T::kind), jsonField("agent", &T::agent),
                    jsonField("assignee", &T::assignee),
                    jsonField("mode", &T::mode), jsonField("at", &T::at));
}

// "delay_days" is spelled here and again for TaskFlow::Link, each bound to its own type's member.
constexpr auto jsonFieldsOf(std::type_identity<Chain>) {
  using T = Chain;
  return std::tuple(
      jsonField("next_id", &T::nextId), jsonField("delay_days", &T::delayDays),
      jsonField("active", &T::active), jsonField("repeating", &T::repeating));
}

// A nested type needs its own overload, as the tag for Item does not match the tag for
// Item::FlowOrigin.
constexpr auto jsonFieldsOf(std::type_identity<Item::FlowOrigin>) {
  using T = Item::FlowOrigin;
  return std::tuple(jsonField("flow_id", &T::flowId),
                    jsonField("step_id", &T::stepId));
}

// Several keys differ by little and name separate members: "scheduled" and "scheduled_time",
// "lead_opens" and "lead_opens_at", "available" and "available_at", "flow" and "flow_origin",
// "links" and "formal_links". If two such members have the same type, swapping their pointers
// still compiles, so check the key against the member when editing. A new entry's place in the
// list is also its place in the written record.
constexpr auto jsonFieldsOf(std::type_identity<Item>) {
  using T = Item;
  return std::tuple(
      jsonField("id", &T::id), jsonField("revision", &T::revision),
      jsonField("title", &T::title), jsonField("state", &T::state),
      jsonField("priority", &T::priority), jsonField("project", &T::project),
      jsonField("parent_id", &T::parentId),
      jsonField("section_id", &T::sectionId), jsonField("body", &T::body),
      jsonField("tags", &T::tags), jsonField("contexts", &T::contexts),
      jsonField("scheduled", &T::scheduled),
      jsonField("deadline", &T::deadline),
      jsonField("recurrence", &T::recurrence),
      jsonField("recurrence_human", &T::recurrenceHuman),
      jsonField("recur_anchor", &T::recurAnchor), jsonField("lead", &T::lead),
      jsonField("lead_human", &T::leadHuman),
      jsonField("lead_opens", &T::leadOpens),
      jsonField("scheduled_time", &T::scheduledTime),
      jsonField("deadline_time", &T::deadlineTime),
      jsonField("created", &T::created), jsonField("closed", &T::closed),
      jsonField("updated", &T::updated), jsonField("rejected", &T::rejected),
      jsonField("archived_on", &T::archivedOn),
      jsonField("quadrant", &T::quadrant),
      jsonField("available", &T::available),
      jsonField("deferred", &T::deferred), jsonField("archived", &T::archived),
      jsonField("agent_ready", &T::agentReady),
      jsonField("availability_reason", &T::availabilityReason),
      jsonField("availability_blocker_id", &T::availabilityBlockerId),
      jsonField("available_at", &T::availableAt),
      jsonField("lead_opens_at", &T::leadOpensAt),
      jsonField("child_count", &T::childCount),
      jsonField("descendant_count", &T::descendantCount),
      jsonField("depth", &T::depth), jsonField("formal_links", &T::formalLinks),
      jsonField("links", &T::links), jsonField("checklist", &T::checklist),
      jsonField("ranks", &T::ranks), jsonField("delegation", &T::delegation),
      jsonField("proposed_by", &T::proposedBy), jsonField("chain", &T::chain),
      jsonField("flow", &T::flow), jsonField("flow_origin", &T::flowOrigin),
      jsonField("weather_hold", &T::weatherHold));
}

constexpr auto jsonFieldsOf(std::type_identity<FlowWeather>) {
  using T = FlowWeather;
  return std::tuple(jsonField("city", &T::city),
                    jsonField("condition", &T::condition));
}

// The alias T keeps the entries short and ties them to the tagged type: a member that
// TaskFlow::Link lacks fails to compile instead of giving a wrong key.
constexpr auto jsonFieldsOf(std::type_identity<TaskFlow::Link>) {
  using T = TaskFlow::Link;
  return std::tuple(jsonField("id", &T::id),
                    jsonField("delay_days", &T::delayDays),
                    jsonField("weather", &T::weather));
}

// "id" and "title" are the step's own. "checklist" is also a key of Item, bound there to Item's
// member.
constexpr auto jsonFieldsOf(std::type_identity<TaskFlow::Step>) {
  using T = TaskFlow::Step;
  return std::tuple(jsonField("id", &T::id), jsonField("title", &T::title),
                    jsonField("max_open", &T::maxOpen),
                    jsonField("checklist", &T::checklist),
                    jsonField("next", &T::next));
}

// Lists the flow's own two members; the keys of a step are in the table of TaskFlow::Step, so a
// change to a step's format belongs there.
constexpr auto jsonFieldsOf(std::type_identity<TaskFlow>) {
  using T = TaskFlow;
  return std::tuple(jsonField("current_id", &T::currentId),
                    jsonField("steps", &T::steps));
}

// Only the five modelled members: any other key is kept in `extra`.
constexpr auto jsonFieldsOf(std::type_identity<ChecklistItem>) {
  using T = ChecklistItem;
  // `extra` has no entry, so this table gives no key of that name.
  return std::tuple(jsonField("heading", &T::heading),
                    jsonField("title", &T::title), jsonField("done", &T::done),
                    jsonField("cancelled", &T::cancelled),
                    jsonField("note", &T::note));
}

// The first six keys match those of Project in name and order, but "closed" is found only here of
// the two.
constexpr auto jsonFieldsOf(std::type_identity<Folder>) {
  using T = Folder;
  return std::tuple(jsonField("id", &T::id), jsonField("title", &T::title),
                    jsonField("kind", &T::kind),
                    jsonField("parent_id", &T::parentId),
                    jsonField("body", &T::body), jsonField("state", &T::state),
                    jsonField("closed", &T::closed));
}

// Repeats the six keys shared with Folder instead of building on its table, so a change to a
// shared key has to be made in both. The entries from "next_date" on are the project's own.
constexpr auto jsonFieldsOf(std::type_identity<Project>) {
  using T = Project;
  return std::tuple(
      jsonField("id", &T::id), jsonField("title", &T::title),
      jsonField("kind", &T::kind), jsonField("parent_id", &T::parentId),
      jsonField("body", &T::body), jsonField("state", &T::state),
      jsonField("next_date", &T::nextDate), jsonField("stuck", &T::stuck),
      jsonField("open_count", &T::openCount),
      jsonField("next_count", &T::nextCount),
      jsonField("held_count", &T::heldCount),
      jsonField("task_ids", &T::taskIds));
}

// "task_ids" is also a key of Project and Perspective; here it is bound to the group's own member.
constexpr auto jsonFieldsOf(std::type_identity<Grouping>) {
  using T = Grouping;
  return std::tuple(jsonField("block", &T::block), jsonField("key", &T::key),
                    jsonField("label", &T::label),
                    jsonField("task_ids", &T::taskIds));
}

// "task_ids" stands beside "groups", apart from the "task_ids" in the table of Grouping. Changing
// the spelling here does not change it there.
constexpr auto jsonFieldsOf(std::type_identity<Perspective>) {
  using T = Perspective;
  return std::tuple(jsonField("task_ids", &T::taskIds),
                    jsonField("groups", &T::groups));
}

// "archived_on" is spelled as in Item, while "task_count" appears in no other table here.
constexpr auto jsonFieldsOf(std::type_identity<ArchivedSection>) {
  using T = ArchivedSection;
  return std::tuple(jsonField("id", &T::id), jsonField("title", &T::title),
                    jsonField("parent_id", &T::parentId),
                    jsonField("state", &T::state),
                    jsonField("archived_on", &T::archivedOn),
                    jsonField("task_count", &T::taskCount));
}

// "store_revision" is a different key from the "revision" of Item, and the two are not
// interchangeable.
constexpr auto jsonFieldsOf(std::type_identity<UndoLog>) {
  using T = UndoLog;
  return std::tuple(jsonField("undo", &T::undo), jsonField("redo", &T::redo),
                    jsonField("store_revision", &T::storeRevision));
}

// "open_titles" and "open_ids" are separate entries, so the table itself does nothing to keep the
// two members the same length.
constexpr auto jsonFieldsOf(std::type_identity<ArchivePlan::Block>) {
  using T = ArchivePlan::Block;
  return std::tuple(jsonField("root_id", &T::rootId),
                    jsonField("root_title", &T::rootTitle),
                    jsonField("open_titles", &T::openTitles),
                    jsonField("open_ids", &T::openIds));
}

// The key is "blocked", while the nested type is called Block: keys follow the strings given here,
// not the type names.
constexpr auto jsonFieldsOf(std::type_identity<ArchivePlan>) {
  using T = ArchivePlan;
  return std::tuple(jsonField("records", &T::records),
                    jsonField("candidate_ids", &T::candidateIds),
                    jsonField("fingerprint", &T::fingerprint),
                    jsonField("blocked", &T::blocked));
}

}  // namespace orvanta::engine
