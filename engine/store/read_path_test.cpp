// The whole-file read path against its one-record definitions: the
// revisions of a file in one pass (shared texts, subtree ends from one
// backward walk, digests on several threads) must equal the revision of
// each task computed alone, a read must agree with the plain UTF-8 check,
// and the store's reads, which work on both files at once, must give what
// reading, checking and building them one step after another gives.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "json/number.h"
#include "record/delegation.h"
#include "record/record.h"
#include "store/read_frame.h"
#include "store/revision.h"
#include "store/task_revision.h"
#include "store/test_util.h"
#include "store/values.h"

namespace zorvil::store::internal {
namespace {

using record::Record;

std::vector<Record> RecordsIn(const std::string& text) {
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
        id ? json::TrimUnicodeSpace(*id) : std::string_view();
    if (t.empty() || t == "null" || t == "false") continue;
    absl::StatusOr<std::string> revision =
        taskRevisionReference(records, i, siblings);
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
    ExpectSameAsOneByOne(RecordsIn(MixedLibrary(groups)));
  }
}

TEST(WholeFileRevisions, FailWithTheFirstTasksError) {
  // A number beyond a double cannot be written: the first task (in file
  // order) whose revision needs it decides the error.
  std::string text = MixedLibrary(300);
  text += R"({"type":"task","id":"0000beef","title":1E400})"
          "\n";
  const std::vector<Record> records = RecordsIn(text);
  absl::StatusOr<RevisionMap> all = taskRevisions(records);
  ASSERT_FALSE(all.ok());
  absl::StatusOr<std::string> alone = taskRevisionReference(
      records, records.size() - 1, siblingIDsByParent(records));
  ASSERT_FALSE(alone.ok());
  EXPECT_EQ(all.status(), alone.status());

  // Needed by a parent's location part through its subtree, the error
  // comes from the parent.
  text = MixedLibrary(2) +
         R"({"type":"task","id":"0000beef","title":"p"})"
         "\n"
         R"({"type":"task","id":"0000bee0","parent":"0000beef","type":1E400})"
         "\n";
  EXPECT_FALSE(taskRevisions(RecordsIn(text)).ok());
}

TEST(ReadSource, UTF8VerdictAgreesWithThePlainCheck) {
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
    const bool valid = json::ValidUTF8(text);
    ASSERT_EQ(read->Records.has_value(), valid) << round;
    if (!valid) {
      EXPECT_THAT(*read->Errors, ::testing::ElementsAre(check::Entry{
                                     0, "file is not valid UTF-8"}));
    }
  }
}

// A library that validates: sections holding task trees to depth three,
// with the fields a revision and an item read.
std::string ValidLibrary(int sections, uint32_t salt) {
  std::string out = "{\"type\":\"meta\",\"version\":2}\n";
  uint32_t n = salt;
  auto id = [&] { return absl::StrFormat("%08x", ++n * 2654435761u); };
  for (int s = 0; s < sections; ++s) {
    const std::string section = id();
    absl::StrAppend(&out, R"({"type":"section","id":")", section,
                    R"(","title":"Area )", s, "\"}\n");
    std::vector<std::string> chain = {section};
    for (int k = 0; k < 8; ++k) {
      const int depth = 1 + k % 3;
      chain.resize(std::min<size_t>(chain.size(), depth));
      const std::string task = id();
      absl::StrAppend(
          &out, R"({"type":"task","id":")", task, R"(","parent":")",
          chain.back(), R"(","state":")", k == 7 ? "DONE" : "TODO",
          R"(","title":"Task )", s, ".", k, " \u2014 caf\u00e9\"",
          k % 2 ? R"(,"tags":["defer","@home","x"])" : "",
          k == 1 ? R"(,"scheduled":"2024-02-29","recur":"+1w")" : "",
          k == 2 ? R"(,"checklist":[{"title":"a","done":true}])" : "",
          k == 3 ? R"(,"ranks":{"today":"k2","inbox":"V1"})" : "",
          k == 4 ? R"(,"links":[{"url":"https://example.org/a"}])" : "",
          k == 7 ? R"(,"closed":"2024-03-01")" : "",
          R"(,"body":"line one\nline \"two\""})", "\n");
      chain.push_back(task);
    }
  }
  return out;
}

std::vector<
    std::pair<int64_t, std::vector<std::pair<std::string, std::string>>>>
