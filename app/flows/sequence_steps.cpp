/*
 * Turns the next links between a library's tasks into a flat list of steps, and moves one step of
 * such a list by drag and drop. chainSteps picks a starting task, follows the links and rotates
 * the result so that an active step leads. A drag travels from dragPayload through toData and
 * fromData as JSON bytes; insertionTarget turns the pointer's height into a step id, and
 * droppedSteps checks the payload against the editor's present state before asking for the new
 * order.
 */
#include "flows/sequence_steps.h"

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <string_view>

#include "ordering/step_order.h"

namespace orvanta::flows {

namespace {

// The text at `key` of an object, else none.
std::optional<std::string> textAt(const nlohmann::json& object,
                                  const char* key) {
  // A discarded parse result is not an object, so bytes that are no JSON end here as none.
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool isActive(const engine::LibrarySnapshot& library, const std::string& id) {
  const engine::Item* task = library.item(id);
  return task != nullptr && task->chain.has_value() && task->chain->active;
}

}  // namespace

std::optional<SequenceStep> SequenceStep::read(const nlohmann::json& value) {
  std::optional<std::string> id = textAt(value, "id");
  if (!id) return std::nullopt;
  const auto days = value.find("days");
  // 1.5 and 1.0 are both held as floating point and refused, so no delay is rounded.
  if (days == value.end() || !days->is_number_integer()) return std::nullopt;
  return SequenceStep{std::move(*id), days->get<std::int64_t>()};
}

std::optional<std::vector<SequenceStep>> SequenceStep::readList(
    const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<SequenceStep> steps;
  steps.reserve(value.size());
  for (const nlohmann::json& entry : value) {
    std::optional<SequenceStep> step = read(entry);
    if (!step) return std::nullopt;
    steps.push_back(std::move(*step));
  }
  return steps;
}

nlohmann::ordered_json SequenceStep::toJson() const {
  return {{"id", id}, {"days", days}};
}

std::vector<SequenceStep> chainSteps(const engine::Item& task,
                                     const engine::LibrarySnapshot& library) {
  const std::vector<SequenceStep> alone = {{task.id, 0}};
  if (!task.chain) return alone;

  const engine::Item* start = &task;
  // In an unbroken loop the forward walk reaches the active step from any member, so the search
  // upstream is for one-time sequences.
  if (!isRepeating(*task.chain)) {
    // Keys and pointers refer into the snapshot's items. try_emplace keeps the first task in the
    // list that names a given next step.
    absl::flat_hash_map<std::string_view, const engine::Item*> before;
    for (const engine::Item& other : library.items()) {
      if (other.chain && !other.chain->nextId.empty()) {
        before.try_emplace(other.chain->nextId, &other);
      }
    }
    absl::flat_hash_set<std::string_view> seen;
    // For p→q→p without an active step the walk from q goes to p, back to q and stops there, as q
    // was seen; without that check it would not end.
    while (!(start->chain && start->chain->active)) {
      const auto found = before.find(start->id);
      if (found == before.end()) break;
      if (!seen.insert(start->id).second) break;
      start = found->second;
    }
  }

  std::vector<SequenceStep> steps;
  absl::flat_hash_set<std::string_view> visited;
  const engine::Item* current = start;
  // A next task without a chain ends the walk and is not added; visited ends it when a link leads
  // back to a step already taken.
  while (current != nullptr && current->chain &&
         visited.insert(current->id).second) {
    steps.push_back({current->id, current->chain->delayDays});
    current = current->chain->nextId.empty()
                  ? nullptr
                  : library.item(current->chain->nextId);
  }

  const auto active = std::find_if(
      steps.begin(), steps.end(),
      [&library](const auto& step) { return isActive(library, step.id); });
  if (active == steps.end()) return alone;
  // In a loop opened on c the walk gives c 3, a 1, b 2; with b active this becomes b 2, c 3, a 1.
  std::rotate(steps.begin(), active, steps.end());
  return steps;
}

std::optional<SequenceDrag> SequenceDrag::fromData(const QByteArray& data) {
  const nlohmann::json value =
      nlohmann::json::parse(data.begin(), data.end(), nullptr, false);
  std::optional<std::string> id = textAt(value, "id");
  std::optional<std::string> scope = textAt(value, "scope");
  std::optional<std::string> revision = textAt(value, "revision");
  if (!id || !scope || !revision) return std::nullopt;
  const auto list = value.find("steps");
  if (list == value.end()) return std::nullopt;
  std::optional<std::vector<SequenceStep>> steps =
      SequenceStep::readList(*list);
  if (!steps) return std::nullopt;
  return SequenceDrag{std::move(*id), std::move(*scope), std::move(*revision),
                      std::move(*steps)};
}

QByteArray SequenceDrag::toData() const {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const SequenceStep& step : steps) list.push_back(step.toJson());
  const nlohmann::ordered_json value = {{"id", id},
                                        {"scope", scope},
                                        {"revision", revision},
                                        {"steps", std::move(list)}};
  return QByteArray::fromStdString(value.dump());
}

std::optional<SequenceDrag> dragPayload(
    const std::optional<std::string>& stepId,
    const std::vector<SequenceStep>& steps, const std::string& scope,
    const std::string& revision, bool enabled) {
  if (!enabled || !stepId) return std::nullopt;
  const auto at = std::find_if(steps.begin(), steps.end(),
                               [&](const auto& s) { return s.id == *stepId; });
  if (at == steps.end() || at == steps.begin()) return std::nullopt;
  // The whole list is copied so that droppedSteps can tell whether a step or delay has changed
  // since the drag began.
  return SequenceDrag{*stepId, scope, revision, steps};
}

std::optional<std::string> insertionTarget(
    const std::optional<std::string>& stepId,
    const std::vector<SequenceStep>& steps, double y, double height) {
  if (!stepId) return std::nullopt;
  const auto at = std::find_if(steps.begin(), steps.end(),
                               [&](const auto& s) { return s.id == *stepId; });
  if (at == steps.end()) return std::nullopt;
  // The middle belongs to the lower half: in a row 48 high, 23 inserts before this step and 24
  // before the next.
  if (y < height / 2) return *stepId;
  if (at + 1 != steps.end()) return (at + 1)->id;
  return std::nullopt;
}

std::optional<std::vector<SequenceStep>> droppedSteps(
    const SequenceDrag& drag, const std::optional<std::string>& target,
    const std::vector<SequenceStep>& steps, const std::string& scope,
    const std::string& revision) {
  // Two empty revisions would compare equal, so an empty one is refused on its own. The steps must
  // match in order and in delays.
  if (drag.scope != scope || drag.revision != revision || revision.empty() ||
      drag.steps != steps) {
    return std::nullopt;
  }
  return ordering::movingStep(drag.id, target, steps);
}

}  // namespace orvanta::flows
