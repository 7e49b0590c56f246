#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/boxed.h"
#include "engine/checklist_item.h"
#include "engine/task_flow.h"

// The engine's task objects as the app holds them. Every type reads one JSON
// object strictly: a required member must be present, not null and of its
// kind, an optional one may be absent or null (both give none), members
// without a field are ignored, and nothing has a default. Failures are
// core::DecodingError naming the member's path. The values are never sent
// back to the engine; toJson() serves command-line output only, with
// snake_case keys in field order and absent optionals left out.
namespace orvanta::engine {

// The time of day of a task's date.
struct ClockTime {
  std::string local;  // "HH:MM"
  std::string effectiveTimezone;
  std::string instant;  // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> timezone;
  std::int64_t fold = 0;

  [[nodiscard]] static ClockTime fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// One link of a task, from its link field ("formal_links") or found
// anywhere in it ("links").
struct TaskLink {
  std::string url;
  std::optional<std::string> label;
  std::optional<std::string> system;
  std::optional<std::string> source;  // "formal", "doc", "title" or "body"

  [[nodiscard]] static TaskLink fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const TaskLink&, const TaskLink&) = default;
};

// Who proposed a task.
struct Proposer {
  std::string name;
  std::optional<std::string> kind;  // "agent" or "human"

  // "Agent" for the kind "agent", "Person" for "human", else none.
  [[nodiscard]] std::optional<std::string> kindLabel() const;

  [[nodiscard]] static Proposer fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const Proposer&, const Proposer&) = default;
};

// A task's delegation state.
struct Delegation {
  std::string kind;    // "human" or "agent"
  std::string status;  // "delegated", "ready" or "claimed"
  std::string at;      // UTC, "YYYY-MM-DDTHH:MM:SSZ"
  std::optional<std::string> assignee;
  std::optional<std::string> mode;
  std::optional<std::string> workRef;
  std::optional<std::string> note;
  std::optional<std::string> agent;

  [[nodiscard]] static Delegation fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const Delegation&, const Delegation&) = default;
};

// A place work in the library was delegated to.
struct DelegationTarget {
  std::string kind;
  std::optional<std::string> agent;
  std::optional<std::string> assignee;
  std::optional<std::string> mode;
  std::string at;

  [[nodiscard]] static DelegationTarget fromJson(const nlohmann::json& value);
  friend bool operator==(const DelegationTarget&,
                         const DelegationTarget&) = default;
};

// A task's step in a sequence. A missing "repeating" differs from false.
struct Chain {
  std::string nextId;  // empty on the last step of a one-time sequence
  std::int64_t delayDays = 0;
  bool active = false;
  std::optional<bool> repeating;

  [[nodiscard]] static Chain fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const Chain&, const Chain&) = default;
};

// One task as the engine reports it. A plain value: every change is a
// request to the engine, and the changed task comes back as a new Item.
struct Item {
  // Which follow-up flow step this task stands for.
  struct FlowOrigin {
    std::string flowId;  // the task the flow was set on
    std::string stepId;

    [[nodiscard]] static FlowOrigin fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const FlowOrigin&, const FlowOrigin&) = default;
  };

  // Laid out for the scans and lookups that read a few members of many
  // tasks: the state, the flags, the place and the days come first. Records
  // and texts that most tasks lack (repeats, lead times, holds, rejections)
  // are boxed, so that a task stays small.
  std::string id;
  std::string state;
  bool available = false;
  bool deferred = false;
  bool archived = false;
  bool agentReady = false;
  std::optional<std::string> parentId;
  std::optional<std::string> sectionId;
  std::string availabilityReason;
  std::optional<std::string> scheduled;
  std::optional<std::string> deadline;
  std::string revision;
  core::Boxed<Chain> chain;
  core::Boxed<TaskFlow> flow;
  core::Boxed<FlowWeather> weatherHold;
  std::vector<std::string> tags;
  std::vector<std::string> contexts;
  std::string title;
  std::optional<std::string> priority;
  std::optional<std::string> project;
  std::optional<std::string> created;
  std::optional<std::string> closed;
  std::optional<std::string> updated;
  core::Boxed<std::map<std::string, std::string>> ranks;  // view key → rank
  std::vector<std::string> body;
  core::Boxed<std::string> recurrence;
  core::Boxed<std::string> recurrenceHuman;
  core::Boxed<std::string> recurAnchor;
  core::Boxed<std::string> lead;
  core::Boxed<std::string> leadHuman;
  core::Boxed<std::string> leadOpens;
  core::Boxed<ClockTime> scheduledTime;
  core::Boxed<ClockTime> deadlineTime;
  core::Boxed<std::string> rejected;
  core::Boxed<std::string> archivedOn;
  std::optional<std::string> quadrant;
  core::Boxed<std::string> availabilityBlockerId;
  core::Boxed<std::string> availableAt;
  core::Boxed<std::string> leadOpensAt;
  std::int64_t childCount = 0;
  std::int64_t descendantCount = 0;
  std::int64_t depth = 0;
  std::vector<TaskLink> formalLinks;
  std::vector<TaskLink> links;
  core::Boxed<std::vector<ChecklistItem>> checklist;
  core::Boxed<Delegation> delegation;
  core::Boxed<Proposer> proposedBy;
  core::Boxed<FlowOrigin> flowOrigin;

  // Whether a follow-up flow may be added: not for a closed task or a
  // proposal, nor for one with subtasks, a repeat rule, a chain or a
  // weather hold. `flow` is not consulted.
  [[nodiscard]] bool acceptsFollowUps() const;

  [[nodiscard]] static Item fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  // All 48 fields, revision and derived members included.
  friend bool operator==(const Item&, const Item&) = default;
};

}  // namespace orvanta::engine
