/*
 * Exercises guarded undo and redo against a small library and checks, after a step, both what the
 * caller is told and what the files and journal hold. The fixture starts from one task; Write
 * makes an ordinary journaled commit, while Step records a transition by hand and then moves the
 * files to its end state. Undo runs the latest step backwards, and PeekHistory shows whether a
 * step is still on offer. Several tests break a precondition or inject a write fault between
 * recording and undoing, so the setup order within them matters.
 */
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::kInbox;
using testing::kMeta;
using testing::Library;
using testing::TaskLine;

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept as a member because it is both the starting file and the exact text an undo has to
    // bring back.
    before_ = std::string(kMeta) + kInbox + TaskLine("0000000a", "A");
    lib_.WriteLive(before_);
  }
  // One committed write that renames the task.
  void Write(std::string_view title = "A2") {
    const Store store = lib_.store();
    // The current texts go in as the state to return to, and the full record list is parsed anew,
    // so a write replaces the whole library rather than patching the task. Both happen under the
    // exclusive lock that the commit takes as an argument.
    MutationResult result = testing::UnderExclusiveLock(
        store, [&](const internal::ExclusiveLockHeld& lock) {
          return internal::commitRepair(
              store, lock, lib_.Texts(),
              record::Parse(std::string(kMeta) + kInbox +
                            TaskLine("0000000a", title))
                  .Records,
              "edit: A", false, "");
        });
    // A failed ASSERT leaves only this helper, not the test that called it, so later failures in
    // the same test may just follow from this one.
    ASSERT_EQ(result.Status, "ok") << result.FirstError();
  }
  // A step recorded by hand from `before` to `after`, the files left at
  // `after`.
  void Step(const journal::Snapshot& before, const journal::Snapshot& after,
            std::string_view label, bool repair = false) {
    // The journal entry and the files must agree on `after`: undo answers "conflict" when the
    // files are not where the step left them.
    ASSERT_TRUE(internal::journal(lib_.store())
                    .Record(label, before, after, "", repair));
    const Store store = lib_.store();
    ASSERT_TRUE(testing::UnderExclusiveLock(
                    store,
                    [&](const internal::ExclusiveLockHeld& lock) {
                      return internal::restore(store, lock, after);
                    })
                    .ok());
  }
  // Worked out from the files themselves, so it can check the revisions the store reports.
  std::string Revision() { return internal::revisionOfSnapshot(lib_.Texts()); }
  // An empty `expected` skips the staleness check, which lets a test reach the later outcomes such
  // as "conflict".
  HistoryStepResult Undo(std::string_view expected = "") {
    return lib_.store().GuardedHistoryStep(-1, expected);
  }

  Library lib_;
  std::string before_;
};

TEST_F(HistoryTest, UndoAndRedoMoveBetweenRecordedStates) {
  HistoryPeek peek = lib_.store().PeekHistory();
  EXPECT_EQ(peek.Undo, std::nullopt);
  EXPECT_EQ(peek.Redo, std::nullopt);
  EXPECT_EQ(peek.StoreRevision, Revision());
  // With nothing recorded, undo is an ordinary outcome of its own, not an error.
  EXPECT_EQ(Undo().Outcome, "empty");

  Write();
  const journal::Snapshot after = lib_.Texts();
  peek = lib_.store().PeekHistory();
  EXPECT_EQ(peek.Undo, "edit: A");
  EXPECT_EQ(peek.Redo, std::nullopt);

  // Passing on the revision from the peek shows that the two calls compute it alike; otherwise
  // this would be stale.
  HistoryStepResult undo = Undo(peek.StoreRevision);
  EXPECT_EQ(undo.Outcome, "ok");
  EXPECT_EQ(undo.Label, "edit: A");
  EXPECT_EQ(lib_.Live(), before_);
  EXPECT_EQ(undo.StoreRevision, Revision());
  peek = lib_.store().PeekHistory();
  EXPECT_EQ(peek.Undo, std::nullopt);
  EXPECT_EQ(peek.Redo, "edit: A");
  // The undone step now lies ahead of the cursor, so there is a redo but nothing further back.
  EXPECT_EQ(Undo().Outcome, "empty");

  HistoryStepResult redo = lib_.store().GuardedHistoryStep(+1, "");
  EXPECT_EQ(redo.Outcome, "ok");
  EXPECT_EQ(lib_.Texts(), after);
  EXPECT_EQ(*lib_.store().StoreRevision(), Revision());
}

