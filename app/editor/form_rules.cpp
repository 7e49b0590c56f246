/*
 * Decides what the task form offers and how it words it, from the stored task and the current
 * draft. A null task means a new one throughout. The functions keep no state and change nothing,
 * so the form can call them again after each edit.
 */
#include "editor/form_rules.h"

#include "core/characters.h"

namespace orvanta::editor {

namespace {

bool proposed(const engine::Item* original) {
  return original != nullptr && original->state == "PROPOSED";
}

}  // namespace

std::string stateLabel(std::string_view state) {
  if (state.empty()) return "Automatic";
  if (state == "TODO") return "To Do";
  return core::capitalizedWords(
             QString::fromUtf8(state.data(), static_cast<int>(state.size())))
      .toStdString();
}

std::vector<StateOption> stateOptions(const engine::Item* original) {
  std::vector<StateOption> options;
  const auto offer = [&options](std::string value) {
    // The label must come first: a braced list is evaluated left to right, and the move empties
    // the value it is made from.
    options.push_back({stateLabel(value), std::move(value)});
  };
  if (original == nullptr) offer("");
  for (const char* value : {"INBOX", "TODO", "NEXT", "WAITING"}) offer(value);
  if (original == nullptr || proposed(original)) offer("PROPOSED");
  // A closed state is offered only to a task already in it, so the menu can show the current value
  // without letting others be closed here.
  if (original != nullptr &&
      (original->state == "DONE" || original->state == "CANCELLED")) {
    offer(original->state);
  }
  return options;
}

bool stateMenuEnabled(const engine::Item* original) {
  return !proposed(original);
}

std::string stateHelp(const engine::Item* original) {
  return proposed(original)
             ? "Approve or reject this proposal from the Inbox."
             : "Automatic uses the default state for the dates you enter.";
}

std::string priorityLabel(std::string_view priority) {
  return priority.empty() ? "Priority" : "Priority " + std::string(priority);
}

std::string priorityAccessibleValue(std::string_view priority) {
  return priority.empty() ? "None" : std::string(priority);
}

const std::vector<std::string>& priorityValues() {
  static const std::vector<std::string> values{"", "A", "B", "C"};
  return values;
}

std::string priorityChoiceLabel(std::string_view value) {
  return value.empty() ? "No Priority" : priorityLabel(value);
}

FormControls formControls(const engine::Item* original,
                          const EditorDraft& draft) {
  FormControls shown;
  const bool step = original != nullptr && original->chain.has_value();
  const bool flow = original != nullptr && original->flow.has_value();
  const bool weather = original != nullptr && original->weatherHold.has_value();
  shown.hostContext = original == nullptr;
  // Being a step outranks flow and weather, which are looked at only in the other branch.
  if (step) {
    const bool active = original->chain->active;
    shown.start = active;
    shown.deadline = shown.repeat = shown.lead = false;
    shown.sequenceLine = active ? "Active step" : "Waiting for previous step";
  } else {
    // A proposal keeps a rule it has but cannot be given one here.
    shown.repeat = !flow && !weather &&
                   !(draft.state == "PROPOSED" && draft.recurrence.empty());
  }
  // Tested separately from repeat, so a new reason to hide repeating has to be added in both
  // places.
  shown.repeatFrom = draft.anchorApplies() && !step && !flow && !weather;
  shown.options = !step && !weather;
  return shown;
}

std::optional<std::string> repeatAnchorDay(
    const EditorDraft& draft, const std::optional<std::string>& scheduledDay,
    const std::optional<std::string>& deadlineDay) {
  // An unset anchor compares unequal and so counts as the deadline.
  const bool fromStart =
      draft.recurAnchor == std::optional<std::string>("scheduled");
  const std::optional<std::string>& chosen =
      fromStart ? scheduledDay : deadlineDay;
  // The preferred day wins and the other fills in. The result is empty only when both are.
  return chosen.has_value() ? chosen : (fromStart ? deadlineDay : scheduledDay);
}

std::optional<std::string> leadAnchorDay(
    const std::optional<std::string>& scheduledDay,
    const std::optional<std::string>& deadlineDay) {
  return deadlineDay.has_value() ? deadlineDay : scheduledDay;
}

}  // namespace orvanta::editor
