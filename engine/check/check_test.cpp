#include "check/check.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "check/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"

namespace zorvil::check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Both arguments are spliced in unescaped, so `extra` must be empty or start with a comma and hold
// complete JSON members. The title is built from the id: different ids give different titles and
// so no duplicate-title warning, while two calls with one id also repeat an open title.
std::string Task(std::string id, std::string extra = "") {
  return absl::StrCat(R"({"type":"task","id":")", id,
                      R"(","state":"TODO","title":"t )", id, "\"", extra, "}");
}

TEST(CheckTextTest, EmptyFileHasOnlyTheMetaError) {
  Result r = CheckText("");
  EXPECT_THAT(r.Errors, ElementsAre(Entry{1, "missing meta record on line 1"}));
  EXPECT_THAT(r.Warnings, IsEmpty());
  EXPECT_FALSE(r.OK());
}

TEST(CheckTextTest, MetaAloneIsValid) {
  Result r = CheckText(std::string(kMeta) + "\n");
  EXPECT_TRUE(r.OK()) << ::testing::PrintToString(r.Errors);
  EXPECT_THAT(r.Warnings, IsEmpty());
}

// Only the integer 2 passes. 2.0 is refused although it is numerically equal, and the string "2"
// is refused with its quotes kept in the message, because the value is shown as it was written. An
// absent version and an explicit null both read as nil.
TEST(CheckTextTest, MetaVersions) {
  struct Case {
    std::string Meta;
    std::string Shown;  // empty: valid
  } cases[] = {
      {R"({"type":"meta","version":2})", ""},
      {R"({"type":"meta","version":3})", "3"},
      {R"({"type":"meta","version":2.0})", "2.0"},
      {R"({"type":"meta","version":"2"})", "\"2\""},
      {R"({"type":"meta","version":null})", "nil"},
      {R"({"type":"meta"})", "nil"},
  };
  for (const Case& c : cases) {
    Result r = CheckText(c.Meta + "\n");
    if (c.Shown.empty()) {
      EXPECT_TRUE(r.OK()) << c.Meta;
    } else {
      EXPECT_THAT(r.Errors,
                  ElementsAre(Entry{1, "unsupported meta version " + c.Shown +
                                           " (expected 2)"}))
          << c.Meta;
    }
  }
}

// The expected version is a parameter of the meta rule: one parse result passes when 1 is expected
// and fails under the default of 2. The records are checked twice without being parsed again.
TEST(CheckTextTest, MetaRuleWithAnotherExpectedVersion) {
  record::Result parsed = record::Parse(R"({"type":"meta","version":1})");
  EXPECT_TRUE(CheckParsedVersion(parsed.Records, parsed.Errors, 1).OK());
  EXPECT_THAT(CheckParsedWith(parsed.Records, parsed.Errors, nullptr).Errors,
              ElementsAre(Entry{1, "unsupported meta version 1 (expected 2)"}));
}

// This is narrower than the meta rule of the full check. "2", 2.0 and null fail that check, yet no
// version comes back for them here, so an empty result does not mean that the meta record is
// valid. An empty record list and a first record of another type give an empty result too.
TEST(UnsupportedVersionTest, OnlyIntegersOtherThanTwo) {
  auto version = [](std::string text) {
    return UnsupportedVersion(record::Parse(text).Records);
  };
  EXPECT_EQ(version(R"({"type":"meta","version":3})"), "3");
  EXPECT_FALSE(version(R"({"type":"meta","version":2})").has_value());
  EXPECT_FALSE(version(R"({"type":"meta","version":"2"})").has_value());
  EXPECT_FALSE(version(R"({"type":"meta","version":2.0})").has_value());
  EXPECT_FALSE(version(R"({"type":"meta","version":null})").has_value());
  EXPECT_FALSE(version(R"({"type":"task","version":3})").has_value());
  EXPECT_FALSE(version("").has_value());
  EXPECT_EQ(UnsupportedVersionMessage("3"),
            "unsupported meta version 3 (expected 2)");
  // The raw text goes into the message untouched, so a string version keeps its own quotes.
  EXPECT_EQ(UnsupportedVersionMessage("\"x\""),
            "unsupported meta version \"x\" (expected 2)");
}

