/*
 * Exercises the archive sweep from preview to undo, and the planning helpers beneath it. The
 * ArchiveTest cases write files through a Library, run a preview or a sweep, then compare the
 * refusal or result with the exact live and archive text and the undo label. The ArchivePlanTest
 * cases skip the files and call the internal functions on parsed records. Together they check that
 * a refused sweep leaves the files alone and that an interrupted one can be completed by running
 * it again.
 */
#include "store/archive.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/time/civil_time.h"
#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/archive_plan.h"
#include "store/test_util.h"
#include "store/write_test_util.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using testing::ExpectRetryThenArchiveUndone;
using testing::FailingLiveRename;
using ::testing::IsEmpty;
using testing::kMeta;
using testing::Library;
using testing::UndoLabel;

constexpr char kTrip[] =
    R"({"type":"task","id":"0000000a","state":"TODO","title":"Plan trip"})"
    "\n";
// Closed, but below the open trip, so this task alone becomes a moved root and its
// `archived_parent` is 0000000a.
constexpr char kFlights[] =
    R"({"type":"task","id":"0000000b","parent":"0000000a","state":"DONE","title":"Book flights","closed":"2025-02-20"})"
    "\n";

class ArchiveTest : public ::testing::Test {
 protected:
  // Pinning the stamps makes the `updated` value predictable, so archive text can be compared byte
  // for byte.
  ArchiveTest() { lib_.PinStamps(absl::CivilSecond(2025, 3, 1, 10, 0, 0)); }
  Store store() const { return lib_.store(); }

  Library lib_;
};

TEST_F(ArchiveTest, SweepMovesAClosedTaskUnderTheDateOfItsPreview) {
  lib_.WriteLive(std::string(kMeta) + kTrip + kFlights);
  const std::string live = *lib_.Live();
  const ArchivePreview preview = ArchivePreviewFor(store(), "2025-03-01");
  EXPECT_EQ(preview.Roots, 1);
  EXPECT_THAT(preview.CandidateIDs, ElementsAre("0000000b"));
  // A SHA-256 digest written in hex has 64 characters.
  EXPECT_EQ(preview.Fingerprint.size(), 64u);
  EXPECT_EQ(preview.StoreRevision, *store().StoreRevision());

  // The date is part of what the fingerprint covers.
  ArchiveResult next_day = ArchiveSweep(store(), "2025-03-02", preview);
  // Planning for another date puts another `archived` mark on the root, so the digest no longer
  // matches the preview. Both files must then be as before, with no archive created.
  EXPECT_EQ(RefusalText(next_day.Refusal), "preview_changed");
  EXPECT_FALSE(next_day.OK());
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_FALSE(lib_.Archive().has_value());

  ArchiveResult swept = ArchiveSweep(store(), "2025-03-01", preview);
  ASSERT_TRUE(swept.OK()) << RefusalText(swept.Refusal) << " "
                          << swept.RollbackMessage;
  EXPECT_EQ(swept.Roots, 1);
  // Only the closed child leaves; its open parent stays in the live file.
  EXPECT_EQ(lib_.Live(), std::string(kMeta) + kTrip);
  EXPECT_EQ(
      lib_.Archive(),
      std::string(kMeta) +
          R"({"type":"task","id":"0000000b","state":"DONE","title":"Book flights","closed":"2025-02-20","archived":"2025-03-01","archived_parent":"0000000a","updated":"2025-03-01T10:00:00Z#dev"})"
          "\n");
  EXPECT_EQ(UndoLabel(lib_), "archive sweep");
  EXPECT_EQ(swept.StoreRevision, *store().StoreRevision());
  // Steps the history back once. The sweep was the only labelled step, so no label remains and the
  // live text is back to what it was.
  ASSERT_TRUE(store().GuardedHistoryStep(-1, "").Outcome ==
              HistoryOutcome::kOK);
  EXPECT_FALSE(UndoLabel(lib_).has_value());
  EXPECT_EQ(lib_.Live(), live);
}

