/*
 * Exercises the line parser through Parse and the Result it returns, covering line splitting and
 * numbering, field order, and the exact wording of errors. Good input is checked by flattening a
 * record with Pairs, and bad input by passing one line to MessageFor and comparing the message.
 * The message tables pin the order in which the diagnosis tries its rules, because a line that
 * breaks several rules reports only the first that applies. The tests share no state, and the
 * later ones use very long or deeply nested lines to hold the parser to linear work.
 */
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Flattens a record to "key=value" strings in field order, so a mismatch prints readably. Keys
// appear decoded and values as raw JSON text, so a string value keeps its quotes.
std::vector<std::string> Pairs(const Record& r) {
  std::vector<std::string> out;
  for (const Field& f : r.Fields) out.push_back(f.Key + "=" + f.Value);
  return out;
}

// The message for a single bad line.
std::string MessageFor(const std::string& line) {
  // A line that does not give exactly one error and no records returns a marker that matches no
  // expected message. The caller's comparison then fails, and Errors[0] is never read from an
  // empty list.
  Result r = Parse(line);
  if (r.Errors.size() != 1 || !r.Records.empty()) return "<not one error>";
  // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
  // function that returns a string.
  EXPECT_EQ(r.Errors[0].Line, 1) << line;
  return r.Errors[0].Message;
}

TEST(Parse, Lines) {
  Result r = Parse("{\"a\":1}");
  ASSERT_TRUE(r.OK());
  ASSERT_EQ(r.Records.size(), 1u);
  EXPECT_EQ(r.Records[0].Line, 1);
  EXPECT_THAT(Pairs(r.Records[0]), ElementsAre("a=1"));

  r = Parse("{\"a\":1}\r\n");
  ASSERT_TRUE(r.OK());
  ASSERT_EQ(r.Records.size(), 1u);
  EXPECT_THAT(Pairs(r.Records[0]), ElementsAre("a=1"));

  // Blank lines are errors, the other lines keep their numbers.
  r = Parse("{\"a\":1}\n\n{\"b\":2}\n   \t\n\v\f\r\n{}\n\n");
  // The text splits into seven lines: two objects on 1 and 3, "{}" on 6, and blanks on 2, 4, 5 and
  // 7. Vertical tab and form feed count as blank here although JSON does not treat them as white
  // space.
  EXPECT_EQ(r.Errors, (std::vector<ParseError>{{2, "blank line"},
                                               {4, "blank line"},
                                               {5, "blank line"},
                                               {7, "blank line"}}));
  ASSERT_EQ(r.Records.size(), 3u);
  EXPECT_EQ(r.Records[0].Line, 1);
  EXPECT_EQ(r.Records[1].Line, 3);
  EXPECT_EQ(r.Records[2].Line, 6);

  // Empty text has no lines, so it gives neither records nor errors, while a single '\n' ends one
  // empty line, which is an error.
  r = Parse("");
  EXPECT_TRUE(r.OK());
  EXPECT_THAT(r.Records, IsEmpty());
  EXPECT_EQ(Parse("\n").Errors, (std::vector<ParseError>{{1, "blank line"}}));
}

TEST(Parse, FieldsKeepRawValues) {
  // The escaped key sends the whole object through the general splitter, which decodes keys but
  // leaves the spacing inside values alone. The lone low surrogate in "c" is accepted and stays
  // escaped in the raw value.
  Result r = Parse(
      " {\"a\":1,\"b\\u00e9\" : [ 1,{\"x\" : 2} ],\"a\":2,\"c\":\"\\ude00\"} ");
  // The streamed text is evaluated only when the assertion fails, so Errors[0] is not touched on a
  // good result.
  ASSERT_TRUE(r.OK()) << r.Errors[0].Message;
  EXPECT_THAT(Pairs(r.Records[0]),
              ElementsAre("a=2", "b\u00e9=[ 1,{\"x\" : 2} ]", "c=\"\\ude00\""));
}

TEST(Parse, RepeatedKeysKeepFirstPosition) {
  Result r = Parse(R"({"a":1,"a":2,"b":3})");
  ASSERT_TRUE(r.OK());
  EXPECT_THAT(Pairs(r.Records[0]), ElementsAre("a=2", "b=3"));
}

