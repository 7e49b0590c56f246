#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

// Reordering the steps of a sequence, for any step type with an `id`
// member (the sequence editor's steps). The first step is the sequence's
// start: it never moves and nothing goes before it. Pure functions; the
// steps are copied whole, so their other members come along unchanged.
namespace orvanta::ordering {

template <typename Step>
using StepId = std::remove_cvref_t<decltype(std::declval<Step>().id)>;

enum class StepNudge { kUp, kDown };

// The steps with `id` moved directly before `before` (to the end without
// one); none when either is missing or the first step, when they are the
// same step, or when the order would not change.
template <typename Step>
[[nodiscard]] std::optional<std::vector<Step>> movingStep(
    const StepId<Step>& id, const std::optional<StepId<Step>>& before,
    const std::vector<Step>& steps) {
  const auto indexOf = [&steps](const StepId<Step>& wanted) {
    const auto at =
        std::find_if(steps.begin(), steps.end(),
                     [&wanted](const Step& step) { return step.id == wanted; });
    return static_cast<std::size_t>(at - steps.begin());
  };
  const std::size_t from = indexOf(id);
  if (from == 0 || from == steps.size()) return std::nullopt;
  // Where the step lands in the list without it.
  std::size_t to = steps.size() - 1;
  if (before.has_value()) {
    if (*before == id) return std::nullopt;
    const std::size_t target = indexOf(*before);
    if (target == 0 || target == steps.size()) return std::nullopt;
    to = target > from ? target - 1 : target;
  }
  if (to == from) return std::nullopt;
  std::vector<Step> moved = steps;
  const auto first = moved.begin();
  if (to > from) {
    std::rotate(first + static_cast<std::ptrdiff_t>(from),
                first + static_cast<std::ptrdiff_t>(from) + 1,
                first + static_cast<std::ptrdiff_t>(to) + 1);
  } else {
    std::rotate(first + static_cast<std::ptrdiff_t>(to),
                first + static_cast<std::ptrdiff_t>(from),
                first + static_cast<std::ptrdiff_t>(from) + 1);
  }
  return moved;
}

// The step with `id` one place up or down: up before the step above it,
// down before the step two places below (to the end from the second to
// last). None for a missing or first step, up for the second step and
// down for the last.
template <typename Step>
[[nodiscard]] std::optional<std::vector<Step>> nudgingStep(
    const StepId<Step>& id, StepNudge direction,
    const std::vector<Step>& steps) {
  const auto at =
      std::find_if(steps.begin(), steps.end(),
                   [&id](const Step& step) { return step.id == id; });
  if (at == steps.begin() || at == steps.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(at - steps.begin());
  if (direction == StepNudge::kUp) {
    if (index == 1) return std::nullopt;
    return movingStep(id, std::optional(steps[index - 1].id), steps);
  }
  if (index + 1 == steps.size()) return std::nullopt;
  if (index + 2 == steps.size()) {
    return movingStep(id, std::optional<StepId<Step>>(), steps);
  }
  return movingStep(id, std::optional(steps[index + 2].id), steps);
}

}  // namespace orvanta::ordering