TEST_F(HistoryTest, AnOutdatedRevisionIsStale) {
  // Taken before the write, so it describes files that no longer exist by the time undo gets it.
  const std::string seen = Revision();
  Write();
  const journal::Snapshot after = lib_.Texts();
  HistoryStepResult result = Undo(seen);
  EXPECT_EQ(result.Outcome, "stale_store_revision");
  EXPECT_EQ(result.StoreRevision, Revision());
  // A stale answer names no step, unlike a conflict, which carries the label of the step it could
  // not take.
  EXPECT_EQ(result.Label, "");
  EXPECT_EQ(lib_.Texts(), after);
}

TEST_F(HistoryTest, AHandEditMakesUndoAConflictAndSurvives) {
  Write();
  // The added line makes the live file differ from the step's recorded end state, so undoing would
  // lose the hand edit.
  const std::string edited = *lib_.Live() + TaskLine("0000000b", "by hand");
  lib_.WriteLive(edited);
  HistoryStepResult result = Undo();
  EXPECT_EQ(result.Outcome, "conflict");
  EXPECT_EQ(result.Label, "edit: A");
  EXPECT_EQ(lib_.Live(), edited);
  // The cursor has not moved: the step stays on offer after the conflict.
  EXPECT_EQ(lib_.store().PeekHistory().Undo, "edit: A");
}

TEST_F(HistoryTest, UndoNeverCrossesASync) {
  Write();
  Step(lib_.Texts(), {before_ + TaskLine("0000000b", "synced"), std::nullopt},
       "sync library");
  // The edit made before the sync is still recorded, yet undo reports "empty" instead of reaching
  // past the sync to it.
  EXPECT_EQ(Undo().Outcome, "empty");
  EXPECT_EQ(lib_.store().PeekHistory().Undo, std::nullopt);
}

TEST_F(HistoryTest, UndoRemovesAnArchiveTheStepCreated) {
  // In a snapshot the second member is the archive, and nullopt means there is no such file. Undo
  // must therefore delete the archive, not leave an empty one.
  Step({before_, std::nullopt},
       {std::string(kMeta) + kInbox,
        std::string(kMeta) + TaskLine("0000000a", "A")},
       "archive: A");
  ASSERT_TRUE(lib_.Archive().has_value());
  EXPECT_EQ(Undo().Outcome, "ok");
  EXPECT_EQ(lib_.Archive(), std::nullopt);
  EXPECT_EQ(lib_.Live(), before_);
}

TEST_F(HistoryTest, AnInvalidTargetIsPutBackUnlessTheStepIsARepair) {
  // The text already ends in a newline, so one more adds a blank line, which is enough to make the
  // file invalid as an undo target.
  const std::string broken = before_ + "\n";
  // Each round has its own library, so the journal of the first cannot affect the second.
  for (bool repair : {false, true}) {
    Library lib;
    lib.WriteLive(broken);
    ASSERT_TRUE(internal::journal(lib.store())
                    .Record("repair: A", {broken, std::nullopt},
                            {before_, std::nullopt}, "", repair));
    // The files have to stand at the step's end state, or undo would be a conflict for that reason
    // and the repair flag would go untested.
    lib.WriteLive(before_);
    HistoryStepResult result = lib.store().GuardedHistoryStep(-1, "");
    EXPECT_EQ(result.Outcome, repair ? "ok" : "conflict");
    EXPECT_EQ(lib.Live(), repair ? broken : before_);
  }
}

