#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvanta::core {

// The whole number a text stands for, exactly as written: an optional "+" or
// "-", then one or more ASCII digits, nothing else (no spaces), within a
// 64-bit signed integer; none for any other text. Any thread.
[[nodiscard]] std::optional<std::int64_t> wholeNumber(std::string_view text);

}  // namespace orvanta::core
