#pragma once

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/defaults.h"
#include "core/sheet_draft.h"
#include "delegation/targets.h"
#include "engine/item.h"

// What the delegation sheet keeps of the user's entries until they are sent,
// and the two texts it shows about the delegation. Pure functions, except the
// save, which writes the given defaults (main thread, as they are).
namespace orvanta::delegation {

struct DelegateDraft {
  std::string to;     // the chosen target's targetKey; empty for none
  std::string other;  // the other-target field's text
  std::string mode;   // empty for none
  std::string note;
  std::string reference;  // the work reference
  bool keepState = false;

  friend bool operator==(const DelegateDraft&, const DelegateDraft&) = default;

  // All six keys.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  // Every key optional, a missing text empty. Without "to" the draft is of
  // the earlier form: "agent" true chose the pool, else "person" is the
  // typed target. Throws core::DecodingError for a member of another kind.
  [[nodiscard]] static DelegateDraft fromJson(const nlohmann::json& json);
};

// Stores the sheet's draft under `key`, or removes the key when the draft's
// value equals its base or cannot be written.
void saveDelegateDraft(const QString& key, core::Defaults& store,
                       const core::SheetDraft<DelegateDraft>& draft);

// The sheet's subject: the title of the task delegated, or for an approval
// (no task) its `proposals` counted with the first two titles quoted.
// Empty when there is neither.
[[nodiscard]] std::string delegationSubject(
    const engine::Item* task, const std::vector<engine::Item>* proposals);

// What the delegation will do, for one task (`proposals` null) or for the
// approval of `proposals`; "Choose who takes it." without a target.
[[nodiscard]] std::string delegationEffect(
    const std::optional<DelegateTo>& target,
    const std::vector<engine::Item>* proposals, bool keepState);

// "the agent queue until an agent claims", "Claude’s queue until Claude
// claims"; empty for a person.
[[nodiscard]] std::string queuePhrase(const DelegateTo& target);

}  // namespace orvanta::delegation
