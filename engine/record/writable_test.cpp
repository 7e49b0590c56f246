// UnwritableValue against the writer itself: a record it passes must
// always write, and where the writer meets the one value it refuses, both
// name it alike.
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/json.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

using ::testing::Optional;

// Expects the line to hold exactly one record. If none was parsed, the failure is recorded and an
// empty record returned, so the caller never indexes an empty list.
Record Parsed(std::string_view line) {
  Result parsed = Parse(line);
  EXPECT_EQ(parsed.Records.size(), 1u) << line;
  return parsed.Records.empty() ? Record() : parsed.Records[0];
}

// Wraps the text in that many arrays: Nested(2, "1") gives [[1]]. Nesting within the inside text
// comes on top of the levels.
std::string Nested(int levels, std::string_view inside = "") {
  return std::string(levels, '[') + std::string(inside) +
         std::string(levels, ']');
}

// The table pins the edges: 1e-999 underflows and is writable, 500 sevens have no fraction or
// exponent and stay as written, and a number's message names the nearest decoded key. Depth counts
// from the field's own value, so an object around Nested(limit) is one level too many, and that
// message names the field, not the inner key.
TEST(UnwritableValue, NamesWhatTheWriterRefuses) {
  const int limit = json::kMaxDecodeDepth;
  const struct {
    std::string Line;
    std::string Message;  // "": writable
  } cases[] = {
      {R"({"type":"task","title":"plain","n":[1,-0,2.5e3,1e-999]})", ""},
      {absl::StrCat(R"({"type":"task","n":)", std::string(500, '7'), "}"), ""},
      {R"({"type":"task","n":1e400})",
       "Infinity not allowed in JSON at key \"n\""},
      {R"({"type":"task","n":-1E+309})",
       "Infinity not allowed in JSON at key \"n\""},
      {R"({"type":"task","n":[{"a":{"b\u0021":[1.5e999]}}]})",
       "Infinity not allowed in JSON at key \"b!\""},
      {R"({"type":"task","n":"1e400","m":{"1e400":"x"}})", ""},
      {R"({"type":"task","line":1e400})", ""},  // never written
      {absl::StrCat(R"({"type":"task","n":)", Nested(limit), "}"), ""},
      {absl::StrCat(R"({"type":"task","n":)", Nested(limit + 1), "}"),
       "JSON nested too deeply at key \"n\""},
      {absl::StrCat(R"({"type":"task","n":{"a":)", Nested(limit), "}}"),
       "JSON nested too deeply at key \"n\""},
      // Brackets inside strings are text.
      {absl::StrCat(R"({"type":"task","n":[")", std::string(2000, '['),
                    R"("]})"),
       ""},
  };
  for (const auto& c : cases) {
    const Record r = Parsed(c.Line);
    if (c.Message.empty()) {
      EXPECT_EQ(UnwritableValue(r), std::nullopt) << c.Line.substr(0, 80);
    } else {
      EXPECT_THAT(UnwritableValue(r), Optional(c.Message))
          << c.Line.substr(0, 80);
    }
  }
}

// Random values in the shapes records hold, now and then one the writer
// cannot write.
class Values {
 public:
  // A fixed seed lets a failing round be reproduced with the same build.
  explicit Values(uint32_t seed) : rng_(seed) {}

  std::string Value(int depth) {
    // Beyond depth 6 only the five scalar cases can be picked, which ends the recursion: Value(0)
    // nests at most seven containers, at depths 0 to 6.
    switch (Pick(depth > 6 ? 5 : 8)) {
      case 0:
        return "\"text\"";
      case 1:
        return Pick(2) ? "null" : "true";
      case 2:
        return Number();
      case 3:
        return "\"esc\\u0041\\n\"";
      case 4:
        return std::to_string(Pick(1000));
      case 5:
      case 6: {
        std::string out = "[";
        for (int k = 0, n = Pick(4); k < n; ++k) {
          absl::StrAppend(&out, k ? "," : "", Value(depth + 1));
        }
        return out + "]";
      }
      default: {
        // The last key carries an escape, so naming it in a message requires decoding it to
        // next_id first.
        static const char* kKeys[] = {"kind",     "mode",         "local",
                                      "timezone", "url",          "label",
                                      "x",        "n\\u0065xt_id"};
        std::string out = "{";
        for (int k = 0, n = Pick(4); k < n; ++k) {
          absl::StrAppend(&out, k ? "," : "", "\"", kKeys[Pick(8)],
                          "\":", Value(depth + 1));
        }
        return out + "}";
      }
    }
  }

  // Two picks in six exceed a double's range, whose largest value is about 1.8e308, and are
  // counted in Infinities. The others must pass: 1.5e-400 underflows, and thirty nines form an
  // integer that is never read as a double.
  std::string Number() {
    switch (Pick(6)) {
      case 0:
        ++Infinities;
        return "1e400";
      case 1:
        ++Infinities;
        return "-2.5E+308";
      case 2:
        return "1.5e-400";
      case 3:
        return std::string(30, '9');
      default:
        return "0.25";
    }
  }

  // Deep now and then: past the limit or just within it.
  std::string MaybeDeep() {
    // Pick(4) gives 0 to 3, so levels runs from two below the limit to one above it. Value(5) can
    // add up to two more, at depths 5 and 6.
    const int levels = json::kMaxDecodeDepth - 2 + Pick(4);
    return Nested(levels, Pick(2) ? "" : Value(5));
  }

  // The distribution includes both its bounds, hence n - 1; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  int Infinities = 0;  // numbers beyond a double's range made so far

 private:
  std::mt19937 rng_;
};

// Each round builds a record line with one to three random fields and puts it through both
// UnwritableValue and DumpRecord. Whatever the first passes, the second must write; messages are
// compared only when both report an infinity.
TEST(UnwritableValue, WhatItPassesTheWriterWrites) {
  static const char* kFields[] = {
      "title",     "scheduled_time", "deadline_time", "delegation", "links",
      "checklist", "ranks",          "proposed_by",   "chain",      "recur",
      "tags",      "surprise",       "priority",      "state"};
  Values values(20240603);
  int refused = 0, compared = 0;
  for (int round = 0; round < 3000; ++round) {
    // The count must cover this record alone, since the comparison below depends on it being
    // exactly one.
    values.Infinities = 0;
    std::string line = R"({"type":"task","id":"0000abcd")";
    for (int k = 0, n = 1 + values.Pick(3); k < n; ++k) {
      absl::StrAppend(
          &line, ",\"", kFields[values.Pick(14)],
          "\":", values.Pick(40) == 0 ? values.MaybeDeep() : values.Value(0));
    }
    line += "}";
    const Record r = Parsed(line);
    const std::optional<std::string> found = UnwritableValue(r);
    const absl::StatusOr<std::string> written = DumpRecord(r);
    if (!found) {
      EXPECT_TRUE(written.ok()) << written.status() << "\n" << line;
      continue;
    }
    ++refused;
    if (!written.ok() &&
        absl::StartsWith(written.status().message(), "Infinity") &&
        found->starts_with("Infinity")) {
      // The same number, unless the record holds two.
      if (values.Infinities == 1) {
        ++compared;
        EXPECT_EQ(*found, written.status().message()) << line;
      }
    }
  }
  // These floors keep the test from passing emptily, should the generator stop producing refused
  // values or comparable messages.
  EXPECT_GT(refused, 100);
  EXPECT_GT(compared, 100);
}

}  // namespace
}  // namespace zorvil::record
