/*
 * Lower-cases UTF-8 text in one pass. ASCII bytes take a short path without any table; other
 * characters are decoded with ICU, mapped first through the fixed list of newer capitals and then
 * through u_tolower, and appended again as UTF-8.
 */
#include "query/downcase.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.h"

namespace zorvil::query {
namespace {

// Capitals added in Unicode 16 and 17, which the platform's case tables may
// lack, with their lower-case partners: 55 code points in all.
UChar32 NewerCapitalLower(UChar32 c) {
  if (c >= 0x10D50 && c <= 0x10D65) return c + 0x20;
  if (c >= 0x16EA0 && c <= 0x16EB8) return c + 0x1B;
  switch (c) {
    case 0x1C89:
      return 0x1C8A;
    case 0xA7CB:
      return 0x0264;
    case 0xA7CC:
      return 0xA7CD;
    case 0xA7CE:
      return 0xA7CF;
    case 0xA7D2:
      return 0xA7D3;
    case 0xA7D4:
      return 0xA7D5;
    case 0xA7DA:
      return 0xA7DB;
    case 0xA7DC:
      return 0x019B;
    default:
      return c;
  }
}

}  // namespace

std::string Downcase(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  const int32_t size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32)
                                         : static_cast<char>(b));
      ++i;
      continue;
    }
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past what it read and sets c negative for ill-formed input, so start to i is
    // exactly the bytes to copy unchanged.
    U8_NEXT(text.data(), i, size, c);
    if (c < 0) {
      out.append(text, start, i - start);
    } else if (c == 0x130) {
      out += "i\u0307";  // the dot stays a separate mark
    } else {
      // A partner from the fixed list is already lower case, so u_tolower leaves it alone.
      json::AppendUTF8(out, u_tolower(NewerCapitalLower(c)));
    }
  }
  return out;
}

}  // namespace zorvil::query
