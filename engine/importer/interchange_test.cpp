/*
 * Feeds hand-written JSON through the interchange reader and checks what comes out: a refusal with
 * its exact message, or a node tree with its losses and warnings. Doc wraps item text in a valid
 * envelope, Read parses it with a fixed environment, and ReadItem or Refused narrows the result to
 * one root or one message. Read builds a fresh parser per call, so the tests share no state. A few
 * tests bypass the parser and call the token stream, the alarm description or the timestamp reader
 * directly. Where a result is expected to be accepted, its Refusal has to be ruled out before the
 * tree means anything.
 */
#include "importer/interchange.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "importer/internal.h"
#include "importer/testing_util.h"

namespace zorvil::importer::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Prefix of messages about broken JSON and unknown members. A value of the wrong JSON type in an
// item's own members goes without it and names the path instead; inside a checklist entry or a
// repeat rule, such a fault carries the prefix too.
constexpr char kInvalid[] = "the document is not valid zorvil-import/1 JSON: ";

// Today is Wednesday 15 May 2024 in Berlin.
parser Parser(int maxDepth = 100) {
  // The day and the zone are fixed so that expected dates don't depend on the clock or the
  // machine. MaxDepth defaults to 100, above the document's own limit of 64 levels, so that limit
  // is the one met first unless a test passes a lower number.
  Environment env;
  env.Today = temporal::Date{2024, 5, 15};
  env.Timezone = "Europe/Berlin";
  env.MaxDepth = maxDepth;
  Options options;
  options.Format = "json";
  return parser(options, env);
}

readResult Read(std::string_view data) {
  return Parser().parseInterchange(data);
}

// A document holding the given items.
std::string Doc(std::string_view items) {
  // The items go in unescaped, as comma-separated JSON. The text before them is 37 bytes long, so
  // the first item starts at offset 37; offsets in expected messages shift if the envelope
  // changes.
  return absl::StrCat(R"({"format":"zorvil-import/1","items":[)", Av(items),
                      "]}");
}

// Holds the whole result, because item() hands out a reference into it. Tests therefore keep the
// OneItem in a variable instead of calling item() on a temporary.
struct OneItem {
  readResult read;
  // Roots is empty when nothing was kept, and the checked at() then fails loudly instead of
  // reading past the end.
  const node& item() const { return *read.Doc.Roots.at(0); }
};
OneItem ReadItem(std::string_view item) { return OneItem{Read(Doc(item))}; }

// The message of a refused read, or "" when it was not refused.
std::string Refused(std::string_view data,
                    std::string_view reason = "malformed_source") {
  const readResult r = Read(data);
  // No case expects an empty message, so a document that is wrongly accepted shows up as a
  // mismatch in the caller's comparison.
  if (!r.Refusal) return "";
  // These are EXPECT and not ASSERT because a fatal assertion can't be used in a function that
  // returns a value. Passing the data along names the failing document in table-driven tests.
  EXPECT_EQ(r.Refusal->Reason, reason) << data;
  // Refusals of this format locate the problem by a path such as items[0] in the message, so the
  // line stays 0.
  EXPECT_EQ(r.Refusal->Line, 0) << data;
  return r.Refusal->Message;
}

TEST(Interchange, DocumentRefusals) {
  // Document-level rules. A null items counts as missing, while an object there is a wrong type. A
  // fault inside source names the inner member after the type, as in "a string for app". In the
  // trailing comma case the array closes at offset 37, the comma is at 38, and the brace found
  // where a name should be is at 39.
  struct Case {
    std::string data, message;
  } cases[] = {
      {"", "the document must be an object"},
      {"null", "the document must be an object"},
      {"[{}]", "the document must be an object"},
      {R"({"format":"zorvil-import/1","format":"x","items":[]})",
       R"(the document names "format" twice)"},
      {R"({"Items":[]})", std::string(kInvalid) + R"(unknown field "Items")"},
      // The unknown member is found before the format is judged.
      {R"({"format":"v2","bogus":1,"items":[]})",
       std::string(kInvalid) + R"(unknown field "bogus")"},
      {R"({"format":"zorvil-import/1","items":null})",
       "the document has no items array"},
      {R"({"format":"zorvil-import/1"})", "the document has no items array"},
      {R"({"format":"zorvil-import/1","items":{}})", "items must be an array"},
      {R"({"format":"zorvil-import/1","items":[]} {})",
       std::string(kInvalid) + "unexpected content after the document"},
      {R"({"format":"zorvil-import/1","items":[],})",
       std::string(kInvalid) +
           "invalid JSON at offset 39: expected object key"},
      {R"({"format":"zorvil-import/1","items":[)",
       std::string(kInvalid) + "unexpected end of JSON input"},
      {R"({"format":5,"items":[]})",
       "format has the wrong type: expected a string, found the number 5"},
      {R"({"format":"zorvil-import/1","source":{"app":"x","exported_at":"2024-01-01"},"items":[]})",
       "source.exported_at must be an RFC 3339 timestamp"},
      {R"({"format":"zorvil-import/1","source":{"App":"x"},"items":[]})",
       std::string(kInvalid) + R"(unknown field "App")"},
      {R"({"format":"zorvil-import/1","source":{"app":1},"items":[]})",
       "source has the wrong type: expected a string for app, found the "
       "number 1"},
      {R"({"format":"zorvil-import/1","items":[null]})",
       "items[0]: must be an object"},
      {R"({"format":"zorvil-import/1","items":[7]})",
       "items[0] must be an object"},
      {R"({"format":"zorvil-import/1","items":[}]})",
       std::string(kInvalid) +
           "invalid JSON at offset 37: invalid character looking for a value"},
  };
  for (const Case& c : cases) EXPECT_EQ(Refused(c.data), c.message) << c.data;

  // A foreign format has its own reason, so callers can tell it from a damaged file. It is judged
  // once the members have been read without fault, which is why the bogus member above wins over
  // "v2".
  EXPECT_EQ(
      Refused(R"({"format":"v2","items":[]})", "unsupported_format"),
      R"(the document declares format "v2"; this build reads "zorvil-import/1")");
  // A missing format is reported as the empty one, even though the items themselves would be
  // readable.
  EXPECT_EQ(
      Refused(R"({"items":[{"title":"x"}]})", "unsupported_format"),
      R"(the document declares format ""; this build reads "zorvil-import/1")");
}

