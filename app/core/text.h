#pragma once

#include <string_view>

namespace orvanta::core {

// `text` without the white space and line breaks at both of its ends: the
// Unicode separators (spaces, line and paragraph separators), tab, line
// feed, vertical tab, form feed, carriage return and next line. Bytes that
// are not UTF-8 count as text, so they stop the trimming.
[[nodiscard]] std::string_view trimmedWhitespace(std::string_view text);

}  // namespace orvanta::core
