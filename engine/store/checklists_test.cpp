/*
 * Checks the checklist conversions at two levels. The first tests run a conversion on a single
 * parsed task line in memory and compare the ids and fields it leaves. The fixture tests run the
 * public calls on a library with real files and look at the file texts, the result and the undo
 * history together. Two of them make file renames fail through a fault hook, once so that the old
 * texts can be put back and once so that they cannot.
 */
#include "store/checklists.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/time/civil_time.h"
#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/checklist_migration.h"
#include "store/test_util.h"
#include "store/write_test_util.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using testing::TaskLine;

// Starts with a comma because the result is appended to the fields of a task line; the text is
// quoted as a JSON string, so line breaks in it are escaped.
std::string Body(std::string_view text) {
  return ",\"body\":" + record::RawString(text);
}

// The record of one task line, converted in memory.
struct Converted {
  internal::Migrated IDs;
  record::Record Task;
};
// Expects a line that parses to at least one record, since it takes the first one. No store is
// involved, so no stamps are set and no file is validated.
template <typename Migration>
Converted Convert(Migration migration, const std::string& line) {
  std::vector<record::Record> records = record::Parse(line).Records;
  Converted out;
  out.IDs = migration(records);
  out.Task = records.front();
  return out;
}

// Each case fixes three things: the checklist text, the body left over, and whether the id is
// reported as skipped. "see - [ ] inside" and "-[ ] no space" show that the mark has to start the
// line and be written exactly, while "- [ ] " with no title makes the whole task skipped.
TEST(MigrateRecordsTest, CheckLinesBecomeEntriesAndTheRestStays) {
  struct Case {
    std::string Body;
    std::string Checklist;  // "" : unchanged
    // None means the body field must be gone, which differs from a body that is there but empty.
    std::optional<std::string> LeftBody;
    bool Skipped = false;
  } cases[] = {
      {"plan\n- [ ] buy\n- [x] call\nend",
       R"([{"title":"buy"},{"title":"call","done":true}])", "plan\nend"},
      {"- [ ] a\n- [X] b", R"([{"title":"a"},{"title":"b","done":true}])",
       std::nullopt},
      {"- [ ] a\r\nnote\r\n", R"([{"title":"a"}])", "note\r\n"},
      {"see - [ ] inside\n-[ ] no space", "",
       "see - [ ] inside\n-[ ] no space"},
      {"plain", "", "plain"},
      {"- [ ] \nx", "", "- [ ] \nx", true},
  };
  // 501 well-formed lines, too many for one checklist: the task has to be skipped as a whole, not
  // cut short.
  std::string many;
  for (int i = 0; i < 501; ++i) many += "- [ ] item\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Body);
    Converted got = Convert(internal::migrateRecords,
                            TaskLine("0000000a", "T", Body(c.Body)));
    if (c.Checklist.empty()) {
      EXPECT_THAT(got.IDs.MigratedIDs, IsEmpty());
      EXPECT_FALSE(got.Task.Has("checklist"));
    } else {
      EXPECT_THAT(got.IDs.MigratedIDs, ElementsAre("0000000a"));
      EXPECT_EQ(got.Task.Get("checklist"), c.Checklist);
    }
    if (c.Skipped) {
      EXPECT_THAT(got.IDs.SkippedIDs, ElementsAre("0000000a"));
    } else {
      EXPECT_THAT(got.IDs.SkippedIDs, IsEmpty());
    }
    if (c.LeftBody) {
      EXPECT_EQ(got.Task.String("body"), *c.LeftBody);
    } else {
      EXPECT_FALSE(got.Task.Has("body"));
    }
  }
  Converted too_many =
      Convert(internal::migrateRecords, TaskLine("0000000a", "T", Body(many)));
  EXPECT_THAT(too_many.IDs.SkippedIDs, ElementsAre("0000000a"));
  EXPECT_FALSE(too_many.Task.Has("checklist"));
  // A task with a checklist already is not looked at.
  Converted has = Convert(
      internal::migrateRecords,
      TaskLine("0000000a", "T", Body("- [ ] a") + R"(,"checklist":null)"));
  // The field is there although its value is null, so the check line in the body is neither
  // converted nor reported.
  EXPECT_THAT(has.IDs.MigratedIDs, IsEmpty());
  EXPECT_THAT(has.IDs.SkippedIDs, IsEmpty());
}