TEST(Interchange, DeepArraysAreRefusedAtTheFirstToken) {
  // The million brackets are never closed. Reading on would end in a complaint about depth or
  // about the end of input, so this message shows that the reader stopped at the first bracket,
  // where an object had to be.
  const std::string data =
      R"({"format":"zorvil-import/1","items":[)" + std::string(1000000, '[');
  EXPECT_EQ(Refused(data), "items[0] must be an object");
  // This rule is balanced JSON of 100000 + 100000 = 200000 bytes. The expected message gives its
  // size, not its type or depth, so the length of the raw text has to be checked before the rule
  // is decoded.
  const std::string rule =
      Doc(R"({"title":"x","recurrence":[)" + std::string(100000, '[') +
          std::string(100000, ']') + "]}");
  EXPECT_EQ(Refused(rule),
            "items[0].recurrence[0] is 200000 bytes; a repeat rule is far "
            "smaller");
}

TEST(Interchange, TokensRefuseNestingPastTheirDepth) {
  // 600 levels lie well past kMaxDepth, so the limit is hit before the innermost array is reached.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // The token stream keeps a view of its text, so the string must be a variable that outlives it;
  // a temporary would leave the view dangling.
  jsonTokens t(deep);
  size_t entered = 0;
  // The loop ends when enter() refuses the 513th bracket: peek() still sees one, but 512
  // containers are already open. In between, more() has to announce the element before the next
  // array can be entered.
  while (t.peek() == '[' && t.enter()) {
    ASSERT_EQ(t.more(), jsonTokens::step::kItem);
    ++entered;
  }
  EXPECT_EQ(entered, jsonTokens::kMaxDepth);
  // Too much nesting counts as broken JSON, not as a value of the wrong type, so callers report it
  // as the former.
  EXPECT_FALSE(t.problem().Type);
  EXPECT_EQ(t.problem().Text, "exceeded max depth");
}

