/*
 * Pins the text writeJson() produces and the values and errors the decoders give. The writer tests
 * compare whole strings, so a change of key order, spacing, number form or escaping shows up. The
 * reader tests call required<> and optional<> on parsed documents, first directly and then through
 * Library and Task, whose nested fromJson() calls build up the path a DecodingError reports. The
 * last test feeds randomly damaged text through the same two records.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace orvanta::core {
namespace {

using Json = nlohmann::ordered_json;

// Inner keys go in as z, a and outer ones as b, a, so insertion order and sorted order differ at
// both levels, and a writer that sorts only the top one is caught.
Json example() {
  Json inner = Json::object();
  inner["z"] = 1;
  inner["a"] = "x/y";
  Json doc = Json::object();
  doc["b"] = inner;
  doc["a"] = Json::array({true, nullptr, "é\n"});
  return doc;
}

TEST(WriteJson, KeepsInsertionOrderAndEscapesSlashesByDefault) {
  EXPECT_EQ(writeJson(example()),
            R"({"b":{"z":1,"a":"x\/y"},"a":[true,null,"é\n"]})");
}

TEST(WriteJson, SortsKeysAtEveryLevelAndCanLeaveSlashes) {
  EXPECT_EQ(writeJson(example(), {.sortedKeys = true, .escapeSlashes = false}),
            R"({"a":[true,null,"é\n"],"b":{"a":"x/y","z":1}})");
}

// The key "é" starts with byte 0xC3, so it comes after 0x7F only when bytes compare as unsigned;
// as signed chars it would come right after the empty key.
TEST(WriteJson, SortsKeysByUtf8Bytes) {
  Json doc = Json::object();
  for (const char* key : {"é", "z", "a", "B", "", "aa", "\x7f"}) doc[key] = 0;
  EXPECT_EQ(writeJson(doc, {.sortedKeys = true}),
            "{\"\":0,\"B\":0,\"a\":0,\"aa\":0,\"z\":0,\"\x7f\":0,\"é\":0}");
}

TEST(WriteJson, PrettyForms) {
  const struct {
    Json value;
    const char* text;
  } cases[] = {
      {Json::object(), "{}"},
      {Json::array(), "[]"},
      {Json(5), "5"},
      {Json::array({1, Json::array(), Json::object()}),
       "[\n  1,\n  [],\n  {}\n]"},
      {example(),
       "{\n  \"b\": {\n    \"z\": 1,\n    \"a\": \"x\\/y\"\n  },\n"
       "  \"a\": [\n    true,\n    null,\n    \"é\\n\"\n  ]\n}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(writeJson(c.value, {.pretty = true}), c.text) << c.text;
  }
}

// The expected doubles have the shortest digits that read back to the same value, so a third needs
// sixteen and 1.0 becomes plain 1. Integers must not pass through double: the largest 64-bit value
// would come out rounded.
TEST(WriteJson, NumberForms) {
  const struct {
    Json value;
    const char* text;
  } cases[] = {
      {Json(0), "0"},
      {Json(-42), "-42"},
      {Json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Json(1.0), "1"},
      {Json(-0.0), "-0"},
      {Json(1.5), "1.5"},
      {Json(0.1), "0.1"},
      {Json(1.0 / 3.0), "0.3333333333333333"},
      {Json(123456789.25), "123456789.25"},
      {Json(9007199254740992.0), "9007199254740992"},
      {Json(1e20), "1e+20"},
      {Json(1e-7), "1e-07"},
      {Json(-2.5e-300), "-2.5e-300"},
  };
  for (const auto& c : cases) EXPECT_EQ(writeJson(c.value), c.text);
}

// JSON has no text for NaN or infinity, and the library's own dump() would write null; the writer
// must throw instead, also for a number inside a list.
TEST(WriteJson, RefusesNumbersThatAreNotFinite) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW((void)writeJson(Json::array({d})), Error);
  }
}

// Invalid UTF-8 becomes U+FFFD once for each refused byte, not once per sequence: the surrogate's
// three bytes give three marks. U+007F and U+2028 pass unescaped. The control-character case
// states its length, 3, because a leading NUL would end a plain C string at once.
TEST(WriteJson, StringEscapes) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"日本 ☃ 😀", "\"日本 ☃ 😀\""},
      {"\u2028", "\"\u2028\""},
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},                                       // stray byte
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // overlong slash
      {"\xED\xA0\x80",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate
      {"\xE2\x98", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(writeJson(Json(c.in)), c.out);
}

// A record with the decoders' own shape, for paths through nesting.
struct Task {
  std::string id;
  std::int64_t revision;
  std::optional<std::string> note;

  // Braced initialisers run left to right, so when several members are bad the first in this order
  // is the one reported.
  static Task fromJson(const nlohmann::json& v) {
    return {required<std::string>(v, "id"),
            required<std::int64_t>(v, "revision"),
            optional<std::string>(v, "note")};
  }
};

struct Library {
  std::vector<Task> tasks;
  std::map<std::string, int> counts;

  static Library fromJson(const nlohmann::json& v) {
    return {required<std::vector<Task>>(v, "tasks"),
            required<std::map<std::string, int>>(v, "counts")};
  }
};

TEST(Decode, RequiredAndOptionalMembers) {
  const auto object = nlohmann::json::parse(
      R"({"t":true,"i":7,"f":7.0,"h":7.5,"big":18446744073709551615,
          "s":"é","n":null,"a":[1,2],"o":{"Key_x":1}})");
  EXPECT_EQ(required<bool>(object, "t"), true);
  EXPECT_EQ(required<int>(object, "i"), 7);
  // A number with a zero fraction reads as an integer: 7.0 gives 7, while 7.5 is refused below.
  EXPECT_EQ(required<std::int64_t>(object, "f"), 7);
  EXPECT_EQ(required<double>(object, "i"), 7.0);
  EXPECT_EQ(required<double>(object, "h"), 7.5);
  EXPECT_EQ(required<std::string>(object, "s"), "é");
  EXPECT_EQ(required<QString>(object, "s"), QString::fromUtf8("é"));
  EXPECT_EQ(required<std::vector<int>>(object, "a"), (std::vector<int>{1, 2}));
  EXPECT_EQ((required<std::map<std::string, int>>(object, "o")),
            (std::map<std::string, int>{{"Key_x", 1}}));
  EXPECT_EQ(optional<int>(object, "i"), 7);
  EXPECT_EQ(optional<int>(object, "n"), std::nullopt);
  EXPECT_EQ(optional<int>(object, "absent"), std::nullopt);
  EXPECT_EQ(required<nlohmann::json>(object, "o"), object["o"]);

  using P = DecodingError::Problem;
  // Each read sits in a lambda so that it throws inside the loop's try block, not while the table
  // is built. optional<> forgives absence and null only: a text where an int is wanted still
  // fails.
  const struct {
    std::function<void()> read;
    P problem;
  } failures[] = {
      {[&] { (void)required<int>(object, "absent"); }, P::kMissing},
      {[&] { (void)required<int>(object, "n"); }, P::kNull},
      {[&] { (void)required<nlohmann::json>(object, "n"); }, P::kNull},
      {[&] { (void)required<int>(object, "h"); }, P::kWrongKind},
      {[&] { (void)required<std::int64_t>(object, "big"); }, P::kWrongKind},
      {[&] { (void)required<bool>(object, "i"); }, P::kWrongKind},
      {[&] { (void)required<std::string>(object, "i"); }, P::kWrongKind},
      {[&] { (void)required<double>(object, "s"); }, P::kWrongKind},
      {[&] { (void)optional<int>(object, "s"); }, P::kWrongKind},
      {[&] { (void)required<std::vector<int>>(object, "o"); }, P::kWrongKind},
      {[&] { (void)required<int>(object["a"], "x"); }, P::kWrongKind},
  };
  for (std::size_t i = 0; i < std::size(failures); ++i) {
    try {
      failures[i].read();
      ADD_FAILURE() << "case " << i << " decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.problem(), failures[i].problem) << "case " << i;
    }
  }
}

// The path names a member even when it is absent: the second task has no revision, giving
// tasks[1].revision. A document that is itself a list fails before a member is entered, so its
// path is empty.
TEST(Decode, NamesTheNestedMember) {
  const struct {
    const char* json;
    const char* path;
  } cases[] = {
      {R"({"tasks":[{"id":"a","revision":1},{"id":"b"}],"counts":{}})",
       "tasks[1].revision"},
      {R"({"tasks":[{"id":"a","revision":1,"note":3}],"counts":{}})",
       "tasks[0].note"},
      {R"({"tasks":[7],"counts":{}})", "tasks[0]"},
      {R"({"tasks":[],"counts":{"Today":"x"}})", "counts.Today"},
      {R"({"tasks":[]})", "counts"},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    try {
      (void)decodeJson<Library>(nlohmann::json::parse(c.json));
      ADD_FAILURE() << c.json << " decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.path(), c.path) << c.json;
    }
  }
  const Library library = decodeJson<Library>(nlohmann::json::parse(
      R"({"tasks":[{"id":"a","revision":2,"note":null,"extra":1}],
          "counts":{"b":1}})"));
  ASSERT_EQ(library.tasks.size(), 1u);
  EXPECT_EQ(library.tasks[0].revision, 2);
  EXPECT_EQ(library.tasks[0].note, std::nullopt);
}

// Damaged replies: decoding either succeeds or throws DecodingError.
TEST(Decode, DamagedInputFailsOnlyWithDecodingErrors) {
  const std::string good =
      R"({"tasks":[{"id":"a","revision":1,"note":"n"},{"id":"b","revision":)"
      R"(2}],"counts":{"x":1,"y":-2}})";
  const std::string pieces[] = {
      "null", "1.5",  "\"s\"",  "[]",
      "{}",   "true", "-1e400", "99999999999999999999",
      "0"};
  // A fixed seed, with plain remainders rather than library distributions, gives the same damage
  // on each run and with each standard library.
  std::mt19937 random(20240601);
  int decoded = 0, refused = 0, unparsable = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text.erase(at, 1 + random() % 8);
          break;
        case 1:
          text.insert(at, pieces[random() % std::size(pieces)]);
          break;
        default:
          text[at] = static_cast<char>(random() % 256);
      }
      // Keeps the next edit's remainder from dividing by zero after an erase has emptied the text.
      if (text.empty()) text = "{}";
    }
    // With exceptions off, broken syntax comes back as a discarded value, so the try block below
    // sees decoding alone.
    const auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
      ++unparsable;
      continue;
    }
    try {
      (void)decodeJson<Library>(parsed);
      ++decoded;
    } catch (const DecodingError&) {
      ++refused;
    }
  }
  // Shows that some damaged texts still parsed and were turned down by the decoders, not by the
  // parser.
  EXPECT_GT(refused, 0);
  EXPECT_GT(decoded + unparsable, 0);
}

}  // namespace
}  // namespace orvanta::core
