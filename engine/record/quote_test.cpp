#include "record/quote.h"

#include <string>

#include "gtest/gtest.h"

namespace zorvil::record {
namespace {

struct Case {
  std::string in;
  std::string want;
};

TEST(GoQuote, Escapes) {
  const Case cases[] = {
      {"", R"("")"},
      {"lead", R"("lead")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      // Invalid bytes one at a time: stray continuation, truncated sequence,
      // overlong form, encoded surrogate, beyond U+10FFFF.
      {"\x80", R"("\x80")"},
      {"\xe2\x82"
       "A",
       R"("\xe2\x82A")"},
      {"\xc0\x80", R"("\xc0\x80")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
      // Printable non-ASCII stays; a well-formed U+FFFD is a symbol.
      {"Grüße €😀 \u0301x", "\"Grüße €😀 \u0301x\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
      // Not printable: C1 controls, format characters, separators other than
      // the ASCII space, unassigned and private-use code points.
      {"\u0085\u00ad\u200b\u00a0\u2028", R"("\u0085\u00ad\u200b\u00a0\u2028")"},
      {"\u0378\ue000", R"("\u0378\ue000")"},
      {"\U000e0001\U0010fffd", R"("\U000e0001\U0010fffd")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GoQuote(c.in), c.want) << c.want;
  }
}

}  // namespace
}  // namespace zorvil::record
