/*
 * Checks the digest strings that identify the state of one task and of a whole store. Small
 * JSON-lines libraries are built as text, parsed into records and turned into a map from quoted id
 * to revision; the tests then compare two such maps, a pinned value, or the same task computed
 * alone. Later tests cover the layer below: value readers, the revision form of a value held
 * against a plain recursive reference defined here, nesting limits, body text and SHA-256.
 */
#include "store/revision.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "json/json.h"
#include "json/number.h"
#include "record/record.h"
#include "record/schema.h"
#include "store/outline.h"
#include "store/revision_texts.h"
#include "store/sha256.h"
#include "store/task_revision.h"
#include "store/values.h"

namespace zorvil::store::internal {
namespace {

using record::Record;
using ::testing::MatchesRegex;

// A parse failure is recorded but does not end the test, since gtest's ASSERT macros cannot be
// used in a function that returns a value. Whatever Records holds is returned either way.
std::vector<Record> RecordsIn(std::string_view text) {
  record::Result parsed = record::Parse(text);
  EXPECT_TRUE(parsed.OK()) << text;
  return parsed.Records;
}

// On failure the caller gets an empty map, so the status is never dereferenced and later lookups
// simply find nothing.
RevisionMap Revisions(std::string_view text) {
  absl::StatusOr<RevisionMap> revisions = taskRevisions(RecordsIn(text));
  EXPECT_TRUE(revisions.ok()) << revisions.status();
  return revisions.ok() ? *revisions : RevisionMap();
}

// The map is keyed by the id as JSON text, quotes included, so the plain id is quoted before the
// lookup. An id without a revision gives an empty string.
std::string RevisionOf(std::string_view text, std::string_view id) {
  RevisionMap revisions = Revisions(text);
  auto it = revisions.find(record::RawString(id));
  return it == revisions.end() ? "" : it->second;
}

// The smallest useful library: a task with no parent and few fields, so most values in the
// digested texts below are null, false or empty.
constexpr char kBuyMilk[] =
    "{\"type\":\"meta\",\"version\":2}\n"
    "{\"type\":\"task\",\"id\":\"0a1b2c3d\",\"title\":\"Buy milk\","
    "\"state\":\"NEXT\"}\n";

TEST(TaskRevision, OneTaskLibraryDigestsTheDocumentedTexts) {
  const std::string revision = RevisionOf(kBuyMilk, "0a1b2c3d");
  // Three digests follow the version tag, in the order semantic, location, lifecycle, each 64
  // lowercase hex digits.
  EXPECT_THAT(revision,
              MatchesRegex("v1\\.[0-9a-f]{64}\\.[0-9a-f]{64}\\.[0-9a-f]{64}"));
  // Absent fields are still written, as null, false, an empty string or an empty array. Adding,
  // renaming or moving a pair here changes the digest of every task.
  const std::string semantic =
      R"([["title","Buy milk"],["priority",null],["deferred",false],)"
      R"(["scheduled",null],["deadline",null],["recurrence",null],)"
      R"(["lead",null],["contexts",[]],["tags",[]],["body",""],)"
      R"(["state","NEXT"],["scheduled_time",null],["deadline_time",null],)"
      R"(["delegation",null],["links",[]]])";
  // The parent, then the ids of the siblings in order, then one type, id and parent entry for each
  // record of the subtree. This task has no parent and no subtasks, so both lists hold only the
  // task itself.
  const std::string location =
      R"([null,["0a1b2c3d"],[["task","0a1b2c3d",null]]])";
  // One entry per record of the subtree: ten values told apart only by position, then the defer
  // flag. The third is the state, and the nulls hold the places of absent fields.
  const std::string lifecycle =
      R"([["0a1b2c3d",null,"NEXT",null,null,null,null,null,null,null,false]])";
  EXPECT_EQ(revision, "v1." + journal::Digest(semantic) + "." +
                          journal::Digest(location) + "." +
                          journal::Digest(lifecycle));
  // The same bytes in every process: pinned.
  EXPECT_EQ(
      revision,
      "v1.45bb6555aa8abd39408cbc54c86acef63a9ad0586f11ad18cdd5aa2c9689363d"
      ".b4b64cd4f2f2d8b95d2e221f24cad904c18f887bce9509b801a34cfb2ba4892f"
      ".64b5ba74bac119af5e04965e22ae485d8202ab09d8db1727cbcb8f7175428078");
  // Ties the validator to real output, so the two cannot drift apart in format.
  EXPECT_TRUE(WellFormedTaskRevision(revision));
}

TEST(StoreRevision, NamesTheExactBytesOfBothFiles) {
  // Two absent files still have a revision, and it is pinned like the one for tasks.
  EXPECT_EQ(
      StoreRevisionForContents(std::nullopt, std::nullopt),
      "s1.5ac6a5945f16500911219129984ba8b387a06f24fe383ce4e81a73294065461b");
  const std::string base = StoreRevisionForContents("ab", "cd");
  EXPECT_THAT(base, MatchesRegex("s1\\.[0-9a-f]{64}"));
  // Each entry differs from the base in one respect: a file that is absent or empty, a moved
  // boundary, an added newline, or the two files swapped. Absent and empty must not give the same
  // revision.
  const std::vector<std::string> others = {
      StoreRevisionForContents("ab", std::nullopt),
      StoreRevisionForContents("ab", ""),
      StoreRevisionForContents(std::nullopt, "cd"),
      StoreRevisionForContents("", "cd"),
      StoreRevisionForContents("abc", "d"),  // same bytes, other split
      StoreRevisionForContents("ab", "cd\n"),
      StoreRevisionForContents("cd", "ab"),
  };
  for (size_t i = 0; i < others.size(); ++i) {
    EXPECT_NE(others[i], base) << i;
    // Every pair is compared too, so that two different changes cannot share a revision even when
    // both differ from the base.
    for (size_t j = i + 1; j < others.size(); ++j) {
      EXPECT_NE(others[i], others[j]) << i << " " << j;
    }
  }
  // Asking again with the same contents must give the same answer, with nothing carried over from
  // the calls in between.
  EXPECT_EQ(StoreRevisionForContents("ab", "cd"), base);
}

// Which parts of one task's revision a change moves.
struct PartCase {
  const char* Name;
  std::string Before;
  std::string After;
  // The unquoted id of the task whose revision is compared, which need not be the record that was
  // edited.
  const char* ID;
  // Whether each part is expected to differ between Before and After. A false is checked as
  // strictly as a true: that part must stay equal.
  bool Semantic, Location, Lifecycle;
};

// The parent of the top-level tasks built below, which name it by this id.
constexpr char kSection[] =
    R"({"type":"section","id":"00000001","title":"Inbox"})";

// The section comes first, so it is record 0 and the first line passed in is record 1. Tests that
// index into the records rely on this.
std::string Lib(std::vector<std::string> lines) {
  std::string out = std::string(kSection) + "\n";
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Together with the next two this forms a small tree: A and C are siblings under the section, and
// B is a child of A.
const std::string kA =
    R"({"type":"task","id":"0000000a","parent":"00000001","title":"A","state":"TODO"})";
const std::string kB =
    R"({"type":"task","id":"0000000b","parent":"0000000a","title":"B","state":"TODO"})";
// The closing brace is left off on purpose, so that further members can be appended before the
// object is closed.
const std::string kC =
    R"({"type":"task","id":"0000000c","parent":"00000001","title":"C","state":"TODO")";

// The extra text must start with a comma or be empty. A member repeated this way, such as a second
// title, stands after the first, and the title case below expects the later one to count.
std::string C(std::string_view extra) { return kC + std::string(extra) + "}"; }

TEST(TaskRevision, EachPartFollowsItsOwnFields) {
  const std::string base = Lib({kA, kB, C("")});
  // Differs from kB in its state and in having a closed date, so both the semantic and the
  // lifecycle text of B change, while A sees the change only through its subtree's lifecycle
  // entries.
  const std::string b_done =
      R"({"type":"task","id":"0000000b","parent":"0000000a","title":"B","state":"DONE","closed":"2024-01-02"})";
  // Some rows look surprising. A body enters the lifecycle text only beside a chain, so the same
  // edit moves two parts there and one elsewhere. Reordered keys in scheduled_time leave the
  // semantic part alone, which sorts them, but move the lifecycle part, which keeps their order.
  // An impossible date reads as null in the semantic part, just like no date, yet its text still
  // enters the lifecycle part.
  const std::vector<PartCase> cases = {
      {"title", base, Lib({kA, kB, C(R"(,"title":"C2")")}), "0000000c", true,
       false, false},
      {"body", base, Lib({kA, kB, C(R"(,"body":"note")")}), "0000000c", true,
       false, false},
      {"body of a chain step",
       Lib({kA, kB, C(R"(,"chain":{"delay_days":0,"active":true})")}),
       Lib({kA, kB,
            C(R"(,"chain":{"delay_days":0,"active":true},"body":"x")")}),
       "0000000c", true, false, true},
      {"defer tag", base, Lib({kA, kB, C(R"(,"tags":["defer"])")}), "0000000c",
       true, false, true},
      {"context tag", base, Lib({kA, kB, C(R"(,"tags":["@home"])")}),
       "0000000c", true, false, false},
      {"subtask state, the subtask", base, Lib({kA, b_done, C("")}), "0000000b",
       true, false, true},
      {"subtask state, its parent", base, Lib({kA, b_done, C("")}), "0000000a",
       false, false, true},
      {"sibling order, the sibling", base, Lib({C(""), kA, kB}), "0000000c",
       false, true, false},
      {"sibling order, the moved parent", base, Lib({C(""), kA, kB}),
       "0000000a", false, true, false},
      {"a rank", base, Lib({kA, kB, C(R"(,"ranks":{"today":"V"})")}),
       "0000000c", false, true, false},
      {"ranks without a valid entry", base,
       Lib({kA, kB, C(R"(,"ranks":{"Bad Key":"V"})")}), "0000000c", false,
       false, false},
      {"delegation key order",
       Lib({kA, kB,
            C(R"(,"delegation":{"kind":"human","status":"delegated"})")}),
       Lib({kA, kB,
            C(R"(,"delegation":{"status":"delegated","kind":"human"})")}),
       "0000000c", false, false, false},
      {"scheduled_time key order",
       Lib({kA, kB,
            C(R"(,"scheduled":"2024-01-02","scheduled_time":{"local":"09:00","timezone":"UTC"})")}),
       Lib({kA, kB,
            C(R"(,"scheduled":"2024-01-02","scheduled_time":{"timezone":"UTC","local":"09:00"})")}),
       "0000000c", false, false, true},
      {"links null", base, Lib({kA, kB, C(R"(,"links":null)")}), "0000000c",
       false, false, false},
      {"links empty", base, Lib({kA, kB, C(R"(,"links":[])")}), "0000000c",
       false, false, false},
      {"empty checklist", base, Lib({kA, kB, C(R"(,"checklist":[])")}),
       "0000000c", false, false, false},
      {"a checklist item", base,
       Lib({kA, kB, C(R"(,"checklist":[{"title":"x"}])")}), "0000000c", true,
       false, false},
      {"an impossible date", base,
       Lib({kA, kB, C(R"(,"scheduled":"2024-02-30")")}), "0000000c", false,
       false, true},
  };
  for (const PartCase& c : cases) {
    std::optional<RevisionParts> before =
        revisionParts(RevisionOf(c.Before, c.ID));
    std::optional<RevisionParts> after =
        revisionParts(RevisionOf(c.After, c.ID));
    // ASSERT rather than EXPECT, because the optionals are dereferenced just below.
    ASSERT_TRUE(before && after) << c.Name;
    // Compares whether the part moved with whether it should have, so an unexpected change fails
    // as well as a missing one.
    EXPECT_EQ(before->Semantic != after->Semantic, c.Semantic) << c.Name;
    EXPECT_EQ(before->Location != after->Location, c.Location) << c.Name;
    EXPECT_EQ(before->Lifecycle != after->Lifecycle, c.Lifecycle) << c.Name;
  }
}

TEST(TaskRevision, TasksWithoutUsableIdsGetNone) {
  // An id of false, a null id and a missing id all leave a task out of the map, and a section gets
  // no entry even with a good id.
  RevisionMap revisions = Revisions(Lib({
      R"({"type":"task","id":false,"title":"x"})",
      R"({"type":"task","id":null,"title":"y"})",
      R"({"type":"task","title":"z"})",
      R"({"type":"section","id":"0000000e","title":"s"})",
  }));
  EXPECT_TRUE(revisions.empty());
  // Two tasks with one id: the later one's revision stands.
  const std::string twice =
      Lib({kA, R"({"type":"task","id":"0000000a","title":"other"})"});
  RevisionMap both = Revisions(twice);
  std::vector<Record> records = RecordsIn(twice);
  // Index 2 is the second task with this id, after the section at 0 and kA at 1.
  absl::StatusOr<std::string> later =
      taskRevisionReference(records, 2, siblingIDsByParent(records));
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(both.at("\"0000000a\""), *later);
}

TEST(TaskRevision, AValueTheWriterRefusesFailsTheComputation) {
  // The number is valid JSON syntax but too large for a double. One such value makes the whole map
  // an error, not just the entry of its task.
  absl::StatusOr<RevisionMap> revisions =
      taskRevisions(RecordsIn(Lib({C(R"(,"lead":1e400)")})));
  EXPECT_FALSE(revisions.ok());
}

TEST(TaskRevision, SharedSiblingPrefixGivesTheSameDigestAsAFreshOne) {
  std::vector<std::string> lines;
  // All forty tasks have the section as parent, so one sibling list enters the location text of
  // each. The ids run from 00000010 to 00000037.
  for (int i = 0; i < 40; ++i) {
    lines.push_back(absl::StrFormat(
        R"({"type":"task","id":"%08x","parent":"00000001","title":"t%d"})",
        i + 16, i));
  }
  const std::string text = Lib(lines);
  std::vector<Record> records = RecordsIn(text);
  RevisionMap all = Revisions(text);
  // A sample of six tasks, at 1, 8, 15, 22, 29 and 36, starts after the section, which has no
  // revision. The sibling map is built afresh for each, so nothing is shared with the whole-file
  // run.
  for (size_t i = 1; i < records.size(); i += 7) {
    absl::StatusOr<std::string> alone =
        taskRevisionReference(records, i, siblingIDsByParent(records));
    ASSERT_TRUE(alone.ok());
    // The canonical form of the raw id is the quoted text that serves as the map's key.
    EXPECT_EQ(all.at(*canonical(rawField(records[i], "id"))), *alone);
  }
}

// A file large enough that its digests are hashed many at a time, with
// trees of every depth, siblings under many parents and most kinds of
// field: each task's revision in the whole-file map is the one it has on
// its own.
TEST(TaskRevision, WholeFileMapAgreesWithEachTaskAlone) {
  std::vector<std::string> lines;
  // Entry 0 is the section, so entry k is the task made in round k - 1.
  std::vector<std::string> ids = {"00000001"};
  for (int i = 0; i < 400; ++i) {
    const std::string id = absl::StrFormat("%08x", 0x100 + i);
    // Children of recent tasks, so that trees nest deeply.
    const std::string& parent =
        ids[i % 5 == 0
                ? 0
                : ids.size() - 1 - (i * 7) % std::min<int>(4, ids.size())];
    std::string extra;
    // The different divisors mix the optional fields, so tasks carry none, one or several of them.
    // This tag list yields a context, a plain tag and the defer flag at once.
    if (i % 3 == 0) extra += R"(,"tags":["work","@desk","defer"])";
    if (i % 4 == 0) extra += R"(,"ranks":{"today":"k1"})";
    if (i % 5 == 0) {
      extra +=
          R"(,"checklist":[{"heading":"Steps"},{"title":"one","done":true}])";
    }
    if (i % 6 == 0) extra += R"(,"links":[{"url":"https://example.org/a"}])";
    if (i % 7 == 0) {
      extra +=
          R"(,"scheduled":"2025-03-04","scheduled_time":{"local":"08:00","timezone":"UTC"})";
    }
    // The raw string keeps the backslashes, so the record holds JSON escapes rather than the
    // decoded characters.
    if (i % 11 == 0) extra += R"(,"body":"line one\nline \u00e9 two")";
    lines.push_back(absl::StrFormat(
        R"({"type":"task","id":"%s","parent":"%s","title":"t%d \u2014 x","state":"%s"%s})",
        id, parent, i, i % 9 == 0 ? "DONE" : "TODO", extra));
    ids.push_back(id);
  }
  const std::string text = Lib(lines);
  std::vector<Record> records = RecordsIn(text);
  RevisionMap all = Revisions(text);
  // Every id is distinct, so a smaller map would mean that a task was dropped or overwrote
  // another.
  ASSERT_EQ(all.size(), 400u);
  // Built once and reused for all tasks, since it depends only on the records.
  const SiblingMap siblings = siblingIDsByParent(records);
  for (size_t i = 1; i < records.size(); ++i) {
    absl::StatusOr<std::string> alone =
        taskRevisionReference(records, i, siblings);
    ASSERT_TRUE(alone.ok());
    EXPECT_EQ(all.at(*canonical(rawField(records[i], "id"))), *alone) << i;
  }
}

TEST(SubtreeEnd, RunsWhileParentsLieInside) {
  std::vector<Record> records = RecordsIn(Lib({
      kA,
      kB,
      R"({"type":"task","id":"0000000d","parent":"0000000b","title":"D"})",
      R"({"type":"task","id":"0000000f","parent":false,"title":"F"})",
      C(""),
  }));
  // The scan stops at the first record whose parent is outside. F at index 4 ends it, so C at
  // index 5 is not counted although it names the section as its parent.
  EXPECT_EQ(subtreeEnd(records, 0), 4u);  // the section holds a, b, d
  EXPECT_EQ(subtreeEnd(records, 1), 4u);
  EXPECT_EQ(subtreeEnd(records, 2), 4u);
  EXPECT_EQ(subtreeEnd(records, 4), 5u);  // parent false is top-level
  // The last record's subtree ends at the number of records, one past the last index.
  EXPECT_EQ(subtreeEnd(records, 5), 6u);
}

TEST(Revision, ValueReadersAndForms) {
  // An object becomes an array of key and value pairs sorted by key, at every depth, while array
  // elements keep their order.
  EXPECT_EQ(*revisionValue(R"({"b":1,"a":[2,{"d":3,"c":4}]})"),
            R"([["a",[2,[["c",4],["d",3]]]],["b",1]])");
  EXPECT_EQ(*revisionValue(std::nullopt), "null");
  EXPECT_EQ(*linksRevisionValue("null"), "[]");
  EXPECT_EQ(*canonical(" \"a\\u0041\" "), "\"aA\"");
  EXPECT_EQ(dateValue("\"2024-02-29\""), "\"2024-02-29\"");
  EXPECT_EQ(dateValue("\"2023-02-29\""), "null");
  // A JSON null decodes to an empty string, but a number has no string reading at all.
  EXPECT_EQ(decodeString("null"), std::string());
  EXPECT_EQ(decodeString("5"), std::nullopt);

  // The comparison without a copy agrees with the decoded text, whatever
  // the raw value holds.
  const std::optional<std::string> raws[] = {
      std::nullopt,   R"("abc")",   R"("ab")",   R"("abcd")", R"("a\u0062c")",
      R"("\u00e9")",  R"("a\\bc")", R"("a\"b")", "\"a\"b\"",  "\"ab\x01c\"",
      "\"\xc3\xa9\"", "\"\xff\"",   R"("")",     "null",      "5",
      R"(["abc"])",   "\"abc"};
  const std::string_view texts[] = {"abc",  "",        "\xc3\xa9", "a\\bc",
                                    "a\"b", "ab\x01c", "ab"};
  for (const std::optional<std::string>& raw : raws) {
    Record r;
    // Pushed straight into Fields, so malformed text reaches the readers as it is. An absent
    // optional leaves the record without the field.
    if (raw) r.Fields.push_back({"id", *raw});
    for (std::string_view text : texts) {
      // The expected side compares what stringField returns, so this checks agreement between the
      // two readers and not which reading is right.
      EXPECT_EQ(stringFieldIs(r, "id", text), stringField(r, "id") == text)
          << raw.value_or("(absent)") << " vs " << text;
    }
  }

  struct {
    const char* Text;
    bool Valid;
  } dates[] = {
      {"2024-02-29", true},  {"2023-02-29", false}, {"2000-02-29", true},
      {"1900-02-29", false}, {"0000-02-29", true},  {"2024-04-30", true},
      {"2024-04-31", false}, {"2024-13-01", false}, {"2024-00-10", false},
      {"2024-1-01", false},  {"2024/01/01", false}, {"2024-01-00", false}};
  for (const auto& d : dates)
    EXPECT_EQ(record::IsDate(d.Text), d.Valid) << d.Text;

  const std::string hex(64, 'a');
  EXPECT_TRUE(WellFormedTaskRevision("v1." + hex + "." + hex + "." + hex));
  // In turn: another version, a part too few, uppercase hex, a trailing dot and an empty string.
  for (const std::string& bad :
       {"v2." + hex + "." + hex + "." + hex, "v1." + hex + "." + hex,
        "v1." + hex + "." + hex + "." + std::string(64, 'A'),
        "v1." + hex + "." + hex + "." + hex + ".", std::string()}) {
    EXPECT_FALSE(WellFormedTaskRevision(bad)) << bad;
  }
}

// The revision form of a value read the general way: members and elements
// copied out, members sorted by key.
absl::StatusOr<std::string> GeneralRevisionValue(std::string_view raw) {
  const std::string_view t = json::TrimUnicodeSpace(raw);
  // Blank text counts as an absent value and gives null.
  if (t.empty()) return std::string("null");
  std::string out;
  if (t.front() == '[') {
    absl::StatusOr<std::vector<std::string>> elements = json::ArrayElements(t);
    if (!elements.ok()) return elements.status();
    std::vector<std::string> texts;
    for (const std::string& e : *elements) {
      absl::StatusOr<std::string> text = GeneralRevisionValue(e);
      if (!text.ok()) return text.status();
      texts.push_back(*text);
    }
    return jsonArray(texts);
  }
  if (t.front() == '{') {
    absl::StatusOr<std::vector<json::Field>> fields = json::Fields(t);
    if (!fields.ok()) return fields.status();
    // The sort is stable, so members that share a key keep their relative order and the result is
    // well defined.
    std::stable_sort(fields->begin(), fields->end(),
                     [](const json::Field& a, const json::Field& b) {
                       return a.Key < b.Key;
                     });
    std::vector<std::string> pairs;
    for (const json::Field& f : *fields) {
      absl::StatusOr<std::string> text = GeneralRevisionValue(f.Value);
      if (!text.ok()) return text.status();
      pairs.push_back("[" + record::RawString(f.Key) + "," + *text + "]");
    }
    return jsonArray(pairs);
  }
  return canonical(t);
}

TEST(Revision, ValuesWrittenPlainlyReadAsTheGeneralReadingHasThem) {
  std::string many = "{";
  // Twenty members in descending order, so sorting has real work to do. Keys compare as text,
  // which puts k10 before k2.
  for (int i = 20; i > 0; --i) {
    absl::StrAppend(&many, i < 20 ? "," : "", "\"k", i, "\":", i);
  }
  many += "}";
  for (const std::string& raw : std::vector<std::string>{
           R"({"b":1,"a":[2,{"d":3,"c":4}]})",
           R"( { "z" : "x" , "y":[ 1 , 2.50 ] } )",
           R"({"a\u0062":1,"ab":2,"aa":3})",  // an escaped key
           R"({"a":1,"b":2,"a":3})",          // a repeated key
           R"({"é":1,"e":2,"f\"":3})",        // keys beyond ASCII; a quote
           R"({"timezone":"UTC","local":"09:00"})",
           R"([{"url":"https://x.org/a","label":"A"},{"url":"u"}])",
           R"([[],{},[[1]],{"a":{}}])", R"({})", R"([])", many,
           R"([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17])",
           // Malformed: the general reading reports them.
           R"({"a":1,})", R"({"a" 1})", R"([1,])", R"([1 2])", R"({"a":1} x)",
           R"([1,2)", R"({"a":1E400})", R"([1E400])", R"({1:2})",
           R"({"a":"\q"})"}) {
    absl::StatusOr<std::string> got = revisionValue(raw);
    absl::StatusOr<std::string> want = GeneralRevisionValue(raw);
    // The whole status must match, message included, so malformed input has to give the same error
    // by either route. Stopping here also keeps a failed result from being dereferenced.
    ASSERT_EQ(got.status(), want.status()) << raw;
    if (want.ok()) {
      EXPECT_EQ(*got, *want) << raw;
    }
  }
}

