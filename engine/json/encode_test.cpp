#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::json {
namespace {

TEST(EncodeStandardStringTest, BothFormsByteForByte) {
  using std::string_literals::operator""s;
  const struct {
    std::string Text;
    std::string HTMLSafe;
    std::string HTMLUnescaped;
  } cases[] = {
      {"", R"("")", R"("")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")", R"("a<b>&c")"},
      {"q\"s\\/", R"("q\"s\\/")", R"("q\"s\\/")"},
      {"\n\r\t", R"("\n\r\t")", R"("\n\r\t")"},
      {"\b\f", R"("\u0008\u000c")", R"("\b\f")"},
      {"\x01\x1f\x7f"s, "\"\\u0001\\u001f\x7f\""s, "\"\\u0001\\u001f\x7f\""s},
      {"\0x"s, R"("\u0000x")", R"("\u0000x")"},
      {"a\u2028b\u2029", R"("a\u2028b\u2029")", R"("a\u2028b\u2029")"},
      {"\u00e9\U0001F600", "\"\u00e9\U0001F600\"", "\"\u00e9\U0001F600\""},
      // Stray, overlong, surrogate and truncated bytes: one replacement
      // for each byte.
      {"\xff", R"("\ufffd")", "\"\ufffd\""},
      {"\xc0\xaf", R"("\ufffd\ufffd")", "\"\ufffd\ufffd\""},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", "\"\ufffd\ufffd\ufffd\""},
      {"a\xe2\x80", R"("a\ufffd\ufffd")", "\"a\ufffd\ufffd\""},
  };
  for (const auto& c : cases) {
    std::string safe = "x";
    EncodeStandardString(safe, c.Text, StandardForm::kHTMLSafe);
    EXPECT_EQ(safe, "x" + c.HTMLSafe) << c.Text;
    std::string plain;
    EncodeStandardString(plain, c.Text, StandardForm::kHTMLUnescaped);
    EXPECT_EQ(plain, c.HTMLUnescaped) << c.Text;
  }
}

}  // namespace
}  // namespace zorvil::json