// Of the six entries only the first two qualify. The others fail one condition each: not checked,
// nothing left before the suffix, a heading, and a suffix that is not at the end.
TEST(CancelSuffixedRecordsTest, OnlyCheckedEntriesWithASuffixAndARest) {
  Converted got = Convert(
      internal::cancelSuffixedRecords,
      TaskLine(
          "0000000a", "T",
          R"j(,"checklist":[{"title":"Buy milk (CANCELED)","done":true,"note":"n","x":1},)j"
          R"j({"title":"Call  (Cancelled)","done":true},)j"
          R"j({"title":"Open (cancelled)"},)j"
          R"j({"title":" (cancelled)","done":true},)j"
          R"j({"heading":"H (cancelled)"},)j"
          R"j({"title":"Walk (cancelled) later","done":true}])j"));
  EXPECT_THAT(got.IDs.MigratedIDs, ElementsAre("0000000a"));
  // The note and the unknown field "x" come through the parse and the encoding. "Call" has lost
  // both spaces before the suffix, and the cancelled mark replaces the done mark.
  EXPECT_EQ(got.Task.Get("checklist"),
            R"j([{"title":"Buy milk","cancelled":true,"note":"n","x":1},)j"
            R"j({"title":"Call","cancelled":true},)j"
            R"j({"title":"Open (cancelled)"},)j"
            R"j({"title":" (cancelled)","done":true},)j"
            R"j({"heading":"H (cancelled)"},)j"
            R"j({"title":"Walk (cancelled) later","done":true}])j");

  // The first entry would qualify, but the empty title of the second makes the list invalid, so
  // nothing in the task is converted.
  Converted unreadable = Convert(
      internal::cancelSuffixedRecords,
      TaskLine(
          "0000000a", "T",
          R"j(,"checklist":[{"title":"A (cancelled)","done":true},{"title":""}])j"));
  EXPECT_THAT(unreadable.IDs.MigratedIDs, IsEmpty());
  EXPECT_THAT(unreadable.IDs.SkippedIDs, ElementsAre("0000000a"));

  // Checked but without a suffix is the ordinary case and must not be reported as skipped.
  Converted nothing = Convert(
      internal::cancelSuffixedRecords,
      TaskLine("0000000a", "T", R"(,"checklist":[{"title":"A","done":true}])"));
  EXPECT_THAT(nothing.IDs.MigratedIDs, IsEmpty());
  EXPECT_THAT(nothing.IDs.SkippedIDs, IsEmpty());
}

class MigrateChecklistsTest : public ::testing::Test {
 protected:
  // A fixed clock makes the update stamp predictable, so that tests can compare it as text.
  void SetUp() override {
    lib_.PinStamps(absl::CivilSecond(2025, 3, 1, 10, 0, 0));
  }
  // The label of the step that undo would take back next, or none when there is no such step.
  std::optional<std::string> UndoLabel() {
    return lib_.store().PeekHistory().Undo;
  }
  Library lib_;
};

// The body is a single check line, so converting it must also drop the body field.
constexpr char kArchivedB[] =
    R"({"type":"task","id":"0000000b","state":"DONE","title":"B","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"root","body":"- [x] b"})"
    "\n";

