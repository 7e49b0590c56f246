// UTF-8 and white-space helpers shared by every codec: one stepper, one
// validity check, one Unicode trim and one JSON trim.
#ifndef ZORVIL_JSON_TEXT_H_
#define ZORVIL_JSON_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvil::json {

// JSON white space: space, TAB, LF, CR.
inline bool IsJSONSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// `s` without the JSON white space around it.
[[nodiscard]] inline std::string_view TrimJSONSpace(std::string_view s) {
  while (!s.empty() && IsJSONSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsJSONSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The well-formed UTF-8 character at text[i]: its byte length (1 to 4),
// with its code point in `*out` when `out` is given; 0 when none starts
// there (overlong, surrogate, beyond U+10FFFF, truncated, stray
// continuation byte).
[[nodiscard]] inline int NextRune(std::string_view text, size_t i,
                                  char32_t* out = nullptr) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const auto cont = [&](size_t k) { return (b(k) & 0xC0) == 0x80; };
  const uint8_t c0 = b(i);
  const size_t left = text.size() - i;
  if (c0 < 0x80) {
    if (out != nullptr) *out = c0;
    return 1;
  }
  if (c0 < 0xC2) return 0;
  if (c0 < 0xE0) {
    if (left < 2 || !cont(i + 1)) return 0;
    if (out != nullptr) *out = char32_t(c0 & 0x1F) << 6 | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c0 < 0xF0) {
    if (left < 3) return 0;
    const uint8_t c1 = b(i + 1);
    const uint8_t lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = c0 == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(i + 2)) return 0;
    if (out != nullptr) {
      *out = char32_t(c0 & 0x0F) << 12 | char32_t(c1 & 0x3F) << 6 |
             (b(i + 2) & 0x3F);
    }
    return 3;
  }
  if (c0 < 0xF5) {
    if (left < 4) return 0;
    const uint8_t c1 = b(i + 1);
    const uint8_t lo = c0 == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(i + 2) || !cont(i + 3)) return 0;
    if (out != nullptr) {
      *out = char32_t(c0 & 0x07) << 18 | char32_t(c1 & 0x3F) << 12 |
             char32_t(b(i + 2) & 0x3F) << 6 | (b(i + 3) & 0x3F);
    }
    return 4;
  }
  return 0;
}

// Calls `f` for every character; false (and stops) at invalid UTF-8.
template <typename F>
bool ForEachRune(std::string_view text, F f) {
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const int n = NextRune(text, i, &c);
    if (n == 0) return false;
    f(c);
    i += n;
  }
  return true;
}

// The whole text is well-formed UTF-8.
[[nodiscard]] bool ValidUTF8(std::string_view text);

// The text with every byte that does not start a well-formed character
// replaced by U+FFFD, one per byte, as the library writer does.
[[nodiscard]] std::string ToValidUTF8(std::string_view text);

// Unicode White_Space.
[[nodiscard]] bool IsUnicodeSpace(char32_t c);

// `s` without the Unicode White_Space characters around it; trimming stops
// at a byte that does not start a well-formed character.
[[nodiscard]] std::string_view TrimUnicodeSpace(std::string_view s);

// Text with every character mapped to its simple lower case; bytes that
// are not UTF-8 stay as they are.
[[nodiscard]] std::string Lower(std::string_view text);

// Whether the texts are equal under simple Unicode case folding; bytes that
// are not UTF-8 must match exactly.
[[nodiscard]] bool EqualFold(std::string_view a, std::string_view b);

// Whether s is one or more ASCII digits.
[[nodiscard]] bool AllDigits(std::string_view s);

// ASCII digits to a number; nothing for other text or when it does not fit.
[[nodiscard]] std::optional<int64_t> ParseDigits(std::string_view s);

// Appends the UTF-8 bytes of one code point.
void AppendUTF8(std::string& out, uint32_t cp);

}  // namespace zorvil::json

#endif  // ZORVIL_JSON_TEXT_H_
