/*
 * Pins the exact bytes that records are written as, and checks that this text stays the same when
 * it is read and written again. The early tests build records from raw key and value text, or read
 * them from one line with Parse, then compare what DumpRecord gives with a spelled-out answer.
 * Building in memory goes round the parser, so it also reaches values that reading would refuse.
 * Later tests pass whole texts through Dump and Parse, using a stored corpus and seeded random
 * records, and the last ones call NestedCanonical, EncodeJSON and HasNestedOrder directly. The
 * tests share helpers but no state, so they can run in any order.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::record {
namespace {

using ::testing::HasSubstr;

// Assigns the list as a whole, so order and repeated keys reach the writer as given; the tests of
// repeats and of stored order depend on that.
Record Make(std::vector<Field> fields) {
  Record r;
  r.Fields = std::move(fields);
  return r;
}

// A failed write is reported without stopping the test, and the empty string returned then cannot
// match a record's text, which is at least "{}".
std::string DumpOne(const Record& r) {
  absl::StatusOr<std::string> line = DumpRecord(r);
  EXPECT_TRUE(line.ok()) << line.status();
  return line.ok() ? *line : "";
}

// Canonical text of one line of input, read by the parser.
std::string Canonical(std::string_view line) {
  Result parsed = Parse(line);
  EXPECT_TRUE(parsed.OK()) << line;
  // Guards the index below. The marker matches no expected text, so a line that gives no record,
  // or several, fails the caller's comparison too.
  if (parsed.Records.size() != 1) return "<no record>";
  return DumpOne(parsed.Records[0]);
}

// An unexpected success is wrapped in a marker, so it cannot pass for an error message and the
// failure shows what was written.
std::string ErrorOf(const Record& r) {
  absl::StatusOr<std::string> line = DumpRecord(r);
  return line.ok() ? "<ok: " + *line + ">"
                   : std::string(line.status().message());
}

// Binary mode keeps line ends byte for byte. A file that cannot be opened gives an empty string,
// not an error, so callers must check for that.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DumpRecordTest, KeyOrderThenOtherKeysInStoredOrder) {
  const Record r = Make({{"title", "\"B\""},
                         {"zeta", "1"},
                         {"type", "\"task\""},
                         {"id", "\"x\""},
                         {"alpha", "true"},
                         {"line", "7"}});
  // "zeta" stays before "alpha" because keys outside the table keep stored order and are not
  // sorted. "line" is given with the value 7 and must not be written.
  EXPECT_EQ(DumpOne(r),
            R"({"type":"task","id":"x","title":"B","zeta":1,"alpha":true})");

  // All 31 keys, given in reverse, come out in table order.
  const std::vector<std::string> order = {"type",        "id",
                                          "parent",      "role",
                                          "state",       "priority",
                                          "title",       "tags",
                                          "scheduled",   "scheduled_time",
                                          "deadline",    "deadline_time",
                                          "recur",       "recur_anchor",
                                          "lead",        "lead_skip",
                                          "delegation",  "proposed_by",
                                          "chain",       "flow",
                                          "flow_origin", "weather_hold",
                                          "closed",      "rejected",
                                          "archived",    "archived_parent",
                                          "links",       "checklist",
                                          "ranks",       "body",
                                          "updated"};
  Record all;
  std::string want = "{";
  // Filling in reverse means a writer that merely kept stored order would fail. The value true is
  // used because empty values would be left out.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    all.Fields.push_back({*it, "true"});
  }
  for (const std::string& key : order) {
    // A size above 1 means a member already follows the opening brace, so a comma is due; the
    // first key gets only its quote.
    want += (want.size() > 1 ? ",\"" : "\"") + key + "\":true";
  }
  want += "}";
  EXPECT_EQ(DumpOne(all), want);
}

TEST(DumpRecordTest, RepeatedKeysWriteTheFirstOccurrenceOnly) {
  const Record r = Make({{"x", "null"},
                         {"title", "\"first\""},
                         {"x", "2"},
                         {"title", "\"second\""},
                         {"y", "1"},
                         {"y", "2"}});
  // "x" is missing altogether: its first occurrence is null, which is left out, and that still
  // uses up the key, so the later 2 is not written in its place.
  EXPECT_EQ(DumpOne(r), R"({"title":"first","y":1})");

  // Many distinct unknown keys keep their order and still drop repeats.
  Record many;
  std::string want = "{";
  for (int i = 0; i < 40; ++i) {
    many.Fields.push_back({"k" + std::to_string(i), std::to_string(i)});
    want +=
        (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  }
  // Comes after 40 distinct keys, so the repeat has to be found among many; "k3" must keep its
  // first value, 3.
  many.Fields.push_back({"k3", "99"});
  want += "}";
  EXPECT_EQ(DumpOne(many), want);
}

// Lines as read by the parser and the one canonical line each gives.
TEST(DumpRecordTest, CanonicalForms) {
  // Being empty is judged after a nested object has been reduced: a deadline_time whose local is
  // "" and timezone is null loses both members, so the field goes too. Zero, false and " " do not
  // count as empty. Unknown members differ by key: scheduled_time drops them, delegation keeps
  // those that are not empty, and proposed_by keeps even a null one.
  const struct {
    const char* In;
    const char* Want;
  } cases[] = {
      // Empty values are left out at the top level only.
      {R"({"type":"task","id":"y","tags":[],"body":"","parent":null,"other":{ },"closed":false,"priority":0,"x":[ ],"s":" "})",
       R"({"type":"task","id":"y","priority":0,"closed":false,"s":" "})"},
      {R"({"misc":{"a":null,"b":"","c":[ ]},"list":[null,"",{ }]})",
       R"({"misc":{"a":null,"b":"","c":[]},"list":[null,"",{}]})"},
      {R"({ "version" : 2 , "type" : "meta" })",
       R"({"type":"meta","version":2})"},
      // Nested objects in their fixed inner order.
      {R"({"scheduled_time":{"fold":0,"extra":1,"timezone":"Europe/Paris","local":"09:00"}})",
       R"({"scheduled_time":{"local":"09:00","timezone":"Europe/Paris","fold":0}})"},
      {R"({"type":"task","deadline_time":{"local":"","timezone":null}})",
       R"({"type":"task"})"},
      {R"({"proposed_by":{"x":null,"kind":"agent","name":""}})",
       R"({"proposed_by":{"kind":"agent","x":null}})"},
      {R"({"delegation":{"zz":"","note":"n","y":[],"status":"ready","kind":"agent","q":{"b":null}}})",
       R"({"delegation":{"kind":"agent","status":"ready","note":"n","q":{"b":null}}})"},
      {R"({"chain":{"x":1,"repeating":false,"next_id":"a","delay_days":2.50}})",
       R"({"chain":{"next_id":"a","delay_days":2.5,"repeating":false,"x":1}})"},
      {R"({"delegation":"text","chain":[1, 2]})",
       R"({"delegation":"text","chain":[1,2]})"},
      {R"({"links":[{"label":"L","url":"U","x":""}, "s", {"label":null}, 1.0]})",
       R"({"links":[{"url":"U","label":"L"},"s",{},1.0]})"},
      {R"({"links":"notes"})", R"({"links":"notes"})"},
      // Checklist and ranks through their codecs when valid, generic
      // otherwise.
      {R"({"ranks":{"b":"G","a":"V"},"checklist":[{"done":true,"title":"A"},{"title":"B\u00e9","done":false}]})",
       R"({"checklist":[{"title":"A","done":true},{"title":"Bé"}],"ranks":{"a":"V","b":"G"}})"},
      {R"({"checklist":[{"done":"yes","title":"A"}],"ranks":{"Bad":"V", "b" : "G"}})",
       R"({"checklist":[{"done":"yes","title":"A"}],"ranks":{"Bad":"V","b":"G"}})"},
      {R"({"checklist":[{"title":"A","x":1.50}]})",
       R"({"checklist":[{"title":"A","x":1.5}]})"},
      {R"({"type":"task","ranks":{},"checklist":[ ]})", R"({"type":"task"})"},
      // Numbers.
      {R"({"n":[1.0,1e2,-0.0,-0,1.50,1E2,0e0,12345678901234567890123,-1e-400,2.5E-5]})",
       R"({"n":[1.0,100.0,-0.0,0,1.5,100.0,0.0,12345678901234567890123,-0.0,0.000025]})"},
      {R"({"n":[1e14,1.5e-9,5e-324,1e23,-0,0]})",
       R"({"n":[100000000000000.0,0.0000000015,5e-324,9.999999999999999e+22,0,0]})"},
      // Strings: decoded and written again with the library escaping.
      {R"({"title":"a\/b\u00e9\u001F\u0001\t\"\\\ud83d\ude00"})",
       "{\"title\":\"a/b\xc3\xa9\\u001f\\u0001\\t\\\"\\\\\xf0\x9f\x98\x80\"}"},
      {R"({"k\u00e9\/":"\u2028"})", "{\"k\xc3\xa9/\":\"\xe2\x80\xa8\"}"},
  };
  // In the number rows a value written with a fraction or exponent stays a float, so 1e2 gives
  // 100.0 and -0.0 keeps its sign, while the integer -0 becomes 0. Integers too long for 64 bits
  // keep their digits, and -1e-400 underflows to -0.0.
  for (const auto& c : cases) {
    EXPECT_EQ(Canonical(c.In), c.Want) << c.In;
  }
}

// Values already in the written form are copied; one detail deep inside
// that is not must still be written anew.
TEST(DumpRecordTest, NearlyWrittenValues) {
  // Forty levels is well inside the nesting the writer accepts, so this value must come out
  // unchanged.
  const std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
  // A key repeated inside a nested object keeps its first position but takes its last value:
  // {"a":1,"b":[],"a":2} gives {"a":2,"b":[]}. That differs from repeated top-level fields, where
  // the first value is written.
  const struct {
    // Owned strings, since the rows with deep nesting are put together at run time.
    std::string In;
    std::string Want;
  } cases[] = {
      {R"({"x":["a",{"b":[1,-0]}]})", R"({"x":["a",{"b":[1,0]}]})"},
      {R"({"x":["a",{"b":[1,1.50]}]})", R"({"x":["a",{"b":[1,1.5]}]})"},
      {R"({"x":["a",{"b":[1,1e2]}]})", R"({"x":["a",{"b":[1,100.0]}]})"},
      {R"({"x":[{"a":1,"b":[],"a":2}]})", R"({"x":[{"a":2,"b":[]}]})"},
      {R"({"x":[{"b\u0061":1}]})", R"({"x":[{"ba":1}]})"},
      {R"({"x":[{"k":"\/"}],"y":"\u00e9"})",
       "{\"x\":[{\"k\":\"/\"}],\"y\":\"\xc3\xa9\"}"},
      {R"({"x":[{"k":"\u001F\u000a"}]})", R"({"x":[{"k":"\u001f\n"}]})"},
      {R"({"x":[true,false,null,"\n\"\\",0,-7,"\u0001",{},[]],"y":{"a":{}}})",
       R"({"x":[true,false,null,"\n\"\\",0,-7,"\u0001",{},[]],"y":{"a":{}}})"},
      {"{\"x\":" + deep + "}", "{\"x\":" + deep + "}"},
      {R"({"checklist":[{"title":"A","extra":[1,1.50]}]})",
       R"({"checklist":[{"title":"A","extra":[1,1.5]}]})"},
      // Nested objects, checklists and ranks in their written order are
      // copied; members out of order, empty or not kept are not.
      {R"({"scheduled_time":{"local":"09:00","timezone":"Europe/Paris","fold":0}})",
       R"({"scheduled_time":{"local":"09:00","timezone":"Europe/Paris","fold":0}})"},
      {R"({"scheduled_time":{"timezone":"Europe/Paris","local":"09:00"}})",
       R"({"scheduled_time":{"local":"09:00","timezone":"Europe/Paris"}})"},
      {R"({"scheduled_time":{"local":"09:00","x":1}})",
       R"({"scheduled_time":{"local":"09:00"}})"},
      {R"({"chain":{"next_id":"a","x":1,"delay_days":2}})",
       R"({"chain":{"next_id":"a","delay_days":2,"x":1}})"},
      {R"({"chain":{"next_id":"a","delay_days":2,"x":1}})",
       R"({"chain":{"next_id":"a","delay_days":2,"x":1}})"},
      {R"({"delegation":{"kind":"agent","note":""}})",
       R"({"delegation":{"kind":"agent"}})"},
      {R"({"delegation":{"kind":"agent","y":[]}})",
       R"({"delegation":{"kind":"agent"}})"},
      {R"({"proposed_by":{"name":"A","kind":"human","x":null}})",
       R"({"proposed_by":{"name":"A","kind":"human","x":null}})"},
      {R"({"proposed_by":{"kind":"human","name":"A"}})",
       R"({"proposed_by":{"name":"A","kind":"human"}})"},
      {R"({"checklist":[{"title":"A","done":true},{"heading":"H"}],"ranks":{"a":"V","b":"G"}})",
       R"({"checklist":[{"title":"A","done":true},{"heading":"H"}],"ranks":{"a":"V","b":"G"}})"},
      {R"({"checklist":[{"title":"A","done":false}],"ranks":{"b":"G","a":"V"}})",
       R"({"checklist":[{"title":"A"}],"ranks":{"a":"V","b":"G"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Canonical(c.In), c.Want) << c.In;
  }
  // Invalid UTF-8 inside a nested string is repaired, not copied.
  Record r = Make({{"x", "[\"a\xff\"]"}});
  // The stray byte 0xff turns into the three bytes of U+FFFD, and the quote and bracket after it
  // survive.
  EXPECT_EQ(DumpOne(r), "{\"x\":[\"a\xef\xbf\xbd\"]}");
}

TEST(DumpRecordTest, InMemoryValues) {
  // The second row holds U+3000 alone and an array with only U+2003 inside. Both count as blank,
  // so both fields are empty and the record is "{}". In the integer row -000 becomes 0, but -0012
  // keeps its leading zeros.
  const struct {
    std::vector<Field> Fields;
    const char* Want;
  } cases[] = {
      // Surrounding white space, Unicode included, is trimmed.
      {{{"title", " \xc2\xa0\"x\"\n"}, {"n", "\t-0\r"}},
       R"({"title":"x","n":0})"},
      {{{"x", "\xe3\x80\x80"}, {"y", "[\xe2\x80\x83]"}}, "{}"},
      // Bytes that are not UTF-8 become U+FFFD, one per byte.
      {{{"title", "\"a\xff\xfe\\n\""}},
       "{\"title\":\"a\xef\xbf\xbd\xef\xbf\xbd\\n\"}"},
      {{{"title", "\"a\xc3\""}}, "{\"title\":\"a\xef\xbf\xbd\"}"},
      // Escaped surrogates that do not pair, which the reader refuses.
      {{{"t", R"("lone \ud800 and \udc00")"}},
       "{\"t\":\"lone \xef\xbf\xbd and \xef\xbf\xbd\"}"},
      // Literals are copied as they stand; long integer digits are kept.
      {{{"a", "true"}, {"b", "-000"}, {"c", "-0012"}},
       R"({"a":true,"b":0,"c":-0012})"},
      {{}, "{}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DumpOne(Make(c.Fields)), c.Want);
  }
}

TEST(DumpRecordTest, Errors) {
  // Numbers too large for a double are reported as Infinity, without a sign even for -1e400, while
  // malformed ones are quoted as they stand. For {"url":1e999} inside links the key named is
  // "url", but a bare 1e999 in the same array is reported at "links".
  const struct {
    std::vector<Field> Fields;
    const char* Message;
  } cases[] = {
      {{{"lead", "1e400"}}, R"(Infinity not allowed in JSON at key "lead")"},
      {{{"lead", "-1e400"}}, R"(Infinity not allowed in JSON at key "lead")"},
      {{{"n", "1.2.3"}}, R"(1.2.3 not allowed in JSON at key "n")"},
      {{{"n", "12a"}}, R"(12a not allowed in JSON at key "n")"},
      {{{"n", "-"}}, R"(- not allowed in JSON at key "n")"},
      {{{"n", "+1"}}, R"(+1 not allowed in JSON at key "n")"},
      // The innermost object key names the failure; arrays keep their key.
      {{{"zeta", R"({"a":{"b\tc":1e999}})"}},
       R"(Infinity not allowed in JSON at key "b\tc")"},
      {{{"tags", R"(["a",1e999])"}},
       R"(Infinity not allowed in JSON at key "tags")"},
      {{{"delegation", R"({"kind":"agent","at":1e999})"}},
       R"(Infinity not allowed in JSON at key "at")"},
      {{{"links", R"([{"url":1e999}])"}},
       R"(Infinity not allowed in JSON at key "url")"},
      {{{"links", R"([1e999])"}},
       R"(Infinity not allowed in JSON at key "links")"},
      {{{"k\x01\xff", "1e999"}},
       R"(Infinity not allowed in JSON at key "k\x01\xff")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(Make(c.Fields)), c.Message);
  }

  // Values that are not JSON at all fail with the decoder's or splitter's
  // error; which words it uses is the reader's business.
  for (const char* bad :
       {"\"open", "[1,", "{\"a\":}", "{\"a\" 1}", "\"a\"b\""}) {
    // The keys cover a plain known field, an unknown one, an object with a fixed inner order and
    // an array of links, so bad text must be refused whichever way the value is written.
    for (const char* key : {"title", "zeta", "delegation", "links"}) {
      EXPECT_FALSE(DumpRecord(Make({{key, bad}})).ok()) << key << " " << bad;
    }
  }
}

TEST(DumpRecordTest, DeepNestingIsRefusedNotACrash) {
  // The parser keeps such a line; writing it must fail cleanly.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  Result parsed = Parse("{\"type\":\"task\",\"x\":" + deep + "}\n");
  // Fatal, because the next line indexes the only record.
  ASSERT_EQ(parsed.Records.size(), 1u);
  absl::StatusOr<std::string> line = DumpRecord(parsed.Records[0]);
  ASSERT_FALSE(line.ok());
  EXPECT_EQ(line.status().message(), "JSON nested too deeply at key \"x\"");

  // Nesting within the limit, strings with brackets in them, still write.
  const std::string ok =
      std::string(900, '[') + "\"[[{\"" + std::string(900, ']');
  Record r;
  // The brackets inside the string have no partners, so counting them as nesting would upset the
  // depth. With 900 levels accepted and 200000 refused, the test leaves the exact limit open.
  r.Set("x", ok);
  EXPECT_EQ(*DumpRecord(r), "{\"x\":" + ok + "}");
}

TEST(DumpTest, FileText) {
  // No records give no bytes, not even a line end; with records, each line ends in one, the last
  // included.
  EXPECT_EQ(*Dump({}), "");
  const std::vector<Record> records = {
      Make({{"version", "2"}, {"type", "\"meta\""}}),
      Make({{"type", "\"task\""}, {"title", "\"a\""}})};
  EXPECT_EQ(*Dump(records),
            "{\"type\":\"meta\",\"version\":2}\n"
            "{\"type\":\"task\",\"title\":\"a\"}\n");

  // Two of these records cannot be written. The error must be that of the earlier one, "lead", and
  // the good record before it does not turn the result into partial output.
  const std::vector<Record> bad = {records[0], Make({{"lead", "1e400"}}),
                                   Make({{"n", "1.2.3"}})};
  const absl::StatusOr<std::string> out = Dump(bad);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.status().message(),
            "Infinity not allowed in JSON at key \"lead\"");
}

// Text the writer produced reads back into records that write out to the
// same bytes.
TEST(DumpTest, CanonicalCorpusIsAFixedPoint) {
  const std::string text = ReadFile(ZORVIL_TESTDATA "/canonical.jsonl");
  // Without this check a missing file would pass unnoticed, since empty text reads as no records
  // and is written as empty text again.
  ASSERT_FALSE(text.empty());
  const Result parsed = Parse(text);
  ASSERT_TRUE(parsed.OK()) << parsed.Errors[0].Line << ": "
                           << parsed.Errors[0].Message;
  const absl::StatusOr<std::string> out = Dump(parsed.Records);
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(*out, text);
}

TEST(DumpTest, MessyFileBecomesCanonical) {
  // Combines a byte order mark, CRLF line ends, loose spaces, keys out of order and a repeated
  // key, none of which may show in the output.
  const std::string text =
      "\xef\xbb\xbf{ \"version\" : 2 , \"type\" : \"meta\" }\r\n"
      "{\"title\":\"B\",\"type\":\"task\",\"a\":1,\"a\":2}\r\n";
  const Result parsed = Parse(text);
  ASSERT_TRUE(parsed.OK());
  // "a" comes out as 2 because reading keeps the last value of a repeated key. The rule that the
  // first one wins applies only to a Record that itself holds the key twice.
  EXPECT_EQ(*Dump(parsed.Records),
            "{\"type\":\"meta\",\"version\":2}\n"
            "{\"type\":\"task\",\"title\":\"B\",\"a\":2}\n");
}

// Random values of every kind: writing what was written changes nothing.
TEST(DumpTest, RandomRecordsAreAFixedPoint) {
  // The fixed seed gives the same records on every run, so a failing round can be repeated.
  std::mt19937_64 rng(99);
  // Gives 0 to n - 1, so n must be above zero. The generator is captured by reference, and each
  // call moves the shared sequence on.
  const auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  // These go between quotes in JSON text as they are, so the escapes in them are JSON escapes and
  // must stay valid there.
  const std::vector<std::string> keys = {
      "type",        "title", "tags",      "delegation", "chain",
      "proposed_by", "links", "checklist", "ranks",      "scheduled_time",
      "lead",        "zeta",  "k\\u00e9",  "a\\\"b",     "url",
      "label",       "note",  "done"};
  // A std::function, because the lambda has to call itself by name. Up to depth 2 three of the
  // nine choices build a container; deeper, only cases 0 to 5 remain, which ends the recursion.
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    switch (pick(depth > 2 ? 6 : 9)) {
      case 0: {
        // Random bits used as a double reach very large and very small exponents, which a uniform
        // range would hardly touch. Infinities and NaN have no JSON spelling and are replaced.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) d = 0.5;
        char buf[40];
        // Seventeen significant digits are enough to read the same double back.
        snprintf(buf, sizeof buf, "%.17g", d);
        std::string s = buf;
        // A whole number such as 123 is printed without a point; adding ".0" keeps it a float, as
        // integers are covered by the next case.
        if (s.find_first_of(".eE") == std::string::npos) s += ".0";
        if (s.find("inf") != std::string::npos) s = "1.5";
        return s;
      }
      case 1:
        // Ranges from -1000 to 999.
        return std::to_string(static_cast<int64_t>(rng() % 2000) - 1000);
      case 2:
        return std::vector<std::string>{"true", "false", "null"}[pick(3)];
      case 3:
        return std::vector<std::string>{R"("plain")",
                                        R"("")",
                                        R"(" ")",
                                        R"("t\u00e9\/\u0001\n\"")",
                                        R"("\ud83d\ude00x")",
                                        "\"\xe2\x80\xa8\""}[pick(6)];
      case 4:
        // Shapes that suit certain keys, but drawn without regard to the key, so ranks may receive
        // a checklist and the writer must cope with the mismatch.
        return std::vector<std::string>{
            R"({"inbox":"V","a:b":"G1"})", R"([{"title":"A","done":true}])",
            R"([{"url":"u","label":"l","z":1}])",
            R"({"local":"09:00","fold":0})"}[pick(4)];
      case 5:
        return "\"" + keys[pick(keys.size())] + "\"";
      default: {
        const bool object = pick(2) == 0;
        std::string out = object ? "{" : "[";
        // Zero to three members; zero gives an empty container, which is left out at the top level
        // but kept inside generic values.
        const int n = pick(4);
        for (int i = 0; i < n; ++i) {
          if (i) out += pick(2) ? "," : " , ";
          // Keys are drawn independently, so one object can hold the same key twice.
          if (object) out += "\"" + keys[pick(keys.size())] + "\":";
          out += value(depth + 1);
        }
        return out + (object ? "}" : "]");
      }
    }
  };
  for (int round = 0; round < 2000; ++round) {
    std::string line = "{";
    const int n = 1 + pick(8);
    for (int i = 0; i < n; ++i) {
      if (i) line += ",";
      line += "\"" + keys[pick(keys.size())] + "\":" + value(0);
    }
    line += "}";
    const Result first = Parse(line);
    ASSERT_TRUE(first.OK()) << line;
    // The first output is the reference, not the random line, which is seldom canonical. The round
    // therefore proves that the output is stable, not that it is the right form.
    const absl::StatusOr<std::string> once = Dump(first.Records);
    ASSERT_TRUE(once.ok()) << line << " " << once.status();
    const Result again = Parse(*once);
    ASSERT_TRUE(again.OK()) << *once;
    EXPECT_EQ(*Dump(again.Records), *once) << line;
  }
}

TEST(NestedCanonicalTest, Forms) {
  // The outer spaces go, the empty note is dropped and kind moves ahead of status.
  EXPECT_EQ(
      *NestedCanonical("delegation",
                       R"( {"note":"","status":"ready","kind":"agent"} )"),
      R"({"kind":"agent","status":"ready"})");
  // Nothing is kept of this object, yet the result is "{}", and null below stays "null": leaving
  // out an empty field is done when a record is written, not here.
  EXPECT_EQ(*NestedCanonical("scheduled_time", R"({"x":1})"), "{}");
  EXPECT_EQ(*NestedCanonical("delegation", "null"), "null");
  // A key without a fixed inner order takes the generic form, where members keep their order and
  // null stays. An array under "chain" is handled the same way.
  EXPECT_EQ(*NestedCanonical("zeta", R"({"b":1.50,"a":null})"),
            R"({"b":1.5,"a":null})");
  EXPECT_EQ(*NestedCanonical("chain", "[ 1 ]"), "[1]");
  EXPECT_EQ(NestedCanonical("chain", "").status().message(),
            "empty value not allowed in JSON at key \"chain\"");
  EXPECT_FALSE(NestedCanonical("chain", "{\"a\"").ok());
}

TEST(EncodeJSONTest, GenericFormAndEmptyKey) {
  // Starts with text in it to show that EncodeJSON appends and does not overwrite.
  std::string out = "x";
  ASSERT_TRUE(
      EncodeJSON(out, R"( {"b":[1E2, {"a":null}], "c":"\u0041"} )").ok());
  EXPECT_EQ(out, R"(x{"b":[100.0,{"a":null}],"c":"A"})");
  out.clear();
  // No key is passed in, so a failure outside any object names the empty key.
  EXPECT_EQ(EncodeJSON(out, "1e400").message(),
            "Infinity not allowed in JSON at key \"\"");
}

TEST(HasNestedOrderTest, FiveKeys) {
  for (const char* key : {"scheduled_time", "deadline_time", "delegation",
                          "chain", "proposed_by"}) {
    EXPECT_TRUE(HasNestedOrder(key)) << key;
  }
  // "links" is refused although its items are written with url before label, since that order
  // belongs to the objects in the array. "Chain" shows that case matters.
  for (const char* key : {"links", "flow", "checklist", "", "Chain"}) {
    EXPECT_FALSE(HasNestedOrder(key)) << key;
  }
}

}  // namespace
}  // namespace zorvil::record
