// JSON scanning and decoding for codecs that judge values rather than copy
// them, and for the line parser and field splitter built on them.
#ifndef ZORVIL_JSON_JSON_H_
#define ZORVIL_JSON_JSON_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "json/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorvil::json {

// One member of an object: its decoded name and the raw JSON text of its
// value, without the white space around it.
struct Field {
  std::string Key;    // decoded member name, UTF-8
  std::string Value;  // raw JSON text of the value, no surrounding white space
};

struct DecodedMember;

// The kind of a decoded JSON value.
enum class ValueKind { kNull, kBool, kNumber, kString, kList, kMap };

// A decoded JSON value. Numbers keep their written text beside the double.
struct Decoded {
  ValueKind Kind = ValueKind::kNull;
  bool Boolean = false;
  double Number = 0;
  std::string Text;  // string value, or the number's written text
  std::vector<Decoded> List;
  std::vector<DecodedMember> Map;  // members in written order
};

// One member of a decoded object. A struct of its own rather than a pair:
// a pair may not hold the type that is still being defined.
struct DecodedMember {
  std::string Key;  // the name
  Decoded Value;    // the value
};

// Decodes exactly one JSON value (white space around allowed). A repeated
// key in an object keeps its first position and its last value. Numbers
// beyond the range of a double decode to an infinity of their sign (the
// text is kept); nesting deeper than kMaxDecodeDepth is refused.
absl::StatusOr<Decoded> Decode(std::string_view raw);

inline constexpr int kMaxDecodeDepth = 1000;

// First index at or after `pos` that is not JSON white space.
size_t SkipSpace(std::string_view s, size_t pos);
// Index just past the JSON value whose first byte is at `pos`, or
// std::string_view::npos when no complete, well-formed value starts there.
// Nesting depth is not limited; the scan keeps no recursion.
size_t ValueEnd(std::string_view s, size_t pos);

// Index of the first byte at or after `i` that is a double quote, a
// backslash or below 0x20 (with kStopHigh also one from 0x80 up), or
// s.size(): the end of a run of string content that needs no second look.
// Sixteen bytes at a time where the machine has the instructions, else
// eight.
//
// PlainBlocksEnd goes sixteen bytes at a time only: the first such byte, or
// the index where fewer than sixteen bytes are left (also where the machine
// has no such instructions), from which PlainWordsEnd goes on.
template <bool kStopHigh>
inline size_t PlainBlocksEnd(std::string_view s, size_t i) {
#if defined(__SSE2__)
  const char* const p = s.data();
  const size_t n = s.size();
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
        _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if constexpr (kStopHigh)
      mask |= static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask != 0) return i + std::countr_zero(mask);
    i += 16;
  }
#endif
  return i;
}

template <bool kStopHigh>
inline size_t PlainWordsEnd(std::string_view s, size_t i) {
  const char* const p = s.data();
  const size_t n = s.size();
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // The eight bytes from `at`, the first in the lowest byte.
  const auto word = [p](size_t at) {
    uint64_t w;
    std::memcpy(&w, p + at, 8);
    if constexpr (std::endian::native == std::endian::big) {
      w = __builtin_bswap64(w);
    }
    return w;
  };
  // The high bit of each byte that stops a run; the lowest one flagged is
  // exact.
  const auto stops = [](uint64_t w) {
    const uint64_t q = w ^ (kOnes * '"');
    const uint64_t b = w ^ (kOnes * '\\');
    uint64_t stop =
        ((q - kOnes) & ~q) | ((b - kOnes) & ~b) | ((w - kOnes * 0x20) & ~w);
    if constexpr (kStopHigh) stop |= w;
    return stop & kHigh;
  };
  while (n - i >= 8) {
    if (const uint64_t stop = stops(word(i)); stop != 0) {
      return i + std::countr_zero(stop) / 8;
    }
    i += 8;
  }
  if (i < n && n >= 8) {
    // The last bytes as the end of the last word of `s`, whose bytes before
    // `i` are made plain first, so that none of them is flagged or borrows.
    const size_t before = 8 - (n - i);
    const uint64_t low = (uint64_t{1} << (8 * before)) - 1;
    const uint64_t w = (word(n - 8) & ~low) | (kOnes * 'a' & low);
    const uint64_t stop = stops(w);
    return stop != 0 ? n - 8 + std::countr_zero(stop) / 8 : n;
  }
  for (; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\' || c < 0x20 || (kStopHigh && c >= 0x80)) break;
  }
  return i;
}

template <bool kStopHigh>
inline size_t PlainEnd(std::string_view s, size_t i) {
  i = PlainBlocksEnd<kStopHigh>(s, i);
#if defined(__SSE2__)
  if (s.size() - i >= 16) return i;  // a byte found in a block
#endif
  return PlainWordsEnd<kStopHigh>(s, i);
}