TEST(Interchange, ItemRefusals) {
  // Two shapes of message occur. Type faults put the member in the path, as in "items[0].priority
  // has the wrong type", while broken rules follow a colon, as in "items[0]: priority must be...".
  // Positions are those of the document's array: a heading after an empty child is still
  // children[1], although the empty child would not be kept.
  struct Case {
    // Presence matters apart from value. A project is refused for a priority of 0, an empty
    // recur_anchor is refused although it says nothing, and a checklist heading with a null note
    // counts as both heading and entry. Null is refused for someday and cancelled, yet accepted
    // for flagged further down. The number 9223372036854775808 is one more than int64_t can hold,
    // and the message repeats it as written.
    std::string item, message;
  } cases[] = {
      {R"({"title":"a","title":"b"})", R"(items[0]: names "title" twice)"},
      {R"({"Title":"a"})",
       std::string(kInvalid) + R"(items[0]: unknown field "Title")"},
      {R"({"title":"a","due":{"date":"2024-01-01","Time":"09:00"}})",
       std::string(kInvalid) + R"(unknown field "Time")"},
      {R"({"priority":2.5})",
       "items[0].priority has the wrong type: expected a whole number, found "
       "the number 2.5"},
      {R"({"priority":"1"})",
       "items[0].priority has the wrong type: expected a whole number, found a "
       "string"},
      {R"({"priority":9223372036854775808})",
       "items[0].priority has the wrong type: expected a whole number, found "
       "the number 9223372036854775808"},
      {R"({"title":["x"]})",
       "items[0].title has the wrong type: expected a string, found an array"},
      {R"({"tags":["a",1]})",
       "items[0].tags has the wrong type: expected a string, found the number "
       "1"},
      {R"({"tags":"a"})", "items[0].tags must be an array"},
      {R"({"links":[{"url":5}]})",
       "items[0].links has the wrong type: expected a string for url, found "
       "the number 5"},
      {R"({"alarms":[{"location":{"latitude":"x"}}]})",
       "items[0].alarms has the wrong type: expected a number for "
       "location.latitude, found a string"},
      {R"({"someday":null})", "items[0].someday must be true or false"},
      {R"({"cancelled":null})", "items[0].cancelled must be true or false"},
      {R"({"someday":"yes"})",
       "items[0].someday has the wrong type: expected true or false, found a "
       "string"},
      {R"({"recur_anchor":""})", "items[0]: recur_anchor must be scheduled"},
      {R"({"title":"a","recur_anchor":"scheduled","recurrence":[]})",
       "items[0]: recur_anchor requires recurrence"},
      {R"({"title":"a","kind":"Task"})",
       R"(items[0]: kind must be "task", "project", "heading" or "area")"},
      {R"({"title":"a","kind":"heading"})",
       "items[0]: a heading belongs inside a project"},
      {R"({"kind":"area","title":"x","children":[{"kind":"area","title":"y"}]})",
       "items[0].children[0]: an area is a top-level item"},
      {R"({"kind":"area","title":"  Someday / Maybe "})",
       R"(items[0]: an area can't be called "Someday / Maybe": that name is one of the built-in lists)"},
      {R"({"kind":"project","title":"p","priority":0})",
       "items[0]: a project, heading or area carries only id, title, notes, "
       "created_at, modified_at and children, and a project may be completed "
       "or cancelled"},
      {R"({"kind":"area","title":"p","cancelled":true})",
       "items[0]: only a task or a project can be completed or cancelled"},
      {R"({"title":"a","children":[{"title":"b","list":"L"}]})",
       "items[0].children[0]: list is only valid on a top-level item"},
      {R"({"title":"a","list":"L","unfiled":true})",
       "items[0]: unfiled is for a top-level item without a list"},
      {R"({"title":"a","created_at":"yesterday"})",
       "items[0]: created_at must be an RFC 3339 timestamp"},
      {R"({"title":"a","modified_at":"2024-01-01T10:00:00"})",
       "items[0]: modified_at must be an RFC 3339 timestamp"},
      {R"({"title":"a","checklist":[{"title":"x","completed":true,"cancelled":true}]})",
       "items[0]: checklist[0] is completed or cancelled, not both"},
      {R"({"title":"a","checklist":[{"title":"x"},{"heading":"h","note":null}]})",
       "items[0]: checklist[1] is a heading or an entry, not both"},
      {R"({"title":"a","checklist":["x"]})",
       std::string(kInvalid) + "must be an object"},
      {R"({"title":"a","checklist":[{"title":"x","title":"y"}]})",
       std::string(kInvalid) + R"(names "title" twice)"},
      {R"({"title":"a","checklist":[{"completed":null}]})",
       std::string(kInvalid) + "completed must be true or false"},
      {R"({"title":"a","checklist":[{"note":3}]})",
       std::string(kInvalid) + "note must be text"},
      {R"({"title":"a","checklist":[{"done":true}]})",
       std::string(kInvalid) + R"(unknown field "done")"},
      {R"({"title":"a","children":[{},{"kind":"heading","title":"h"}]})",
       "items[0]: children[1]: a heading belongs directly inside a project"},
      {R"({"title":"a","children":[{"kind":"project","title":"p"}]})",
       "items[0]: children[0]: a project cannot be nested under a task"},
      {R"({"title":"a","children":[{"kind":"area","title":"p"}]})",
       "items[0].children[0]: an area is a top-level item"},
      {R"({"kind":"project","title":"a","children":[{"kind":"project","title":"p"}]})",
       "items[0]: children[0]: a project belongs at the top level or "
       "directly inside an area"},
      {R"({"title":"a","children":5})", "items[0].children must be an array"},
      {R"({"title":"a","links":[{"url":" "}]})",
       "items[0]: links[0].url is required"},
      {R"({"title":"a","priority":10})",
       "items[0]: priority must be a whole number from 0 to 9"},
      {R"({"title":"a","priority":-1})",
       "items[0]: priority must be a whole number from 0 to 9"},
      {R"({"title":"a","due":{"date":"2024-02-30"}})",
       "items[0]: due.date must be a real YYYY-MM-DD date"},
      {R"({"title":"a","start":{"date":"2024-02-03","time":"24:00"}})",
       "items[0]: start.time must be HH:MM on a 24-hour clock"},
      {R"({"title":"a","due":{"date":"2024-02-03","time":"9:30"}})",
       "items[0]: due.time must be HH:MM on a 24-hour clock"},
      {R"({"title":"a","due":{"date":"2024-02-03","timezone":"UTC"}})",
       "items[0]: due.timezone needs a time"},
      {R"({"title":"a","someday":true,"completed":true})",
       "items[0]: someday is for open items"},
      {R"({"title":"a","completed":true,"cancelled":true})",
       "items[0]: an item is completed or cancelled, not both"},
      {R"({"title":"a","completed_at":"2024-01-01"})",
       "items[0]: completed_at needs completed or cancelled to be true"},
      {R"({"title":"a","completed":true,"completed_at":"Jan 1"})",
       "items[0]: completed_at must be an RFC 3339 timestamp or a YYYY-MM-DD "
       "date"},
      {R"({"title":"a","alarms":[{"at":"2024-01-01T10:00:00Z","offset_seconds":0}]})",
       "items[0]: alarms[0]: give exactly one of offset_seconds, at or "
       "location"},
      {R"({"title":"a","alarms":[{},{}]})",
       "items[0]: alarms[0]: give exactly one of offset_seconds, at or "
       "location"},
      {R"({"title":"a","alarms":[{"location":{"title":"x"},"proximity":"near"}]})",
       R"(items[0]: alarms[0]: proximity must be "enter" or "leave")"},
      {R"({"title":"a","alarms":[{"location":{"latitude":1}}]})",
       "items[0]: alarms[0]: a location alarm needs a title or a latitude "
       "and longitude"},
      {R"({"title":"a","alarms":[{"at":"tomorrow"}]})",
       "items[0]: alarms[0]: at must be an RFC 3339 timestamp"},
      {R"({"title":"a","alarms":[{"offset_seconds":5,"proximity":"enter"}]})",
       "items[0]: alarms[0]: proximity belongs to a location alarm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Refused(Doc(c.item)), c.message) << c.item;
  }
}

// Values that decode but make no sense as a rule. Most numbers sit just past the edge of their
// range: week 54 against 53, month 13 against 12, position -367 against -366. Zero is refused as a
// day of the month although the message names the range -31 to 31, since counting starts at 1 from
// either end. An empty end has neither count nor date and fails like one that has both.
TEST(Interchange, RuleRefusals) {
  struct Case {
    std::string rule, message;
  } cases[] = {
      {R"({"frequency":"Daily"})",
       "frequency must be daily, weekly, monthly or yearly"},
      {R"({"frequency":"daily","interval":0})", "interval must be 1 or more"},
      {R"({"frequency":"weekly","days_of_week":[{"day":"Mon"}]})",
       R"(days_of_week.day must be a lowercase English weekday such as "monday")"},
      {R"({"frequency":"weekly","days_of_week":[{"day":"monday","week":54}]})",
       "days_of_week.week must be between -53 and 53"},
      {R"({"frequency":"monthly","days_of_month":[0]})",
       "days_of_month holds 0, outside -31 to 31"},
      {R"({"frequency":"yearly","months_of_year":[13]})",
       "months_of_year holds 13, outside 1 to 12"},
      {R"({"frequency":"yearly","set_positions":[-367]})",
       "set_positions holds -367, outside -366 to 366"},
      {R"({"frequency":"weekly","first_day_of_week":"MO"})",
       "first_day_of_week must be a lowercase English weekday"},
      {R"({"frequency":"daily","end":{"count":3,"until":"2024-01-01"}})",
       "end needs exactly one of a positive count or an until date"},
      {R"({"frequency":"daily","end":{}})",
       "end needs exactly one of a positive count or an until date"},
      {R"({"frequency":"daily","end":{"until":"2024-13-01"}})",
       "end.until must be a real YYYY-MM-DD date"},
  };
  for (const Case& c : cases) {
    // The position prefix is the same for the whole table, so the cases hold just the part that
    // describes the rule.
    EXPECT_EQ(Refused(Doc(R"({"title":"a","recurrence":[)" + c.rule + "]}")),
              "items[0]: recurrence[0]: " + c.message)
        << c.rule;
  }
  // A fault in decoding a rule is a JSON fault, whatever its kind.
  EXPECT_EQ(Refused(Doc(R"({"title":"a","recurrence":[{"interval":"2"}]})")),
            std::string(kInvalid) +
                "expected a whole number for interval, found a string");
  EXPECT_EQ(Refused(Doc(R"({"title":"a","recurrence":[{"byday":[]}]})")),
            std::string(kInvalid) + R"(unknown field "byday")");
}

TEST(Interchange, Limits) {
  std::string tags;
  // The loop includes its bound and so makes 1001 tags, one more than the limit.
  for (int i = 0; i <= 1000; ++i)
    tags += (i ? ",\"t" : "\"t") + std::to_string(i) + "\"";
  EXPECT_EQ(Refused(Doc(R"({"title":"a","tags":[)" + tags + "]}")),
            "items[0].tags holds more than 1000 entries");

  std::string entries;
  // 10001 checklist entries on a single task. They have nothing in them and would be skipped
  // later, yet they count towards the limit, so the count is taken before empty entries are
  // dropped.
  for (int i = 0; i <= 10000; ++i) entries += (i ? ",{}" : "{}");
  EXPECT_EQ(Refused(Doc(R"({"title":"a","checklist":[)" + entries + "]}"),
                    "too_many_items"),
            "the file has more than 10000 tasks and projects, the largest "
            "import. Split it and import the parts.");

  // Depth 64 may exist; children below it may not, even none.
  std::string nested = R"({"title":"t"})";
  // Built from the inside out: 64 wraps around one item put the innermost at depth 64, with the
  // outermost at 0.
  for (int i = 0; i < 64; ++i) {
    nested = R"({"title":"t","children":[)" + nested + "]}";
  }
  const readResult deep = Read(Doc(nested));
  EXPECT_FALSE(deep.Refusal);
  std::string path = "items[0]";
  // The refusal names the item that has the forbidden children member, so the path has 64 steps,
  // one for each wrap below.
  for (int i = 0; i < 64; ++i) path += ".children[0]";
  std::string deeper = R"({"title":"t","children":[]})";
  for (int i = 0; i < 64; ++i) {
    deeper = R"({"title":"t","children":[)" + deeper + "]}";
  }
  EXPECT_EQ(Refused(Doc(deeper)),
            path + ": items are nested more than 64 levels deep");
  // The library's own limit still holds.
  const readResult shallow = Parser(3).parseInterchange(Doc(nested));
  // The document accepted above is refused here through the environment's limit of 3, with a
  // reason of its own. The assertion is fatal because the next line reads through Refusal.
  ASSERT_TRUE(shallow.Refusal);
  EXPECT_EQ(shallow.Refusal->Reason, "too_deep");
}

TEST(Interchange, AlarmDescriptions) {
  struct Case {
    // The cases fill xAlarm by position: offset, time, location, proximity. Reordering its fields
    // would change what they mean or stop them compiling.
    xAlarm alarm;
    // Durations go up to hours and not to days, so 86400 seconds is 24h0m0s. INT64_MIN has a
    // magnitude of 9223372036854775808 seconds, which is 2562047788015215 hours and 1808 seconds,
    // or 30m8s; int64_t can't hold that magnitude, so plain negation would overflow. A title is
    // trimmed and wins over coordinates, and coordinates are written without an exponent, even
    // 1e21.
    std::string text;
  } cases[] = {
      {xAlarm{-900, "", std::nullopt, ""}, "15m0s before"},
      {xAlarm{3600, "", std::nullopt, ""}, "1h0m0s after"},
      {xAlarm{90, "", std::nullopt, ""}, "1m30s after"},
      {xAlarm{0, "", std::nullopt, ""}, "at the due time"},
      {xAlarm{-45, "", std::nullopt, ""}, "45s before"},
      {xAlarm{86400, "", std::nullopt, ""}, "24h0m0s after"},
      {xAlarm{INT64_MIN, "", std::nullopt, ""},
       "2562047788015215h30m8s before"},
      {xAlarm{INT64_MAX, "", std::nullopt, ""}, "2562047788015215h30m7s after"},
      {xAlarm{std::nullopt, "2024-05-01T09:00:00+02:00", std::nullopt, ""},
       "at 2024-05-01T09:00:00+02:00"},
      {xAlarm{std::nullopt, "", xLocation{"", 52.5, 13.4, std::nullopt},
              "leave"},
       "leaving 52.5,13.4"},
      {xAlarm{std::nullopt, "", xLocation{"  Home ", 52.5, 13.4, 100}, "enter"},
       "arriving at Home"},
      {xAlarm{std::nullopt, "", xLocation{"", -0.000001, 1e21, std::nullopt},
              ""},
       "at -0.000001,1000000000000000000000"},
  };
  for (const Case& c : cases) {
    const xAlarm::description d = c.alarm.describe();
    EXPECT_EQ(d.Text, c.text);
    EXPECT_EQ(d.Problem, "");
  }
  // The second alarm has a null offset next to a time. Null counts as absent there, so the rule of
  // exactly one trigger still holds.
  const OneItem t = ReadItem(
      R"({"title":"a","alarms":[{"offset_seconds":-900},{"offset_seconds":null,"at":"2024-05-01T09:00:00Z"}]})");
  // An alarm becomes a loss and doesn't refuse the item. The losses follow the order of the
  // alarms, and their values are the same descriptions as above.
  EXPECT_EQ(
      t.item().Losses,
      (std::vector<Loss>{
          {"alarm", "alarm", "15m0s before", "dropped",
           "alarms are not imported; set a reminder after importing", 0},
          {"alarm", "alarm", "at 2024-05-01T09:00:00Z", "dropped",
           "alarms are not imported; set a reminder after importing", 0}}));
}

TEST(Interchange, TaskFields) {
  // One item with nearly everything at once, including untidy input that is repaired instead of
  // refused: padded id and title, a tab inside the title, CRLF in the notes, a repeated link, a
  // null tag and an empty modified_at.
  const OneItem t = ReadItem(R"({
    "id":" t-1 ", "title":"  Pay\tthe rent ", "notes":"first\r\nsecond",
    "url":"mailto:me@example.com",
    "links":[{"url":"https://example.com","label":"Site"},{"url":"https://example.com"}],
    "priority":5, "flagged":true, "tags":["home", null, "two words"],
    "start":{"date":"2024-06-01"},
    "due":{"date":"2024-06-03","time":"09:30","timezone":"Europe/Berlin"},
    "someday":true, "unfiled":true, "location":" Office ",
    "created_at":"2024-01-01T10:00:00Z", "modified_at":""
  })");
  ASSERT_FALSE(t.read.Refusal);
  const node& n = t.item();
  EXPECT_EQ(n.NativeID, "t-1");
  EXPECT_EQ(n.Title, "Pay the rent");
  // The line break inside the notes becomes a plain newline within one entry. The mailto address
  // can't become a link and the location has no field of its own, so both are appended as text
  // after the notes.
  EXPECT_THAT(n.Notes, ElementsAre("first\nsecond", "mailto:me@example.com",
                                   "Location: Office"));
  // The two links have the same URL, so one is kept, with the label of the first.
  ASSERT_EQ(n.Links.size(), 1u);
  EXPECT_EQ(n.Links[0].Label, "Site");
  EXPECT_EQ(n.Priority, "B");
  // The null tag disappears without a loss, while the space in "two words" becomes a hyphen and is
  // reported as tag_changed.
  EXPECT_THAT(n.Tags, ElementsAre("home", "two-words"));
  EXPECT_EQ(n.Start, (When{"2024-06-01", "", ""}));
  EXPECT_EQ(n.Due, (When{"2024-06-03", "09:30", "Europe/Berlin"}));
  EXPECT_TRUE(n.Someday);
  EXPECT_TRUE(n.Unfiled);
  EXPECT_EQ(n.Line, 0);
  // The order is that in which the reader records losses, not that of the document: created_at
  // comes near the end of the item, yet its loss is first. The index 4 below depends on this
  // order.
  EXPECT_EQ(Codes(n.Losses),
            (std::vector<std::string>{"created_date", "flag", "tag_changed",
                                      "link_as_text", "location"}));
  EXPECT_EQ(n.Losses[4].Value, "Office");

  // Dates that are well formed but unusable don't refuse the item. A due date in 1899 is dropped
  // with a loss that keeps its value; an unknown zone costs the zone alone, with a warning, and
  // date and time stay.
  const OneItem zoned = ReadItem(
      R"({"title":"a","due":{"date":"1899-06-03"},"start":{"date":"2024-06-03","time":"09:30","timezone":"Mars/Base"}})");
  EXPECT_FALSE(zoned.item().Due);
  EXPECT_EQ(zoned.item().Start, (When{"2024-06-03", "09:30", ""}));
  EXPECT_EQ(zoned.item().Warnings[0].Field, "start.timezone");
  EXPECT_EQ(zoned.item().Losses[0].Field, "due");
  EXPECT_EQ(zoned.item().Losses[0].Value, "1899-06-03");

  // Null in these members means the same as leaving them out, and it leaves no loss behind.
  const OneItem plain = ReadItem(
      R"({"title":"a","priority":null,"flagged":null,"tags":null,"links":null,"start":null})");
  EXPECT_EQ(plain.item().Priority, "");
  EXPECT_THAT(plain.item().Losses, IsEmpty());
}

