/*
 * Checks that JSONValue keeps kinds apart, compares numbers by value and loses nothing between
 * reading and writing. Values are built from JSON text, so the parser chooses how each number is
 * stored, and the cases pair texts that lead to different storage for the same value.
 */
#include "engine/json_value.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/json.h"

namespace orvanta::engine {
namespace {

JSONValue parsed(const char* text) {
  return JSONValue::fromJson(nlohmann::json::parse(text));
}

TEST(JSONValue, KindsAreKeptApart) {
  const struct {
    const char* text;
    JSONValue::Kind kind;
  } cases[] = {
      {"null", JSONValue::Kind::kNull},    {"true", JSONValue::Kind::kBool},
      {"1", JSONValue::Kind::kNumber},     {"-1.5", JSONValue::Kind::kNumber},
      {"\"1\"", JSONValue::Kind::kString}, {"[]", JSONValue::Kind::kArray},
      {"{}", JSONValue::Kind::kObject},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parsed(c.text).kind(), c.kind) << c.text;
  // Guards against conversions between kinds: true is not 1, and a string of digits is not a
  // number.
  EXPECT_NE(parsed("1"), parsed("true"));
  EXPECT_NE(parsed("0"), parsed("false"));
  EXPECT_NE(parsed("1"), parsed("\"1\""));
  EXPECT_NE(parsed("null"), parsed("0"));
  EXPECT_EQ(JSONValue(), parsed("null"));
}

// The pairs cross the stored forms at their limits, such as 2^63 as an unsigned integer against
// the same value as a double. In the last pair the low 64 bits agree, so a comparison that wraps
// would call them equal.
TEST(JSONValue, NumbersCompareAndHashByValue) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"1", "1.0", true},
      {"0", "-0", true},
      {"0.0", "-0.0", true},
      {"-3", "-3.0", true},
      {"1e2", "100", true},
      {"18446744073709551615", "18446744073709551615", true},
      {"9223372036854775808", "9223372036854775808.0", true},
      {"-9223372036854775808", "-9223372036854775808.0", true},
      {"0.5", "0.5", true},
      // A double cannot tell 2^53 + 1 from 2^53; exact integers can.
      {"9007199254740993", "9007199254740992", false},
      {"9007199254740993", "9007199254740992.0", false},
      {"1", "1.5", false},
      {"-1", "18446744073709551615", false},
  };
  for (const auto& c : cases) {
    const JSONValue a = parsed(c.a);
    const JSONValue b = parsed(c.b);
    EXPECT_EQ(a == b, c.equal) << c.a << " vs " << c.b;
    // Hashes are checked for equal pairs only, since unequal values may collide.
    if (c.equal) {
      EXPECT_EQ(a.hash(), b.hash()) << c.a << " vs " << c.b;
    }
  }
}

// The nested 1 and 1.0 also show that number comparison by value reaches inside arrays and
// objects.
TEST(JSONValue, ObjectsIgnoreMemberOrderArraysDoNot) {
  const JSONValue a = parsed(R"({"x":[null,1,{"k":"v"}],"y":true})");
  const JSONValue b = parsed(R"({"y":true,"x":[null,1.0,{"k":"v"}]})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<JSONValue>()(a), std::hash<JSONValue>()(b));
  EXPECT_NE(parsed("[1,2]"), parsed("[2,1]"));
  EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"a":1,"b":1})"));
  EXPECT_NE(parsed(R"({"a":1})"), parsed(R"({"b":1})"));
}

TEST(JSONValue, RoundTripsThroughEncoding) {
  const JSONValue value = parsed(R"({"a":[null,3,{"b":"c"}],"n":-0.25})");
  EXPECT_EQ(JSONValue::fromJson(value.toJson()), value);
  // Member names stay as written: no key conversion inside a value.
  EXPECT_TRUE(parsed(R"({"parent_id":1})").toJson().contains("parent_id"));
}

// Members come out sorted by key, so f precedes list although it was read last.
TEST(JSONValue, FoundationValueKeepsNullsAndExactIntegers) {
  const JSONValue value = parsed(
      R"({"list":[1,null,"x"],"n":9007199254740993,"u":18446744073709551615,"f":0.1})");
  EXPECT_EQ(core::writeJson(value.foundationValue()),
            R"({"f":0.1,"list":[1,null,"x"],"n":9007199254740993,)"
            R"("u":18446744073709551615})");
}

TEST(JSONValue, RefusesValuesJsonTextCannotHold) {
  // Built through the library because no JSON text parses to a binary value.
  EXPECT_THROW((void)JSONValue::fromJson(nlohmann::json::binary({1, 2})),
               core::DecodingError);
}

}  // namespace
}  // namespace orvanta::engine
