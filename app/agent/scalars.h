#pragma once

#include <cstddef>
#include <string_view>

// Lengths of UTF-8 texts in Unicode scalars, the unit of every agent text
// limit. A byte that is not UTF-8 counts as one scalar.
namespace orvanta::agent {

[[nodiscard]] std::size_t scalarCount(std::string_view text);

// Whether `text` has more than `limit` scalars; reads no further than that.
[[nodiscard]] bool exceedsScalars(std::string_view text, std::size_t limit);

// The first `count` scalars of `text` (all of it when it has no more).
[[nodiscard]] std::string_view leadingScalars(std::string_view text,
                                              std::size_t count);

}  // namespace orvanta::agent