// Random values nested well past the depth the plain reading takes, with
// escaped, repeated and unordered keys and numbers the writer refuses.
std::string RandomValue(std::mt19937& rng, int depth) {
  const auto pick = [&](int n) {
    return std::uniform_int_distribution<int>(0, n - 1)(rng);
  };
  // Ends the recursion. Down to depth 11 three picks in four open an array or object, and from 12
  // on only half do, so values grow deep without growing endlessly.
  if (depth > 24) return "1";
  switch (pick(depth < 12 ? 4 : 6)) {
    case 0: {
      std::string out = "[";
      for (int k = 0, n = pick(4); k < n; ++k) {
        absl::StrAppend(&out, k ? " , " : "", RandomValue(rng, depth + 1));
      }
      return out + "]";
    }
    case 1:
    case 2: {
      // The second and third keys are the same letter, one of them escaped, so repeated keys arise
      // that only decoding reveals.
      static const char* kKeys[] = {"b",  "a",     "\\u0061",
                                    "ab", "a\\nb", "\u00e9"};
      std::string out = "{";
      for (int k = 0, n = pick(5); k < n; ++k) {
        absl::StrAppend(&out, k ? "," : "", "\"", kKeys[pick(6)],
                        "\": ", RandomValue(rng, depth + 1));
      }
      return out + "}";
    }
    case 3:
      // About one number in thirty is out of range, so some whole values fail while most can still
      // be compared.
      return pick(30) == 0 ? "1e400" : "2.50";
    case 4:
      return "\"t\\u00e9\\/x\"";
    default:
      return pick(2) ? "null" : "-0";
  }
}