Contents(const std::vector<Record>& records) {
  std::vector<
      std::pair<int64_t, std::vector<std::pair<std::string, std::string>>>>
      out;
  for (const Record& r : records) {
    out.emplace_back(r.Line,
                     std::vector<std::pair<std::string, std::string>>());
    for (const json::Field& f : r.Fields) {
      out.back().second.emplace_back(f.Key, f.Value);
    }
  }
  return out;
}

void ExpectSameItems(const std::vector<Item>& got,
                     const std::vector<Item>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const Item &x = got[i], &y = want[i];
    EXPECT_EQ(std::tie(x.Line, x.ID, x.Title, x.AllTags, x.Tags, x.Contexts,
                       x.Checklist, x.Ranks, x.Parent, x.Source, x.Scheduled,
                       x.Recur),
              std::tie(y.Line, y.ID, y.Title, y.AllTags, y.Tags, y.Contexts,
                       y.Checklist, y.Ranks, y.Parent, y.Source, y.Scheduled,
                       y.Recur));
  }
}

// The records, items and revisions of two snapshots.
void ExpectSameSnapshot(const Snapshot& got, const Snapshot& want) {
  EXPECT_EQ(got.ArchiveLoaded(), want.ArchiveLoaded());
  EXPECT_EQ(Contents(got.live_records()), Contents(want.live_records()));
  EXPECT_EQ(Contents(got.archive_records()), Contents(want.archive_records()));
  EXPECT_EQ(got.revisions(kSourceLive), want.revisions(kSourceLive));
  EXPECT_EQ(got.revisions(kSourceArchive), want.revisions(kSourceArchive));
  ExpectSameItems(got.items(), want.items());
  ExpectSameItems(got.archive_items(), want.archive_items());
}

TEST(StoreReads, GiveWhatTheStepByStepReadGives) {
  const record::ModeVocabulary& modes = record::DefaultModeSet();
  // Large enough for every step to use several threads; the second pair
  // does not validate.
  struct Case {
    std::string Live, Archive;
    bool Valid;
  };
  for (const auto& [live, archive, valid] :
       {Case{ValidLibrary(150, 0), ValidLibrary(120, 1u << 20), true},
        Case{MixedLibrary(300), MixedLibrary(200), false}}) {
    testing::Library lib;
    lib.WriteLive(live);
    lib.WriteArchive(archive);
    absl::StatusOr<ReadSource> live_source =
        captureReadSource(lib.Org(), false, true, modes);
    absl::StatusOr<ReadSource> archive_source =
        captureReadSource(lib.ArchivePath(), true, true, modes);
    ASSERT_TRUE(live_source.ok() && archive_source.ok());
    ASSERT_EQ(live_source->Errors->empty() && archive_source->Errors->empty(),
              valid);
    absl::StatusOr<std::shared_ptr<const Snapshot>> want =
        buildReadSnapshot(true, *live_source, *archive_source);
    ASSERT_TRUE(want.ok()) << want.status();

    absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->StoreRevision, StoreRevisionForContents(live, archive));
    std::vector<check::Entry> warnings = *live_source->Warnings;
    warnings.insert(warnings.end(), archive_source->Warnings->begin(),
                    archive_source->Warnings->end());
    ASSERT_EQ(read->Warnings.size(), warnings.size());
    for (size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(read->Warnings[i].Line, warnings[i].Line);
      EXPECT_EQ(read->Warnings[i].Message, warnings[i].Message);
    }
    if (valid) {
      ASSERT_TRUE(read->OK()) << read->Errors[0].Message;
      ExpectSameSnapshot(*read->Snapshot, **want);
    } else {
      EXPECT_EQ(read->Status, ReadStatus::kStoreInvalid);
      // Each file's findings under its name, the live file's first.
      std::vector<std::pair<Source, check::Entry>> errors;
      for (const check::Entry& e : *live_source->Errors) {
        errors.emplace_back(kSourceLive, e);
      }
      for (const check::Entry& e : *archive_source->Errors) {
        errors.emplace_back(kSourceArchive, e);
      }
      ASSERT_EQ(read->Errors.size(), errors.size());
      for (size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(read->Errors[i].Source, errors[i].first);
        EXPECT_EQ(read->Errors[i].Line, errors[i].second.Line);
        EXPECT_EQ(read->Errors[i].Message, errors[i].second.Message);
      }
    }

    absl::StatusOr<std::shared_ptr<const Snapshot>> unchecked =
        lib.store().ReadSnapshot(true);
    ASSERT_TRUE(unchecked.ok());
    ExpectSameSnapshot(**unchecked, **want);
  }
}

