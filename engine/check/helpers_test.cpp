/*
 * Checks the small readers the validation rules share, mostly by feeding them raw JSON text and
 * comparing what comes back. An absent value is passed as std::nullopt and kept apart from the
 * JSON text `null`, because some readers answer the two differently. Lower-casing is compared with
 * query::Downcase instead of fixed strings, and the duplicate index is read back through its
 * callback. The tests share no state, so their order does not matter.
 */
#include <string>
#include <vector>

#include "check/internal.h"
#include "gtest/gtest.h"
#include "query/downcase.h"

namespace zorvil::check::internal {
namespace {

TEST(IdentityTest, StringsAndNumbersNeverMatch) {
  std::optional<Identity> text = identityOf("\"12345678\"");
  std::optional<Identity> number = identityOf("12345678");
  ASSERT_TRUE(text && number);
  // The prefix keeps them apart: the keys are "s:12345678" and "j:12345678".
  EXPECT_NE(text->Key, number->Key);
  EXPECT_EQ(identityOf(" 12345678 ")->Key, number->Key);
  // Escapes are resolved before comparing.
  EXPECT_EQ(identityOf("\"a\\u0031\"")->Key, identityOf("\"a1\"")->Key);
  EXPECT_FALSE(identityOf("null"));
  EXPECT_FALSE(identityOf(" false "));
  EXPECT_FALSE(identityOf(std::nullopt));
  // An empty string is still truthy, so it yields an identity, with the key "s:".
  EXPECT_TRUE(identityOf("\"\""));
}

TEST(ReadersTest, DecodeString) {
  EXPECT_EQ(decodeString("null"), std::string());
  EXPECT_EQ(decodeString("\"a\\\"b\""), std::string("a\"b"));
  EXPECT_FALSE(decodeString("12").has_value());
  EXPECT_FALSE(decodeString(std::nullopt).has_value());
}

TEST(ReadersTest, IntegerFieldAndStrictInteger) {
  std::vector<json::Field> fields = {{"null", "null"},
                                     {"two", "2"},
                                     {"float", "2.0"},
                                     {"text", "\"2\""},
                                     {"exp", "2e0"},
                                     {"neg", "-7"},
                                     {"big", "9223372036854775808"},
                                     {"lead0", "02"}};
  EXPECT_EQ(integerField(fields, "null"), int64_t{0});
  EXPECT_EQ(integerField(fields, "two"), int64_t{2});
  EXPECT_EQ(integerField(fields, "neg"), int64_t{-7});
  // "2.0", "2e0" and the quoted "2" fail on a non-digit, "02" on its leading zero. The "big" value
  // is one above the int64 maximum, so it passes the digit checks and fails only in the
  // conversion.
  for (const char* key : {"float", "text", "exp", "big", "lead0", "absent"}) {
    EXPECT_FALSE(integerField(fields, key).has_value()) << key;
  }
  // The 0 for `null` comes from integerField, which tests for it before calling strictInteger.
  EXPECT_FALSE(strictInteger("null").has_value());
  EXPECT_FALSE(strictInteger(std::nullopt).has_value());
  EXPECT_EQ(strictInteger("1"), int64_t{1});
}

TEST(ReadersTest, TruthyTextOfAndJoinLines) {
  for (const char* raw : {"0", "\"\"", "[]", "{}"}) EXPECT_TRUE(truthy(raw));
  for (const char* raw : {"null", "false", " null ", "\tfalse\n"}) {
    EXPECT_FALSE(truthy(raw)) << raw;
  }
  EXPECT_FALSE(truthy(std::nullopt));
  EXPECT_EQ(textOf("\"a\\tb\""), "a\tb");
  EXPECT_EQ(textOf(" 42 "), "42");
  EXPECT_EQ(textOf(std::nullopt), "");
  EXPECT_EQ(joinLines({3, 7}), "3, 7");
  EXPECT_EQ(joinLines({12}), "12");
}

TEST(ReadersTest, Patterns) {
  EXPECT_TRUE(record::IsRecordID("a1b2c3d4"));
  for (const char* id :
       {"A1B2C3D4", "a1b2c3d", "a1b2c3d4e", " a1b2c3d4", "g1b2c3d4"}) {
    EXPECT_FALSE(record::IsRecordID(id)) << id;
  }
  // Only the shape counts, so a day that February lacks passes.
  EXPECT_TRUE(record::IsDateShape("2024-02-30"));
  for (const char* d :
       {"2024-2-03", "2024/02/03", "02024-02-03", "2024-02-3x"}) {
    EXPECT_FALSE(record::IsDateShape(d)) << d;
  }
}

TEST(ReadersTest, TrimSpaceIsUnicodeAware) {
  EXPECT_EQ(TrimUnicodeSpace("\u00a0\u3000 x y\u2028\t"), "x y");
  EXPECT_TRUE(IsBlank(" \u2003\u0085"));
  EXPECT_FALSE(IsBlank("\u200b"));  // zero-width space is no white space
}

TEST(LowerCaseTest, SameAsDowncase) {
  for (const char* text :
       {"", "Task 1 \u2014 Review", "\u0130STANBUL", "\u03a3\u0391\u03a3 x",
        "\xc3"
        "A\xc3",
        "A\xe2\x80", "\xff\xfe", "\xf0\x9f\x98\x80Z", "\u1c89\ua7cbQ", "ABC",
        "\u00c9T\u00c9"}) {
    // The inputs include cut-off and invalid UTF-8 next to ASCII letters, where splitting the text
    // into runs could change the result.
    EXPECT_EQ(lowerCase(text), query::Downcase(text)) << text;
  }
}

TEST(DuplicateIndexTest, ReportsRepeatedKeysInFirstSeenOrder) {
  DuplicateIndex index;
  index.add("b", 2);
  index.add("a", 3);
  index.add("c", 4);
  index.add("a", 5);
  index.add("b", 9);
  std::vector<std::string> seen;
  index.forEachRepeated(
      [&](const std::string& key, const std::vector<int64_t>& lines) {
        seen.push_back(key + ":" + joinLines(lines));
      });
  // "a" repeats first and so gets the first list of further lines, but the sort by first-seen
  // order puts "b" ahead. "c" stands on one line and is left out.
  EXPECT_EQ(seen, (std::vector<std::string>{"b:2, 9", "a:3, 5"}));
}

}  // namespace
}  // namespace zorvil::check::internal