// Covers a full round: convert, run again with nothing left to do, then undo. The live file has
// one task for each outcome: "0000000a" is converted, "0000000c" is skipped for its empty title,
// and "0000000d" has no check lines.
TEST_F(MigrateChecklistsTest, BothFilesInOneStepLiveFirst) {
  const std::string live =
      std::string(kMeta) + kInbox +
      TaskLine("0000000a", "A", Body("intro\n- [ ] a\nend")) +
      TaskLine("0000000c", "C", Body("- [ ] ")) +
      TaskLine("0000000d", "D", Body("no lines"));
  const std::string archive = std::string(kMeta) + kArchivedB;
  lib_.WriteLive(live);
  lib_.WriteArchive(archive);
  MutationResult result = MigrateChecklists(lib_.store());
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000a", "0000000b"));
  EXPECT_THAT(result.Summary.SkippedIDs, ElementsAre("0000000c"));
  // The revision returned has to match what the store works out from the files now on disk.
  EXPECT_EQ(result.StoreRevision, *lib_.store().StoreRevision());
  ASSERT_NE(result.ReadSnapshot, nullptr);
  EXPECT_EQ(UndoLabel(), "migrate checklists");
  // One string pins the new checklist, the shortened body and the fresh stamp, along with their
  // order in the line.
  EXPECT_TRUE(absl::StrContains(
      *lib_.Live(),
      R"("checklist":[{"title":"a"}],"body":"intro\nend","updated":"2025-03-01T10:00:00Z#dev")"))
      << *lib_.Live();
  EXPECT_TRUE(absl::StrContains(*lib_.Archive(),
                                R"("checklist":[{"title":"b","done":true}])"))
      << *lib_.Archive();
  // The others keep their lines.
  EXPECT_TRUE(absl::StrContains(
      *lib_.Live(),
      R"({"type":"task","id":"0000000d","parent":"00000001","state":"TODO","title":"D","body":"no lines"})"));

  // Nothing left to do: the same skipped ids, nothing written.
  const journal::Snapshot after = lib_.Texts();
  MutationResult again = MigrateChecklists(lib_.store());
  EXPECT_EQ(again.Status, "no_change");
  EXPECT_THAT(again.Summary.SkippedIDs, ElementsAre("0000000c"));
  EXPECT_EQ(again.StoreRevision, result.StoreRevision);
  EXPECT_EQ(again.ReadSnapshot, nullptr);
  EXPECT_EQ(lib_.Texts(), after);

  // A single step back must return both files to their first texts byte for byte, which shows that
  // the two writes share one undo step.
  ASSERT_EQ(lib_.store().GuardedHistoryStep(-1, "").Outcome, "ok");
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_EQ(lib_.Archive(), archive);
}

// Runs without an archive file, so it also covers the path where only the live text exists and the
// install must leave the archive alone.
TEST_F(MigrateChecklistsTest, TheCancelledConversionWritesItsOwnStep) {
  lib_.WriteLive(
      std::string(kMeta) + kInbox +
      TaskLine("0000000a", "A",
               R"j(,"checklist":[{"title":"x (Canceled)","done":true}])j"));
  MutationResult result = MigrateCancelledChecklistItems(lib_.store());
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000a"));
  EXPECT_EQ(UndoLabel(), "convert cancelled checklist items");
  EXPECT_TRUE(absl::StrContains(
      *lib_.Live(), R"("checklist":[{"title":"x","cancelled":true}])"));
  // No archive file was made.
  EXPECT_EQ(lib_.Archive(), std::nullopt);
}

// Three refusals in a row on one library: a broken archive, a missing live file, and a schema
// version that is not supported. The broken archive stays in place throughout.
TEST_F(MigrateChecklistsTest, AnUncleanFileRefusesTheWholeLibrary) {
  const std::string live =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A", Body("- [ ] a"));
  lib_.WriteLive(live);
  // The record is cut off after its first field. The live file is clean and has a task to convert,
  // yet it must stay as it is.
  lib_.WriteArchive(std::string(kMeta) + "{\"type\":\"task\",\n");
  MutationResult result = MigrateChecklists(lib_.store());
  EXPECT_EQ(result.Status, "store_invalid");
  EXPECT_THAT(
      result.Errors,
      ElementsAre("the task file does not check clean — run `zorvil check`"));
  EXPECT_EQ(lib_.Live(), live);
  std::remove(lib_.Org().c_str());
  EXPECT_EQ(MigrateChecklists(lib_.store()).Status, "store_invalid");
  // The schema check comes before validation, so this status wins although the archive is still
  // broken.
  lib_.WriteLive("{\"type\":\"meta\",\"version\":3}\n");
  EXPECT_EQ(MigrateChecklists(lib_.store()).Status, "unsupported_schema");
}

// The archive is installed first, so it already has its new text when the live rename fails. The
// rollback therefore has real work to do on a file whose own write succeeded.
TEST_F(MigrateChecklistsTest, AFailedLiveWriteLeavesBothFilesAsTheyWere) {
  const std::string live =
      std::string(kMeta) + kInbox +
      TaskLine("0000000a", "A", Body("intro\n- [ ] a\nend"));
  const std::string archive = std::string(kMeta) + kArchivedB;
  lib_.WriteLive(live);
  lib_.WriteArchive(archive);
  MutationResult result;
  {
    // The block removes the hook before the files and the history are looked at.
    atomic::ScopedFaultHook hook(
        testing::FailingLiveRename(absl::InternalError("injected")));
    result = MigrateChecklists(lib_.store());
  }
  EXPECT_EQ(result.Status, "store_invalid");
  EXPECT_THAT(result.Errors,
              ElementsAre("the migration could not be written with an undo "
                          "step; the files are as they were"));
  EXPECT_TRUE(result.RolledBack);
  EXPECT_EQ(result.RollbackStage, "write");
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_EQ(lib_.Archive(), archive);
  // A migration that was rolled back must not leave a step that undo would offer.
  EXPECT_EQ(UndoLabel(), std::nullopt);
}

// Here the rollback fails as well, so the answer must be the other message, with a different
// status and without the rolled-back mark.
TEST_F(MigrateChecklistsTest, FilesThatCannotBePutBackAreSaidToBe) {
  const std::string live =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A", Body("- [ ] a"));
  lib_.WriteLive(live);
  lib_.WriteArchive(std::string(kMeta) + kArchivedB);
  MutationResult result;
  {
    // The archive's new text goes in; every library write after it fails.
    int renames = 0;
    // Only renames of paths containing ".jsonl." are counted, because the count is the last
    // condition tested. The first one makes it 1 and passes; the second makes it 2 and fails, as
    // does each one after it, including the attempt to put the archive back.
    atomic::ScopedFaultHook hook(
        [&](atomic::Step step, const std::string& path) {
          if (step == atomic::Step::kRename &&
              absl::StrContains(path, ".jsonl.") && ++renames > 1) {
            return absl::InternalError("injected");
          }
          return absl::OkStatus();
        });
    result = MigrateChecklists(lib_.store());
  }
  EXPECT_EQ(result.Status, "unavailable");
  EXPECT_THAT(result.Errors,
              ElementsAre("the migration failed and the files could not be put "
                          "back exactly — run `zorvil check` and restore from "
                          "a backup if needed"));
  EXPECT_FALSE(result.RolledBack);
  // The live file never received its new text; the archive is the one left converted.
  EXPECT_EQ(lib_.Live(), live);
  // The journal knows the files as they were left, so undo can still put
  // them back once the disk takes writes again.
  EXPECT_EQ(UndoLabel(), "migrate checklists");
  // The hook is gone by now, so the writes of this step go through and bring the archive back to
  // its old text.
  ASSERT_EQ(lib_.store().GuardedHistoryStep(-1, "").Outcome,
            HistoryOutcome::kOK);
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_EQ(lib_.Archive(), std::string(kMeta) + kArchivedB);
}

}  // namespace
}  // namespace zorvil::store