TEST(CheckTextTest, UnreadableFirstLineGetsNoMetaError) {
  Result r = CheckText("not json\n" + Task("a1b2c3d4") + "\n");
  // ASSERT stops the test here if the list is empty, so that the indexing below stays in range.
  ASSERT_EQ(r.Errors.size(), 1u);
  EXPECT_EQ(r.Errors[0].Line, 1);
  EXPECT_NE(r.Errors[0].Message, "missing meta record on line 1");
}

// The misplaced record gets the position error first and then the findings of its own type, so a
// missing title is not hidden by the missing meta record.
TEST(CheckTextTest, TaskOnLineOneIsStillChecked) {
  Result r = CheckText(R"({"type":"task","id":"a1b2c3d4","state":"TODO"})");
  EXPECT_THAT(r.Errors,
              ElementsAre(Entry{1,
                                "line 1 must be a meta record "
                                "({\"type\":\"meta\",\"version\":2})"},
                          Entry{1, "task has no title"}));
}

TEST(CheckTextTest, MetaRecords) {
  // Line 1 is never checked for keys or ids; elsewhere a meta record is an
  // error and nothing more.
  Result r =
      CheckText(std::string(R"({"type":"meta","version":2,"x":1,"id":7})") +
                "\n" + R"({"type":"meta","x":1})");
  EXPECT_THAT(
      r.Errors,
      ElementsAre(Entry{2, "unexpected meta record (only valid on line 1)"}));
  EXPECT_THAT(r.Warnings, IsEmpty());
}

TEST(CheckTextTest, RecordTypeAndIdRules) {
  Result r = CheckText(Library({
      R"({"type":"note","id":"a1b2c3d4"})",
      R"({"id":"a1b2c3d4","parent":"zzzzzzzz"})",
      R"({"type":null})",
      R"({"type":"task","state":"TODO","title":"x5"})",
      R"({"type":"task","id":"","state":"TODO","title":"x6"})",
      R"({"type":"task","id":null,"state":"TODO","title":"x7"})",
      R"({"type":"task","id":"A1B2C3D4","state":"TODO","title":"x8"})",
      R"({"type":"task","id":false,"state":"TODO","title":"x9"})",
      R"({"type":"task","id":12345678,"state":"TODO","title":"x10"})",
  }));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(Entry{2, "unknown record type \"note\""},
                  Entry{3, "unknown record type nil"},
                  Entry{4, "unknown record type nil"},
                  Entry{5, "record missing id"}, Entry{6, "record missing id"},
                  Entry{7, "record missing id"},
                  Entry{8, "malformed id \"A1B2C3D4\" (expected 8 hex chars)"},
                  Entry{9, "malformed id false (expected 8 hex chars)"},
                  Entry{10, "malformed id 12345678 (expected 8 hex chars)"}));
  EXPECT_THAT(r.Warnings, IsEmpty());
}

TEST(CheckTextTest, DuplicateIds) {
  // A malformed id never takes part in a duplicate report.
  Result r = CheckText(Library({
      R"({"type":"section","id":"0000000f","title":"S"})",
      Task("a1b2c3d4"),
      R"({"type":"task","id":"BAD","state":"TODO","title":"b1"})",
      R"({"type":"task","id":"BAD","state":"TODO","title":"b2"})",
      Task("0000000e"),
      Task("a1b2c3d4", R"(,"parent":"0000000f")"),
      Task("0000000e"),
  }));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(
          Entry{4, "malformed id \"BAD\" (expected 8 hex chars)"},
          Entry{5, "malformed id \"BAD\" (expected 8 hex chars)"},
          Entry{7,
                "record \"a1b2c3d4\" breaks DFS pre-order (parent "
                "\"0000000f\" is not an open ancestor)"},
          Entry{7,
                "duplicate id \"a1b2c3d4\" (lines 3, 7) \u2014 id refs will "
                "be wrong"},
          Entry{8,
                "duplicate id \"0000000e\" (lines 6, 8) \u2014 id refs will "
                "be wrong"}));
}

TEST(CheckTextTest, DuplicateIdOnLinesThreeAndSeven) {
  Result r = CheckText(
      Library({Task("00000001"), Task("a1b2c3d4"), Task("00000002"),
               Task("00000003"), Task("00000004"), Task("a1b2c3d4")}));
  EXPECT_THAT(r.Errors,
              ElementsAre(Entry{7,
                                "duplicate id \"a1b2c3d4\" (lines 3, 7) "
                                "\u2014 id refs will be wrong"}));
}

