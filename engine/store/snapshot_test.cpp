/*
 * Checks how task records become typed items, how a snapshot answers for task revisions, and what
 * checked and unchecked reads report for valid, broken and unreachable libraries. The item tests
 * parse a single JSON line and build one item from it. The snapshot tests build snapshots from
 * text held in memory and compare the revisions that different ways of building them give. The
 * remaining tests write library files and read them back through a store, so they also cover
 * statuses, findings and the store revision.
 */
#include "store/snapshot.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/read_frame.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using ::testing::SizeIs;
using testing::TaskLine;

// A failed EXPECT does not stop the function, so the record is taken with at(0): a line that gives
// no record throws instead of reading past the end of the vector.
Item ItemOf(std::string_view line) {
  record::Result parsed = record::Parse(line);
  EXPECT_THAT(parsed.Records, SizeIs(1)) << line;
  return internal::buildItem(parsed.Records.at(0), kSourceLive);
}

TEST(Item, SplitsTagsIntoContextsAndPlainTags) {
  // The number 5 is dropped because it is not a string, while the empty string stays and counts as
  // a plain tag, since it does not start with "@". Five entries thus give four tags: one context
  // and three plain ones, in their stored order.
  Item item = ItemOf(R"({"type":"task","tags":["@home","defer","",5,"shop"]})");
  EXPECT_THAT(item.AllTags, ElementsAre("@home", "defer", "", "shop"));
  EXPECT_THAT(item.Contexts, ElementsAre("@home"));
  EXPECT_THAT(item.Tags, ElementsAre("defer", "", "shop"));
  Item bare = ItemOf(R"({"type":"task"})");
  EXPECT_THAT(bare.AllTags, IsEmpty());
  EXPECT_THAT(bare.Tags, IsEmpty());
  EXPECT_THAT(bare.Contexts, IsEmpty());
}