TEST(Interchange, Completion) {
  struct Case {
    std::string members;
    bool completed, cancelled;
    // Stays empty when the source gives no usable day. A day that was missing brings a warning,
    // and one that was given but is out of range brings a loss, so the two can be told apart.
    std::string closedOn;
    std::vector<std::string> losses, warnings;
  } cases[] = {
      {R"("completed":true)", true, false, "", {}, {"completion_date_unknown"}},
      {R"("cancelled":true)", false, true, "", {}, {"completion_date_unknown"}},
      {R"("completed":true,"completed_at":"2024-03-02")",
       true,
       false,
       "2024-03-02",
       {},
       {}},
      // 23:30 at UTC-05:00 is 06:30 the next day in Berlin.
      {R"("completed":true,"completed_at":"2024-03-02T23:30:00-05:00")",
       true,
       false,
       "2024-03-03",
       {},
       {}},
      {R"("cancelled":true,"completed_at":"1899-03-02")",
       false,
       true,
       "",
       {"completion_date"},
       {}},
  };
  for (const Case& c : cases) {
    const OneItem t = ReadItem(R"({"title":"a",)" + c.members + "}");
    ASSERT_FALSE(t.read.Refusal) << c.members;
    const node& n = t.item();
    EXPECT_EQ(n.Completed, c.completed) << c.members;
    EXPECT_EQ(n.Cancelled, c.cancelled) << c.members;
    // For a timestamp this is the calendar day in the environment's zone, not the day written in
    // the text; a bare date is taken as it stands.
    EXPECT_EQ(n.ClosedOn, c.closedOn) << c.members;
    EXPECT_EQ(Codes(n.Losses), c.losses) << c.members;
    EXPECT_EQ(Codes(n.Warnings), c.warnings) << c.members;
  }
  // Projects get the same warning as tasks when closed without a date.
  const OneItem project =
      ReadItem(R"({"kind":"project","title":"p","completed":true})");
  EXPECT_EQ(project.item().Warnings[0],
            (Warning{"completion_date_unknown",
                     "the source does not say when this was closed; it is "
                     "closed as of today",
                     "completed_at", "", 0}));
}

