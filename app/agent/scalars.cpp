#include "agent/scalars.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace orvanta::agent {
namespace {

// The byte offset after `count` scalars from the start, and how many were
// passed.
std::int64_t advance(std::string_view text, std::size_t count,
                     std::size_t& passed) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int64_t>(text.size());
  std::int64_t at = 0;
  passed = 0;
  while (at < length && passed < count) {
    U8_FWD_1(bytes, at, length);
    ++passed;
  }
  return at;
}

}  // namespace

std::size_t scalarCount(std::string_view text) {
  std::size_t passed;
  (void)advance(text, text.size(), passed);
  return passed;
}

bool exceedsScalars(std::string_view text, std::size_t limit) {
  // No text has more scalars than bytes.
  if (text.size() <= limit) return false;
  std::size_t passed;
  (void)advance(text, limit + 1, passed);
  return passed > limit;
}

std::string_view leadingScalars(std::string_view text, std::size_t count) {
  std::size_t passed;
  return text.substr(0, static_cast<std::size_t>(advance(text, count, passed)));
}

}  // namespace orvanta::agent
