#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text size setting: the user default "textSize", the size in percent as
// decimal text ("100" when unset), read and stepped along six fixed steps.
// Pure functions, any thread.
namespace orvanta::list {

// The user default that holds the size.
inline constexpr std::string_view kTextSizeKey = "textSize";

// The valid percentages, ascending; 100 is the normal size.
inline constexpr std::array<int, 6> kTextSizeSteps = {85,  100, 115,
                                                      130, 150, 175};

// The step a stored text stands for: a whole number (optional sign, ASCII
// digits only) that is one of the steps, else 100.
[[nodiscard]] int textSizePercent(std::string_view text);

// The stored size moved by `steps` along the steps, as decimal text ("115");
// none past either end. An invalid stored text counts as 100.
[[nodiscard]] std::optional<std::string> steppedTextSize(std::string_view text,
                                                         int steps);

// The valid values as text for the settings command, the default first:
// "100", "85", "115", "130", "150", "175".
[[nodiscard]] const std::vector<std::string>& textSizeChoices();

// "Standard" for 100, else the number and "%" ("85%").
[[nodiscard]] std::string textSizeLabel(int percent);

}  // namespace orvanta::list
