/*
 * Builds the list of people and agents that work was handed to, out of the traces left on tasks.
 * Items and file traces alike go through addTraces, which turns the marker, a claimed agent marker
 * and an agent's proposal into entries of one collector, keyed so that repeats of a target merge.
 * The collector keeps each target's newest time and mode while it fills; newest() then sorts and
 * cuts the entries and moves them out, so it has to be the last call. Times are compared as text
 * throughout, which needs stamps of one format.
 */
#include "application/targets.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "application/outcome.h"
#include "json/text.h"
#include "record/delegation.h"

namespace zorvil::application {
namespace {

constexpr size_t kMaxTargets = 12;

// A missing key reads as empty text, so callers treat absent and empty alike.
std::string member(const std::map<std::string, std::string>& marker,
                   std::string_view key) {
  const auto it = marker.find(std::string(key));
  return it == marker.end() ? std::string() : it->second;
}

struct entry {
  DelegationTarget Target;
  // Needed because an empty mode is a valid value: without the flag a first marker that has no
  // time would not set the mode, as empty text is not greater than an empty ModeAt.
  bool HasMode = false;
  std::string ModeAt;
  int64_t First = 0;
};

class collector {
 public:
  // Finds the entry for a key or adds it; try_emplace stores the next free position before the
  // push, so index and vector stay in step. The reference is good only until the next new key,
  // when the vector may move its entries.
  entry& get(const std::string& key, std::string_view kind,
             std::string_view agent) {
    auto [it, fresh] = index_.try_emplace(key, entries_.size());
    if (fresh) {
      entry e;
      e.Target.Kind = std::string(kind);
      e.Target.Agent = std::string(agent);
      e.First = static_cast<int64_t>(entries_.size());
      entries_.push_back(std::move(e));
    }
    return entries_[it->second];
  }

  // A later trace (or the first one with a time) moves the target's time.
  static bool touch(entry& e, const std::string& at) {
    if (at > e.Target.At || e.Target.At.empty()) {
      e.Target.At = at;
      return true;
    }
    return false;
  }

  void agentTrace(const std::string& name, const std::string& at) {
    if (name.empty()) return;
    touch(get("agent:" + name, "agent", name), at);
  }

  // Callable on an rvalue only, since sorting breaks the positions held in index_ and the targets
  // are moved out.
  std::vector<DelegationTarget> newest() && {
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const entry& a, const entry& b) {
                       if (a.Target.At != b.Target.At) {
                         return a.Target.At > b.Target.At;
                       }
                       return a.First < b.First;
                     });
    std::vector<DelegationTarget> out;
    for (entry& e : entries_) {
      if (out.size() == kMaxTargets) break;
      out.push_back(std::move(e.Target));
    }
    return out;
  }

 private:
  absl::flat_hash_map<std::string, size_t> index_;
  std::vector<entry> entries_;
};

// One task's traces: the marker's target, a claim of agent work, an
// agent's proposal.
void addTraces(collector& targets, const std::string* delegation,
               const record::Proposer* proposed_by, std::string_view updated) {
  std::optional<std::map<std::string, std::string>> marker;
  if (delegation) marker = internal::decodeMarker(*delegation);
  if (std::optional<KeyedTarget> t = targetOf(marker)) {
    entry& e = targets.get(t->Key, t->Target.Kind, t->Target.Agent);
    if (collector::touch(e, t->Target.At) && t->Target.Kind == "human") {
      e.Target.Assignee = t->Target.Assignee;
    }
    // The mode has its own clock, as claims and proposals move At without giving a mode. Say a
    // claim of January 2 comes first and a marker of January 1 with mode implement second: At
    // stays at the 2nd, yet the mode becomes implement.
    if (!e.HasMode || t->Target.At > e.ModeAt) {
      e.Target.Mode = t->Target.Mode;
      e.ModeAt = t->Target.At;
      e.HasMode = true;
    }
  }
  if (marker && member(*marker, "kind") == "agent" &&
      member(*marker, "status") == "claimed") {
    targets.agentTrace(record::AgentFromIdentity(member(*marker, "assignee")),
                       member(*marker, "at"));
  }
  // The item's update stamp serves as the time of a proposal, without the part from "#" on.
  if (proposed_by && proposed_by->Kind == "agent") {
    targets.agentTrace(record::AgentFromIdentity(proposed_by->Name),
                       std::string(stampInstant(updated)));
  }
}

}  // namespace

std::optional<KeyedTarget> targetOf(
    const std::optional<std::map<std::string, std::string>>& marker) {
  if (!marker) return std::nullopt;
  const std::string kind = member(*marker, "kind");
  KeyedTarget out;
  out.Target.At = member(*marker, "at");
  out.Target.Mode = member(*marker, "mode");
  if (kind == "agent") {
    out.Target.Kind = "agent";
    // An agent marker without a name is the pool: its key is just "agent:", and agentTrace never
    // uses that key because it skips empty names.
    out.Target.Agent = json::Lower(member(*marker, "agent"));
    out.Key = "agent:" + out.Target.Agent;
    return out;
  }
  std::string assignee = member(*marker, "assignee");
  if (kind == "human" && !assignee.empty()) {
    out.Target.Kind = "human";
    out.Key = "human:" + json::Lower(assignee);
    out.Target.Assignee = std::move(assignee);
    return out;
  }
  return std::nullopt;
}

std::string_view stampInstant(std::string_view stamp) {
  // Without a "#" find gives npos and substr keeps the whole stamp. The result points into the
  // argument's memory.
  return stamp.substr(0, stamp.find('#'));
}

std::vector<DelegationTarget> DelegationTargetsFrom(
    const std::vector<const std::vector<store::Item>*>& lists) {
  return DelegationTargetsFrom(lists, {});
}

std::vector<DelegationTarget> DelegationTargetsFrom(
    const std::vector<const std::vector<store::Item>*>& lists,
    const std::vector<store::DelegationTrace>& traces) {
  collector targets;
  for (const std::vector<store::Item>* list : lists) {
    if (list == nullptr) continue;
    for (const store::Item& item : *list) {
      addTraces(targets, item.Delegation.get(), item.ProposedBy.get(),
                item.Updated);
    }
  }
  for (const store::DelegationTrace& t : traces) {
    addTraces(targets, t.Delegation ? &*t.Delegation : nullptr,
              t.ProposedBy ? &*t.ProposedBy : nullptr, t.Updated);
  }
  return std::move(targets).newest();
}

std::string PoolMode(std::string_view kind, std::string_view mode,
                     std::string_view agent, bool named_agent,
                     std::string_view current_agent_mode) {
  const std::string_view name = json::TrimUnicodeSpace(agent);
  const bool pool = kind == "agent" && named_agent &&
                    (name.empty() || record::AgentClearWord(name)) &&
                    json::TrimUnicodeSpace(mode).empty();
  if (pool && !current_agent_mode.empty() && current_agent_mode != "open") {
    return std::string(current_agent_mode);
  }
  return std::string(mode);
}

}  // namespace zorvil::application