TEST(Item, KeepsOnlyValidDistinctLinks) {
  // Of five entries two survive. The second repeats the first one's URL, so label "A" wins over
  // "B"; the ftp URL and the bare 7 are dropped. A label that is not a string costs only the
  // label: 42 becomes "".
  Item item = ItemOf(
      R"({"type":"task","links":[{"url":"https://a.example/x","label":"A"},)"
      R"({"url":"https://a.example/x","label":"B"},{"url":"ftp://a.example"},7,)"
      R"({"url":"https://b.example","label":42}]})");
  ASSERT_TRUE(item.FormalLinks.has_value());
  EXPECT_THAT(*item.FormalLinks,
              ElementsAre(links::FormalLink{"https://a.example/x", "A"},
                          links::FormalLink{"https://b.example", ""}));
  // A null value gives a present but empty list, whereas an absent key or a value of another type,
  // such as "x", gives no list at all.
  EXPECT_THAT(ItemOf(R"({"type":"task","links":null})").FormalLinks,
              ::testing::Optional(IsEmpty()));
  EXPECT_FALSE(ItemOf(R"({"type":"task"})").FormalLinks.has_value());
  EXPECT_FALSE(
      ItemOf(R"({"type":"task","links":"x"})").FormalLinks.has_value());
}

TEST(Item, ReadsDatesChecklistsRanksAndIds) {
  // 2023 is not a leap year, so February 29 has the right shape but is no real date and reads as
  // ""; the same day in 2024 is kept.
  EXPECT_EQ(ItemOf(R"({"type":"task","scheduled":"2023-02-29"})").Scheduled,
            "");
  EXPECT_EQ(ItemOf(R"({"type":"task","scheduled":"2024-02-29"})").Scheduled,
            "2024-02-29");
  EXPECT_EQ(ItemOf(R"({"type":"task","deadline":20240229})").Deadline, "");
  EXPECT_FALSE(
      ItemOf(R"({"type":"task","checklist":[]})").Checklist.has_value());
  EXPECT_EQ(
      ItemOf(R"({"type":"task","checklist":[{"heading":"Before"}]})").Checklist,
      R"([{"heading":"Before"}])");
  // The same value "V" is kept under "today" below, so here it is the key that is refused. With no
  // valid entry left the field is unset, not an empty object.
  EXPECT_FALSE(
      ItemOf(R"({"type":"task","ranks":{"Bad":"V"}})").Ranks.has_value());
  EXPECT_EQ(ItemOf(R"({"type":"task","ranks":{"today":"V"}})").Ranks,
            R"({"today":"V"})");

  // ID is "" both for a null id and for a missing one; only HasID tells them apart, and HasParent
  // does the same for the parent.
  Item null_id = ItemOf(R"({"type":"task","id":null,"parent":null})");
  EXPECT_TRUE(null_id.HasID);
  EXPECT_TRUE(null_id.HasParent);
  EXPECT_EQ(null_id.ID, "");
  Item no_id = ItemOf(
      R"({"type":"task","title":"x","chain":{"delay_days":1,"active":true}})");
  EXPECT_FALSE(no_id.HasID);
  EXPECT_FALSE(no_id.HasParent);
  ASSERT_TRUE(no_id.Chain.has_value());
  EXPECT_EQ(no_id.Chain->DelayDays, 1);
}

internal::ReadSource SourceOf(std::string text) {
  internal::ReadSource source;
  // Parsing has to come before the move below, which leaves the text in an unspecified state. Only
  // the records are kept; what else the parse returns is dropped.
  source.Records = record::Parse(text).Records;
  source.Content = std::move(text);
  return source;
}

TEST(Snapshot, RevisionForFindsTheItemsOwnSource) {
  const std::string live = std::string(kMeta) + kInbox +
                           TaskLine("0000000a", "A") +
                           R"({"type":"task","title":"no id"})"
                           "\n" +
                           TaskLine("0000000a", "again");
  const std::string archive = std::string(kMeta) + TaskLine("0000000c", "C");
  absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
      internal::buildReadSnapshot(true, SourceOf(live), SourceOf(archive));
  ASSERT_TRUE(snapshot.ok());
  const std::vector<Item> items = (*snapshot)->Items();
  // Five lines give three items: the meta and inbox lines make none, and the task without an id
  // still makes one.
  ASSERT_THAT(items, SizeIs(3));
  // Two tasks with one id share the later task's revision.
  EXPECT_EQ((*snapshot)->RevisionFor(items[0]),
            (*snapshot)->RevisionFor(items[2]));
  EXPECT_TRUE(WellFormedTaskRevision((*snapshot)->RevisionFor(items[0])));
  EXPECT_EQ((*snapshot)->RevisionFor(items[1]), "");
  const std::vector<Item> archived = (*snapshot)->ArchiveItems();
  ASSERT_THAT(archived, SizeIs(1));
  EXPECT_EQ(archived[0].Source, "archive");
  EXPECT_TRUE(WellFormedTaskRevision((*snapshot)->RevisionFor(archived[0])));

  // The archive text is passed again, but the false flag keeps it out: the snapshot holds no
  // archive items or records, and the archived item from the other snapshot finds no revision
  // here.
  absl::StatusOr<std::shared_ptr<const Snapshot>> live_only =
      internal::buildReadSnapshot(false, SourceOf(live), SourceOf(archive));
  ASSERT_TRUE(live_only.ok());
  EXPECT_FALSE((*live_only)->ArchiveLoaded());
  EXPECT_THAT((*live_only)->ArchiveItems(), IsEmpty());
  EXPECT_THAT((*live_only)->ArchiveRecords(), IsEmpty());
  EXPECT_EQ((*live_only)->RevisionFor(archived[0]), "");

  // Accessors hand out copies.
  std::vector<Item> copy = (*snapshot)->Items();
  copy[0].Tags.push_back("changed");
  copy[0].Title = "changed";
  EXPECT_THAT((*snapshot)->Items()[0].Tags, IsEmpty());
  EXPECT_EQ((*snapshot)->Items()[0].Title, "A");
}

// A write's read-back works out a task's revision alone until it has been
// asked for several; every answer is the one of the whole file's map.
TEST(Snapshot, DeferredRevisionsMatchTheWholeFile) {
  std::string live = std::string(kMeta) + kInbox;
  for (int i = 0; i < 4; ++i) {
    const std::string id = absl::StrCat("0000001", i);
    live += TaskLine(id, absl::StrCat("Parent ", i));
    for (int j = 0; j < 2; ++j) {
      // The new line is first written with parent 00000001, then pointed at its task. Searching
      // from the end finds the line just added; from the front it would hit a parent task's line.
      // The 19 characters replaced are the key's 8 with quotes, the colon and the 10 of the quoted
      // id.
      live += TaskLine(absl::StrCat("000002", i, j), "Child",
                       absl::StrCat(R"(,"tags":["t)", j, R"("])"));
      // The child's parent is the task above, not the section.
      live.replace(live.rfind(R"("parent":"00000001")"), 19,
                   absl::StrCat(R"("parent":")", id, R"(")"));
    }
  }
  absl::StatusOr<std::shared_ptr<const Snapshot>> whole =
      internal::buildReadSnapshot(false, SourceOf(live), SourceOf(""));
  ASSERT_TRUE(whole.ok());
  const std::vector<Item> items = (*whole)->Items();
  // Four parents with two children each: 4 * (1 + 2) = 12 tasks, all with different ids.
  ASSERT_THAT(items, SizeIs(12));
  auto records = std::make_shared<const std::vector<record::Record>>(
      record::Parse(live).Records);

  const Snapshot one_by_one(Snapshot::Deferred(), records);
  // The first round asks for twelve different tasks, enough to go past the first few answers. The
  // second asks for all of them again, so answers already worked out must still agree with the
  // whole file's.
  for (int round = 0; round < 2; ++round) {
    for (const Item& item : one_by_one.items()) {
      const std::string revision = one_by_one.RevisionFor(item);
      EXPECT_TRUE(WellFormedTaskRevision(revision)) << item.ID;
      EXPECT_EQ(revision, (*whole)->RevisionFor(item)) << item.ID;
    }
  }
  // A second snapshot over the same records, because the first has already answered single
  // questions. Here the whole map is made before any task is asked for.
  const Snapshot mapped_first(Snapshot::Deferred(), records);
  ASSERT_THAT(mapped_first.revisions(kSourceLive), SizeIs(12));
  for (const Item& item : mapped_first.items()) {
    EXPECT_EQ(mapped_first.RevisionFor(item), (*whole)->RevisionFor(item));
  }
}

class CheckedReadTest : public ::testing::Test {
 protected:
  // When the read itself fails, the test is marked failed and a default result is returned, with
  // status kUnavailable and no snapshot, so the failed StatusOr is never dereferenced.
  CheckedRead Read() {
    absl::StatusOr<CheckedRead> read = lib_.store().CheckedReadSnapshot();
    EXPECT_TRUE(read.ok()) << read.status();
    return read.ok() ? *read : CheckedRead();
  }
  Library lib_;
};

TEST_F(CheckedReadTest, ValidLibraryWithWarningsIsOK) {
  lib_.WriteLive(std::string(kMeta) + kInbox +
                 TaskLine("0a1b2c3d", "Buy milk", R"(,"colour":"red")"));
  CheckedRead read = Read();
  EXPECT_EQ(read.Status, "ok");
  EXPECT_TRUE(read.OK());
  EXPECT_THAT(read.Errors, IsEmpty());
  ASSERT_THAT(read.Warnings, SizeIs(1));
  EXPECT_EQ(read.Warnings[0].Source, "live");
  EXPECT_EQ(read.Warnings[0].Line, 3);
  ASSERT_NE(read.Snapshot, nullptr);
  // No archive file was written, yet the archive counts as loaded; the store revision below takes
  // nullopt for the missing file.
  EXPECT_TRUE(read.Snapshot->ArchiveLoaded());
  EXPECT_EQ(read.StoreRevision,
            StoreRevisionForContents(lib_.Live(), std::nullopt));
  EXPECT_THAT(read.Snapshot->Items(), SizeIs(1));

  EXPECT_EQ(lib_.store().TaskRevision("0a1b2c3d"),
            read.Snapshot->RevisionFor(read.Snapshot->Items()[0]));
  // For an unknown id the store gives no value, where a snapshot's RevisionFor gives "".
  EXPECT_FALSE(lib_.store().TaskRevision("ffffffff").has_value());
}

TEST_F(CheckedReadTest, FindingsOfEitherFileMakeTheStoreInvalid) {
  struct Case {
    const char* Name;
    std::optional<std::string> Live, Archive;
    Entry FirstError;
  };
  const std::string good = std::string(kMeta) + kInbox;
  const std::vector<Case> cases = {
      {"blank line",
       good + "\n" + TaskLine("0000000a", "A"),
       std::nullopt,
       {"live", 3, "blank line"}},
      {"empty archive",
       good,
       "",
       {"archive", 1, "missing meta record on line 1"}},
      {"missing live",
       std::nullopt,
       std::nullopt,
       {"live", 0, "file not found"}},
      {"not UTF-8",
       good + "{\"type\":\"task\",\"title\":\"\xff\"}\n",
       std::nullopt,
       {"live", 0, "file is not valid UTF-8"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own library, so no file from an earlier case remains.
    Library lib;
    if (c.Live) lib.WriteLive(*c.Live);
    if (c.Archive) lib.WriteArchive(*c.Archive);
    absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
    ASSERT_TRUE(read.ok()) << c.Name;
    EXPECT_EQ(read->Status, "store_invalid") << c.Name;
    EXPECT_EQ(read->Snapshot, nullptr) << c.Name;
    ASSERT_THAT(read->Errors, ::testing::Not(IsEmpty())) << c.Name;
    EXPECT_EQ(read->Errors[0], c.FirstError) << c.Name;
    // Even an invalid store has a revision, worked out from the raw contents, including when the
    // live file is missing or is not UTF-8.
    EXPECT_EQ(read->StoreRevision, StoreRevisionForContents(c.Live, c.Archive))
        << c.Name;
  }
}

TEST_F(CheckedReadTest, UnsupportedSchemaWinsOverEveryOtherFinding) {
  lib_.WriteLive("{\"type\":\"meta\",\"version\":3}\n" + std::string(kInbox));
  lib_.WriteArchive(std::string(kMeta) + "\n" +
                    TaskLine("0000000a", "A", R"(,"colour":"red")"));
  CheckedRead read = Read();
  EXPECT_EQ(read.Status, "unsupported_schema");
  EXPECT_THAT(
      read.Errors,
      ElementsAre(Entry{"live", 1, "unsupported meta version 3 (expected 2)"}));
  ASSERT_THAT(read.Warnings, SizeIs(1));
  EXPECT_EQ(read.Warnings[0].Source, "archive");
  EXPECT_EQ(read.Snapshot, nullptr);

  // The version is now the string "2" instead of a number, which makes the store invalid rather
  // than its schema unsupported.
  lib_.WriteLive("{\"type\":\"meta\",\"version\":\"2\"}\n" +
                 std::string(kInbox));
  lib_.WriteArchive(std::string(kMeta));
  EXPECT_EQ(Read().Status, "store_invalid");
}

TEST_F(CheckedReadTest, UnreachableLockIsUnavailable) {
  // The folder does not exist. The checked read still returns an OK status and tells of the
  // trouble inside its result, whereas the plain ReadSnapshot below returns an error.
  Store store(lib_.Dir() + "/missing/tasks.jsonl",
              lib_.Dir() + "/missing/archive.jsonl", {});
  absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->Status, "unavailable");
  EXPECT_EQ(read->StoreRevision, "");
  EXPECT_THAT(
      read->Errors,
      ElementsAre(Entry{
          "", 0, "task store unavailable: the library folder is missing"}));
  EXPECT_EQ(
      read->Errors[0].JSON(),
      R"({"line":0,"message":"task store unavailable: the library folder is missing"})");
  EXPECT_FALSE(store.ReadSnapshot(true).ok());
  EXPECT_EQ((Entry{"live", 3, "a \"b\""}.JSON()),
            R"({"source":"live","line":3,"message":"a \"b\""})");
}

TEST_F(CheckedReadTest, UncheckedReadSkipsWhatDoesNotParse) {
  // The blank line after the inbox would make a checked read report the store as invalid; the
  // unchecked read passes over it and still finds the task.
  lib_.WriteLive(std::string(kMeta) + kInbox + "\n" +
                 TaskLine("0000000a", "A"));
  lib_.WriteArchive(std::string(kMeta) + TaskLine("0000000c", "C"));
  absl::StatusOr<std::shared_ptr<const Snapshot>> live_only =
      lib_.store().ReadSnapshot(false);
  ASSERT_TRUE(live_only.ok());
  EXPECT_THAT((*live_only)->Items(), SizeIs(1));
  EXPECT_FALSE((*live_only)->ArchiveLoaded());
  EXPECT_THAT((*live_only)->ArchiveItems(), IsEmpty());
  absl::StatusOr<std::shared_ptr<const Snapshot>> both =
      lib_.store().ReadSnapshot(true);
  ASSERT_TRUE(both.ok());
  EXPECT_THAT((*both)->ArchiveItems(), SizeIs(1));

  // With neither file written, the unchecked read succeeds with no records, where a checked read
  // reports that the live file was not found.
  Library empty;
  absl::StatusOr<std::shared_ptr<const Snapshot>> none =
      empty.store().ReadSnapshot(true);
  ASSERT_TRUE(none.ok());
  EXPECT_THAT((*none)->LiveRecords(), IsEmpty());
}

}  // namespace
}  // namespace zorvil::store
