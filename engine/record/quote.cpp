#include "record/quote.h"

#include <unicode/uchar.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace zorvil::record {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

// Decodes one well-formed UTF-8 character at s[i]. Returns its length, or 0
// when no valid sequence starts there (overlong, surrogate, truncated, stray
// continuation byte, beyond U+10FFFF); callers then treat one byte.
int DecodeRune(std::string_view s, size_t i, char32_t* out) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c0 = b(i);
  if (c0 < 0x80) {
    *out = c0;
    return 1;
  }
  const size_t left = s.size() - i;
  // 0x80 to 0xBF are continuation bytes, and 0xC0 or 0xC1 could only start an overlong form of an
  // ASCII character.
  if (c0 < 0xC2) return 0;
  if (c0 < 0xE0) {
    if (left < 2 || (b(i + 1) & 0xC0) != 0x80) return 0;
    *out = (char32_t{c0} & 0x1F) << 6 | (b(i + 1) & 0x3F);
    return 2;
  }
  if (c0 < 0xF0) {
    if (left < 3) return 0;
    const uint8_t c1 = b(i + 1);
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one above 0x9F would
    // encode a surrogate, so ED A0 80 returns 0.
    const uint8_t lo = c0 == 0xE0 ? 0xA0 : 0x80;
    const uint8_t hi = c0 == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80) return 0;
    *out = (char32_t{c0} & 0x0F) << 12 | (char32_t{c1} & 0x3F) << 6 |
           (b(i + 2) & 0x3F);
    return 3;
  }
  if (c0 < 0xF5) {
    if (left < 4) return 0;
    const uint8_t c1 = b(i + 1);
    // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would go
    // past U+10FFFF.
    const uint8_t lo = c0 == 0xF0 ? 0x90 : 0x80;
    const uint8_t hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || (b(i + 2) & 0xC0) != 0x80 ||
        (b(i + 3) & 0xC0) != 0x80) {
      return 0;
    }
    *out = (char32_t{c0} & 0x07) << 18 | (char32_t{c1} & 0x3F) << 12 |
           (char32_t{b(i + 2)} & 0x3F) << 6 | (b(i + 3) & 0x3F);
    return 4;
  }
  return 0;
}

// Writes the highest digit first and pads with zeros: 0x1b with two digits uses shifts 4 and 0 and
// gives "1b".
void AppendHex(std::string& out, uint32_t v, int digits, const char* alphabet) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(alphabet[(v >> shift) & 0xF]);
  }
}

// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool GoPrintable(char32_t c) {
  if (c == ' ') return true;
  constexpr uint32_t kMask =
      U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kMask) != 0;
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < text.size();) {
    char32_t c;
    const int n = DecodeRune(text, i, &c);
    if (n == 0) {
      out += "\\x";
      AppendHex(out, static_cast<uint8_t>(text[i]), 2, kLowerHex);
      // Moving on by a single byte lets decoding resume at the next one: E2 82 followed by "A"
      // becomes \xe2\x82A, with the letter kept.
      ++i;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          AppendHex(out, c, 2, kLowerHex);
        } else if (GoPrintable(c)) {
          out.append(text, i, n);
        } else if (c < 0x10000) {
          out += "\\u";
          AppendHex(out, c, 4, kLowerHex);
        } else {
          out += "\\U";
          AppendHex(out, c, 8, kLowerHex);
        }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace zorvil::record
