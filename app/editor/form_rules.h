#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "editor/editor_draft.h"
#include "engine/item.h"

// What the task editor's form offers and shows for the task it was opened
// on (`original`, null for a new task) and the draft. Pure functions; any
// thread.
namespace orvanta::editor {

// "Automatic" for "", "To Do" for "TODO", else the word capitalised.
[[nodiscard]] std::string stateLabel(std::string_view state);

struct StateOption {
  std::string label;
  std::string value;  // "" for Automatic
  friend bool operator==(const StateOption&, const StateOption&) = default;
};

// The State menu's choices, in order: Automatic (new tasks only), Inbox,
// To Do, Next, Waiting, Proposed (new and proposed tasks), and a finished
// task's own state.
[[nodiscard]] std::vector<StateOption> stateOptions(
    const engine::Item* original);
// A proposal's state is decided from the Inbox, not here.
[[nodiscard]] bool stateMenuEnabled(const engine::Item* original);
[[nodiscard]] std::string stateHelp(const engine::Item* original);

// "Priority" or "Priority B"; the accessible value is the letter or "None".
[[nodiscard]] std::string priorityLabel(std::string_view priority);
[[nodiscard]] std::string priorityAccessibleValue(std::string_view priority);

// The Priority menu's values in order: "" (No Priority), "A", "B", "C".
[[nodiscard]] const std::vector<std::string>& priorityValues();
// "No Priority" for "", else "Priority " + the value.
[[nodiscard]] std::string priorityChoiceLabel(std::string_view value);

// Which controls the form shows.
struct FormControls {
  bool start = true;
  bool deadline = true;
  bool repeat = true;
  bool lead = true;
  // A sequence step's line instead of the deadline, repeat and lead fields.
  std::optional<std::string> sequenceLine;
  bool repeatFrom = false;
  bool options = true;
  bool hostContext = false;
  friend bool operator==(const FormControls&, const FormControls&) = default;
};

[[nodiscard]] FormControls formControls(const engine::Item* original,
                                        const EditorDraft& draft);

inline constexpr char kSequenceHelp[] =
    "The sequence controls availability for this task.";

// The day the repeat rule counts from: the start's day with the anchor
// "scheduled", else the deadline's; the other one when that is none.
[[nodiscard]] std::optional<std::string> repeatAnchorDay(
    const EditorDraft& draft, const std::optional<std::string>& scheduledDay,
    const std::optional<std::string>& deadlineDay);
// The lead time counts from the deadline's day, else the start's.
[[nodiscard]] std::optional<std::string> leadAnchorDay(
    const std::optional<std::string>& scheduledDay,
    const std::optional<std::string>& deadlineDay);

}  // namespace orvanta::editor