TEST(Interchange, KindsListsAndChildren) {
  // The escape in the second spelling of the list reaches the JSON reader untouched, because C++
  // doesn't process escapes in a raw string. It stands for a zero-width space.
  const readResult r = Read(Doc(R"(
    {"title":"Milk","list":"Groceries"},
    {"kind":"area","title":"Work","children":[
      {"kind":"project","title":"Launch","children":[
        {"kind":"heading","title":"Prep","children":[{"title":"Book room"}]},
        {"title":"Ship","children":[{"title":"Test"}]}]}]},
    {"title":"Eggs","list":" groceries\u200b "},
    {"title":"Loose"})"));
  ASSERT_FALSE(r.Refusal);
  const auto& roots = r.Doc.Roots;
  // Four top-level items give three roots. Milk creates the Groceries list in its own place, and
  // Eggs joins it there although it comes after Work: the names match once case, outer spaces and
  // the invisible character are set aside.
  EXPECT_THAT(Titles(roots), ElementsAre("Groceries", "Work", "Loose"));
  const node& list = *roots[0];
  EXPECT_TRUE(list.Project);
  // Tells a project made from a list name from one the document declares, as Launch below.
  EXPECT_FALSE(list.ExplicitProject);
  EXPECT_EQ(list.Line, 1);
  EXPECT_THAT(Titles(list.Children), ElementsAre("Milk", "Eggs"));
  const node& area = *roots[1];
  EXPECT_TRUE(area.Area);
  const node& project = *area.Children.at(0);
  EXPECT_TRUE(project.ExplicitProject);
  const node& heading = *project.Children.at(0);
  EXPECT_TRUE(heading.Heading);
  // A heading has both flags set, so code that tests for Project alone also catches headings.
  EXPECT_TRUE(heading.Project);
  // A heading adds no level. "Book room" lies under project and heading and has depth 1; "Test"
  // lies under project and task, just as many steps down, and has depth 2.
  EXPECT_EQ(heading.Children.at(0)->Depth, 1);
  EXPECT_EQ(project.Children.at(1)->Children.at(0)->Depth, 2);
  // The document names nine items, from Milk to Loose; the tenth is the list created for
  // Groceries.
  EXPECT_EQ(r.Doc.Counts->Items, 10);
  EXPECT_EQ(r.Doc.Mapping.size(), 9u);
}

TEST(Interchange, EmptyItemsAndChecklists) {
  std::string entries;
  for (int i = 0; i < 600; ++i) {
    entries += (i ? "," : "") + std::string(R"({"title":"e)") +
               std::to_string(i) + "\"}";
  }
  // Written out without Doc because it needs a source, which here comes before the format: the
  // order of members is free.
  const readResult r = Read(
      R"({"source":{"app":"  Reminders ","exported_at":"2024-05-01T10:00:00.5+02:00"},"format":"zorvil-import/1","items":[
    {}, {"kind":"project"}, {"title":"  ","children":[{}]},
    {"title":"keep","checklist":[{"note":"only a note"},{"heading":"  Before\n you go "},
      {"title":"Pack","completed":true,"note":" bag "},{"title":"x)" +
      std::string(1001, 'y') + R"("},)" + entries + R"(]},
    {"priority":0}, {"id":"x"}, {"title":"","notes":" "}]})");
  // The message is streamed when the assertion fails, and so read just when a Refusal exists.
  ASSERT_FALSE(r.Refusal) << r.Refusal->Message;
  // The eight are items 0 and 1, the child of item 2, item 2 itself, the note-only checklist
  // entry, and the last three items. A priority of 0, an id, a kind or blank text doesn't make an
  // item worth keeping.
  EXPECT_EQ(r.Doc.Empty, 8);
  ASSERT_EQ(r.Doc.Warnings.size(), 1u);
  // The list stops after five paths and counts the other three. The child comes before its parent,
  // because items[2] turns out empty once its child has been dropped.
  EXPECT_EQ(r.Doc.Warnings[0],
            (Warning{"empty_item_skipped",
                     "8 items have nothing in them and are not imported: "
                     "items[0], items[1], items[2].children[0], items[2], "
                     "items[3].checklist[0] and 3 more",
                     "", "8", 0}));
  EXPECT_EQ(r.Doc.Mapping[0].Rule, "exported by Reminders");
  ASSERT_EQ(r.Doc.Roots.size(), 1u);
  const node& n = *r.Doc.Roots[0];
  // Of 604 entries, the note-only one and the one with a title of 1002 characters fall out, which
  // leaves 602. The first 500 of those are kept: the heading, "Pack", and e0 to e497.
  ASSERT_EQ(n.Checklist.size(), 500u);
  EXPECT_EQ(n.Checklist[0].Heading, "Before you go");
  EXPECT_EQ(n.Checklist[1].Title, "Pack");
  EXPECT_TRUE(n.Checklist[1].Done);
  EXPECT_EQ(n.Checklist[1].Note, "bag");
  EXPECT_EQ(n.Checklist[2].Title, "e0");
  EXPECT_EQ(Codes(n.Losses),
            (std::vector<std::string>{"checklist", "checklist"}));
  EXPECT_EQ(n.Losses[0].Reason,
            "a checklist entry this long can't be kept; it is left out");
  // The count is taken after unusable entries are left out and before the cut to 500.
  EXPECT_EQ(n.Losses[1].Value, "602 entries");

  // A single empty item has its own singular wording.
  const readResult one = Read(Doc("{}"));
  EXPECT_EQ(one.Doc.Warnings.at(0).Message,
            "1 item has nothing in it and is not imported: items[0]");
}

