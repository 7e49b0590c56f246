#include "json/quote.h"

#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace zorvil::json {
namespace {

struct Case {
  std::string In;
  std::string Want;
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
    EXPECT_EQ(GoQuote(c.In), c.Want) << c.Want;
  }
}

TEST(QuoteValue, RendersFirstJsonValue) {
  const Case cases[] = {
      {"", "nil"},
      {"null", "nil"},
      {R"("nil")", R"("nil")"},
      {"true", "true"},
      {"false", "false"},
      {R"({"a":[1,"x",null],"b":true})",
       R"({"a" => [1, "x", nil], "b" => true})"},
      {"{}", "{}"},
      {"[]", "[]"},
      {R"([1, 2.5, "a"])", R"([1, 2.5, "a"])"},
      {" \t[ 1 ,\n{ } ] ", "[1, {}]"},
      // Members in written order, a repeated name each time.
      {R"({"b":1,"a":2,"b":3})", R"({"b" => 1, "a" => 2, "b" => 3})"},
      // The written form of a number decides, not its value.
      {"2", "2"},
      {"2.0", "2.0"},
      {"-0", "-0"},
      {"123456789012345678901", "123456789012345678901"},
      {"[1e2, 1e400]", "[100.0, 1e400]"},
      // Escapes are decoded and the text quoted again.
      {R"("a\u0041\/\ud83d\ude00\t\u2028")", "\"aA/\U0001F600\\t\\u2028\""},
      {R"("\ud800x\udc00")", "\"\uFFFDx\uFFFD\""},
      {"\"\xff\"", "\"\uFFFD\""},
      // Only the first value is read.
      {"1 2", "1"},
      {R"("a" junk)", R"("a")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteValue(c.In), c.Want) << c.In;
  }
}

TEST(QuoteValue, UnreadableTextComesBackAsIs) {
  const std::string cases[] = {
      "[1,2", R"({"a" 1})", R"({"a":1,})", R"("open)", "tru",     "-",
      "1.",   "1e+",        "[01]",        "\"a\tb\"", R"("\x")", R"("\u12G4")",
      "  ",   "{1:2}",      "[1 2]",       "nan",
  };
  for (const auto& raw : cases) {
    EXPECT_EQ(QuoteValue(raw), raw);
  }
  // Nesting far beyond any real value is refused, not a crash.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(QuoteValue(deep), deep);
  const std::string ok = std::string(500, '[') + std::string(500, ']');
  EXPECT_EQ(QuoteValue(ok), ok);
}

TEST(QuoteNumber, ShortestDigitsWithDecimalPoint) {
  const Case cases[] = {
      {"1.0", "1.0"},
      {"2.50", "2.5"},
      {"1e2", "100.0"},
      {"123456.0", "123456.0"},
      {"123456.75", "123456.75"},
      {"1234567.0", "1.234567e+06"},
      {"1E6", "1.0e+06"},
      {"0.0001", "0.0001"},
      {"0.00012345", "0.00012345"},
      {"0.00001", "1.0e-05"},
      {"-1.5E-7", "-1.5e-07"},
      {"0.30000000000000004", "0.30000000000000004"},
      {"1e100", "1.0e+100"},
      {"-0.0", "-0.0"},
      {"0e0", "0.0"},
      {"5e-324", "5.0e-324"},
      {"1e-400", "0.0"},
      {"1e400", "1e400"},
      {"-1e400", "-1e400"},
      {"-0", "-0"},
      {"00012", "00012"},
      {"98765432109876543210", "98765432109876543210"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteNumber(c.In), c.Want) << c.In;
  }
}

