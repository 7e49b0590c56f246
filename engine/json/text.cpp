/*
 * Validates, repairs, trims, compares and lower-cases UTF-8 whose bytes may be damaged.
 * Validation, repair and comparison step through the text with NextRune, where a length of 0 marks
 * a byte that starts no character. Lower steps with ICU instead, and the trim matches the encoded
 * bytes of spaces through SpaceAt without decoding them. The functions share no state, and ASCII
 * takes short paths ahead of the multi-byte work.
 */
#include "json/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "absl/strings/ascii.h"

namespace zorvil::json {
namespace {

// Byte length of the White_Space character that starts at s[i], or 0.
int SpaceAt(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // Counts the lead byte too. The length checks below come before the reads they guard, so a
  // sequence cut short at the end gives 0 and is not read past.
  const size_t left = s.size() - i;
  if (c == 0xC2)
    return left >= 2 && (b(i + 1) == 0x85 || b(i + 1) == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  const uint8_t c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1) return c1 == 0x9A && c2 == 0x80 ? 3 : 0;
  if (c == 0xE3) return c1 == 0x80 && c2 == 0x80 ? 3 : 0;
  if (c != 0xE2) return 0;
  if (c1 == 0x80) {
    // E2 80 xx covers U+2000 to U+200A, U+2028, U+2029 and U+202F. The zero-width space U+200B (E2
    // 80 8B) is not White_Space and gives 0.
    return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF
               ? 3
               : 0;
  }
  return c1 == 0x81 && c2 == 0x9F ? 3 : 0;
}

}  // namespace

std::string ToValidUTF8(std::string_view text) {
  if (ValidUTF8(text)) return std::string(text);
  std::string out;
  // A replaced byte grows from one byte to three, so the 8 spare bytes cover four replacements
  // before the string may have to grow.
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const int n = NextRune(text, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Stepping a single byte gives one U+FFFD per bad byte: a text ending in the cut sequence E2
      // 82 gets two.
      ++i;
    } else {
      out.append(text, i, static_cast<size_t>(n));
      i += static_cast<size_t>(n);
    }
  }
  return out;
}

// Whole library files come through here: ASCII, their bulk, is passed
// 32 bytes at a time.
bool ValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
#if defined(__SSE2__)
    if (n - i >= 32) {
      // Two blocks at once: most text is ASCII.
      const __m128i a =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i b =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
      // The mask gathers the top bit of the 16 ORed bytes, so 0 means that all 32 bytes are below
      // 0x80.
      if (_mm_movemask_epi8(_mm_or_si128(a, b)) == 0) {
        i += 32;
        continue;
      }
    }
#endif
    if (n - i >= 8) {
      uint64_t word;
      // memcpy reads the word at any alignment; i can stand anywhere after a multi-byte character.
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    const int len = NextRune(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool IsUnicodeSpace(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view TrimUnicodeSpace(std::string_view s) {
  // Visible ASCII at both ends is the common case; multi-byte spaces start
  // and end with bytes from 0x80 up.
  if (s.empty()) return s;
  const auto visible = [](char c) {
    return static_cast<unsigned char>(c) > ' ' &&
           static_cast<unsigned char>(c) < 0x80;
  };
  if (visible(s.front()) && visible(s.back())) return s;
  size_t begin = 0;
  while (begin < s.size()) {
    const int n = SpaceAt(s, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = s.size();
  while (end > begin) {
    // A trailing space character is 1 to 3 bytes long.
    int n = 0;
    for (size_t len = 1; len <= 3 && len <= end - begin; ++len) {
      // A match must reach exactly to `end`. For x E2 80 80, lengths 1 and 2 start on a
      // continuation byte and give 0, and length 3 matches. Cutting the view at `end` keeps bytes
      // already trimmed out of the test.
      if (SpaceAt(s.substr(0, end), end - len) == static_cast<int>(len)) {
        n = static_cast<int>(len);
        break;
      }
    }
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

// The range of cp picks the length: U+20AC is below 0x10000 and becomes E2 82 AC. Surrogates and
// values past U+10FFFF are not checked for here.
void AppendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < len) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(absl::ascii_tolower(b));
      ++i;
      continue;
    }
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, len, c);
    if (c < 0) {
      // U8_NEXT has moved i past the ill-formed bytes, possibly several at once, so the whole
      // stretch is copied unchanged.
      out.append(text.substr(at, i - at));
      continue;
    }
    // The lower case can differ in length, as when the three-byte Kelvin sign U+212A becomes k, so
    // the result is built by appending.
    AppendUTF8(out, u_tolower(c));
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    char32_t x = 0;
    char32_t y = 0;
    const int n = NextRune(a, i, &x);
    const int m = NextRune(b, j, &y);
    if (n == 0 || m == 0) {
      // A malformed byte facing a well-formed character has n != m and fails; two malformed bytes
      // must be equal.
      if (n != m || a[i] != b[j]) return false;
      ++i;
      ++j;
      continue;
    }
    if (x != y &&
        u_foldCase(static_cast<UChar32>(x), U_FOLD_CASE_DEFAULT) !=
            u_foldCase(static_cast<UChar32>(y), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    i += n;
    j += m;
  }
  return i == a.size() && j == b.size();
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int64_t> ParseDigits(std::string_view s) {
  // from_chars would accept a leading minus, so the digit check has to come first.
  if (!AllDigits(s)) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

}  // namespace zorvil::json
