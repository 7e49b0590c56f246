/*
 * Checks the record accessors and setters, and the JSON helpers beneath them, from escaping to
 * splitting, decoding and nesting depth. Tables pair a raw JSON text with an exact result or part
 * of an error message, and loops over malformed inputs expect a refusal. Make and Keys turn field
 * lists into records and back into key=value strings, so field order and repeated keys are part of
 * what is compared. Many inputs are raw string literals, where a backslash escape is left for the
 * JSON decoder to resolve.
 */
#include "record/record.h"

#include <cmath>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"

namespace zorvil::record {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fills Fields directly instead of through Set, which would merge repeated keys. Line stays 0.
Record Make(std::vector<Field> fields) {
  Record r;
  r.Fields = std::move(fields);
  return r;
}

std::vector<std::string> Keys(const Record& r) {
  std::vector<std::string> keys;
  for (const Field& f : r.Fields) keys.push_back(f.Key + "=" + f.Value);
  return keys;
}

TEST(Record, Accessors) {
  // The key s stands twice so that the lookups below show the first value winning.
  const Record r = Make({{"n", "123"},
                         {"z", "null"},
                         {"s", R"("a\"b\u00e9")"},
                         {"f", "false"},
                         {"e", R"("")"},
                         {"o", "{}"},
                         {"s", R"("second")"}});
  EXPECT_EQ(r.Get("s"), std::string_view(R"("a\"b\u00e9")"));
  EXPECT_EQ(r.Get("missing"), std::nullopt);
  EXPECT_EQ(r.String("s"), "a\"b\u00e9");
  for (const char* key : {"n", "z", "missing", "o"}) {
    EXPECT_EQ(r.String(key), "") << key;
  }
  EXPECT_TRUE(r.Has("z"));
  EXPECT_FALSE(r.Has("missing"));
  // The empty string under e is truthy too: only a missing key or the exact raw texts null and
  // false are not.
  for (const char* key : {"n", "e", "o", "s"}) EXPECT_TRUE(r.Truthy(key));
  for (const char* key : {"z", "f", "missing"}) EXPECT_FALSE(r.Truthy(key));
}

TEST(Record, StringIsAgreesWithTheDecodedText) {
  // Escaped spellings, values that are no strings, near misses by length.
  const std::vector<std::string> raws = {R"("section")",
                                         R"("\u0073ection")",
                                         R"("sect\u0069on")",
                                         R"("task")",
                                         R"("sectio")",
                                         R"("sections")",
                                         R"("section" )",
                                         R"("")",
                                         "null",
                                         "7",
                                         R"(["section"])",
                                         R"("s\"")"};
  for (const std::string& raw : raws) {
    const Record r = Make({{"type", raw}});
    for (const char* text : {"section", "task", "", "s\"", "sections"}) {
      // The expected side comes from String, which holds the shortcut in StringIs to the fully
      // decoded answer.
      EXPECT_EQ(r.StringIs("type", text), r.String("type") == text)
          << raw << " " << text;
      EXPECT_EQ(r.StringIs("missing", text), std::string_view(text).empty());
    }
  }
}

TEST(Record, Setters) {
  Record r = Make({{"a", "1"},
                   {"f", "false"},
                   {"z", "null"},
                   {"zero", "0"},
                   {"empty", R"("")"},
                   {"tags", "[1]"},
                   {"tags", "[2]"}});
  r.Set("a", "2");
  r.SetString("new", "x\ty");
  r.SetDefault("f", "true");
  r.SetDefault("z", R"("d")");
  // 0 and "" count as present values, so neither this default nor the next one is applied.
  r.SetDefault("zero", "5");
  r.SetDefault("empty", "5");
  r.SetDefault("absent", "7");
  // Replaced values keep their place, and new keys follow at the end in the order of the calls.
  EXPECT_THAT(Keys(r),
              ElementsAre("a=2", "f=true", R"(z="d")", "zero=0", R"(empty="")",
                          "tags=[1]", "tags=[2]", R"(new="x\ty")", "absent=7"));

  r.SetString("a", "kept");  // keeps its position
  // Both tags fields go, because an absent value leads to Delete, which removes repeats as well.
  r.SetOptional("tags", "[]");
  r.SetOptional("gone", "null");
  // "[ ]" is not one of the exact spellings Absent knows, so it is stored as a value.
  r.SetOptional("list", "[ ]");
  r.Delete("missing");
  r.Delete("zero");
  EXPECT_THAT(Keys(r),
              ElementsAre(R"(a="kept")", "f=true", R"(z="d")", R"(empty="")",
                          R"(new="x\ty")", "absent=7", "list=[ ]"));
}

TEST(Record, CloneIsIndependent) {
  std::vector<Record> all = {Make({{"a", "1"}})};
  all[0].Line = 4;
  // One record is below the pooling threshold of CloneAll, so this takes the plain copy path.
  std::vector<Record> copy = CloneAll(all);
  copy[0].Set("a", "2");
  Record one = Clone(all[0]);
  one.Delete("a");
  EXPECT_EQ(all[0].Get("a").value_or(""), "1");
  EXPECT_EQ(copy[0].Line, 4);
  EXPECT_EQ(copy[0].Get("a").value_or(""), "2");
}

TEST(Record, Absent) {
  for (const char* raw : {"", "null", R"("")", "[]", "{}"}) {
    EXPECT_TRUE(Absent(raw)) << raw;
  }
  // Spaces are not trimmed, so " null" and "{ }" are values here, as are false and 0.
  for (const char* raw : {"[ ]", " null", "false", "0", R"(" ")", "{ }"}) {
    EXPECT_FALSE(Absent(raw)) << raw;
  }
}

TEST(Escaping, LibraryForm) {
  EXPECT_EQ(RawString("\t\x01\u00e9/"), "\"\\t\\u0001\u00e9/\"");
  // The explicit length of 11 keeps the final NUL byte, which a plain C string would lose. DEL is
  // written raw, unlike 0x1f just before it.
  EXPECT_EQ(RawString(std::string("q\"b\\\b\n\f\r\x1f\x7f\0", 11)),
            R"("q\"b\\\b\n\f\r\u001f)"
            "\x7f"
            R"(\u0000")");
  // Bytes are written as they are, valid UTF-8 or not.
  EXPECT_EQ(RawString("\u2028\xff"), "\"\u2028\xff\"");
  EXPECT_EQ(RawStrings({}), "[]");
  EXPECT_EQ(RawStrings({"a", "b\"c"}), R"(["a","b\"c"])");
  EXPECT_EQ(RawInt(-42), "-42");
  // The smallest int64_t has no positive counterpart, so a conversion that negated first would
  // overflow.
  EXPECT_EQ(RawInt(INT64_MIN), "-9223372036854775808");
  std::string out = "x";
  // EncodeString appends, so the x already in the string must survive.
  json::EncodeString(out, "y");
  EXPECT_EQ(out, R"(x"y")");
}

TEST(DecodeString, Escapes) {
  struct Case {
    std::string Raw;
    std::string Want;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\u00e9\u20ac"},
      {R"("\ud83d\ude00")", "\U0001f600"},
      // Lone surrogates, and a high one followed by another escape.
      {R"("a\ud83dz")", "a\ufffdz"},
      {R"("\ude00")", "\ufffd"},
      {R"("\ud83d\u0041")", "\ufffdA"},
      {R"("\ud83d\ud83d\ude00")", "\ufffd\U0001f600"},
      {R"("\u0000")", std::string(1, '\0')},
      {" \"ws\" ", "ws"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::string> got = json::DecodeString(c.Raw);
    // Has to be an ASSERT, since the next line reads *got, which needs an ok status.
    ASSERT_TRUE(got.ok()) << c.Raw << ": " << got.status();
    EXPECT_EQ(*got, c.Want) << c.Raw;
  }
  // The \t in the tab case stands in an ordinary literal, so a real tab byte reaches the decoder
  // and is refused, unlike the escaped tab accepted above.
  for (const char* bad : {"", "1", R"("open)", R"("a" "b")", R"("\q")",
                          R"("\u12")", "\"tab\there\"", R"("x"y)"}) {
    EXPECT_FALSE(json::DecodeString(bad).ok()) << bad;
  }
}

TEST(DecodeString, StopsAtEveryOffset) {
  // Strings are scanned eight bytes at a time; a quote, escape or control
  // byte must be seen wherever it falls in a word.
  for (size_t at = 0; at < 20; ++at) {
    // With the opening quote in front, the byte under test falls at offsets 1 to 20, which covers
    // every position within a word.
    const std::string pad(at, 'x');
    // The tail starts with non-ASCII bytes, whose high bit must not make them look like control
    // bytes.
    const std::string tail = "\u00e9yyyyyyyyyyyyyyyy";
    EXPECT_EQ(*json::DecodeString("\"" + pad + "\\n" + tail + "\""),
              pad + "\n" + tail);
    EXPECT_EQ(*json::DecodeString("\"" + pad + "\""), pad);
    EXPECT_FALSE(json::DecodeString("\"" + pad + "\x1f" + tail + "\"").ok())
        << at;
    // The inner quote ends the string early, and the text left after it makes the input invalid.
    EXPECT_FALSE(json::DecodeString("\"" + pad + "\"" + tail + "\"").ok())
        << at;
  }
}

TEST(DecodeStrings, KeepsOnlyStrings) {
  // Strings nested in the inner array and object are not collected, only direct elements.
  EXPECT_THAT(DecodeStrings(R"(["a", 1, null, "b", ["c"], {"d":"e"}])"),
              ElementsAre("a", "b"));
  // A lone surrogate decodes to U+FFFD instead of failing, so the element is kept.
  EXPECT_THAT(DecodeStrings(R"(["\ud800"])"), ElementsAre("\ufffd"));
  for (const char* raw : {"", "null", R"({"a":"b"})", R"("a")", R"(["a")"}) {
    EXPECT_TRUE(DecodeStrings(raw).empty()) << raw;
  }
}

TEST(Fields, SplitsMembers) {
  // The repeated a keeps its first position but takes its last value, whereas Record::Get on
  // repeated fields reads the first. Spaces inside a value are kept, those around it are not.
  absl::StatusOr<std::vector<Field>> got = json::Fields(
      R"( {"a" : 1, "b\u00e9":[ 1, {"x" : 2} ] ,"a":"two", "c":{}} )");
  ASSERT_TRUE(got.ok()) << got.status();
  std::vector<std::string> pairs;
  for (const Field& f : *got) pairs.push_back(f.Key + "=" + f.Value);
  EXPECT_THAT(pairs,
              ElementsAre(R"(a="two")", "b\u00e9=[ 1, {\"x\" : 2} ]", "c={}"));
  EXPECT_TRUE(json::Fields("{}").ok());
}

TEST(Fields, ManyRepeatedKeys) {
  // Past the direct search the index must agree with it.
  std::string raw = "{";
  // The 40 members go twice through 20 keys: k0 gets 0, then 20, then "last" from the line after
  // the loop, and k19 gets 19, then 39.
  for (int i = 0; i < 40; ++i)
    raw += "\"k" + std::to_string(i % 20) + "\":" + std::to_string(i) + ",";
  raw += "\"k0\":\"last\"}";
  absl::StatusOr<std::vector<Field>> got = json::Fields(raw);
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ(got->size(), 20u);
  EXPECT_EQ((*got)[0].Key, "k0");
  EXPECT_EQ((*got)[0].Value, R"("last")");
  EXPECT_EQ((*got)[19].Key, "k19");
  EXPECT_EQ((*got)[19].Value, "39");
}

TEST(Fields, Errors) {
  // Want is matched as a part of the message, so the rest of the wording is not fixed. In the 01
  // case the number ends after 0, and the stray 1 is reported as a missing separator.
  struct Case {
    std::string Raw;
    std::string Want;
  } cases[] = {
      {"", "expected JSON object"},
      {"[1]", "expected JSON object"},
      {R"("a")", "expected JSON object"},
      {"{1:2}", "expected object key"},
      {"{\"a\":1,}", "expected object key"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a" 1})", "expected ':'"},
      {R"({"a":1} x)", "additional JSON value"},
      {R"({"a":[1 2]})", "expected ',' or ']'"},
      {R"({"a":01})", "expected ',' or '}'"},
      {R"({"a":tru})", "invalid character"},
      {R"({"a":"\x"})", "invalid escape"},
  };
  for (const Case& c : cases) {
    absl::StatusOr<std::vector<Field>> got = json::Fields(c.Raw);
    ASSERT_FALSE(got.ok()) << c.Raw;
    EXPECT_THAT(got.status().message(), HasSubstr(c.Want)) << c.Raw;
  }
}

TEST(ArrayElements, RawTexts) {
  // The comma and bracket inside "a,]" belong to the string and must not end the element or the
  // array.
  absl::StatusOr<std::vector<std::string>> got =
      json::ArrayElements(R"([ 1 , "a,]" ,{"b": [2, 3]}, [], null ])");
  ASSERT_TRUE(got.ok()) << got.status();
  EXPECT_THAT(*got,
              ElementsAre("1", R"("a,]")", R"({"b": [2, 3]})", "[]", "null"));
  EXPECT_TRUE(json::ArrayElements("[]")->empty());
  for (const char* bad : {"", "{}", "[1,]", "[1", "[1]]", "[,1]"}) {
    EXPECT_FALSE(json::ArrayElements(bad).ok()) << bad;
  }
}