TEST(CheckTextTest, DuplicateOpenTitles) {
  // Unlike Task, this takes the state and title separately, so that records with different ids can
  // share a title.
  auto task = [](std::string id, std::string state, std::string title) {
    return absl::StrCat(R"({"type":"task","id":")", id, R"(","state":")", state,
                        R"(","title":")", title, "\"}");
  };
  Result r = CheckText(Library({
      task("00000001", "DONE", "Call Bob"),                            // 2
      task("00000002", "PROPOSED", "call bob"),                        // 3
      task("00000003", "TODO", "Call BOB"),                            // 4
      task("00000004", "NEXT", "İstanbul"),                            // 5
      R"({"type":"task","id":"00000005","state":"TODO","title":""})",  // 6
      R"({"type":"task","id":"00000006","state":"INBOX"})",            // 7
      task("00000007", "CANCELLED", "call bob"),                       // 8
      task("00000008", "WAITING", "call bob"),                         // 9
      task("00000009", "TODO", "i\u0307stanbul"),                      // 10
  }));
  EXPECT_THAT(r.Errors, ElementsAre(Entry{6, "task has no title"},
                                    Entry{7, "task has no title"}));
  EXPECT_THAT(
      r.Warnings,
      ElementsAre(
          Entry{7,
                "duplicate open title \"\" (lines 6, 7) \u2014 fuzzy refs "
                "will be ambiguous"},
          Entry{9,
                "duplicate open title \"call bob\" (lines 4, 9) \u2014 "
                "fuzzy refs will be ambiguous"},
          Entry{10,
                "duplicate open title \"i\u0307stanbul\" (lines 5, 10) "
                "\u2014 fuzzy refs will be ambiguous"}));
}

TEST(CheckTextTest, ParentsFollowDepthFirstPreOrder) {
  Result r = CheckText(Library({
      Task("0000000a"),                             // 2 A
      Task("0000000b", R"(,"parent":"0000000a")"),  // 3 B under A
      Task("0000000c", R"(,"parent":"0000000b")"),  // 4 C under B
      Task("0000000d", R"(,"parent":"0000000a")"),  // 5 D under A
      Task("0000000e", R"(,"parent":"0000000c")"),  // 6 C's branch closed
      Task("0000000f", R"(,"parent":"0000000a")"),  // 7 path still empty
      Task("00000010", R"(,"parent":null)"),        // 8 new root
      Task("00000011", R"(,"parent":"00000010")"),  // 9 fine again
      Task("00000012", R"(,"parent":"00000099")"),  // 10 later record
      Task("00000099", R"(,"parent":"00000010")"),  // 11
      Task("00000013", R"(,"parent":"00000013")"),  // 12 itself
      Task("00000014", R"(,"parent":false)"),       // 13 false is no root
      Task("00000015", R"(,"parent":"00000099")"),  // 14 path kept after 12, 13
  }));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(
          Entry{6,
                "record \"0000000e\" breaks DFS pre-order (parent "
                "\"0000000c\" is not an open ancestor)"},
          Entry{7,
                "record \"0000000f\" breaks DFS pre-order (parent "
                "\"0000000a\" is not an open ancestor)"},
          Entry{10,
                "parent \"00000099\" does not resolve to an earlier record"},
          Entry{12,
                "parent \"00000013\" does not resolve to an earlier record"},
          Entry{13, "parent false does not resolve to an earlier record"}));
}

TEST(CheckTextTest, ParentsCompareByIdentity) {
  // A numeric parent never names a string id; a record without an id still
  // heads a branch.
  Result r = CheckText(Library({
      R"({"type":"section","id":"12345678","title":"S"})",
      Task("00000001", R"(,"parent":12345678)"),
      R"({"type":"section","title":"No id"})",
      Task("00000002", R"(,"parent":"12345678")"),
  }));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(
          Entry{3, "parent 12345678 does not resolve to an earlier record"},
          Entry{4, "record missing id"},
          Entry{5,
                "record \"00000002\" breaks DFS pre-order (parent "
                "\"12345678\" is not an open ancestor)"}));
}

