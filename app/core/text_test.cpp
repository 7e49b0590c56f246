#include "core/text.h"

#include <gtest/gtest.h>

namespace orvanta::core {
namespace {

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEnds) {
  const struct {
    std::string_view text;
    std::string_view trimmed;
  } cases[] = {
      {"", ""},
      {" \t\n\r\v\f", ""},
      {"  a b \n", "a b"},
      // No-break space, next line, ideographic space, line separator.
      {"\u00a0\u0085a\u3000\u2028", "a"},
      {"\u202fé\u205f", "é"},
      // Not white space: zero-width space, a lone continuation byte, a cut
      // sequence, an overlong space.
      {"\u200ba", "\u200ba"},
      {" \x80 ", "\x80"},
      {"a \xe3\x80", "a \xe3\x80"},
      {"\xc0\xa0x", "\xc0\xa0x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimmedWhitespace(c.text), c.trimmed) << c.text;
  }
}

}  // namespace
}  // namespace orvanta::core
