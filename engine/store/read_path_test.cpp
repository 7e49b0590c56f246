// The whole-file read path against its one-record definitions: the
// revisions of a file in one pass (shared texts, subtree ends from one
// backward walk, digests on several threads) must equal the revision of
// each task computed alone, and the fast UTF-8 check must agree with the
// plain one.
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/delegation.h"
#include "record/number.h"
#include "record/record.h"
#include "store/internal.h"
#include "store/test_util.h"

namespace zorvil::store::internal {
namespace {

using record::Record;

std::vector<Record> Records(const std::string& text) {
  return record::Parse(text).Records;
}

// Every task with an id, revised alone; a later task with the same id wins,
// as in the whole-file map.
void ExpectSameAsOneByOne(const std::vector<Record>& records) {
  absl::StatusOr<RevisionMap> all = taskRevisions(records);
  ASSERT_TRUE(all.ok()) << all.status();
  const SiblingMap siblings = siblingIDsByParent(records);
  RevisionMap one_by_one;
  for (size_t i = 0; i < records.size(); ++i) {
    if (stringField(records[i], "type") != "task") continue;
    Raw id = rawField(records[i], "id");
    const std::string_view t =
        id ? record::internal::TrimWhiteSpace(*id) : std::string_view();
    if (t.empty() || t == "null" || t == "false") continue;
    absl::StatusOr<std::string> revision = taskRevision(records, i, siblings);
    ASSERT_TRUE(revision.ok()) << revision.status();
    one_by_one.insert_or_assign(*canonical(id), *revision);
  }
  EXPECT_EQ(*all, one_by_one);
}

// Task trees to depth four under sections, with the odd records a
// hand-edited file holds: repeated ids, a parent named before it exists,
// null and false parents, ids with escapes and spaces, values in
// non-canonical spellings, sections between tasks of one parent.
std::string MixedLibrary(int groups) {
  std::string out = "{\"type\":\"meta\",\"version\":2}\n";
  int n = 0;
  auto id = [&] { return absl::StrFormat("%08x", ++n * 2654435761u); };
  for (int g = 0; g < groups; ++g) {
    const std::string section = id();
    absl::StrAppend(&out, R"({"type":"section","id":")", section,
                    R"(","title":"S)", g, "\"}\n");
    std::vector<std::string> chain = {section};
    for (int k = 0; k < 6; ++k) {
      const int depth = k < 4 ? k : 1;
      chain.resize(depth + 1);
      const std::string task = id();
      absl::StrAppend(
          &out, R"({"type":"task","id":")", task, R"(","parent":")",
          chain[depth], R"(","state":")", k == 5 ? "DONE" : "TODO",
          R"(","title":"T)", g, ".", k, "\"",
          k % 2 ? R"(,"tags":["defer","@home","x"])" : "",
          k == 1 ? R"(,"scheduled":"2024-02-29","recur":"+1w")" : "",
          k == 2 ? R"(,"checklist":[{"title":"a","done":true}])" : "",
          k == 3 ? R"(,"ranks":{"today":"k2","inbox":"V1"})" : "",
          k == 4 ? R"(,"delegation":{"status":"ready","kind":"agent"})" : "",
          "}\n");
      chain.push_back(task);
    }
    switch (g % 7) {
      case 0:  // the same id again, later
        absl::StrAppend(&out, R"({"type":"task","id":")", chain[1],
                        R"(","title":"again","state":"NEXT"})", "\n");
        break;
      case 1:  // a parent that appears only later
        absl::StrAppend(&out, R"({"type":"task","id":")", id(),
                        R"(","parent":"ffffffff","title":"early"})", "\n");
        break;
      case 2:
        absl::StrAppend(&out, R"({"type":"task","id":")", id(),
                        R"(","parent":null,"title":"root"})", "\n",
                        R"({"type":"task","id":")", id(),
                        R"(","parent":false,"title":"false parent"})", "\n");
        break;
      case 3:  // escaped and padded ids; a child naming the escaped one
        absl::StrAppend(&out, R"({"type":"task","id":"\u0061bcdef01",)",
                        R"("parent":")", section, R"(","title":"esc"})", "\n",
                        R"({"type":"task","id":" abcdef02 ",)",
                        R"("parent":"abcdef01","title":"pad"})", "\n");
        break;
      case 4:  // non-canonical values
        absl::StrAppend(
            &out, R"({"type":"task","id":")", id(), R"(","parent":")", chain[2],
            R"(","title":"n","priority":1.0e0,"scheduled_time":{"timezone":"UTC","local":"09:00"},"body":"\u00e9\n"})",
            "\n");
        break;
      case 5:  // a section inside a task's subtree, then its task
        absl::StrAppend(
            &out, R"({"type":"section","id":"5ec70000","parent":")", chain[1],
            R"(","title":"inner"})", "\n", R"({"type":"task","id":")", id(),
            R"(","parent":"5ec70000","title":"under inner"})", "\n");
        break;
      default:  // a task without an id, and one with a null id
        absl::StrAppend(&out, R"({"type":"task","parent":")", section,
                        R"(","title":"no id"})", "\n",
                        R"({"type":"task","id":null,"title":"null id"})", "\n");
    }
  }
  return out;
}