TEST(Revision, DeepValuesReadAsTheGeneralReadingHasThem) {
  // The fixed seed repeats the run on one toolchain. The standard leaves the algorithm of
  // uniform_int_distribution open, so another library may draw other values.
  std::mt19937 rng(7);
  int deep = 0;
  for (int round = 0; round < 1000; ++round) {
    const std::string raw = RandomValue(rng, 0);
    absl::StatusOr<std::string> got = revisionValue(raw);
    absl::StatusOr<std::string> want = GeneralRevisionValue(raw);
    ASSERT_EQ(got.status(), want.status()) << raw;
    if (want.ok()) {
      EXPECT_EQ(*got, *want) << raw;
      // Counts results longer than 40 bytes. The check after the loop makes sure the rounds were
      // not mostly errors or trivial values.
      deep += got->size() > 40;
    }
  }
  EXPECT_GT(deep, 50);
}

TEST(Revision, ValuesNestedPastTheDecodersLimitAreErrors) {
  const int limit = json::kMaxDecodeDepth;
  for (const std::string inside : {"", "1", "{\"a\":[]}"}) {
    const auto nested = [&](int levels) {
      std::string out;
      // Every third level is an object, and the closing loop runs backwards with the same test so
      // that brackets pair up. Three levels around 1 give [[{"k":1}]].
      for (int k = 0; k < levels; ++k) out += k % 3 == 2 ? "{\"k\":" : "[";
      out += inside.empty() ? "null" : inside;
      for (int k = levels; k-- > 0;) out += k % 3 == 2 ? "}" : "]";
      return out;
    };
    // The object and the array within it add two levels of their own, so the wrapping is two
    // shorter to land exactly on the limit.
    const int extra = inside.find('{') != std::string::npos ? 2 : 0;
    EXPECT_TRUE(revisionValue(nested(limit - extra)).ok()) << inside;
    EXPECT_FALSE(revisionValue(nested(limit - extra + 1)).ok()) << inside;
    // Input far past the limit must also come back as an ordinary error.
    EXPECT_FALSE(revisionValue(nested(10 * limit)).ok()) << inside;
  }
}