TEST(StoreReads, FindingsComeBeforeARevisionThatCannotBeComputed) {
  // The title is refused by the validation and by the writer; the read
  // reports the finding, as when the revisions were computed only for a
  // file that validates.
  testing::Library lib;
  lib.WriteLive(ValidLibrary(100, 0) +
                R"({"type":"task","id":"0000beef","title":1E400})"
                "\n");
  absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok()) << read.status();
  EXPECT_EQ(read->Status, ReadStatus::kStoreInvalid);
  EXPECT_FALSE(lib.store().ReadSnapshot(true).ok());
}

TEST(StoreReads, SpecialFilesAreReadErrorsThatNeitherBlockNorAbort) {
  // A FIFO would block the read with the lock held; a link to /dev/zero
  // would never end or exhaust memory.
  const struct {
    const char* Name;
    std::function<void(const std::string&)> Plant;
  } cases[] = {
      {"fifo",
       [](const std::string& path) {
         ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
       }},
      {"device",
       [](const std::string& path) {
         ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    for (const bool live : {true, false}) {
      testing::Library lib;
      lib.WriteLive(ValidLibrary(10, 0));
      const std::string path = live ? lib.Org() : lib.ArchivePath();
      unlink(path.c_str());
      c.Plant(path);
      absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
      EXPECT_FALSE(read.ok() && read->OK())
          << c.Name << (live ? " live" : " archive");
      EXPECT_FALSE(lib.store().ReadSnapshot(true).ok())
          << c.Name << (live ? " live" : " archive");
    }
  }
}

// The revision of every record computed alone equals the one computed
// with the sibling map of the whole file, errors included.
void ExpectEachAloneAsWithTheMap(const std::vector<Record>& records) {
  const SiblingMap siblings = siblingIDsByParent(records);
  for (size_t i = 0; i < records.size(); ++i) {
    absl::StatusOr<std::string> want =
        taskRevisionReference(records, i, siblings);
    absl::StatusOr<std::string> got = taskRevisionAt(records, i);
    ASSERT_EQ(got.status(), want.status()) << "record " << i;
    if (want.ok()) {
      EXPECT_EQ(*got, *want) << "record " << i;
    }
  }
}

TEST(OneTaskRevision, EqualsTheRevisionWithTheWholeFilesSiblingMap) {
  // Parents written in several spellings of one value, parents that are
  // not strings, roots with absent, null and false parents.
  const std::string odd =
      "{\"type\":\"meta\",\"version\":2}\n"
      R"({"type":"section","id":"0000000a","title":"A"})"
      "\n"
      R"({"type":"task","id":"0000000b","parent":"0000000a","title":"b"})"
      "\n"
      R"({"type":"task","id":"0000000c","parent":"\u0030000000a","title":"c"})"
      "\n"
      R"({"type":"task","id":"\u0030000000d","parent":"0000000b","title":"d"})"
      "\n"
      R"({"type":"task","id":"0000000e","parent":1,"title":"e"})"
      "\n"
      R"({"type":"task","id":"0000000f","parent":1.0,"title":"f"})"
      "\n"
      R"({"type":"task","id":"00000010","title":"root"})"
      "\n"
      R"({"type":"task","id":"00000011","parent":null,"title":"null"})"
      "\n"
      R"({"type":"task","id":"00000012","parent":false,"title":"false"})"
      "\n"
      R"({"type":"task","id":"00000013","parent":"0000000a","title":1E400})"
      "\n"
      R"({"type":"task","id":"00000014","parent":"café","title":"u"})"
      "\n"
      R"({"type":"task","id":"00000015","parent":"caf\u00e9","title":"v"})"
      "\n";
  for (const std::string& text :
       {odd, MixedLibrary(3), MixedLibrary(40), ValidLibrary(20, 0)}) {
    ExpectEachAloneAsWithTheMap(RecordsIn(text));
  }
  // Values spelt as no parse leaves them: blanks around the parents.
  std::vector<Record> records = RecordsIn(odd);
  records[3].Set("parent", " \"0000000a\"\n");
  records[5].Set("parent", " 1 ");
  ExpectEachAloneAsWithTheMap(records);
}

}  // namespace
}  // namespace zorvil::store::internal
