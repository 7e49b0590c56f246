// A parent chain thousands of levels deep, as hand edits or imports can
// make it: the location and lifecycle parts digest whole subtrees, so the
// revisions of every task cost the square of the depth. Writes compute only
// the revisions they compare; the snapshot they hand back works out the
// rest when asked, the same bytes a read gives.
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/changeset.h"
#include "store/create.h"
#include "store/delete.h"
#include "store/patch.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "store/task_revision.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::kInbox;
using testing::kMeta;
using testing::Library;

std::string ChainID(int level) {
  return absl::StrFormat("%08x", 0x10000000 + level);
}

// Every task under the one before it, the first under the Inbox.
std::string Chain(int depth) {
  std::string out = std::string(kMeta) + kInbox;
  for (int level = 0; level < depth; ++level) {
    absl::StrAppend(&out, R"({"type":"task","id":")", ChainID(level),
                    R"(","parent":")",
                    level == 0 ? std::string("00000001") : ChainID(level - 1),
                    R"(","state":"TODO","title":"Step )", level, "\"}\n");
  }
  return out;
}

// The revision a client read of the task at `level`: line 3 holds level 0.
std::string RevisionAt(const Library& lib, int level) {
  const std::vector<record::Record> records =
      record::Parse(*lib.Live()).Records;
  absl::StatusOr<std::string> revision =
      internal::taskRevisionAt(records, 2 + level);
  EXPECT_TRUE(revision.ok()) << revision.status();
  return revision.ok() ? *revision : "";
}

TEST(DeepChain, WritesComputeOnlyTheRevisionsTheyCompare) {
  constexpr int kDepth = 10000;
  Library lib;
  lib.options().MaxDepth = 2 * kDepth;
  lib.WriteLive(Chain(kDepth));
  const uint64_t runs = internal::wholeFileRevisionRuns();
  const int middle = kDepth / 2;

  Changeset changeset;
  changeset.ID = ChainID(middle);
  changeset.Changes = {{"title", PatchValue::OfText("Halfway")},
                       {"state", PatchValue::OfText("NEXT")}};
  changeset.ExpectedRevision = RevisionAt(lib, middle);
  changeset.Today = "2025-03-05";
  const MutationResult changed = ApplyChangeset(lib.store(), changeset);
  EXPECT_EQ(changed.Status, MutationStatus::kOK) << changed.FirstError();
  ASSERT_NE(changed.ReadSnapshot, nullptr);
  EXPECT_EQ(changed.ReadSnapshot->items().size(), static_cast<size_t>(kDepth));

  EXPECT_EQ(PatchTask(lib.store(), ChainID(middle), "title", "Again", "Halfway",
                      "", "2025-03-05")
                .Status,
            MutationStatus::kOK);
  CreateCommand create;
  create.Title = "Below the deepest";
  create.ParentID = ChainID(kDepth - 1);
  EXPECT_EQ(CreateTask(lib.store(), create, "2025-03-05").Status,
            MutationStatus::kOK);
  EXPECT_EQ(DeleteTaskAt(lib.store(), ChainID(kDepth - 1), true,
                         RevisionAt(lib, kDepth - 1), "", "")
                .Status,
            MutationStatus::kOK);
  EXPECT_EQ(lib.store().GuardedHistoryStep(-1, "").Outcome,
            HistoryOutcome::kOK);
  EXPECT_EQ(lib.store().GuardedHistoryStep(+1, "").Outcome,
            HistoryOutcome::kOK);

  EXPECT_EQ(internal::wholeFileRevisionRuns(), runs);
}

TEST(DeepChain, AReadWorksOutOnlyTheRevisionsItIsAskedFor) {
  constexpr int kDepth = 10000;
  Library lib;
  lib.options().MaxDepth = 2 * kDepth;
  lib.WriteLive(Chain(kDepth));
  const uint64_t runs = internal::wholeFileRevisionRuns();
  const uint64_t worked = internal::revisionsWorkedOut();

  absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok() && read->OK());
  EXPECT_EQ(internal::revisionsWorkedOut(), worked);
  const std::vector<Item>& items = read->Snapshot->items();
  ASSERT_EQ(items.size(), static_cast<size_t>(kDepth));
  for (int level : {0, kDepth / 2, kDepth - 1}) {
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(read->Snapshot->RevisionFor(items[level]),
                RevisionAt(lib, level));
    }
  }
  EXPECT_EQ(lib.store().TaskRevision(ChainID(7)), RevisionAt(lib, 7));
  // Each asked revision once; the read kept for the next request keeps them.
  EXPECT_EQ(internal::revisionsWorkedOut(), worked + 4);
  EXPECT_EQ(internal::wholeFileRevisionRuns(), runs);

  // Unchecked, every revision must be possible, and is found so without
  // digesting any subtree.
  absl::StatusOr<std::shared_ptr<const Snapshot>> unchecked =
      lib.store().ReadSnapshot(true);
  ASSERT_TRUE(unchecked.ok()) << unchecked.status();
  EXPECT_EQ(internal::revisionsWorkedOut(), worked + 4);
}

TEST(DeepChain, AnUncheckedReadFailsOnTheFirstRevisionThatCannotBeMade) {
  // A closing date nested past the writer's limit in the deepest task makes every
  // revision above it impossible; the first in file order is the top's.
  std::string live = Chain(50);
  live.pop_back();
  live.pop_back();
  live += ",\"closed\":" + std::string(1200, '[') + std::string(1200, ']') +
          "}\n";
  Library lib;
  lib.WriteLive(live);
  const std::vector<record::Record> records = record::Parse(live).Records;
  absl::StatusOr<RevisionMap> all = internal::taskRevisions(records);
  ASSERT_FALSE(all.ok());
  absl::StatusOr<std::shared_ptr<const Snapshot>> unchecked =
      lib.store().ReadSnapshot(false);
  ASSERT_FALSE(unchecked.ok());
  EXPECT_EQ(unchecked.status(), all.status());
  EXPECT_EQ(internal::FileRevisionIndex(records).FirstError(), all.status());
}

TEST(DeepChain, AWritesSnapshotGivesTheRevisionsAReadGives) {
  Library lib;
  lib.WriteLive(Chain(300));
  Changeset changeset;
  changeset.ID = ChainID(120);
  changeset.Changes = {{"title", PatchValue::OfText("Moved on")}};
  changeset.Today = "2025-03-05";
  const MutationResult changed = ApplyChangeset(lib.store(), changeset);
  ASSERT_EQ(changed.Status, MutationStatus::kOK) << changed.FirstError();
  ASSERT_NE(changed.ReadSnapshot, nullptr);

  absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok() && read->OK());
  const RevisionMap& want = read->Snapshot->revisions(kSourceLive);
  EXPECT_EQ(want.size(), 300u);
  EXPECT_EQ(changed.ReadSnapshot->revisions(kSourceLive), want);
  for (const Item& item : changed.ReadSnapshot->items()) {
    EXPECT_EQ(changed.ReadSnapshot->RevisionFor(item),
              want.at(record::RawString(item.ID)));
  }
  EXPECT_TRUE(changed.ReadSnapshot->revisions(kSourceArchive).empty());
}

}  // namespace
}  // namespace zorvil::store