// Lines whose keys repeat in every way: the record's fields are those the
// general splitter gives, which compares keys decoded.
TEST(Parse, RepeatedKeysAsTheSplitterSeesThem) {
  // Both strings pass the 64-member limit of the direct path: many_repeats has 50 keys twice, 100
  // members, and many has 70 keys plus one repeat, 71 members.
  std::string many_repeats = "{", many = "{";
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 50; ++k) {
      many_repeats += absl::StrCat(many_repeats.size() > 1 ? "," : "", "\"k", k,
                                   "\":", round * 100 + k);
    }
  }
  for (int k = 0; k < 70; ++k) {
    many += absl::StrCat(k > 0 ? "," : "", "\"key", k, "\":", k);
  }
  // The repeat comes last, so key3 must stay fourth in the record yet take the value "last".
  many += ",\"key3\":\"last\"}";
  // The quick check sets bit (length * 7 + first byte) & 63. For "a" that is 104 & 63 = 40, and
  // for ten b's 168 & 63 = 40, so the keys collide and only the full comparison tells them apart.
  // "ab" and "ac" collide too, having the same length and first byte.
  const std::string lines[] = {
      R"({"ab":1,"ac":2,"ab":3,"":4,"":5,"b":6})",
      R"({"a":1,"\u0061":2,"b":3,"a" : [ 4 ] })",
      R"({"a":1,"bbbbbbbbbb":2,"a":3,"bbbbbbbbbb":4})",  // same quick check
      many_repeats + "}",
      many,
  };
  for (const std::string& line : lines) {
    Result r = Parse(line);
    ASSERT_TRUE(r.OK()) << line;
    absl::StatusOr<std::vector<Field>> want = json::Fields(line);
    ASSERT_TRUE(want.ok()) << line;
    Record expected;
    expected.Fields = *want;
    EXPECT_EQ(Pairs(r.Records[0]), Pairs(expected)) << line;
  }
  EXPECT_THAT(Pairs(Parse(lines[0]).Records[0]),
              ElementsAre("ab=3", "ac=2", "=5", "b=6"));
  EXPECT_THAT(Pairs(Parse(lines[1]).Records[0]), ElementsAre("a=[ 4 ]", "b=3"));
  EXPECT_EQ(Parse(many_repeats + "}").Records[0].Fields.size(), 50u);
}

TEST(Parse, ByteOrderMark) {
  Result r = Parse("\xEF\xBB\xBF{\"a\":1}\n\xEF\xBB\xBF{\"b\":2}\n");
  ASSERT_EQ(r.Records.size(), 1u);
  EXPECT_EQ(r.Records[0].Line, 1);
  EXPECT_EQ(r.Errors,
            (std::vector<ParseError>{
                {2,
                 "invalid JSON: unexpected character: '\xEF\xBB\xBF{\"b\":"
                 "2}' at line 1 column 1"}}));
  // Removing the mark leaves empty text, which has no lines and so no blank line error.
  EXPECT_TRUE(Parse("\xEF\xBB\xBF").OK());
}

TEST(Parse, InvalidUTF8IsAWholeFileError) {
  // The samples are a byte that never occurs in UTF-8, an overlong NUL, an encoded surrogate and a
  // cut-off sequence. The check covers the whole text before any line is read, so the good first
  // line gives no record and "not json" no error of its own.
  for (std::string text :
       {std::string("{\"a\":1}\n{\"b\":\"\xFF\"}\nnot json\n"),
        std::string("\xC0\x80"), std::string("{\"a\":\"\xED\xA0\x80\"}"),
        std::string("{\"a\":\"\xE2\x82\"}")}) {
    Result r = Parse(text);
    EXPECT_THAT(r.Records, IsEmpty());
    EXPECT_EQ(r.Errors,
              (std::vector<ParseError>{{0, "file is not valid UTF-8"}}));
  }
}

TEST(Parse, NotAnObject) {
  // These are complete JSON values, so they get the class message instead of a syntax diagnosis. A
  // number is a Float once it contains '.', 'e' or 'E', which makes "1e5" one.
  const std::pair<std::string, std::string> cases[] = {
      {"[1,2]", "Array"},    {"\"s\"", "String"},       {"1.5", "Float"},
      {"1e5", "Float"},      {"-3", "Integer"},         {"null", "NilClass"},
      {"true", "TrueClass"}, {" false ", "FalseClass"},
  };
  for (const auto& [line, word] : cases) {
    EXPECT_EQ(MessageFor(line), "expected a JSON object, got " + word) << line;
  }
}

