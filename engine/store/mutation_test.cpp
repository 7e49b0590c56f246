/*
 * Exercises the path a planned change takes to disk: the plan is compared with the records read
 * before, changed tasks get a stamp, the commit writes the file and a journal step, then reads the
 * result back and restores the old texts when that read fails. Commit tests take the exclusive
 * lock, read the current texts under it and pass both to commitRepair, since the plan is judged
 * against those texts. Several run each case twice, once with the whole plan and once with a hint
 * about what changed, and require identical files. Disk failures come from a fault hook that lasts
 * for one block. The remaining tests cover the helpers around a commit: ids, schema and preflight
 * checks, restore order and record lookup.
 */
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "record/record.h"
#include "record/schema.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/outline.h"
#include "store/read_memo.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store::internal {
namespace {

using record::Record;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using ::testing::StartsWith;
using testing::TaskLine;

// The stamp a Library gives with its options untouched. It is written bare here, while a record's
// field holds it as JSON with the quotes around it.
constexpr char kStamp[] = "2024-03-05T14:07:09Z#laptop";

// Keeps one record per line in file order, so the tests can address records by line position. A
// task line without an id still yields a record.
std::vector<Record> RecordsIn(std::string_view text) {
  return record::Parse(text).Records;
}

// Returns the raw JSON value, quotes included, which is why the expected values carry their own
// quotes. A missing field gives an empty string, which differs from a present but empty value, as
// that would still have its two quotes.
std::string Updated(const Record& r) {
  return std::string(r.Get("updated").value_or(""));
}

// Positions in the plan are 0 meta, 1 Inbox, 2 to 4 the tasks a to c, 5 the task without an id and
// 6 the new task. Tasks are paired with their earlier selves by id, so the last two have nothing
// to be compared with and count as changed.
TEST(StampChangedTasks, StampsOnlyTasksWhoseContentChanged) {
  Library lib;
  const std::vector<Record> before = RecordsIn(
      std::string(kMeta) + kInbox +
      TaskLine("0000000a", "A", R"(,"updated":"2020-01-01T00:00:00Z#old")") +
      TaskLine("0000000b", "B", R"(,"updated":"2020-01-02T00:00:00Z#old")") +
      TaskLine("0000000c", "C"));
  // Only a has new content. b differs in its stamp and its "line" field, c in its stamp alone, and
  // neither difference counts as a change, so a stamp that a plan brings along cannot pass for an
  // edit.
  std::vector<Record> planned = RecordsIn(
      std::string(kMeta) + kInbox +
      TaskLine("0000000a", "A2", R"(,"updated":"2020-01-01T00:00:00Z#old")") +
      TaskLine("0000000b", "B",
               R"(,"updated":"1999-01-01T00:00:00Z#mine","line":7)") +
      TaskLine("0000000c", "C", R"(,"updated":"1999-01-01T00:00:00Z#mine")") +
      R"({"type":"task","title":"no id"})"
      "\n" +
      TaskLine("0000000d", "new"));
  stampChangedTasks(lib.store(), before, planned);
  EXPECT_EQ(Updated(planned[2]), R"(")" + std::string(kStamp) + R"(")");
  // The stamp b had before replaces the 1999 one in the plan.
  EXPECT_EQ(Updated(planned[3]), R"("2020-01-02T00:00:00Z#old")");
  // c had no stamp before, so the planned one is removed rather than kept.
  EXPECT_FALSE(planned[4].Has("updated"));
  EXPECT_EQ(Updated(planned[5]), Updated(planned[2]));
  EXPECT_EQ(Updated(planned[6]), Updated(planned[2]));
  EXPECT_FALSE(planned[1].Has("updated"));  // sections are never stamped
}

// With no changed task in the plan the pass returns it as it came, so the 1999 stamp stays
// although the earlier record had none. This differs from task c in the test above, where other
// tasks did change and the planned stamp was dropped.
TEST(StampChangedTasks, NoChangedTaskLeavesThePlannedStampsAlone) {
  Library lib;
  lib.options().Device = "";
  const std::vector<Record> before = RecordsIn(TaskLine("0000000a", "A"));
  std::vector<Record> planned = RecordsIn(
      TaskLine("0000000a", "A", R"(,"updated":"1999-01-01T00:00:00Z#x")"));
  stampChangedTasks(lib.store(), before, planned);
  EXPECT_EQ(Updated(planned[0]), R"("1999-01-01T00:00:00Z#x")");

  // A new title makes the task changed, so now it is stamped. The device name set above is empty,
  // and the stamp falls back to the word "device".
  planned = RecordsIn(TaskLine("0000000a", "A2"));
  stampChangedTasks(lib.store(), before, planned);
  EXPECT_EQ(Updated(planned[0]), R"("2024-03-05T14:07:09Z#device")");
}

// The texts clients are told, byte for byte.
TEST(OutcomeTexts, AreTheWireTexts) {
  const std::vector<std::pair<MutationStatus, std::string_view>> writes = {
      {MutationStatus::kOK, "ok"},
      {MutationStatus::kNoChange, "no_change"},
      {MutationStatus::kInvalid, "invalid"},
      {MutationStatus::kConflict, "conflict"},
      {MutationStatus::kNotFound, "not_found"},
      {MutationStatus::kStale, "stale"},
      {MutationStatus::kCycle, "cycle"},
      {MutationStatus::kTooDeep, "too_deep"},
      {MutationStatus::kUnavailable, "unavailable"},
      {MutationStatus::kUnsupportedSchema, "unsupported_schema"},
      {MutationStatus::kStoreInvalid, "store_invalid"},
  };
  for (const auto& [status, text] : writes) EXPECT_EQ(StatusText(status), text);
  const std::vector<std::pair<ReadStatus, std::string_view>> reads = {
      {ReadStatus::kOK, "ok"},
      {ReadStatus::kStoreInvalid, "store_invalid"},
      {ReadStatus::kUnsupportedSchema, "unsupported_schema"},
      {ReadStatus::kUnavailable, "unavailable"},
  };
  for (const auto& [status, text] : reads) EXPECT_EQ(StatusText(status), text);
  // A stale history step has a longer text than a stale write, "stale_store_revision" against
  // "stale", so the two tables cannot be merged.
  const std::vector<std::pair<HistoryOutcome, std::string_view>> steps = {
      {HistoryOutcome::kOK, "ok"},
      {HistoryOutcome::kEmpty, "empty"},
      {HistoryOutcome::kConflict, "conflict"},
      {HistoryOutcome::kStale, "stale_store_revision"},
      {HistoryOutcome::kUnsupportedSchema, "unsupported_schema"},
      {HistoryOutcome::kUnavailable, "unavailable"},
  };
  for (const auto& [outcome, text] : steps) {
    EXPECT_EQ(OutcomeText(outcome), text);
  }
  // No rollback is told as an empty text, the same value LastRollback gives as its second part
  // after a commit that went through.
  EXPECT_EQ(StageText(RollbackStage::kNone), "");
  EXPECT_EQ(StageText(RollbackStage::kWrite), "write");
  EXPECT_EQ(StageText(RollbackStage::kValidation), "validation");
}

// The offset is three hours east of UTC, so 01:59:59 on 6 March becomes 22:59:59 on 5 March and
// the date moves back with it. The 999 milliseconds are cut off; rounding would give 23:00:00. An
// empty device name becomes "device".
TEST(FormatStamp, TruncatesToUTCSeconds) {
  const absl::Time t = absl::FromCivil(absl::CivilSecond(2024, 3, 6, 1, 59, 59),
                                       absl::FixedTimeZone(3 * 3600)) +
                       absl::Milliseconds(999);
  EXPECT_EQ(FormatStamp(t, "pc"), "2024-03-05T22:59:59Z#pc");
  EXPECT_EQ(FormatStamp(absl::FromUnixSeconds(0), ""),
            "1970-01-01T00:00:00Z#device");
}

// The source counts up in hex from 10, so the first id is 0000000a. The second call draws 0000000b
// and 0000000c, finds both in the taken list and settles on 0000000d.
TEST(Ids, DrawsPastTakenIds) {
  Library lib;
  int next = 10;
  lib.options().IDSource = [&next] { return absl::StrFormat("%08x", next++); };
  EXPECT_EQ(*genID(lib.store(), {}), "0000000a");
  EXPECT_EQ(*genID(lib.store(), {"0000000b", "0000000c"}), "0000000d");
  Library random;
  // No fixed value can be expected from this library, so only the form of the id is checked.
  absl::StatusOr<std::string> id = mintID(random.store());
  ASSERT_TRUE(id.ok());
  EXPECT_TRUE(record::IsRecordID(*id)) << *id;
}

// Ids of the live records, looked up by the ids the store keeps of their
// text or in the records themselves, and ids of the archive are skipped.
TEST(Ids, DrawsPastIdsOfTheFiles) {
  Library lib;
  int next = 10;
  lib.options().IDSource = [&next] { return absl::StrFormat("%08x", next++); };
  const Store store = lib.store();
  const std::shared_ptr<KnownText> live =
      store.Known().Of(std::string(kMeta) + kInbox + TaskLine("0000000a", "A") +
                       TaskLine("0000000c", "C"));
  const std::shared_ptr<KnownText> archive =
      store.Known().Of(TaskLine("0000000b", "B"));
  const std::shared_ptr<const std::vector<Record>> records = live->Records();
  ASSERT_NE(records, nullptr);
  for (const std::shared_ptr<KnownText>& text :
       {live, std::shared_ptr<KnownText>()}) {
    // Starts the source over so that both passes meet the same ids: 10 and 12 belong to live
    // tasks, 11 to the archive, and 13 is the first free one. In the second pass the live text is
    // null, and the live ids have to come from the records.
    next = 10;
    EXPECT_EQ(*genID(store, *records, text, archive), "0000000d");
  }
}

// The ids of a text the last checked read parsed come from its records:
// those of that very file, as the text's own lines give them.
TEST(Ids, OfTextsTheLastReadParsedAreTheirLinesIds) {
  Library lib;
  const std::string live = std::string(kMeta) + kInbox +
                           TaskLine("0000000a", "A") +
                           TaskLine("0000000c", "C");
  // An escaped id, and one the record has twice (the last stands).
  const std::string archive =
      std::string(kMeta) +
      R"({"type":"task","id":"\u0030000000b","state":"DONE","title":"B",)"
      R"("archived":"2024-03-01","archived_parent":"00000001"})"
      "\n"
      R"({"type":"task","id":"0000000e","state":"DONE","title":"E",)"
      R"("archived":"2024-03-01","archived_parent":"00000001",)"
      R"("id":"0000000d"})"
      "\n";
  lib.WriteLive(live);
  lib.WriteArchive(archive);
  const Store store = lib.store();
  // This read has to come before the lookups below, since it is what leaves a parse of both texts
  // with the store.
  absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
  ASSERT_TRUE(read.ok() && read->OK())
      << (read.ok() ? read->Errors[0].Message : read.status().ToString());
  for (const std::string& text : {live, archive}) {
    SCOPED_TRACE(text);
    // Shows that a kept parse exists for this text. Without this check the comparison below could
    // be setting ids taken from lines against ids taken from lines, and would prove nothing.
    ASSERT_NE(store.Known().Reads().ParseOf(text), nullptr);
    // Made of the lines alone, with no read kept.
    KnownText alone(text);
    EXPECT_EQ(*store.Known().Of(text)->IDs(), *alone.IDs());
  }
  EXPECT_THAT(*store.Known().Of(archive)->IDs(),
              ElementsAre("0000000b", "0000000d"));
}

// Two stores reach one file, one of them through a symbolic link. They have to share a journal and
// a lock: with separate locks two writers could change the same file at once, and with separate
// journals a step made through one path could not be undone through the other.
TEST(JournalHandle, NamesTheLibraryByItsCanonicalPath) {
  Library lib;
  lib.WriteLive(kMeta);
  const std::string link = lib.Dir() + "/link.jsonl";
  ASSERT_EQ(symlink(lib.Org().c_str(), link.c_str()), 0);
  Store direct = lib.store();
  Store linked(link, lib.ArchivePath(), lib.options());
  EXPECT_EQ(journal(direct).Load().States.size(), 0u);
  EXPECT_TRUE(journal(direct).Record("x", {}, {"a", std::nullopt}, "", false));
  // The step was recorded through the direct path and is found here through the link.
  EXPECT_EQ(journal(linked).Plan(-1)->Label, "x");
  EXPECT_EQ(direct.LockPath(), linked.LockPath());
  EXPECT_EQ(direct.LockPath(), lib.Dir() + "/.tasks.jsonl.lock");
}

// Each test starts with a live file of meta, Inbox and the task A, and with no archive. Commit
// plans over whatever the file holds at that moment, so a test may write other texts first.
class CommitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    before_ = std::string(kMeta) + kInbox + TaskLine("0000000a", "A");
    lib_.WriteLive(before_);
  }
  // Reads the current texts inside the lock, so the "before" given to commitRepair is what the
  // file holds when it is replaced. The plan is given as text and parsed here, which lets a test
  // plan fields that a validating writer would refuse.
  MutationResult Commit(const std::string& planned,
                        std::string_view label = "edit: A") {
    const Store store = lib_.store();
    return testing::UnderExclusiveLock(
        store, [&](const ExclusiveLockHeld& lock) {
          return commitRepair(store, lock, lib_.Texts(), RecordsIn(planned),
                              label, false, "");
        });
  }
  // Tells whether the journal offers a step to undo; a commit that was refused or rolled back must
  // not leave one.
  bool HasUndo() { return lib_.store().PeekHistory().Undo.has_value(); }

  Library lib_;
  std::string before_;
};

// Follows one successful commit to its end: the file on disk, the revision, the snapshot read back
// and the journal's undo label. The stamp is added as the last field of the changed task, while
// meta and Inbox are written as they were.
TEST_F(CommitTest, WritesStampsJournalsAndRereads) {
  MutationResult result =
      Commit(std::string(kMeta) + kInbox + TaskLine("0000000a", "A2"));
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  const std::string written =
      std::string(kMeta) + kInbox +
      R"({"type":"task","id":"0000000a","parent":"00000001","state":"TODO","title":"A2","updated":")" +
      kStamp + "\"}\n";
  EXPECT_EQ(lib_.Live(), written);
  // The revision covers both files. The missing archive goes in as nullopt, and the snapshot below
  // says that no archive was loaded.
  EXPECT_EQ(result.StoreRevision,
            StoreRevisionForContents(written, std::nullopt));
  ASSERT_NE(result.ReadSnapshot, nullptr);
  EXPECT_FALSE(result.ReadSnapshot->ArchiveLoaded());
  EXPECT_EQ(result.ReadSnapshot->Items().at(0).Title, "A2");
  EXPECT_FALSE(result.RolledBack);
  EXPECT_EQ(LastRollback(result), std::make_pair(std::string(), std::string()));
  EXPECT_EQ(lib_.store().PeekHistory().Undo, "edit: A");
}

// These plans are refused before anything is written: the status is "invalid", the file stays the
// same and no undo step appears. The first two also drop the lead that the stored Rent task has,
// yet each answers with its own single message.
TEST_F(CommitTest, RefusesPlansBreakingWholeFileRules) {
  struct Case {
    const char* Name;
    std::string Planned;
    const char* Message;
  };
  // A newer lead ("03d") may not be changed by this engine.
  lib_.WriteLive(
      before_ +
      TaskLine("0000000b", "Rent", R"(,"lead":"03d","deadline":"2024-05-01")"));
  const std::string base =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A");
  const std::vector<Case> cases = {
      {"chain",
       base + TaskLine("0000000b", "Rent",
                       R"(,"chain":{"delay_days":-1,"active":true})"),
       "invalid chain delay or missing chain fields"},
      {"flow",
       base + TaskLine("0000000b", "Rent",
                       R"(,"flow_origin":{"flow_id":"x","step_id":"s"})"),
       "invalid follow-up origin"},
      {"newer value",
       base + TaskLine("0000000b", "Rent",
                       R"(,"lead":"3d","deadline":"2024-05-01")"),
       "lead \"03d\" on \"Rent\" was written by a newer Zorvil; upgrade Zorvil "
       "to change it (nothing was written)"},
  };
  // Taken after the Rent task was added, so each refusal is compared with this file and not with
  // the one from SetUp.
  const std::optional<std::string> live = lib_.Live();
  for (const Case& c : cases) {
    MutationResult result = Commit(c.Planned);
    EXPECT_EQ(result.Status, "invalid") << c.Name;
    EXPECT_THAT(result.Errors, ElementsAre(c.Message)) << c.Name;
    EXPECT_EQ(lib_.Live(), live) << c.Name;
  }
  EXPECT_FALSE(HasUndo());
}

// Fails the live file's write at one step after another, from creating the temporary file to
// renaming it. Each time the answer is "unavailable" with stage "write", both texts are unchanged
// and the journal offers no undo, so a step prepared for the write does not outlive it.
TEST_F(CommitTest, AFailedWriteAtAnyStepLeavesBothFilesAsTheyWere) {
  // An archive is present so that the comparison of texts covers two real files.
  lib_.WriteArchive(kMeta);
  const journal::Snapshot texts = lib_.Texts();
  const std::string planned =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A2");
  for (atomic::Step failing :
       {atomic::Step::kCreate, atomic::Step::kWrite, atomic::Step::kFlush,
        atomic::Step::kClose, atomic::Step::kRename}) {
    // Declared outside the block so that the hook is gone before the checks below read the files
    // and the journal.
    MutationResult result;
    {
      atomic::ScopedFaultHook hook(
          [&](atomic::Step step, const std::string& path) {
            // Picks out paths beside the live file whose name starts with ".tasks.jsonl.", so file
            // steps under other names, such as the archive's, go through.
            if (step == failing && absl::StrContains(path, "/.tasks.jsonl.")) {
              return absl::UnavailableError("disk on fire");
            }
            return absl::OkStatus();
          });
      result = Commit(planned);
    }
    EXPECT_EQ(result.Status, "unavailable") << static_cast<int>(failing);
    EXPECT_THAT(result.Errors, ElementsAre(HasSubstr("disk on fire")));
    EXPECT_TRUE(result.RolledBack);
    EXPECT_EQ(result.RollbackStage, "write");
    EXPECT_EQ(lib_.Texts(), texts);
    EXPECT_FALSE(HasUndo());
    EXPECT_EQ(LastRollback(result).second, "write");
  }
  // Failures the writer ignores do not fail the commit.
  for (atomic::Step ignored : {atomic::Step::kChmod, atomic::Step::kSyncDir}) {
    atomic::ScopedFaultHook hook([&](atomic::Step step, const std::string&) {
      return step == ignored ? absl::UnavailableError("meh") : absl::OkStatus();
    });
    EXPECT_EQ(Commit(planned).Status, "ok");
  }
}

// The live file is written beside the journal's step, but renamed only
// once the step and the new text's blob are on disk: a kill at any moment
// before leaves nothing the journal cannot name. Edits and inserts alike.
TEST(CommitOrder, TheJournalHoldsTheStepWhenTheLiveFileIsRenamed) {
  const std::string live =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A");
  // Hands over the same plan in both forms commitRepair takes, a full record list and a list of
  // additions, because the order on disk must hold for either.
  for (const bool inserted : {false, true}) {
    SCOPED_TRACE(inserted ? "inserted" : "edited");
    Library lib;
    lib.WriteLive(live);
    const std::string journal = lib.options().JournalDir;
    // Guards what the hook collects, so the counts hold even when file steps arrive from more than
    // one thread.
    std::mutex mu;
    std::vector<std::string> blobs_at_rename;
    bool pending_at_rename = false;
    int live_renames = 0;
    MutationResult result;
    {
      atomic::ScopedFaultHook hook([&](atomic::Step step,
                                       const std::string& path) {
        // Looks at the journal at one moment only, just before the live file's rename. The hook is
        // asked ahead of the step, which is why what it sees on disk is what a kill at that point
        // would leave behind.
        if (step != atomic::Step::kRename ||
            !absl::StrContains(path, "/.tasks.jsonl.")) {
          return absl::OkStatus();
        }
        std::lock_guard<std::mutex> hold(mu);
        ++live_renames;
        pending_at_rename = std::filesystem::exists(journal + "/pending.json");
        // With an error code the iterator turns into an empty range when the blobs directory is
        // missing, instead of throwing out of the hook. The expectations on the blobs then fail
        // with a readable message.
        std::error_code none;
        for (const auto& e :
             std::filesystem::directory_iterator(journal + "/blobs", none)) {
          blobs_at_rename.push_back(e.path().filename());
        }
        return absl::OkStatus();
      });
      const Store store = lib.store();
      result = testing::UnderExclusiveLock(
          store, [&](const ExclusiveLockHeld& lock) {
            const journal::Snapshot before = lib.Texts();
            const std::shared_ptr<KnownText> known =
                store.Known().OfOptional(before.Org);
            const std::shared_ptr<const std::vector<Record>> was =
                known->Records();
            std::vector<Record> added = RecordsIn(TaskLine("0000000d", "D"));
            if (inserted) {
              // Position was->size() means after the last record, which matches the append in the
              // other form below.
              return commitRepair(store, lock, before, *was, "capture: D",
                                  false, "",
                                  Added{was->size(), std::move(added)});
            }
            std::vector<Record> planned = record::CloneAll(*was);
            planned.insert(planned.end(), added.begin(), added.end());
            return commitRepair(store, lock, before, *was, std::move(planned),
                                "capture: D", false, "");
          });
    }
    ASSERT_EQ(result.Status, "ok") << result.FirstError();
    // The live file is replaced exactly once; an extra rename would also add a second listing to
    // blobs_at_rename and blur what the checks below show.
    EXPECT_EQ(live_renames, 1);
    EXPECT_TRUE(pending_at_rename);
    // Blobs are named by the digest of their text. Both the new and the old text must be there
    // before the rename, so the step can be followed in either direction.
    EXPECT_THAT(blobs_at_rename,
                ::testing::Contains(journal::Digest(lib.Live().value_or(""))));
    EXPECT_THAT(blobs_at_rename, ::testing::Contains(journal::Digest(live)));
    // The pending step is gone once the commit ends, and has become the step offered for undo.
    EXPECT_FALSE(std::filesystem::exists(journal + "/pending.json"));
    EXPECT_EQ(lib.store().PeekHistory().Undo, "capture: D");
  }
}

// The planned task line carries "state" twice and the later BOGUS counts. The plan passes the
// checks made before writing, so the fault only shows when the written file is read back. The
// commit then restores the old text, reports the validation error as the cause and leaves no undo
// step.
TEST_F(CommitTest, AWrittenFileThatDoesNotValidateIsPutBack) {
  const journal::Snapshot texts = lib_.Texts();
  MutationResult result =
      Commit(std::string(kMeta) + kInbox +
             TaskLine("0000000a", "A", R"(,"state":"BOGUS")"));
  EXPECT_EQ(result.Status, "store_invalid");
  ASSERT_EQ(result.Errors.size(), 1u);
  EXPECT_TRUE(result.RolledBack);
  EXPECT_EQ(result.RollbackStage, "validation");
  EXPECT_EQ(LastRollback(result),
            std::make_pair(result.Errors[0], std::string("validation")));
  EXPECT_EQ(lib_.Texts(), texts);
  EXPECT_FALSE(HasUndo());
}

// The first temporary file for the live text belongs to the bad plan, the second to the restore,
// and only the second one fails. The result must then admit that the file was not put back:
// RolledBack is false while the stage still says "validation".
TEST_F(CommitTest, ARestoreThatFailsIsNotReportedAsARollback) {
  int writes = 0;
  MutationResult result;
  {
    atomic::ScopedFaultHook hook(
        [&](atomic::Step step, const std::string& path) {
          // The counter stands last in the condition, so it moves only when a live temporary file
          // is created and other steps do not shift the count.
          if (step == atomic::Step::kCreate &&
              absl::StrContains(path, "/.tasks.jsonl.") && ++writes == 2) {
            return absl::UnavailableError("read-only now");
          }
          return absl::OkStatus();
        });
    result = Commit(std::string(kMeta) + kInbox +
                    TaskLine("0000000a", "A", R"(,"state":"BOGUS")"));
  }
  EXPECT_EQ(result.Status, "store_invalid");
  EXPECT_FALSE(result.RolledBack);
  EXPECT_EQ(result.RollbackStage, "validation");
  ASSERT_EQ(result.Errors.size(), 2u);
  // The validation error stays first and the failed restore comes after it; LastRollback goes on
  // naming the first one as the cause.
  EXPECT_THAT(result.Errors[1], StartsWith("rollback failed: "));
  EXPECT_THAT(result.Errors[1], HasSubstr("read-only now"));
  EXPECT_EQ(LastRollback(result).first, result.Errors[0]);
}

// Takes the exclusive lock around restore, which asks for proof that it is held.
absl::Status Restore(const Store& store, const journal::Snapshot& before) {
  return testing::UnderExclusiveLock(store, [&](const ExclusiveLockHeld& lock) {
    return restore(store, lock, before);
  });
}

// A plan handed to the commit as the records it adds writes what the whole
// plan writes, also where a kept record's id is not its own, a new record
// takes an id the file holds or the file is empty.
TEST(CommitInserted, WritesWhatTheWholeComparisonWrites) {
  const std::string tasks =
      TaskLine("0000000a", "A", R"(,"updated":"2020-01-01T00:00:00Z#old")") +
      TaskLine("0000000b", "B", R"(,"note":{"b":1,"a":2},"recur":"+1zq")") +
      TaskLine("0000000c", "C");
  struct Case {
    const char* name;
    std::string live;
    // Index in the list of records read where the new ones go. Meta is 0, Inbox 1 and the tasks a
    // to c are 2 to 4, so 5 appends after c and 3 lands between a and b.
    size_t at;
    std::string added;
    const char* status;
  };
  const Case cases[] = {
      {"at the end", std::string(kMeta) + kInbox + tasks, 5,
       TaskLine("0000000d", "D"), "ok"},
      {"in the middle", std::string(kMeta) + kInbox + tasks, 3,
       TaskLine("0000000d", "D"), "ok"},
      {"a run", std::string(kMeta) + kInbox + tasks, 3,
       TaskLine("0000000d", "D") + TaskLine("0000000e", "E"), "ok"},
      {"meta with a task's id",
       R"({"type":"meta","id":"0000000a","version":2})"
       "\n" +
           std::string(kInbox) + tasks,
       5, TaskLine("0000000d", "D"), "ok"},
      {"a new record takes an id", std::string(kMeta) + kInbox + tasks, 5,
       TaskLine("0000000b", "B2"), "invalid"},
      {"into an empty file", "", 0,
       std::string(kMeta) + kInbox + TaskLine("0000000d", "D"), "ok"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> written[2];
    // Run 0 commits the whole plan, run 1 the same change as additions with their position. Each
    // run has a library of its own, so neither sees what the other wrote.
    for (int hinted = 0; hinted < 2; ++hinted) {
      Library lib;
      // Both runs need the same stamp, or their files could not be compared byte for byte.
      lib.PinStamps(absl::CivilSecond(2024, 3, 5, 14, 7, 9));
      lib.WriteLive(c.live);
      const Store store = lib.store();
      // The records as the store read them under the lock, as a writer
      // plans over them.
      const MutationResult result = testing::UnderExclusiveLock(
          store, [&](const ExclusiveLockHeld& lock) {
            const journal::Snapshot before = lib.Texts();
            const std::shared_ptr<KnownText> known =
                store.Known().OfOptional(before.Org);
            // An empty live file may come without records; the plan is then built over an empty
            // list, so "was" can be used below without another check.
            std::shared_ptr<const std::vector<Record>> read =
                known ? known->Records() : nullptr;
            const std::vector<Record> none;
            const std::vector<Record>& was = read ? *read : none;
            std::vector<Record> added = RecordsIn(c.added);
            if (hinted == 1) {
              // The records are moved only on this path, which returns at once; the other form
              // below still needs them for its copy.
              return commitRepair(store, lock, before, was, "capture: D", false,
                                  "", Added{c.at, std::move(added)});
            }
            std::vector<Record> planned = record::CloneAll(was);
            planned.insert(planned.begin() + static_cast<std::ptrdiff_t>(c.at),
                           added.begin(), added.end());
            return commitRepair(store, lock, before, was, std::move(planned),
                                "capture: D", false, "");
          });
      EXPECT_EQ(result.Status, c.status) << c.name << " " << hinted;
      written[hinted] = lib.Live();
      // A refused plan has no new snapshot to compare. Its unchanged file still takes part in the
      // comparison after the loop.
      if (result.Status != MutationStatus::kOK) continue;
      // The read-back names every task's revision as a fresh read does,
      // the new task's worked out while the files were written.
      absl::StatusOr<CheckedRead> fresh = lib.store().CheckedReadSnapshot();
      ASSERT_TRUE(fresh.ok() && fresh->OK()) << c.name;
      ASSERT_NE(result.ReadSnapshot, nullptr) << c.name;
      const std::vector<Item>& items = result.ReadSnapshot->items();
      const std::vector<Item>& want = fresh->Snapshot->items();
      ASSERT_EQ(items.size(), want.size()) << c.name;
      for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(result.ReadSnapshot->RevisionFor(items[i]),
                  fresh->Snapshot->RevisionFor(want[i]))
            << c.name << " " << hinted << " task " << i;
      }
    }
    EXPECT_EQ(written[1], written[0]) << c.name;
  }
}

// Fields and line of each record alike.
void ExpectSameRecords(const std::vector<Record>& got,
                       const std::vector<Record>& want) {
  // A difference in length ends this helper but not the test that called it. Stopping here keeps
  // the loop from reading past the end of the shorter list.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Line, want[i].Line) << i;
    EXPECT_TRUE(sameFields(got[i], want[i])) << i;
  }
}

// A plan handed to the commit as the records it adds, without a copy of the
// records read, writes and answers what the whole plan does; so does the
// next such write over the text it wrote, whose records the first write
// built from the records it read.
TEST(CommitAdded, WritesAndAnswersWhatTheWholePlanDoes) {
  const std::string tasks =
      TaskLine("0000000a", "A", R"(,"updated":"2020-01-01T00:00:00Z#old")") +
      TaskLine("0000000b", "B", R"(,"recur":"+1zq")") +
      TaskLine("0000000c", "C");
  // Two linked steps: a names b as its next and is active, b is the last and names none. Both
  // carry the complete set of chain fields, so the chain itself is valid.
  const std::string chain =
      TaskLine(
          "0000000a", "Step A",
          R"(,"chain":{"next_id":"0000000b","delay_days":0,"active":true,"repeating":false})") +
      TaskLine(
          "0000000b", "Step B",
          R"(,"chain":{"next_id":"","delay_days":0,"active":false,"repeating":false},"tags":["defer"])");
  // A task whose parent is chain step a. Adding it changes no field of a, yet makes the file
  // invalid, so checking the added records on their own would not be enough.
  const std::string under_a =
      R"({"type":"task","id":"0000000d","parent":"0000000a","title":"D","state":"TODO"})"
      "\n";
  // As the writer writes it.
  const auto written_as = [](const std::string& text) {
    return record::Dump(RecordsIn(text)).value_or("");
  };
  struct Case {
    const char* name;
    std::string live;
    size_t at;
    std::string added;
    const char* status;
  };
  const Case cases[] = {
      {"at the end", written_as(std::string(kMeta) + kInbox + tasks), 5,
       TaskLine("0000000d", "D"), "ok"},
      {"in the middle", written_as(std::string(kMeta) + kInbox + tasks), 3,
       TaskLine("0000000d", "D"), "ok"},
      {"a run", written_as(std::string(kMeta) + kInbox + tasks), 2,
       TaskLine("0000000d", "D") + TaskLine("0000000e", "E"), "ok"},
      {"not as the writer writes it", std::string(kMeta) + kInbox + tasks, 3,
       TaskLine("0000000d", "D"), "ok"},
      {"a line not as the writer writes it",
       std::string(kMeta) + kInbox + tasks +
           R"({"type":"task", "id":"0000000f","parent":"00000001","title":"F","state":"TODO"})"
           "\n",
       3, TaskLine("0000000d", "D"), "ok"},
      {"meta with a task's id",
       R"({"type":"meta","id":"0000000a","version":2})"
       "\n" +
           std::string(kInbox) + tasks,
       5, TaskLine("0000000d", "D"), "ok"},
      {"a new record takes an id",
       written_as(std::string(kMeta) + kInbox + tasks), 5,
       TaskLine("0000000b", "B2"), "invalid"},
      {"a chain step gains a subtask",
       written_as(std::string(kMeta) + kInbox + chain), 3, under_a, "invalid"},
      {"after a chain", written_as(std::string(kMeta) + kInbox + chain), 4,
       TaskLine("0000000d", "D"), "ok"},
      {"into an empty file", "", 0,
       std::string(kMeta) + kInbox + TaskLine("0000000d", "D"), "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Indexed by form first, with 0 for the whole plan and 1 for additions, then by step. Both
    // steps of a form use one library and one store, so the second write builds on what the first
    // left in memory.
    std::optional<std::string> written[2][2];
    MutationResult results[2][2];
    for (int added_form = 0; added_form < 2; ++added_form) {
      Library lib;
      lib.PinStamps(absl::CivilSecond(2024, 3, 5, 14, 7, 9));
      lib.WriteLive(c.live);
      const Store store = lib.store();
      // Then one more task first under the Inbox, over the text the first
      // write made.
      for (int step = 0; step < 2; ++step) {
        const MutationResult result = testing::UnderExclusiveLock(
            store, [&](const ExclusiveLockHeld& lock) {
              const journal::Snapshot before = lib.Texts();
              const std::shared_ptr<KnownText> known =
                  store.Known().OfOptional(before.Org);
              std::shared_ptr<const std::vector<Record>> read =
                  known ? known->Records() : nullptr;
              const std::vector<Record> none;
              const std::vector<Record>& was = read ? *read : none;
              // Index 2 is the place right after Inbox. It exists in each case by the second step,
              // also for the file that started empty, since its first write brings meta and Inbox
              // along.
              const size_t at = step == 0 ? c.at : 2;
              std::vector<Record> added =
                  RecordsIn(step == 0 ? c.added : TaskLine("00000099", "Z"));
              if (added_form == 1) {
                return commitRepair(store, lock, before, was, "capture", false,
                                    "", Added{at, std::move(added)});
              }
              std::vector<Record> planned = record::CloneAll(was);
              planned.insert(planned.begin() + static_cast<std::ptrdiff_t>(at),
                             added.begin(), added.end());
              return commitRepair(store, lock, before, was, std::move(planned),
                                  "capture", false, "");
            });
        written[added_form][step] = lib.Live();
        results[added_form][step] = result;
        // The records kept in memory must equal a fresh parse of the file, line numbers included.
        // A task added at index 3 moves b and c down one line, so records carried over from the
        // earlier read cannot keep their old numbers.
        if (result.Status == MutationStatus::kOK) {
          ASSERT_NE(result.ReadSnapshot, nullptr);
          ExpectSameRecords(result.ReadSnapshot->LiveRecords(),
                            RecordsIn(lib.Live().value_or("")));
        }
      }
    }
    for (int step = 0; step < 2; ++step) {
      EXPECT_EQ(results[1][step].Status, results[0][step].Status) << step;
      EXPECT_EQ(results[1][step].Errors, results[0][step].Errors) << step;
      EXPECT_EQ(written[1][step], written[0][step]) << step;
    }
    // Only the whole plan's first step is held against the expected status; the additions are
    // covered by the comparison above. After a refused first step the second runs over the
    // unchanged file and has only to end alike in both forms.
    EXPECT_EQ(results[0][0].Status, c.status);
    if (results[0][0].Status == MutationStatus::kOK) {
      EXPECT_EQ(results[0][1].Status, MutationStatus::kOK);
    }
  }
}

// A plan that kept every record in its place, told which ones have the
// fields they had, writes what the same plan written without it writes,
// also where the stamp pass changes one of them (the meta line carries a
// task's id) or where the task changed is the one whose id is not its own.
TEST(CommitKeptInPlace, WritesWhatTheWholeComparisonWrites) {
  const std::string tasks =
      TaskLine("0000000a", "A", R"(,"updated":"2020-01-01T00:00:00Z#old")") +
      TaskLine("0000000b", "B", R"(,"updated":"2020-01-02T00:00:00Z#old")") +
      TaskLine("0000000c", "C");
  // Meta shares its id with task a, so a lookup by id can land on the wrong one of the two
  // records.
  const std::string meta_with_id =
      std::string(R"({"type":"meta","id":"0000000a","version":2})") + "\n" +
      kInbox;
  struct Case {
    const char* name;
    std::string live;
    const char* id;  // of the task retitled
  };
  const Case cases[] = {
      {"plain", std::string(kMeta) + kInbox + tasks, "0000000b"},
      {"first", std::string(kMeta) + kInbox + tasks, "0000000a"},
      {"meta with a task's id", meta_with_id + tasks, "0000000c"},
      {"that task changed", meta_with_id + tasks, "0000000a"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> written[2];
    for (int hinted = 0; hinted < 2; ++hinted) {
      Library lib;
      lib.PinStamps(absl::CivilSecond(2024, 3, 5, 14, 7, 9));
      lib.WriteLive(c.live);
      const Store store = lib.store();
      const MutationResult result = testing::UnderExclusiveLock(
          store, [&](const ExclusiveLockHeld& lock) {
            const journal::Snapshot before = lib.Texts();
            // Held through the commit, which renders over its text.
            const std::shared_ptr<KnownText> known =
                store.Known().OfOptional(before.Org);
            const std::shared_ptr<const std::vector<Record>> was =
                known->Records();
            std::vector<Record> planned = record::CloneAll(*was);
            KeptInPlace kept;
            for (size_t i = 0; i < planned.size(); ++i) {
              // The match is by id alone. In the case "that task changed" the meta line has the id
              // too, so it also gets a title and two records differ from what was read.
              if (planned[i].StringIs("id", c.id)) {
                planned[i].SetString("title", "retitled");
              }
              // One flag per record, in file order, taken after the retitling and before the plan
              // is moved away. For the plain case, where b at index 3 is retitled, the flags are
              // true, true, true, false, true.
              kept.Same.push_back(sameFields(planned[i], (*was)[i]));
            }
            if (hinted == 0) {
              return commitRepair(store, lock, before, *was, std::move(planned),
                                  "edit", false, "");
            }
            return commitRepair(store, lock, before, *was, std::move(planned),
                                "edit", false, "", std::move(kept));
          });
      EXPECT_EQ(result.Status, "ok") << c.name << " " << hinted;
      written[hinted] = lib.Live();
    }
    EXPECT_EQ(written[1], written[0]) << c.name;
  }
}

// Task 0000000c sits only in the live file at first and has to return to the archive. Were the
// live file put back first, a failure before the archive's write would leave the task in neither
// file.
TEST(Restore, PutsBothFilesBackInASafeOrder) {
  Library lib;
  const std::string archived = std::string(kMeta) + TaskLine("0000000c", "C");
  const journal::Snapshot before{std::string(kMeta) + kInbox, archived};
  // A failed restore write moved 0000000c into the live file and emptied
  // the archive: the archive must get it back first.
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("0000000c", "C"));
  lib.WriteArchive(kMeta);
  EXPECT_TRUE(restoreArchiveFirst(lib.Texts(), before));
  std::vector<std::string> order;
  {
    atomic::ScopedFaultHook hook(
        [&](atomic::Step step, const std::string& path) {
          // Records the path of each temporary file as it is created and lets the step go on, so
          // the list shows both which files were written and in what order.
          if (step == atomic::Step::kCreate) order.push_back(path);
          return absl::OkStatus();
        });
    ASSERT_TRUE(Restore(lib.store(), before).ok());
  }
  ASSERT_EQ(order.size(), 2u);
  EXPECT_THAT(order[0], HasSubstr("/.archive.jsonl."));
  EXPECT_EQ(lib.Texts(), before);

  // An archive the failed write created goes again; equal files are skipped.
  lib.WriteArchive(archived);
  // The live file already equals the wanted text and the archive is to vanish, so this second
  // restore should create no file at all.
  order.clear();
  {
    atomic::ScopedFaultHook hook(
        [&](atomic::Step step, const std::string& path) {
          if (step == atomic::Step::kCreate) order.push_back(path);
          return absl::OkStatus();
        });
    ASSERT_TRUE(Restore(lib.store(), {before.Org, std::nullopt}).ok());
  }
  EXPECT_THAT(order, IsEmpty());
  EXPECT_EQ(lib.Archive(), std::nullopt);
  // The live file no longer holds 0000000c, so there is no task to bring over to the archive
  // first.
  EXPECT_FALSE(restoreArchiveFirst(lib.Texts(), before));
}

// An empty message means that the schema is accepted. Only a numeric version other than 2 in a
// meta record on the first line is refused here; a version given as a string, a missing version or
// another record type on that line is left to other checks.
TEST(SchemaGuard, FirstLineOfEachFileDecides) {
  struct Case {
    const char* Name;
    std::optional<std::string> Live, Archive;
    const char* Message;
  };
  const std::string v2 = std::string(kMeta) + kInbox;
  // The live file is judged before the archive: with versions 3 and 4 the answer names 3, without
  // the "archive: " prefix. In that case the second line is not JSON, which does not matter since
  // the first line has already decided.
  const std::vector<Case> cases = {
      {"live 3", "{\"type\":\"meta\",\"version\":3}\n", std::nullopt,
       "unsupported meta version 3 (expected 2)"},
      {"archive 3", v2, "{\"type\":\"meta\",\"version\":3}\n",
       "archive: unsupported meta version 3 (expected 2)"},
      {"live first", "{\"type\":\"meta\",\"version\":3}\nnot json\n",
       "{\"type\":\"meta\",\"version\":4}\n",
       "unsupported meta version 3 (expected 2)"},
      {"string version", "{\"type\":\"meta\",\"version\":\"3\"}\n", v2, ""},
      {"no version", "{\"type\":\"meta\"}\n", std::nullopt, ""},
      {"not meta", std::string(kInbox) + kMeta, std::nullopt, ""},
      {"both 2", v2, v2, ""},
      {"missing files", std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    Library lib;
    // An unset text leaves the file missing, which is a different case from an empty file.
    if (c.Live) lib.WriteLive(*c.Live);
    if (c.Archive) lib.WriteArchive(*c.Archive);
    EXPECT_EQ(lib.store().UnsupportedSchemaError(), c.Message) << c.Name;
  }
}

// A library without files may be created into, and so may one whose live file is empty. An archive
// that exists must begin with a meta record, so an empty one is refused.
TEST(Preflight, LetsAnEmptyLiveFileThroughButNotAnEmptyArchive) {
  Library lib;
  EXPECT_EQ(createPreflightFailure(lib.store()), std::nullopt);
  lib.WriteLive("");
  EXPECT_FALSE(createPreflightFailure(lib.store()).has_value());
  lib.WriteArchive("");
  EXPECT_EQ(createPreflightFailure(lib.store()),
            "missing meta record on line 1");
  // Puts the archive right first, so the next failure can only come from the live file. The extra
  // newline there makes an empty line after Inbox.
  lib.WriteArchive(kMeta);
  lib.WriteLive(std::string(kMeta) + kInbox + "\n");
  EXPECT_EQ(createPreflightFailure(lib.store()), "blank line");
}

TEST(RecordFunctions, FindRecordsByIdAndSectionsByName) {
  const std::vector<Record> records = RecordsIn(
      std::string(kMeta) +
      R"({"type":"section","id":"00000001","title":"Inbox"})"
      "\n"
      R"({"type":"section","id":"00000002","title":"Shopping"})"
      "\n"
      R"({"type":"section","id":"00000003","parent":"00000002","title":"projects"})"
      "\n"
      R"({"type":"section","id":"00000004","title":"Projects"})"
      "\n"
      R"({"type":"task","id":"0000000a","parent":"00000003","title":"A"})"
      "\n"
      R"({"type":"task","id":"0000000b","parent":"0000000a","title":"B"})"
      "\n"
      R"({"type":"task","id":"0000000b","parent":"0000000a","title":"B again"})"
      "\n");
  // Two tasks share this id. The index lookup gives the first, at 6, while the map below keeps the
  // last, at 7, so the two must not be mixed where ids may repeat.
  EXPECT_EQ(locateStableIndex(records, "0000000b"), 6);
  EXPECT_EQ(locateStableIndex(records, ""), -1);
  EXPECT_EQ(locateStableIndex(records, "ffffffff"), -1);
  EXPECT_THAT(idsOf(records),
              ElementsAre("00000001", "00000002", "00000003", "00000004",
                          "0000000a", "0000000b", "0000000b"));
  const auto by_id = recordsByID(records);
  // The map points into the vector, so the records must stay where they are for as long as it is
  // used.
  EXPECT_EQ(by_id.at("0000000b"), &records[7]);
  // Depth counts the task itself and the tasks above it: "B again" and its parent A make 2, and
  // the section above A adds nothing. A section has depth 0.
  EXPECT_EQ(taskDepth(by_id, records[7]), 2);
  EXPECT_EQ(taskDepth(by_id, records[3]), 0);

  EXPECT_EQ(findSection(records, "projects"), 4);  // top level first
  // The name is compared without its outer spaces and without regard to case.
  EXPECT_EQ(findSection(records, " INBOX "), 1);
  EXPECT_EQ(findSection(records, "shop"), 2);
  // A part of a title is enough when no title matches in full. Both 3 and 4 contain "ject", and
  // the top-level section is preferred again.
  EXPECT_EQ(findSection(records, "ject"), 4);
  // A name of spaces alone gives the Inbox here, not -1.
  EXPECT_EQ(findSection(records, "   "), 1);
  EXPECT_EQ(findSection(records, "nothing"), -1);
  // A type is read as its text, however it is written.
  EXPECT_EQ(
      findSection(
          RecordsIn(R"({"type":"task","id":"0000000a","title":"Inbox"})"
                    "\n"
                    R"({"type":"\u0073ection","id":"00000001","title":"Inbox"})"
                    "\n"),
          "inbox"),
      1);

  // An exact top-level title wins over partial and nested ones before it,
  // and the first of two wins.
  const std::vector<Record> shops = RecordsIn(
      std::string(kMeta) +
      R"({"type":"section","id":"00000001","title":"Shopping"})"
      "\n"
      R"({"type":"section","id":"00000002","parent":"00000001","title":"Shop"})"
      "\n"
      R"({"type":"section","id":"00000003","title":"shop"})"
      "\n"
      R"({"type":"section","id":"00000004","title":"Shop"})"
      "\n");
  // Index 3 is the first top-level title equal to the name when case is ignored, ahead of the
  // partial match at 1 and the nested one at 2.
  EXPECT_EQ(findSection(shops, "Shop"), 3);
  EXPECT_EQ(findSection(shops, "hop"), 1);
  EXPECT_EQ(findSection(shops, "shopping"), 1);

  // A parent chain that loops still ends.
  const std::vector<Record> loop =
      RecordsIn(R"({"type":"task","id":"0000000a","parent":"0000000b"})"
                "\n"
                R"({"type":"task","id":"0000000b","parent":"0000000a"})"
                "\n");
  // The two tasks are each other's parent. That the call returns is the point, so the exact depth
  // is left open.
  EXPECT_GT(taskDepth(recordsByID(loop), loop[0]), 0);
}

}  // namespace
}  // namespace zorvil::store::internal