TEST_F(HistoryTest, FailedWritesAndIndexMovesPutTheFilesBack) {
  Write();
  const journal::Snapshot after = lib_.Texts();
  // These match the temporary names that are renamed over the live file and the journal's index,
  // so each round breaks one of the two replacements.
  for (const char* target : {"/.tasks.jsonl.", "/.index.json."}) {
    HistoryStepResult result;
    {
      atomic::ScopedFaultHook hook([&](atomic::Step step,
                                       const std::string& path) {
        if (step == atomic::Step::kRename && absl::StrContains(path, target)) {
          return absl::UnavailableError("no");
        }
        return absl::OkStatus();
      });
      // The hook lives only in this block, so the checks below and the next round run without the
      // fault.
      result = Undo();
    }
    // A file that cannot be replaced is a conflict; an index that cannot
    // be, the journal's own failure.
    const bool index = std::string_view(target) == "/.index.json.";
    EXPECT_EQ(result.Outcome, index ? "unavailable" : "conflict") << target;
    EXPECT_EQ(result.Label, index ? "task store unavailable" : "edit: A")
        << target;
    EXPECT_EQ(lib_.Texts(), after) << target;
    EXPECT_EQ(lib_.store().PeekHistory().Undo, "edit: A") << target;
  }
  // Succeeds only because neither failed round used up the step.
  EXPECT_EQ(Undo().Outcome, "ok");
}

TEST_F(HistoryTest, AnIndexThatCannotBePutBackStillGetsTheFilesBack) {
  Write();
  const journal::Snapshot after = lib_.Texts();
  const std::string index =
      internal::journal(lib_.store()).dir() + "/index.json";
  HistoryStepResult result;
  {
    // The index is damaged while the step writes the files, and can no
    // longer be written: neither the cursor move nor its rollback succeeds.
    bool damaged = false;
    atomic::ScopedFaultHook hook(
        [&](atomic::Step step, const std::string& path) {
          // The flag limits the damage to the first touch of the live file's temporary, since
          // putting the files back writes that file again.
          if (!damaged && absl::StrContains(path, "/.tasks.jsonl.")) {
            damaged = true;
            atomic::testing::WriteFile(index, "{");
          }
          // Fails at whatever step names the index's temporary, not just at the rename as in the
          // previous test.
          if (absl::StrContains(path, "/.index.json.")) {
            return absl::UnavailableError("no");
          }
          return absl::OkStatus();
        });
    result = Undo();
  }
  EXPECT_EQ(result.Outcome, "unavailable");
  EXPECT_EQ(lib_.Texts(), after);
}

TEST_F(HistoryTest, UnsupportedSchemaAndUnreachableLock) {
  Write();
  // A newer schema in the archive alone is enough to block undo, although the live file is
  // readable and has a step recorded.
  const std::string v3 = "{\"type\":\"meta\",\"version\":3}\n";
  lib_.WriteArchive(v3);
  EXPECT_EQ(Undo().Outcome, "unsupported_schema");
  HistoryPeek peek = lib_.store().PeekHistory();
  EXPECT_TRUE(peek.UnsupportedSchema);
  EXPECT_EQ(peek.Undo, std::nullopt);
  EXPECT_EQ(peek.StoreRevision, "");
  // The refused step leaves the unsupported file byte for byte as it was.
  EXPECT_EQ(lib_.Archive(), v3);

  // The parent folder does not exist, so no lock can be had, and step, peek and revision each have
  // to report that in their own way.
  Store nowhere(lib_.Dir() + "/missing/tasks.jsonl",
                lib_.Dir() + "/missing/archive.jsonl", lib_.options());
  HistoryStepResult result = nowhere.GuardedHistoryStep(-1, "");
  EXPECT_EQ(result.Outcome, "unavailable");
  EXPECT_EQ(result.Label,
            "task store unavailable: the library folder is missing");
  EXPECT_EQ(nowhere.PeekHistory().Unavailable,
            "task store unavailable: the library folder is missing");
  EXPECT_FALSE(nowhere.StoreRevision().ok());
}

}  // namespace
}  // namespace zorvil::store