// SyntaxMessages compares Message in full, while LongMalformedLines treats it as a prefix.
struct MessageCase {
  std::string Line;
  std::string Message;  // after "invalid JSON: "
};

// Columns count bytes from 1, not characters: " [ " plus the three-byte U+3000 is 6 bytes, so the
// end of input is column 7. A new case must slip past the earlier rules to reach the one it is
// meant for.
TEST(Parse, SyntaxMessages) {
  const MessageCase cases[] = {
      // A lone no-break space (the byte order mark is under ByteOrderMark).
      {"\xC2\xA0", "unexpected character: '' at line 1 column 1"},
      {"[", "unexpected end of input at line 1 column 2"},
      {" [ \xE3\x80\x80", "unexpected end of input at line 1 column 7"},
      // Trailing token.
      {R"({"a":1} {"b":2})",
       R"(unexpected token at end of stream '{"b":2}' at line 1 column 9)"},
      {R"({"a":1}})",
       "unexpected token at end of stream '}' at line 1 column 8"},
      // Missing colon.
      {R"({"a" 1})", "expected ':' after object key at line 1 column 6"},
      // Malformed numbers.
      {R"({"a":1e+})", "invalid number: '1e+}' at line 1 column 6"},
      {R"({"a":-})", "invalid number: '-}' at line 1 column 6"},
      {R"({"a":.1})", "unexpected character: '.1}' at line 1 column 6"},
      {R"({"a":1.})", "invalid number: '1.}' at line 1 column 6"},
      {R"({"a":[.},12.})", "invalid number: '12.}' at line 1 column 10"},
      // Surrogates, found before decoding.
      {R"({"a":"\ud83dx"})",
       R"(incomplete surrogate pair at '\ud83dx"}' at line 1 column 7)"},
      {R"({"a":"\ud83d\u0041"})",
       R"(incomplete surrogate pair at '\ud83d\u0041"}' at line 1 column 7)"},
      {R"({"a":"\ud83d\ud83d"})",
       R"(invalid surrogate pair at '\ud83d\ud83d"}' at line 1 column 7)"},
      // Missing separators: composite values, white space, strings.
      {"[[1][2]]", "expected ',' or ']' after array value at line 1 column 5"},
      {R"({"a":{}{}})",
       "expected ',' or '}' after object value, got: '{}}' at line 1 column 8"},
      {R"({"a":[1 2]})",
       "expected ',' or ']' after array value at line 1 column 9"},
      {R"({"a":1 "b":2})",
       R"(expected ',' or '}' after object value, got: '"b":2}' at line 1 column 8)"},
      {R"(["a"1])", "expected ',' or ']' after array value at line 1 column 5"},
      {R"({"a":"b"1})",
       "expected ',' or '}' after object value, got: '1}' at line 1 column 9"},
      // Escapes.
      {R"({"a":"\u12"})",
       R"(incomplete unicode character escape sequence at '\u12"}' at line 1 column 7)"},
      {R"({"a":"\q"})",
       R"(invalid escape character in string: '\q"}' at line 1 column 7)"},
      {R"({"a":"\\x})",
       R"(invalid escape character in string: '\x}' at line 1 column 8)"},
      // Fixed patterns.
      {R"(" " ")", "expected ':' after object key at line 1 column 3"},
      {R"({"a":,})", "unexpected character: ',}' at line 1 column 6"},
      {R"({"a":[1,]})", "unexpected character: ']}' at line 1 column 9"},
      {R"({"a":truefalse})",
       "expected ',' or '}' after object value, got: 'false}' at line 1 column "
       "10"},
      {"[truenull]",
       "expected ',' or ']' after array value at line 1 column 6"},
      {R"({"a":tru})", "unexpected token 'tru}' at line 1 column 6"},
      {R"({"a":01})", "invalid number: '01}' at line 1 column 6"},
      {R"({"a":1e})", "invalid number: '1e}' at line 1 column 6"},
      {R"("x"}{)", "unexpected token at end of stream '{' at line 1 column 5"},
      // Trailing comma before the closing brace.
      {R"({"a":1,})", "expected object key, got: '}' at line 1 column 8"},
      {R"({,"a":1,})",
       R"(expected object key, got ',"a":1,}' at line 1 column 2)"},
      // Value position.
      {"x", "unexpected character: 'x' at line 1 column 1"},
      {"nul", "unexpected token 'nul' at line 1 column 1"},
      {" \t x y", "unexpected character: 'x' at line 1 column 4"},
      // Structural walk.
      {R"({"a":nul})", "unexpected token 'nul}' at line 1 column 6"},
      {R"({"a":x})", "unexpected character: 'x}' at line 1 column 6"},
      {R"({,"a":1})",
       R"(expected object key, got ',"a":1}' at line 1 column 2)"},
      {R"({a:1})", "expected object key, got 'a:1}' at line 1 column 2"},
      {R"({"a":1,b:2})", "expected object key, got: 'b:2}' at line 1 column 8"},
      {R"({"a":1)", "unexpected token at end of stream"},
      // Unexpected end of input.
      {R"({"a":"b)",
       "unexpected end of input, expected closing \" at line 1 column 8"},
      {R"({"a":)", "unexpected end of input at line 1 column 6"},
      {R"({"a":[1,2)",
       "expected ',' or ']' after array value at line 1 column 10"},
      {R"({"a":1,)", "expected object key, got: EOF at line 1 column 8"},
      {"{", "expected object key, got EOF at line 1 column 2"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(MessageFor(c.Line), "invalid JSON: " + c.Message) << c.Line;
  }
}

