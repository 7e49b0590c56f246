#pragma once

#include <QByteArray>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/item.h"
#include "engine/snapshot.h"

// A task's sequence as the editor and the summary read it, and the payload
// of a step dragged in the sequence editor. Plain values and pure
// functions; any thread.
namespace orvanta::flows {

// One step: the task and the whole days after it before the next one (on
// the last step of a loop, before the first comes round again).
struct SequenceStep {
  std::string id;
  std::int64_t days = 0;

  // {"id", "days"} (a text and a whole number), else none.
  [[nodiscard]] static std::optional<SequenceStep> read(
      const nlohmann::json& value);
  // An array of steps, each as read() takes it; none if one is not.
  [[nodiscard]] static std::optional<std::vector<SequenceStep>> readList(
      const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  friend bool operator==(const SequenceStep&, const SequenceStep&) = default;
};

// The sequence of `task` in `library`, its current step first: the task
// alone with 0 days when it has no chain or no step is active. A one-time
// sequence starts at the nearest active step upstream of `task`; when two
// tasks name the same next step the first in list order is its
// predecessor. Loops in the links end the walk.
[[nodiscard]] std::vector<SequenceStep> chainSteps(
    const engine::Item& task, const engine::LibrarySnapshot& library);

// Whether a chain loops: an absent "repeating" does.
[[nodiscard]] inline bool isRepeating(const engine::Chain& chain) {
  return chain.repeating.value_or(true);
}

// A step being dragged: which one, the editor it started in, and the
// draft's revision and steps at that moment.
struct SequenceDrag {
  std::string id;
  std::string scope;
  std::string revision;
  std::vector<SequenceStep> steps;

  // The transfer form: {"id", "scope", "revision", "steps"}, all required;
  // anything else is none.
  [[nodiscard]] static std::optional<SequenceDrag> fromData(
      const QByteArray& data);
  [[nodiscard]] QByteArray toData() const;

  friend bool operator==(const SequenceDrag&, const SequenceDrag&) = default;
};

// The drag type of a step.
inline constexpr char kSequenceOrderType[] =
    "application/x-orvanta.sequence-order";

// The drag a row of step `stepId` offers: none while disabled, for a row
// without a step, or for a step that is missing or the first.
[[nodiscard]] std::optional<SequenceDrag> dragPayload(
    const std::optional<std::string>& stepId,
    const std::vector<SequenceStep>& steps, const std::string& scope,
    const std::string& revision, bool enabled);

// The step a drop at `y` points down a row `height` high inserts before;
// none for the end of the list (a row without a step, or the lower half of
// the last one).
[[nodiscard]] std::optional<std::string> insertionTarget(
    const std::optional<std::string>& stepId,
    const std::vector<SequenceStep>& steps, double y, double height);

// The steps after dropping `drag` at `target` of a row in the editor of
// `scope` at `revision` holding `steps`; none when the drop is refused (an
// other editor, revision or step list, an empty revision) or changes
// nothing.
[[nodiscard]] std::optional<std::vector<SequenceStep>> droppedSteps(
    const SequenceDrag& drag, const std::optional<std::string>& target,
    const std::vector<SequenceStep>& steps, const std::string& scope,
    const std::string& revision);

}  // namespace orvanta::flows