TEST(Decode, Values) {
  // The adjacent literals join into one object, and its members keep their order, so the indexes
  // below follow the text.
  absl::StatusOr<json::Decoded> got = json::Decode(
      R"( {"n":null,"t":true,"f":false,"i":-12,"x":2.5e1,"s":"\u00e9",)"
      R"("l":[1,[]],"m":{"a":1,"b":2,"a":3},"big":1e400,"neg":-1e400,)"
      R"("tiny":1e-400} )");
  ASSERT_TRUE(got.ok()) << got.status();
  ASSERT_EQ(got->Kind, json::ValueKind::kMap);
  const auto& m = got->Map;
  ASSERT_EQ(m.size(), 11u);
  EXPECT_EQ(m[0].Value.Kind, json::ValueKind::kNull);
  EXPECT_TRUE(m[1].Value.Boolean);
  EXPECT_EQ(m[2].Value.Kind, json::ValueKind::kBool);
  EXPECT_FALSE(m[2].Value.Boolean);
  EXPECT_EQ(m[3].Value.Number, -12);
  // Text keeps the number as it was written next to its numeric value, so 2.5e1 is not rewritten
  // as 25.
  EXPECT_EQ(m[3].Value.Text, "-12");
  EXPECT_EQ(m[4].Value.Number, 25);
  EXPECT_EQ(m[4].Value.Text, "2.5e1");
  EXPECT_EQ(m[5].Value.Text, "\u00e9");
  ASSERT_EQ(m[6].Value.List.size(), 2u);
  EXPECT_EQ(m[6].Value.List[1].Kind, json::ValueKind::kList);
  const auto& inner = m[7].Value.Map;
  // The second a overwrites the first one's value in place, leaving two members with a still ahead
  // of b.
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(inner[0].Key, "a");
  EXPECT_EQ(inner[0].Value.Number, 3);
  EXPECT_EQ(inner[1].Key, "b");
  // 1e400 is beyond a double's range and decodes to infinity rather than failing; 1e-400
  // underflows to 0.
  EXPECT_TRUE(std::isinf(m[8].Value.Number) && m[8].Value.Number > 0);
  EXPECT_EQ(m[8].Value.Text, "1e400");
  EXPECT_TRUE(std::isinf(m[9].Value.Number) && m[9].Value.Number < 0);
  EXPECT_EQ(m[10].Value.Number, 0);

  for (const char* bad :
       {"", "1 2", "[1,]", "{\"a\"}", "nul", "-", "1.", "01", "\"\\u12\""}) {
    EXPECT_FALSE(json::Decode(bad).ok()) << bad;
  }
}

TEST(Decode, DepthIsBounded) {
  // The brackets are balanced, so depth is the only reason to refuse this text.
  const std::string deep(json::kMaxDecodeDepth + 1, '[');
  absl::StatusOr<json::Decoded> got =
      json::Decode(deep + std::string(deep.size(), ']'));
  ASSERT_FALSE(got.ok());
  EXPECT_THAT(got.status().message(), HasSubstr("max depth"));
  const std::string ok(100, '[');
  EXPECT_TRUE(json::Decode(ok + std::string(ok.size(), ']')).ok());
}

TEST(ValueEnd, DeepNestingNeedsNoRecursion) {
  // 1 << 20 is 1,048,576 open arrays, enough to exhaust a typical stack if each level took a call.
  const std::string open(1 << 20, '[');
  const std::string text = open + std::string(open.size(), ']') + " x";
  // The end is one past the last bracket, which is the text size less the two bytes of " x". An
  // array that is never closed has no end and gives npos.
  EXPECT_EQ(json::ValueEnd(text, 0), text.size() - 2);
  EXPECT_EQ(json::ValueEnd(open, 0), std::string_view::npos);
}

}  // namespace
}  // namespace zorvil::record