TEST(Revision, BodiesAreTheirTextsWrittenAgain) {
  for (const char* raw : {R"("plain")",
                          R"("a\nb\tc\"d\\e\/f")",
                          R"("\u000a")",
                          R"("\u001f")",
                          R"("\u001F")",
                          R"("\u0007\u0000")",
                          R"("\b\f\r")",
                          R"("café \u00e9")",
                          R"("\ud83d\ude00 \ud800")",
                          R"("\u0041")",
                          "\"caf\xC3\xA9\"",
                          "\"\xFF\"",
                          R"("a\"")",
                          R"("unclosed)",
                          R"("a\")",
                          R"("a\u00")",
                          R"("a\u00")",
                          "null",
                          "5",
                          "",
                          " \"padded\" "}) {
    Record r;
    r.Set("type", "\"task\"");
    // The empty entry stands for a record with no body field at all.
    if (*raw != '\0') r.Set("body", raw);
    absl::StatusOr<EditValues> values = editValues(r);
    ASSERT_TRUE(values.ok()) << raw;
    std::string body;
    for (const auto& [name, value] : *values) {
      if (name == "body") body = value;
    }
    // The body must equal its decoded text encoded again, also where the raw value is malformed or
    // not a string. If no body were emitted, the empty variable would not match, since even an
    // empty text is written with its quotes.
    EXPECT_EQ(body, record::RawString(stringField(r, "body"))) << raw;
  }
}

// Known digests: the hex text and the kept bytes must name the same digest,
// whole or after a copied state.
TEST(Sha256Digests, BytesAndHexAgreeWithKnownDigests) {
  struct Case {
    std::string Head, Tail, Hex;
  };
  const Case cases[] = {
      {"", "",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"ab", "c",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Head + c.Tail);
    EXPECT_EQ(sha256Hex(c.Head + c.Tail), c.Hex);
    // Starts non-empty to show that appendHex adds to the string instead of replacing it.
    std::string from_bytes = "x";
    appendHex(from_bytes, sha256Bytes(c.Head + c.Tail));
    EXPECT_EQ(from_bytes, "x" + c.Hex);

    Sha256 head;
    head.Update(c.Head);
    std::string after;
    appendHex(after, head.BytesAfter(c.Tail));
    EXPECT_EQ(after, c.Hex);
    EXPECT_EQ(head.HexAfter(c.Tail), c.Hex);
    // Continues from the same state after both calls above. Had either of them added the tail to
    // it, this digest would cover the tail twice.
    head.Update(c.Tail);
    std::string whole;
    appendHex(whole, head.Bytes());
    EXPECT_EQ(whole, c.Hex);
  }
}

}  // namespace
}  // namespace zorvil::store::internal