TEST(CheckTextTest, ParentsCompareByTheDecodedText) {
  // An id that is not eight lower-case hex digits still heads a branch; an
  // escaped spelling names the same id, another case does not.
  Result r = CheckText(Library({
      R"({"type":"section","id":"BAD","title":"S"})",
      Task("00000001", R"(,"parent":"BAD")"),
      R"({"type":"section","id":"abcdef12","title":"T"})",
      Task("00000002", R"(,"parent":"\u0061bcdef12")"),
      Task("00000003", R"(,"parent":"ABCDEF12")"),
      Task("00000004", R"(,"parent":"BAD")"),
  }));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(
          Entry{2, "malformed id \"BAD\" (expected 8 hex chars)"},
          Entry{6, "parent \"ABCDEF12\" does not resolve to an earlier record"},
          Entry{7,
                "record \"00000004\" breaks DFS pre-order (parent \"BAD\" is "
                "not an open ancestor)"}));
}

TEST(CheckTextTest, SectionRules) {
  Result r = CheckText(Library({
      R"({"type":"section","id":"00000001","title":"  "})",
      R"({"type":"section","id":"00000002","title":42,"tags":null,"lead":false})",
      R"({"type":"section","id":"00000003","title":"S","tags":["x"],"priority":"A","ranks":{}})",
      R"({"type":"section","id":"00000004","title":"S","state":"DONE"})",
      R"({"type":"section","id":"00000005","title":"S","closed":"2024-02-30"})",
      R"({"type":"section","id":"00000006","title":"S","state":"TODO","closed":"2024-1-2","archived":"x"})",
      R"({"type":"section","id":"00000007","title":"S","state":"CANCELLED","closed":"2024-01-02","archived":"2024-01-03"})",
      R"({"type":"section","id":"00000008"})",
  }));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(
          Entry{2, "section has no title"},
          Entry{4, "section must not carry \"priority\""},
          Entry{4, "section must not carry \"tags\""},
          Entry{4, "section must not carry \"ranks\""},
          Entry{5, "section state requires closed date"},
          Entry{6, "closed 2024-02-30 is not a real date"},
          Entry{6, "section closed date requires state"},
          Entry{7, "invalid section state \"TODO\" (expected DONE/CANCELLED)"},
          Entry{7, "closed \"2024-1-2\" is not a YYYY-MM-DD date"},
          Entry{7, "archived \"x\" is not a YYYY-MM-DD date"},
          Entry{9, "section has no title"}));
}

TEST(CheckTextTest, ArchivedParent) {
  Result r = CheckText(Library({
      Task("00000001", R"(,"archived":"2024-01-02","archived_parent":"root")"),
      Task("00000002",
           R"(,"archived":"2024-01-02","archived_parent":"0000000f")"),
      Task("00000003", R"(,"archived_parent":"root")"),
      Task("00000004", R"(,"archived":"2024-01-02","archived_parent":"x")"),
      Task("00000005", R"(,"archived":"2024-01-02","archived_parent":null)"),
      Task(
          "00000006",
          R"(,"parent":"00000005","archived":"2024-01-02","archived_parent":"root")"),
  }));
  const char* kMessage =
      "archived_parent must identify the former parent of an archived root";
  EXPECT_THAT(r.Errors, ElementsAre(Entry{4, kMessage}, Entry{5, kMessage},
                                    Entry{6, kMessage}, Entry{7, kMessage}));
}

TEST(CheckTextTest, UnknownKeysAreWarnings) {
  Result r = CheckText(Library({
      Task(
          "00000001",
          R"(,"colour":"red","version":1,"delegation":{"kind":"human","status":"delegated","assignee":"a@b.co","at":"2024-01-02T03:04:05Z","zz":1,"aa":2,"zz":3},"proposed_by":{"name":"n","via":"x","by":"y"},"Ünï":1)"),
  }));
  EXPECT_TRUE(r.OK()) << ::testing::PrintToString(r.Errors);
  // Unknown delegation keys come in written order, and zz is reported once although it occurs
  // twice. Unknown proposed_by keys come out as by, via although they are written the other way
  // round. The `version` key on a task draws no warning.
  EXPECT_THAT(r.Warnings,
              ElementsAre(Entry{2, "unknown key \"colour\""},
                          Entry{2, "unknown key \"Ünï\""},
                          Entry{2, "unknown delegation key \"zz\""},
                          Entry{2, "unknown delegation key \"aa\""},
                          Entry{2, "unknown proposed_by key \"by\""},
                          Entry{2, "unknown proposed_by key \"via\""}));
}

