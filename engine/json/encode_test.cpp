/*
 * Checks the two string encoders against exact bytes. EncodeStandardString is run over a table
 * with one expected text for each form. EncodeString is compared with a plain byte-by-byte encoder
 * over all byte values at many offsets, since it copies runs found by a scan and could go wrong at
 * a run's edge.
 */
#include <string>
#include <string_view>

#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::json {
namespace {

TEST(EncodeStandardStringTest, BothFormsByteForByte) {
  using std::string_literals::operator""s;
  // The fields are std::string so that the s suffix can carry a NUL: "\0x"s holds two bytes, where
  // a plain literal would end at the first.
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
    // Text already in the buffer shows that the encoder appends and does not overwrite.
    std::string safe = "x";
    EncodeStandardString(safe, c.Text, StandardForm::kHTMLSafe);
    EXPECT_EQ(safe, "x" + c.HTMLSafe) << c.Text;
    std::string plain;
    EncodeStandardString(plain, c.Text, StandardForm::kHTMLUnescaped);
    EXPECT_EQ(plain, c.HTMLUnescaped) << c.Text;
  }
}

// The escapes byte by byte: what EncodeString must write however its scan
// steps over the text.
std::string referenceEncoding(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass
    // the c < 0x20 test below.
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

TEST(EncodeStringTest, EveryByteAtEveryOffsetOfALongRun) {
  // Every byte value at each place of plain runs longer than a scan step,
  // alone and next to a second escape, behind text already written.
  for (int b = 0; b < 256; ++b) {
    for (size_t at = 0; at < 40; ++at) {
      for (const size_t second : {std::string::npos, at + 1, at + 9}) {
        // The tail after the tested byte is 0 to 23 bytes long. For at = 3 and b = 5 it is 26 % 24
        // = 2, so the text has 6 bytes; the second quote then fits at 4 but not at 12.
        std::string text(at + 1 + (at * 7 + static_cast<size_t>(b)) % 24, 'a');
        text[at] = static_cast<char>(b);
        // Also skips npos, which stands for no second escape.
        if (second < text.size()) text[second] = '"';
        std::string out = "x";
        EncodeString(out, text);
        ASSERT_EQ(out, "x" + referenceEncoding(text))
            << "byte " << b << " at " << at;
      }
    }
  }
  std::string empty;
  EncodeString(empty, "");
  EXPECT_EQ(empty, R"("")");
}

}  // namespace
}  // namespace zorvil::json
