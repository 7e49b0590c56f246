#include "record/field_values.h"

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What ForEachFieldValue must give: the field of each record the parse
// reads, the first field of that key as a lookup finds it.
std::vector<std::string> ValuesFromParse(std::string_view text,
                                         std::string_view key) {
  std::vector<std::string> out;
  for (const Record& r : ParseOnOneThread(text).Records) {
    for (const Field& f : r.Fields) {
      if (f.Key == key) {
        out.push_back(f.Value);
        break;
      }
    }
  }
  return out;
}

std::optional<std::vector<std::string>> Values(std::string_view text,
                                               std::string_view key) {
  std::vector<std::string> out;
  if (!ForEachFieldValue(text, key,
                         [&out](std::string_view v) { out.emplace_back(v); })) {
    return std::nullopt;
  }
  return out;
}

TEST(FieldValues, ReadWhatTheParseReads) {
  std::string many = "{";
  for (int i = 0; i < 70; ++i) many += "\"k" + std::to_string(i) + "\":1,";
  many += "\"id\":\"m\"}";
  const struct {
    std::string Text;
    std::vector<std::string> Want;
  } cases[] = {
      {"{\"type\":\"task\",\"id\":\"a1\"}\n{\"id\":\"b2\"}\n",
       {"\"a1\"", "\"b2\""}},
      // No id, blank, not an object, malformed: no value.
      {"{\"type\":\"meta\"}\n\n  \n[1]\n{\"id\":\"x\"\n{\"id\":\"c\"}",
       {"\"c\""}},
      // A repeated key gives its last value.
      {"{\"id\":\"first\",\"id\":\"last\"}", {"\"last\""}},
      // An escaped key is compared decoded.
      {"{\"\\u0069d\":\"esc\"}", {"\"esc\""}},
      {"{\"i\\u0064\":\"one\",\"id\":\"two\"}",
       ValuesFromParse("{\"i\\u0064\":\"one\",\"id\":\"two\"}", "id")},
      // Past the direct reader's member count.
      {many, {"\"m\""}},
      // Line ends, spaces and the byte order mark as the parse takes them.
      {"\xEF\xBB\xBF{\"id\":\"bom\"}\r\n {\"id\" : \"sp\" } \r\r\n",
       {"\"bom\"", "\"sp\""}},
      // A mark on a later line is no record.
      {"{\"id\":\"a\"}\n\xEF\xBB\xBF{\"id\":\"b\"}\n", {"\"a\""}},
      // A lone surrogate half makes the line fail.
      {"{\"id\":\"\\ud800\"}\n{\"id\":\"ok\"}", {"\"ok\""}},
      // Values of any kind, raw.
      {"{\"id\":7}\n{\"id\":null}\n{\"id\":{\"a\":[1]}}",
       {"7", "null", "{\"a\":[1]}"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Values(c.Text, "id"), c.Want) << c.Text;
    EXPECT_EQ(ValuesFromParse(c.Text, "id"), c.Want) << c.Text;
  }
}

TEST(FieldValues, TextThatIsNotUTF8ReadsNothing) {
  EXPECT_EQ(Values("{\"id\":\"a\"}\n{\"id\":\"\xC3\x28\"}\n", "id"),
            std::nullopt);
  EXPECT_THAT(ValuesFromParse("{\"id\":\"a\"}\n\xff\n", "id"), IsEmpty());
  EXPECT_THAT(*Values("", "id"), IsEmpty());
}

// Damaged library lines: bytes flipped, dropped, doubled and cut, with
// escapes, marks and line ends thrown in. The values read must be the
// parse's whatever the damage.
TEST(FieldValues, DamagedTextsAgreeWithTheParse) {
  const std::vector<std::string> lines = {
      "{\"type\":\"meta\",\"version\":2}",
      "{\"type\":\"section\",\"id\":\"9e3779b1\",\"title\":\"Inbox\"}",
      "{\"type\":\"task\",\"id\":\"3c6ef362\",\"parent\":\"9e3779b1\","
      "\"title\":\"Task 0 \\u2014 review\",\"tags\":[\"work\",\"@office\"],"
      "\"scheduled_time\":{\"local\":\"08:00\"},\"body\":\"a\\nb\"}",
      "{\"id\":\"dup\",\"type\":\"task\",\"id\":\"dup2\"}",
      "{\"\\u0069d\":\"esc\",\"type\":\"task\"}",
  };
  const std::string noise[] = {
      "\"", "\\",           "{",   "}",       ",",    ":",       "\n",
      "\r", "\xEF\xBB\xBF", "\\u", "\\ud83d", "\xC3", "\"id\":", " ",
      "\t", "\x7f",         "null"};
  std::mt19937 rng(56);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) {
      text += lines[rng() % lines.size()];
      text += rng() % 5 == 0 ? "\r\n" : "\n";
    }
    const int damage = static_cast<int>(rng() % 4);
    for (int d = 0; d < damage && !text.empty(); ++d) {
      const size_t at = rng() % text.size();
      switch (rng() % 4) {
        case 0:
          text[at] = static_cast<char>(rng() % 256);
          break;
        case 1:
          text.erase(at, 1 + rng() % 8);
          break;
        case 2:
          text.insert(at, noise[rng() % std::size(noise)]);
          break;
        default:
          text.resize(at);
          break;
      }
    }
    const std::optional<std::vector<std::string>> got = Values(text, "id");
    const Result parsed = ParseOnOneThread(text);
    const bool utf8 = parsed.Errors.empty() || parsed.Errors.front().Line != 0;
    ASSERT_EQ(got.has_value(), utf8) << text;
    if (got) {
      ASSERT_EQ(*got, ValuesFromParse(text, "id")) << text;
    }
  }
}

}  // namespace
}  // namespace zorvil::record
