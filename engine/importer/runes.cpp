/*
 * Upper-cases text, mapping ASCII bytes directly and decoding the rest one character at a time for
 * ICU's simple mapping.
 */
#include "importer/runes.h"

#include <unicode/uchar.h>

#include <string>
#include <string_view>

#include "json/text.h"

namespace zorvil::importer::internal {

std::string upperText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'a' && b <= 'z' ? static_cast<char>(b - 32)
                                         : static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c = 0;
    const int n = json::NextRune(s, i, &c);
    // Only one byte is passed over, so a valid character right after a bad byte is still found.
    if (n == 0) {
      out.push_back(s[i++]);
      continue;
    }
    json::AppendUTF8(out, u_toupper(static_cast<UChar32>(c)));
    i += n;
  }
  return out;
}

}  // namespace zorvil::importer::internal
