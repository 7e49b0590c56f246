/*
 * Checks the form of the text first and leaves the value and its range to from_chars.
 */
#include "core/whole_number.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace orvanta::core {

std::optional<std::int64_t> wholeNumber(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    digits.remove_prefix(1);
  }
  // Also refuses "+-1", which would otherwise lose its "+" below and read as -1. Past this point
  // `text` has at least one digit, so front() is valid.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  // 9223372036854775808 has the right form but ends here with a range error.
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

}  // namespace orvanta::core
