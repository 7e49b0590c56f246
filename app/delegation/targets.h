#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/item.h"
#include "engine/snapshot.h"

// Delegation targets and intents: what typed text names, the targets a
// library offers, the default mode of a target, the check before sending,
// the engine request's body and the labels of a delegation. Pure functions
// of their arguments; texts are UTF-8. Only checkTaskID throws. Safe from
// any thread.
namespace orvanta::delegation {

// Reserved for one named agent; the name as the user or the library wrote it.
struct AgentTarget {
  std::string name;
  friend bool operator==(const AgentTarget&, const AgentTarget&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const AgentTarget& t) {
    return H::combine(std::move(h), t.name);
  }
};

// Any connected agent may claim it.
struct PoolTarget {
  friend bool operator==(const PoolTarget&, const PoolTarget&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const PoolTarget&) {
    return h;
  }
};

// Handed to a human; the e-mail address as written.
struct PersonTarget {
  std::string address;
  friend bool operator==(const PersonTarget&, const PersonTarget&) = default;
  template <typename H>
  friend H AbslHashValue(H h, const PersonTarget& t) {
    return H::combine(std::move(h), t.address);
  }
};

// Equal, and hashed alike, by case and payload, case-sensitively; whether
// two targets are the same choice is told by their targetKey.
using DelegateTo = std::variant<AgentTarget, PoolTarget, PersonTarget>;

// "agent:" and the lower-cased name, "person:" and the address in full
// Unicode lower case, or "pool".
[[nodiscard]] std::string targetKey(const DelegateTo& to);

// One delegation ready to send.
struct DelegateIntent {
  DelegateTo to;
  std::optional<std::string> mode;  // none: no mode chosen
  std::string note;                 // the briefing; may be empty
  bool keepState = false;
  friend bool operator==(const DelegateIntent&,
                         const DelegateIntent&) = default;
};

// The targets a library offers, rebuilt from each snapshot, never stored.
struct DelegateTargets {
  struct Entry {
    DelegateTo to;
    std::optional<std::string> mode;  // the mode last used there
    friend bool operator==(const Entry&, const Entry&) = default;
  };
  std::vector<Entry> entries;
  friend bool operator==(const DelegateTargets&,
                         const DelegateTargets&) = default;
};

// The target of the task's current delegation, or none.
[[nodiscard]] std::optional<DelegateTo> currentTarget(const engine::Item& task);

// What the other-target field's text names, or the refusal to show beside it.
struct TypedTarget {
  std::optional<DelegateTo> target;
  std::string message;  // set when there is no target
};
[[nodiscard]] TypedTarget parseOtherTarget(std::string_view text);

// The target of the field's text; none when it is blank or refused.
[[nodiscard]] std::optional<DelegateTo> otherTarget(std::string_view text);

// At most 200 characters without white space or controls, one "@" after a
// non-empty part, and a domain of two or more non-empty labels.
[[nodiscard]] bool isEmailAddress(std::string_view text);

// The targets of the library's delegation history in the engine's order,
// each with its last mode, then its valid configured agents without a mode;
// the first of two entries with one targetKey is kept.
[[nodiscard]] std::vector<DelegateTargets::Entry> targetChoices(
    const engine::LibrarySnapshot& snapshot);

// The agents in list order, then one pool, then the people.
[[nodiscard]] std::vector<DelegateTo> orderedTargets(
    const std::vector<DelegateTargets::Entry>& entries);

// orderedTargets, with `current` added when none of them is the same choice:
// an agent just before the pool, a person at the end.
[[nodiscard]] std::vector<DelegateTo> chipTargets(
    const std::optional<DelegateTo>& current,
    const std::vector<DelegateTargets::Entry>& entries);

// The mode shown when the user selects `target`, from the mode last used
// with it when the library still offers that mode.
[[nodiscard]] std::optional<std::string> defaultMode(
    const DelegateTo& target, const std::vector<std::string>& modes,
    const std::vector<DelegateTargets::Entry>& entries);

// The modes to choose from: the library's, a current one it no longer lists,
// and "open" first unless for the pool (which cannot take it).
[[nodiscard]] std::vector<std::string> modeChoices(
    bool forPool, const std::vector<std::string>& modes,
    const std::optional<std::string>& current);

// Why the intent cannot be sent, as the text to show; none when it can.
[[nodiscard]] std::optional<std::string> intentProblem(
    const DelegateIntent& intent);

// The body of the task's delegate request. `clearNote` sends a null note for
// an empty one, `clearAgent` a null agent for the pool, so that a
// re-delegation clears what the user emptied.
[[nodiscard]] nlohmann::ordered_json requestBody(const DelegateIntent& intent,
                                                 bool clearNote,
                                                 bool clearAgent);

// The menu text of the intent: "Claude · Deep Research".
[[nodiscard]] std::string targetLabel(const DelegateIntent& intent);

// The notice text of the intent: "Claude (deep research)".
[[nodiscard]] std::string decisionTargetLabel(const DelegateIntent& intent);

// Up to `limit` intents for the targets in order, each with its default
// mode, leaving out those that could not be sent.
[[nodiscard]] std::vector<DelegateIntent> recentIntents(
    const std::vector<std::string>& modes, std::size_t limit,
    const DelegateTargets& targets);

// `text` when it is a task ID (eight lower-case hexadecimal characters, as
// typed: no trimming). Throws engine::BackendError with status 0 otherwise.
[[nodiscard]] std::string checkTaskID(std::string_view text);

}  // namespace orvanta::delegation
