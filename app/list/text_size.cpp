/*
 * Reads the stored text size and moves it along the fixed steps. Stepping starts from the parsed
 * size, which is always one of the steps, so its lookup cannot miss.
 */
#include "list/text_size.h"

#include <algorithm>

#include "core/whole_number.h"

namespace orvanta::list {

int textSizePercent(std::string_view text) {
  const std::optional<std::int64_t> number = core::wholeNumber(text);
  // The 64-bit number is compared before it is narrowed, so a huge value cannot wrap round into a
  // valid step.
  if (number && std::find(kTextSizeSteps.begin(), kTextSizeSteps.end(),
                          *number) != kTextSizeSteps.end()) {
    return static_cast<int>(*number);
  }
  return 100;
}

std::optional<std::string> steppedTextSize(std::string_view text, int steps) {
  const auto at = std::find(kTextSizeSteps.begin(), kTextSizeSteps.end(),
                            textSizePercent(text));
  // "130" is index 3, so -3 steps give index 0, "85"; "100" with 5 steps gives 6, past the end.
  const long index = (at - kTextSizeSteps.begin()) + static_cast<long>(steps);
  if (index < 0 || index >= static_cast<long>(kTextSizeSteps.size())) {
    return std::nullopt;
  }
  return std::to_string(kTextSizeSteps[static_cast<std::size_t>(index)]);
}

const std::vector<std::string>& textSizeChoices() {
  static const std::vector<std::string> kChoices = [] {
    std::vector<std::string> choices = {"100"};
    for (int step : kTextSizeSteps) {
      if (step != 100) choices.push_back(std::to_string(step));
    }
    return choices;
  }();
  return kChoices;
}

std::string textSizeLabel(int percent) {
  return percent == 100 ? "Standard" : std::to_string(percent) + "%";
}

}  // namespace orvanta::list