TEST(Parse, GoodSurrogatePair) {
  Result r = Parse(R"({"a":"\ud83d\ude00","b":"\ude00"})");
  ASSERT_TRUE(r.OK()) << r.Errors[0].Message;
  // The pair decodes as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The low surrogate on its own
  // becomes U+FFFD.
  EXPECT_EQ(r.Records[0].String("a"), "\U0001f600");
  EXPECT_EQ(r.Records[0].String("b"), "\ufffd");
}

TEST(Parse, MessagesAreLinePositioned) {
  Result r = Parse("{}\n{\"a\":1,}\r\n{\"b\":2}");
  ASSERT_EQ(r.Records.size(), 2u);
  EXPECT_EQ(r.Records[1].Line, 3);
  EXPECT_EQ(r.Errors,
            (std::vector<ParseError>{
                {2,
                 "invalid JSON: expected object key, got: '}' at line 1 column "
                 "8"}}));
}

TEST(Parse, LongMalformedLines) {
  // One mebibyte, long enough that a rule rescanning the line at each index would be painfully
  // slow. The size is also even, which the cases made of backslashes and of quotes depend on.
  const size_t kSize = 1 << 20;
  std::string deep_objects;
  while (deep_objects.size() < kSize) deep_objects += R"({"a":)";
  std::string many_members = R"({"k":"v")";
  while (many_members.size() < kSize) many_members += R"( "k":"v")";
  std::string escapes = R"({"a":")";
  // An even run of backslashes pairs up, so the quote added later closes the string. An odd run
  // would escape that quote and give the unclosed string message instead.
  escapes += std::string(kSize, '\\');
  const MessageCase cases[] = {
      {R"({"a":1)" + std::string(kSize, ' ') + "x}",
       "unexpected token at end of stream"},
      {deep_objects + "1", "unexpected token at end of stream"},
      {std::string(kSize, '[') + "1",
       "expected ',' or ']' after array value at line 1 column " +
           std::to_string(kSize + 2)},
      {many_members + "}",
       R"(expected ',' or '}' after object value, got: '"k":"v" "k")"},
      {escapes + "\",", "expected object key, got: EOF at line 1 column " +
                            std::to_string(escapes.size() + 3)},
      {std::string(kSize, '"'),
       "expected object key, got EOF at line 1 column " +
           std::to_string(kSize + 1)},
  };
  for (const MessageCase& c : cases) {
    // Matches a prefix because the missing separator message quotes the rest of the line, about a
    // mebibyte. The failure text is cut to 40 bytes for the same reason.
    EXPECT_THAT(MessageFor(c.Line), StartsWith("invalid JSON: " + c.Message))
        << c.Line.substr(0, 40);
  }
}

TEST(Parse, LongGoodLine) {
  // Valid nesting 100,000 levels deep must be accepted, and the whole array comes back as one raw
  // value of 200,000 brackets.
  std::string line = R"({"a":)";
  for (int i = 0; i < 100000; ++i) line += "[";
  for (int i = 0; i < 100000; ++i) line += "]";
  line += "}";
  Result r = Parse(line + "\n");
  ASSERT_TRUE(r.OK());
  EXPECT_EQ(r.Records[0].Fields[0].Value.size(), 200000u);
}

}  // namespace
}  // namespace zorvil::record