TEST_F(ArchiveTest, NothingClosedWritesNothing) {
  lib_.WriteLive(std::string(kMeta) + kTrip);
  const ArchivePreview preview = ArchivePreviewFor(store(), "2025-03-01");
  EXPECT_EQ(preview.Roots, 0);
  EXPECT_THAT(preview.CandidateIDs, IsEmpty());
  // With no moved records the digest is fed no bytes, so this is the SHA-256 of empty input.
  EXPECT_EQ(preview.Fingerprint,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ArchiveResult swept = ArchiveSweep(store(), "2025-03-01", preview);
  EXPECT_TRUE(swept.OK());
  EXPECT_EQ(swept.Roots, 0);
  // The revision is reported even though the sweep had nothing to write.
  EXPECT_EQ(swept.StoreRevision, *store().StoreRevision());
  EXPECT_FALSE(lib_.Archive().has_value());
  EXPECT_FALSE(UndoLabel(lib_).has_value());
}

TEST_F(ArchiveTest, OpenWorkBelowAClosedRootBlocksTheSweep) {
  lib_.WriteLive(
      std::string(kMeta) +
      R"({"type":"task","id":"0000000a","state":"DONE","title":"Trip","closed":"2025-02-01"})"
      "\n"
      R"({"type":"task","id":"0000000b","parent":"0000000a","state":"TODO","title":"Pack"})"
      "\n"
      R"({"type":"task","id":"0000000c","parent":"0000000a","state":"PROPOSED","title":"Hotel"})"
      "\n");
  const std::string live = *lib_.Live();
  const ArchivePreview preview = ArchivePreviewFor(store(), "2025-03-01");
  ASSERT_TRUE(preview.Blocked());
  EXPECT_THAT(preview.BlockedRoots(), ElementsAre("0000000a"));
  EXPECT_THAT(preview.Blocks[0].OpenIDs, ElementsAre("0000000b", "0000000c"));
  EXPECT_THAT(preview.Blocks[0].OpenTitles, ElementsAre("Pack", "Hotel"));
  EXPECT_EQ(preview.OpenDescendants(), 2);
  EXPECT_EQ(preview.Descendants, 2);
  EXPECT_EQ(preview.Total(), 3);
  // No preview is passed, so the refusal comes from the open tasks and not from a changed
  // fingerprint.
  ArchiveResult swept = ArchiveSweep(store(), "2025-03-01", std::nullopt);
  EXPECT_EQ(RefusalText(swept.Refusal), "open_descendants");
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_FALSE(lib_.Archive().has_value());
}

TEST_F(ArchiveTest, DamagedFilesAreRefusedBeforePlanning) {
  // The record lacks its closing brace, so the line doesn't parse.
  const std::string cut =
      R"({"type":"task","id":"0000000c","parent":"0000000b","state":"TODO","title":"Dig")";
  const std::string live = std::string(kMeta) + kTrip + kFlights;
  struct Case {
    std::string Live;
    std::optional<std::string> Archive;
  };
  // Damages the live file first and the archive second. The order matters because both cases share
  // one library: the first expects no archive file, which the second then writes.
  for (const Case& c :
       {Case{live + cut, std::nullopt}, Case{live, std::string(kMeta) + cut}}) {
    lib_.WriteLive(c.Live);
    if (c.Archive) lib_.WriteArchive(*c.Archive);
    ArchiveResult swept = ArchiveSweep(store(), "2025-03-01", std::nullopt);
    EXPECT_EQ(RefusalText(swept.Refusal), "store_invalid");
    ASSERT_EQ(swept.Details.size(), 1u);
    EXPECT_EQ(lib_.Live(), c.Live);
    EXPECT_EQ(lib_.Archive(), c.Archive);
    EXPECT_FALSE(UndoLabel(lib_).has_value());
  }
}

TEST_F(ArchiveTest, AnInterruptedSweepIsFinishedByTheNextOne) {
  lib_.WriteLive(std::string(kMeta) + kTrip + kFlights);
  const std::string live = *lib_.Live();
  {
    // Makes the rename of the live file fail, and the hook lasts only for this block. The archive
    // is written before the live file, so the closed task ends up in both.
    atomic::ScopedFaultHook hook(
        FailingLiveRename(absl::UnavailableError("disk on fire")));
    ArchiveResult failed = ArchiveSweep(store(), "2025-03-01", std::nullopt);
    EXPECT_TRUE(failed.Failed);
    EXPECT_FALSE(failed.OK());
    EXPECT_EQ(failed.RollbackStage, RollbackStage::kWrite);
    EXPECT_THAT(failed.RollbackMessage, ::testing::HasSubstr("disk on fire"));
    // A failed sweep reports no revision.
    EXPECT_TRUE(failed.StoreRevision.empty());
  }
  EXPECT_EQ(lib_.Live(), live);
  const std::optional<std::string> archive = lib_.Archive();
  ASSERT_TRUE(archive.has_value());
  EXPECT_TRUE(absl::StrContains(*archive, "0000000b"));
  // The archive written is a step of its own, which undo can take back.
  EXPECT_EQ(UndoLabel(lib_), "archive sweep");

  // The archive already holds an equal copy, so this run leaves its text unchanged and only
  // removes the task from the live file.
  ArchiveResult again = ArchiveSweep(store(), "2025-03-01", std::nullopt);
  ASSERT_TRUE(again.OK()) << again.RollbackMessage;
  EXPECT_EQ(lib_.Archive(), archive);
  EXPECT_EQ(lib_.Live(), std::string(kMeta) + kTrip);
  EXPECT_EQ(UndoLabel(lib_), "archive sweep");
  // Two undos lead back to the files before the first attempt.
  ExpectRetryThenArchiveUndone(lib_, live, archive);
}

// The copy differs from the record to be moved only in its title, which alone must be enough for a
// conflict. The archived text is neither overwritten nor given a second copy.
TEST_F(ArchiveTest, ACopyEditedSinceTheInterruptedSweepConflicts) {
  lib_.WriteLive(std::string(kMeta) + kTrip + kFlights);
  lib_.WriteArchive(
      std::string(kMeta) +
      R"({"type":"task","id":"0000000b","state":"DONE","title":"Book trains","closed":"2025-02-20","archived":"2025-03-01","archived_parent":"0000000a"})"
      "\n");
  const std::string archive = *lib_.Archive();
  ArchiveResult swept = ArchiveSweep(store(), "2025-03-01", std::nullopt);
  EXPECT_EQ(RefusalText(swept.Refusal), "archive_conflict");
  EXPECT_THAT(swept.Details, ElementsAre("0000000b"));
  EXPECT_EQ(lib_.Archive(), archive);
}

// B is closed too, but it lies inside A's subtree, so it counts as a descendant and the two roots
// are A and C.
TEST(ArchivePlanTest, RootsAndTheirMarks) {
  const std::vector<record::Record> records =
      record::Parse(
          std::string(kMeta) +
          R"({"type":"section","id":"00000001","title":"Inbox"})"
          "\n"
          R"({"type":"task","id":"0000000a","parent":"00000001","state":"DONE","title":"A"})"
          "\n"
          R"({"type":"task","id":"0000000b","parent":"0000000a","state":"CANCELLED","title":"B"})"
          "\n"
          R"({"type":"task","id":"0000000c","state":"CANCELLED","title":"C"})"
          "\n"
          R"({"type":"task","id":"0000000d","state":"TODO","title":"D"})"
          "\n")
          .Records;
  internal::ArchivePlan plan = internal::archivePlanFor(records, "2025-03-01");
  EXPECT_EQ(plan.Preview.Roots, 2);
  EXPECT_EQ(plan.Preview.Descendants, 1);
  EXPECT_THAT(plan.Preview.CandidateIDs,
              ElementsAre("0000000a", "0000000b", "0000000c"));
  ASSERT_EQ(plan.Move.size(), 3u);
  EXPECT_EQ(plan.Move[0].String("archived_parent"), "00000001");
  EXPECT_FALSE(plan.Move[0].Has("parent"));
  // An inner record keeps its link to the root and gets no archive mark of its own.
  EXPECT_EQ(plan.Move[1].String("parent"), "0000000a");
  EXPECT_FALSE(plan.Move[1].Has("archived"));
  // C had no parent, so the mark falls back to "root".
  EXPECT_EQ(plan.Move[2].String("archived_parent"), "root");
  EXPECT_EQ(plan.Move[2].String("archived"), "2025-03-01");
  // Kept are the meta record, the Inbox section and the open task D.
  EXPECT_EQ(plan.Keep.size(), 3u);
}

TEST(ArchivePlanTest, RetryRecordIgnoresDateStampAndMissingParentMark) {
  // Parses a single line; `at(0)` throws if it gave no record, so a typo in a case can't pass
  // unnoticed.
  auto one = [](const std::string& line) {
    return record::Parse(line + "\n").Records.at(0);
  };
  const record::Record moving = one(
      R"({"type":"task","id":"0000000b","state":"DONE","title":"B","archived":"2025-03-02","archived_parent":"0000000a","delegation":{"kind":"human","status":"delegated"}})");
  struct Case {
    std::string Copy;
    bool Same;
  };
  // The first copy has another date, an extra `updated`, swapped keys inside `delegation` and no
  // `archived_parent`, all of which are tolerated. The second only reorders its fields and has an
  // older date. The third names a different former parent and the fourth lacks `delegation`, so
  // neither matches.
  for (
      const Case& c : {
          Case{
              R"({"type":"task","id":"0000000b","state":"DONE","title":"B","archived":"2025-03-01","updated":"2025-03-01T10:00:00Z#x","delegation":{"status":"delegated","kind":"human"}})",
              true},
          Case{
              R"({"id":"0000000b","type":"task","title":"B","state":"DONE","archived":"2025-01-01","archived_parent":"0000000a","delegation":{"kind":"human","status":"delegated"}})",
              true},
          Case{
              R"({"type":"task","id":"0000000b","state":"DONE","title":"B","archived":"2025-03-01","archived_parent":"0000000c","delegation":{"kind":"human","status":"delegated"}})",
              false},
          Case{
              R"({"type":"task","id":"0000000b","state":"DONE","title":"B","archived":"2025-03-01","archived_parent":"0000000a"})",
              false},
      }) {
    EXPECT_EQ(internal::archiveRetryRecord(moving, one(c.Copy)), c.Same)
        << c.Copy;
  }
}

}  // namespace
}  // namespace zorvil::store
