// Character stepping for the cleaning rules, where a byte that starts no
// character reads as U+FFFD, and the simple upper case RRULE names are
// compared in. Everything else comes from json/text.h.
#ifndef ZORVIL_IMPORTER_RUNES_H_
#define ZORVIL_IMPORTER_RUNES_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "json/text.h"

namespace zorvil::importer::internal {

inline constexpr char32_t kReplacement = 0xFFFD;

// The character at the start of s: a byte that starts none reads as U+FFFD
// of size 1. Empty s gives size 0.
struct rune {
  char32_t Value = 0;
  size_t Size = 0;
};
inline rune nextRune(std::string_view s) {
  if (s.empty()) return {0, 0};
  char32_t c = 0;
  const int n = json::NextRune(s, 0, &c);
  if (n == 0) return {kReplacement, 1};
  return {c, static_cast<size_t>(n)};
}

// Every character mapped to its simple upper case; bytes that are not
// UTF-8 stay as they are.
std::string upperText(std::string_view s);

}  // namespace zorvil::importer::internal

#endif  // ZORVIL_IMPORTER_RUNES_H_