TEST(Interchange, Repeats) {
  // One part that can't be expressed drops the whole repeat, since keeping the rest would repeat
  // on other days. The loss spells out the rule, with the unsupported part under its JSON member
  // name.
  const OneItem other = ReadItem(
      R"({"title":"a","due":{"date":"2024-06-03"},"recurrence":[{"frequency":"yearly","weeks_of_year":[1,27]}]})");
  EXPECT_FALSE(other.item().Recur);
  ASSERT_EQ(other.item().Losses.size(), 1u);
  EXPECT_EQ(other.item().Losses[0].Value, "FREQ=YEARLY;weeks_of_year=1,27");

  // Three yearly rules with one fixed date each fold into a single repeat, so nothing is lost.
  const OneItem folded = ReadItem(
      R"({"title":"a","due":{"date":"2024-06-03"},"recurrence":[
        {"frequency":"yearly","months_of_year":[1],"days_of_month":[1]},
        {"frequency":"yearly","months_of_year":[7],"days_of_month":[4]},
        {"frequency":"yearly","months_of_year":[12],"days_of_month":[25]}]})");
  ASSERT_TRUE(folded.item().Recur);
  EXPECT_THAT(folded.item().Losses, IsEmpty());

  // Rules of different frequencies can't be folded, so the repeat is dropped. Its loss shows the
  // first two rules and counts the rest: three rules give "1 more".
  const OneItem apart = ReadItem(
      R"({"title":"a","due":{"date":"2024-06-03"},"recurrence":[
        {"frequency":"daily"},{"frequency":"weekly"},{"frequency":"monthly"}]})");
  EXPECT_FALSE(apart.item().Recur);
  EXPECT_EQ(apart.item().Losses.at(0).Value,
            "FREQ=DAILY + FREQ=WEEKLY + 1 more");

  // With both dates present the repeat counts from the start. A week of 0 is the default and means
  // no particular week, so it passes, unlike a 0 among the days of the month.
  const OneItem anchored = ReadItem(
      R"({"title":"a","start":{"date":"2024-06-01"},"due":{"date":"2024-06-03"},
        "recur_anchor":"scheduled","recurrence":[{"frequency":"weekly","interval":2,
        "days_of_week":[{"day":"monday","week":0}],"first_day_of_week":"sunday",
        "end":{"count":3},"from_completion":false}]})");
  ASSERT_TRUE(anchored.item().Recur);
  EXPECT_EQ(anchored.item().RepeatsFrom, "start");
  EXPECT_EQ(anchored.item().Recur->Anchor, "scheduled");
  // The end after three times can't be kept; it is reported, and the repeat itself stays.
  EXPECT_EQ(Codes(anchored.item().Losses),
            std::vector<std::string>{"repeat_end"});
}

