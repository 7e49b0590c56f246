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