TEST(WholeFileRevisions, EqualTheRevisionOfEachTaskAlone) {
  // Small enough for one thread, and large enough for several.
  for (int groups : {3, 12, 400}) {
    SCOPED_TRACE(groups);
    ExpectSameAsOneByOne(Records(MixedLibrary(groups)));
  }
}

TEST(WholeFileRevisions, FailWithTheFirstTasksError) {
  // A number beyond a double cannot be written: the first task (in file
  // order) whose revision needs it decides the error.
  std::string text = MixedLibrary(300);
  text += R"({"type":"task","id":"0000beef","title":1E400})"
          "\n";
  const std::vector<Record> records = Records(text);
  absl::StatusOr<RevisionMap> all = taskRevisions(records);
  ASSERT_FALSE(all.ok());
  absl::StatusOr<std::string> alone =
      taskRevision(records, records.size() - 1, siblingIDsByParent(records));
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(all.status(), alone.status());

  // Needed by a parent's location part through its subtree, the error
  // comes from the parent.
  text = MixedLibrary(2) +
         R"({"type":"task","id":"0000beef","title":"p"})"
         "\n"
         R"({"type":"task","id":"0000bee0","parent":"0000beef","type":1E400})"
         "\n";
  EXPECT_FALSE(taskRevisions(Records(text)).ok());
}

TEST(ReadSource, FastUTF8CheckAgreesWithThePlainOne) {
  testing::Library lib;
  const std::string base = MixedLibrary(2) +
                           "{\"type\":\"section\",\"id\":\"00000abc\","
                           "\"title\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}\n";
  std::mt19937 rng(7);
  const std::vector<std::string> bad = {
      "\x80",     "\xC3",         "\xE2\x82",         "\xF0\x9F\x98",
      "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"};
  for (int round = 0; round < 200; ++round) {
    std::string text = base;
    if (round % 4 != 0) {
      const std::string& piece = bad[rng() % bad.size()];
      text.insert(rng() % (text.size() + 1), piece);
    }
    lib.WriteLive(text);
    absl::StatusOr<ReadSource> read =
        captureReadSource(lib.Org(), false, true, record::DefaultModeSet());
    ASSERT_TRUE(read.ok());
    const bool valid = record::internal::ValidUTF8(text);
    ASSERT_EQ(read->records.has_value(), valid) << round;
    if (!valid) {
      EXPECT_THAT(*read->errors, ::testing::ElementsAre(check::Entry{
                                     0, "file is not valid UTF-8"}));
    }
  }
}

}  // namespace
}  // namespace zorvil::store::internal