TEST(Interchange, MemberNamesAreExact) {
  // Names are compared after JSON unescaping: the escape stands for the letter t, so this is an
  // ordinary title. Nothing else is forgiven, neither a trailing space nor a capital letter, and
  // nested objects are just as strict.
  const OneItem escaped = ReadItem(R"({"\u0074itle":"a"})");
  EXPECT_EQ(escaped.item().Title, "a");
  EXPECT_EQ(Refused(Doc(R"({"title ":"a"})")),
            std::string(kInvalid) + R"(items[0]: unknown field "title ")");
  EXPECT_EQ(Refused(Doc(R"({"title":"a","due":{"Date":"2024-01-01"}})")),
            std::string(kInvalid) + R"(unknown field "Date")");
}

TEST(Interchange, Timestamps) {
  // Nine fractional digits, an offset of half an hour, a leap day and a negative zero offset all
  // pass.
  const char* const good[] = {"2024-05-01T10:00:00Z",
                              "2024-05-01T10:00:00.123456789+05:30",
                              "2024-02-29T23:59:59-00:00"};
  for (const char* t : good) EXPECT_TRUE(rfc3339(t)) << t;
  // Near misses of two sorts. Most break the shape: a space or a small t between date and time,
  // missing seconds or zone, a point without digits, an offset without its colon, a trailing
  // space. The 30th of February has the right shape and fails on the calendar.
  const char* const bad[] = {"2024-05-01",
                             "2024-05-01 10:00:00Z",
                             "2024-05-01t10:00:00Z",
                             "2024-05-01T10:00:00",
                             "2024-05-01T10:00Z",
                             "2024-05-01T10:00:00.Z",
                             "2024-02-30T10:00:00Z",
                             "2024-05-01T24:00:00Z",
                             "2024-05-01T10:00:00+0100",
                             "2024-05-01T10:00:00+01:00 "};
  for (const char* t : bad) EXPECT_FALSE(rfc3339(t)) << t;
}

}  // namespace
}  // namespace zorvil::importer::internal