TEST(CheckTextTest, ValuesTheWriterRefusesAreErrorsOfEveryRecord) {
  // Whatever the record's type: a file the writer cannot write back must
  // not pass. The finding follows the record's other errors.
  const std::string deep = std::string(1001, '[') + std::string(1001, ']');
  Result r = CheckText(absl::StrCat(
      R"({"type":"meta","version":2,"note":1e400})", "\n",
      R"({"type":"section","id":"00000001","title":"S","x":)", deep, "}\n",
      R"({"type":"note","id":"00000002","x":[2e308]})", "\n",
      Task("00000003", R"(,"priority":"D","x":{"y\u0021":-1e999})"), "\n",
      Task("00000004", R"(,"x":[1e308,123456789012345678901234567890])"),
      "\n"));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(Entry{1, "Infinity not allowed in JSON at key \"note\""},
                  Entry{2, "JSON nested too deeply at key \"x\""},
                  Entry{3, "unknown record type \"note\""},
                  Entry{3, "Infinity not allowed in JSON at key \"x\""},
                  Entry{4, "invalid priority \"D\" (expected A, B, or C)"},
                  Entry{4, "Infinity not allowed in JSON at key \"y!\""}));
}

TEST(CheckTextTest, SortedByLineKeepingDiscoveryOrder) {
  // The chain problem on line 2 is found after the record errors of line 5
  // but sorts before them.
  Result r = CheckText(Library({
      Task("0000000a",
           R"(,"chain":{"next_id":"0000000b","delay_days":0,"active":false})"),
      Task("00000001"),
      Task("00000002"),
      R"({"type":"task","id":"00000003","state":"todo","priority":"D"})",
  }));
  EXPECT_THAT(
      r.Errors,
      ElementsAre(Entry{2, "the chain controls which step is on hold"},
                  Entry{5,
                        "invalid state \"todo\" (expected "
                        "PROPOSED/INBOX/TODO/NEXT/WAITING/DONE/CANCELLED)"},
                  Entry{5, "invalid priority \"D\" (expected A, B, or C)"},
                  Entry{5, "task has no title"}));
}

TEST(CheckTextTest, NotUTF8) {
  Result r = CheckText(Library({"{\"type\":\"task\",\"title\":\"\xff\"}"}));
  EXPECT_THAT(r.Errors, ElementsAre(Entry{0, "file is not valid UTF-8"}));
  EXPECT_THAT(r.Warnings, IsEmpty());
  // Surrogates and overlong forms are not UTF-8 either.
  EXPECT_FALSE(CheckText("\xed\xa0\x80").Errors.empty());
  EXPECT_EQ(CheckText("\xc0\xaf").Errors[0].Line, 0);
  // Valid multi-byte text, including a four-byte emoji, must pass, so the rule cannot simply
  // refuse bytes outside ASCII.
  EXPECT_EQ(
      CheckText(Library({Task("a1b2c3d4", R"(,"body":"😀 é")")})).Errors.size(),
      0u);
}

TEST(CheckWithTest, ReadsTheFile) {
  std::string missing = ::testing::TempDir() + "/no/such/tasks.jsonl";
  EXPECT_THAT(CheckWith(missing, nullptr).Errors,
              ElementsAre(Entry{0, "file not found: " + missing}));

  std::string path = ::testing::TempDir() + "/check_with.jsonl";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before CheckWith reads it.
  std::ofstream(path) << Library({Task("a1b2c3d4", R"(,"zz":1)")});
  Result r = CheckWith(path, nullptr);
  EXPECT_TRUE(r.OK());
  EXPECT_THAT(r.Warnings, ElementsAre(Entry{2, "unknown key \"zz\""}));
  std::remove(path.c_str());

  // A directory opens but does not read.
  Result dir = CheckWith(::testing::TempDir(), nullptr);
  ASSERT_EQ(dir.Errors.size(), 1u);
  EXPECT_EQ(dir.Errors[0].Line, 0);
}

}  // namespace
}  // namespace zorvil::check
