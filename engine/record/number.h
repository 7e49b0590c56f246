// Number reading and writing behind the canonical writer.
#ifndef ZORVIL_RECORD_NUMBER_H_
#define ZORVIL_RECORD_NUMBER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "record/json.h"

namespace zorvil::record::internal {

// Trims Unicode White_Space characters (UTF-8) from both ends.
std::string_view TrimWhiteSpace(std::string_view s);

// Length of the well-formed UTF-8 character at s[i] (1 to 4), or 0 when none
// starts there (overlong, surrogate, truncated, stray continuation byte).
int Utf8Length(std::string_view s, size_t i);

// Longest text FpconvDtoa can produce.
inline constexpr int kMaxNumberText = 28;

// Writes a finite double in the writer's layout into `out` (room for
// kMaxNumberText bytes) and returns its length.
int FpconvDtoa(double v, char* out);

// Grisu2 digits of a finite, positive double: writes up to 17 digits (no
// leading zero) and returns their count; the value is digits × 10^K.
int Grisu2(double v, char* digits, int* K);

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

enum class NumberRead { kOK, kMalformed, kInfinite };

// Reads a JSON number (RFC 8259 grammar, no white space), rounding to
// nearest. Beyond the largest finite double gives kInfinite; an underflow
// reads as a zero of the same sign.
NumberRead ReadNumber(std::string_view text, double* v);

}  // namespace zorvil::record::internal

#endif  // ZORVIL_RECORD_NUMBER_H_