TEST(QuoteString, MainFormEscapes) {
  const Case cases[] = {
      {"\t\a\u2028", R"("\t\a\u2028")"},
      {"\b\n\v\f\r\x1b\"\\", R"("\b\n\v\f\r\e\"\\")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u0000\u0001\u001F\u007F")"},
      {"\u0085\u009f\u2029", R"("\u0085\u009F\u2029")"},
      // Left as is: "#{", letters, symbols, format and unassigned characters.
      {"#{x} é€😀\u00ad\u0378", "\"#{x} é€😀\u00ad\u0378\""},
      // Each invalid byte is one U+FFFD.
      {"a\xff\xe2\x82z", "\"a\uFFFD\uFFFD\uFFFDz\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteString(c.In), c.Want) << c.Want;
  }
}

TEST(RecordQuoteString, Escapes) {
  const Case cases[] = {
      {"\t\a\u2028", R"("\t\u0007\u2028")"},
      {"\b\v\f\n\r\x1b\"\\", R"("\u0008\u000B\u000C\n\r\e\"\\")"},
      {"\x7f\u0085#{x} é", "\"\\u007F\\u0085#{x} é\""},
      // Not valid UTF-8: byte by byte, quote and backslash as hex too.
      {"a\"\\\xff é\t", R"("a\x22\x5C\xFF \xC3\xA9\x09")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordQuoteString(c.In), c.Want) << c.Want;
  }
}

Decoded Num(double v) {
  Decoded d;
  d.Kind = ValueKind::kNumber;
  d.Number = v;
  return d;
}

Decoded Str(std::string text) {
  Decoded d;
  d.Kind = ValueKind::kString;
  d.Text = std::move(text);
  return d;
}

TEST(RecordQuote, DecodedValues) {
  Decoded map;
  map.Kind = ValueKind::kMap;
  map.Map.push_back({"a", Num(1)});
  EXPECT_EQ(RecordQuote(map), "{}");

  const std::pair<double, std::string> numbers[] = {
      {3, "3"},           {2.5, "2.5"},       {1000000, "1e+06"},
      {0.00001, "1e-05"}, {123456, "123456"}, {-0.0, "-0"},
  };
  for (const auto& [v, want] : numbers) {
    EXPECT_EQ(RecordQuote(Num(v)), want) << v;
  }

  Decoded yes;
  yes.Kind = ValueKind::kBool;
  yes.Boolean = true;
  Decoded list;
  list.Kind = ValueKind::kList;
  list.List = {Num(1), Str("x\a"), Decoded{}, yes, map};
  EXPECT_EQ(RecordQuote(list), R"([1, "x\u0007", nil, true, {}])");
  EXPECT_EQ(RecordQuote(Str("#{a}")), R"("#{a}")");
}

TEST(StringQuote, Escapes) {
  const Case cases[] = {
      {"\t\"#{\xff", R"("\t\"\#{\xFF")"},
      {"\a\b\v\f\r\n\x1b\\", R"("\a\b\v\f\r\n\e\\")"},
      {"#$ #@ ## # #a #", R"("\#$ \#@ ## # #a #")"},
      {"##{", R"("#\#{")"},
      // Printable: graphic, space separators, format, private use; a
      // well-formed U+FFFD too.
      {"é€😀\u00a0\u00ad\u200b\ue000\U000F0000\uFFFD",
       "\"é€😀\u00a0\u00ad\u200b\ue000\U000F0000\uFFFD\""},
      {"\x01\x7f\u0085\u2028\u0378", R"("\u0001\u007F\u0085\u2028\u0378")"},
      {"\U000E0080\U0010FFFF", R"("\u{E0080}\u{10FFFF}")"},
      {"\xc0\x80\xed\xa0\x80", R"("\xC0\x80\xED\xA0\x80")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StringQuote(c.In), c.Want) << c.Want;
  }
}

TEST(QuoteForMessage, EscapesOnlyBackslashAndQuote) {
  const Case cases[] = {
      {R"(say "hi" \ now)", R"("say \"hi\" \\ now")"},
      {"tab\t nl\n \xff é", "\"tab\t nl\n \xff é\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteForMessage(c.In), c.Want) << c.Want;
  }
}

}  // namespace
}  // namespace zorvil::json
