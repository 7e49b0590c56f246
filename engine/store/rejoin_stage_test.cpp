/*
 * Checks how moves between the live file and the archive are split into one-way installs. Each
 * case parses small JSON-line libraries for the device and for the target, hands them to
 * stageRejoin and looks at the staged records that come back. Moves in one direction need no
 * stage, moves in both directions do, and a stage that would break the outline is refused. The ids
 * are fixed strings, so the expected lists can be read straight off the input.
 */
#include "store/rejoin_stage.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/rejoin_test_util.h"
#include "store/test_util.h"

namespace zorvil::store::internal {
namespace {

using store::testing::ArchivedGarden;
using store::testing::Garden;
using store::testing::kInbox;
using store::testing::kMeta;
using store::testing::kProjectsRoot;
using store::testing::ParsedRecords;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Live(const std::string& id) {
  return absl::StrCat(R"({"type":"task","id":")", id,
                      R"(","parent":"00000001","state":"TODO","title":"T"})",
                      "\n");
}

std::string Archived(const std::string& id) {
  return absl::StrCat(
      R"({"type":"task","id":")", id,
      R"(","state":"DONE","title":"T","closed":"2025-01-02",)",
      R"("archived":"2025-01-03","archived_parent":"00000001"})", "\n");
}

// The meta record carries no id and so gives an empty string, which is why the expected lists
// below start with "".
std::vector<std::string> IDs(const std::vector<record::Record>& records) {
  std::vector<std::string> out;
  for (const record::Record& r : records) out.push_back(r.String("id"));
  return out;
}

TEST(StageRejoinTest, OnlyMovesBothWaysAreStaged) {
  store::testing::Library lib;
  const Store store = lib.store();
  const auto deviceLive = ParsedRecords(
      absl::StrCat(kMeta, kInbox, Live("0000000a"), Live("0000000c")));
  const auto deviceArchive =
      ParsedRecords(absl::StrCat(kMeta, Archived("0000000b")));
  // Archiving alone, and restoring alone, go in one step.
  {
    // Against the device, 0000000a goes into the archive and nothing comes out of it.
    const auto live =
        ParsedRecords(absl::StrCat(kMeta, kInbox, Live("0000000c")));
    const auto archive = ParsedRecords(
        absl::StrCat(kMeta, Archived("0000000b"), Archived("0000000a")));
    const rejoinStage stage =
        stageRejoin(store, deviceLive, &deviceArchive, live, &archive);
    EXPECT_TRUE(stage.OK);
    EXPECT_FALSE(stage.Staged);
  }
  {
    // Here 0000000b comes out and nothing goes in. The archive is then empty, and the target
    // passes null for having no archive file.
    const auto live = ParsedRecords(absl::StrCat(
        kMeta, kInbox, Live("0000000a"), Live("0000000b"), Live("0000000c")));
    const rejoinStage stage =
        stageRejoin(store, deviceLive, &deviceArchive, live, nullptr);
    EXPECT_TRUE(stage.OK);
    EXPECT_FALSE(stage.Staged);
  }
  // Both: the staged library brings 0000000b out and keeps 0000000a live.
  const auto live = ParsedRecords(
      absl::StrCat(kMeta, kInbox, Live("0000000b"), Live("0000000c")));
  const auto archive = ParsedRecords(absl::StrCat(kMeta, Archived("0000000a")));
  const rejoinStage stage =
      stageRejoin(store, deviceLive, &deviceArchive, live, &archive);
  ASSERT_TRUE(stage.OK);
  ASSERT_TRUE(stage.Staged);
  // The staged live list is the union of both sides, and 0000000b stands between 0000000a and
  // 0000000c, not at the end.
  EXPECT_THAT(IDs(stage.Live),
              ElementsAre("", "00000001", "0000000a", "0000000b", "0000000c"));
  ASSERT_TRUE(stage.Archive);
  // Only the meta record is left: 0000000b has already gone out, and 0000000a goes in with the
  // second install.
  EXPECT_THAT(IDs(*stage.Archive), ElementsAre(""));
  EXPECT_EQ(stage.Texts.Org, record::Dump(stage.Live).value());
}

TEST(StageRejoinTest, FailsWhenTheStagedLibraryWouldNameTwoProjectsAlike) {
  store::testing::Library lib;
  const Store store = lib.store();
  // One Garden is archived and the other restored: with both live for a
  // while there would be two projects of one name.
  const auto deviceLive =
      ParsedRecords(absl::StrCat(kMeta, kProjectsRoot, Garden("0000000a")));
  const auto deviceArchive =
      ParsedRecords(absl::StrCat(kMeta, ArchivedGarden("0000000b")));
  const auto targetLive =
      ParsedRecords(absl::StrCat(kMeta, kProjectsRoot, Garden("0000000b")));
  const auto targetArchive =
      ParsedRecords(absl::StrCat(kMeta, ArchivedGarden("0000000a")));
  // The staged records are given with 0000000b first, so the expected order also shows the
  // sorting. Both sections are named because the repeated title is in neither the device's nor the
  // target's outline.
  EXPECT_THAT(stageProblemIDs(ParsedRecords(absl::StrCat(kMeta, kProjectsRoot,
                                                         Garden("0000000b"),
                                                         Garden("0000000a"))),
                              deviceLive, targetLive),
              ElementsAre("0000000a", "0000000b"));
  const rejoinStage stage = stageRejoin(store, deviceLive, &deviceArchive,
                                        targetLive, &targetArchive);
  // A refusal is told by OK alone: Staged stays false and no records are handed out.
  EXPECT_FALSE(stage.OK);
  EXPECT_FALSE(stage.Staged);
  EXPECT_THAT(stage.Live, IsEmpty());
}

}  // namespace
}  // namespace zorvil::store::internal