// ---- Scanning shared with the line parser ----
struct ScanError {
  size_t Pos = 0;
  const char* What = "";
};
absl::Status ScanStatus(std::string_view s, const ScanError& err);
// The four bytes from `i` read as hexadecimal digits, or -1 when they are
// not four such digits.
int Hex4(std::string_view s, size_t i);
// `e` may follow a backslash in a string as a one-byte escape (the letters
// of \" \\ \/ \b \f \n \r \t; `u` is not among them).
bool IsSimpleEscape(char e);
// s[i] is '"': index past the closing quote, or npos. `escaped` (optional)
// is set when the string holds an escape.
size_t ScanString(std::string_view s, size_t i, ScanError* err, bool* escaped);
// ValueEnd with the failure reported.
size_t ScanValue(std::string_view s, size_t i, ScanError* err);
// Calls `each` with every element of the JSON array `raw` (white space
// around it allowed), trimmed, as ArrayElements lists them but without
// copying them. False when `raw` is not one well-formed array; the
// elements before the fault have been seen by then, so callers drop what
// they made of them.
template <typename Each>
bool ForEachElement(std::string_view raw, Each each) {
  size_t i = SkipSpace(raw, 0);
  if (i >= raw.size() || raw[i] != '[') return false;
  i = SkipSpace(raw, i + 1);
  if (i < raw.size() && raw[i] == ']') {
    ++i;
  } else {
    for (;;) {
      const size_t end = ScanValue(raw, i, nullptr);
      if (end == std::string_view::npos) return false;
      each(raw.substr(i, end - i));
      i = SkipSpace(raw, end);
      if (i < raw.size() && raw[i] == ',') {
        i = SkipSpace(raw, i + 1);
      } else if (i < raw.size() && raw[i] == ']') {
        ++i;
        break;
      } else {
        return false;
      }
    }
  }
  return SkipSpace(raw, i) == raw.size();
}
// Appends the UTF-8 bytes of one code point.
void AppendUTF8(std::string& out, uint32_t cp);
// Appends the text of a scanned string's inner bytes, escapes resolved.
void DecodeStringBody(std::string_view body, std::string& out);
// s[pos] is '{': splits the object into `out` (a repeated key keeps its first
// position and its last value) and leaves `pos` just past its '}'.
absl::Status SplitObject(std::string_view s, size_t& pos,
                         std::vector<Field>& out);

// One member of an object as places in its text.
struct MemberSpan {
  size_t Key;       // the key's opening quote
  size_t KeyEnd;    // just past its closing quote
  size_t Value;     // the value's first byte
  size_t ValueEnd;  // just past the value
  bool Escaped;     // the key holds an escape
};
// s[pos] is '{': the members of the object in written order, repeated keys
// included. Returns the index just past its '}', or npos when the object
// is malformed, in exactly the cases SplitObject fails.
size_t ScanMembers(std::string_view s, size_t pos,
                   std::vector<MemberSpan>& out);

// Walks the members of a JSON object (trimmed text starting with `{`) in
// written order, repeated keys included, calling member(key, raw value).
// A key with escapes is decoded into a buffer that the next member reuses.
// Returns false when the object is malformed.
template <typename Member>
bool ForEachMember(std::string_view obj, Member member) {
  constexpr size_t kBad = std::string_view::npos;
  size_t i = SkipSpace(obj, 1);
  if (i < obj.size() && obj[i] == '}') return i + 1 == obj.size();
  std::string decoded;
  while (i < obj.size() && obj[i] == '"') {
    ScanError err;
    bool escaped = false;
    const size_t key_end = ScanString(obj, i, &err, &escaped);
    if (key_end == kBad) return false;
    std::string_view key = obj.substr(i + 1, key_end - i - 2);
    if (escaped) {
      decoded.clear();
      DecodeStringBody(key, decoded);
      key = decoded;
    }
    i = SkipSpace(obj, key_end);
    if (i >= obj.size() || obj[i] != ':') return false;
    i = SkipSpace(obj, i + 1);
    const size_t end = i < obj.size() ? ValueEnd(obj, i) : kBad;
    if (end == kBad) return false;
    member(key, obj.substr(i, end - i));
    i = SkipSpace(obj, end);
    if (i < obj.size() && obj[i] == '}') return i + 1 == obj.size();
    if (i >= obj.size() || obj[i] != ',') return false;
    i = SkipSpace(obj, i + 1);
  }
  return false;
}

// Appends `text` as a JSON string: raw UTF-8, only the quote, the
// backslash and control characters escaped (\b \t \n \f \r, else \u00xx).
void EncodeString(std::string& out, std::string_view text);
// The two spellings of a JSON string that a standard library encoder
// writes. Both escape the quote, the backslash, \n \r \t, other control
// characters as \u00xx (lower-case hex) and U+2028/U+2029; they differ
// in the rest.
enum class StandardForm {
  // "<", ">" and "&" as \u003c \u003e \u0026; \b and \f as \u0008 and
  // \u000c; a byte that starts no UTF-8 character as the escape \ufffd.
  kHTMLSafe,
  // HTML characters as they are; \b and \f short; a byte that starts no
  // UTF-8 character as the UTF-8 bytes of U+FFFD.
  kHTMLUnescaped,
};
// Appends `text` as a JSON string in the standard encoder's `form`.
void EncodeStandardString(std::string& out, std::string_view text,
                          StandardForm form);
// Whether `t` is one JSON string exactly as EncodeString writes its text.
[[nodiscard]] bool IsEncodedString(std::string_view t);
// For the string whose opening quote is t[i]: the index just past its
// closing quote when it is valid UTF-8 and its escapes are those
// EncodeString writes, else npos.
[[nodiscard]] size_t EncodedStringEnd(std::string_view t, size_t i);

// The value of the object's member `key` (its last occurrence), or null.
[[nodiscard]] const Decoded* Member(const Decoded& object,
                                    std::string_view key);
// A JSON number written as a 64-bit integer (no fraction, no exponent).
[[nodiscard]] std::optional<int64_t> DecodedInt(const Decoded& value);

// The text of one JSON string (white space around allowed).
[[nodiscard]] absl::StatusOr<std::string> DecodeString(std::string_view raw);
// The members of one JSON object (white space around allowed); a repeated
// key keeps its first position and its last value.
[[nodiscard]] absl::StatusOr<std::vector<Field>> Fields(std::string_view raw);
// The raw elements of one JSON array (white space around allowed).
[[nodiscard]] absl::StatusOr<std::vector<std::string>> ArrayElements(
    std::string_view raw);

}  // namespace zorvil::json

#endif  // ZORVIL_JSON_JSON_H_
