/*
 * Runs the create, rename, drop, complete, reopen and archive calls on a library's files and
 * checks the status, the records and the undo label each one leaves. A test writes the live text
 * through the fixture's library, hands a store to the call, then reads the files back instead of
 * relying on the result alone. Most tests are a chain: later calls start from the files and
 * history that earlier ones left, so their blocks cannot be reordered freely. Refused calls and
 * calls with nothing to do are checked as closely as writes, since they must leave the text and
 * the history alone.
 */
#include "store/lifecycle.h"

#include <optional>
#include <string>
#include <vector>

#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/test_util.h"
#include "store/write_test_util.h"

namespace zorvil::store {
namespace {

using testing::ChildLine;
using ::testing::ElementsAre;
using testing::ExpectRetryThenArchiveUndone;
using testing::FailingLiveRename;
using ::testing::IsEmpty;
using testing::kMeta;
using testing::Library;
using testing::SectionLine;
using testing::UndoLabel;

// Builds one task line titled "T" plus the id, so 0000000b is titled T0000000b. `more` is pasted
// in raw after the title and must begin with its own comma; nothing is escaped.
std::string Task(std::string id, std::string parent, std::string state,
                 std::string more = "") {
  return R"({"type":"task","id":")" + id + R"(","parent":")" + parent +
         R"(","state":")" + state + R"(","title":"T)" + id + "\"" + more +
         "}\n";
}

// The test framework builds a new fixture for each test, so no test sees another's library.
class LifecycleTest : public ::testing::Test {
 protected:
  LifecycleTest() { lib_.PinIDs(); }
  Store store() const { return lib_.store(); }
  // Parses the live file afresh on each call, so the result is a snapshot that later writes do not
  // update. The leading meta line counts as a record, so the first section is at index 1. A
  // missing live file gives no records.
  std::vector<record::Record> Records() const {
    return record::Parse(lib_.Live().value_or("")).Records;
  }
  // The pointer goes into the caller's vector and is valid only as long as that vector is. It is
  // null for an unknown id, and the tests dereference it unchecked.
  const record::Record* Find(const std::vector<record::Record>& records,
                             const std::string& id) const {
    for (const record::Record& r : records) {
      if (r.String("id") == id) return &r;
    }
    return nullptr;
  }

  Library lib_;
};

TEST_F(LifecycleTest, CreateProjectInAnEmptyLibraryMakesTheHeadingFirst) {
  MutationResult result = CreateProjectAt(store(), "  Garden\t", "");
  ASSERT_EQ(StatusText(result.Status), "ok")
      << result.FirstError() << *lib_.Live();
  // The new project comes first and the heading second, the reverse of their order in the file,
  // where the parent is written before its child.
  ASSERT_EQ(result.TouchedIDs.size(), 2u);
  const std::string project = result.TouchedIDs[0];
  const std::string root = result.TouchedIDs[1];
  EXPECT_TRUE(result.Summary.CreatedRoot);
  EXPECT_EQ(result.Summary.CreatedID, project);
  EXPECT_EQ(result.Summary.RootID, root);
  EXPECT_EQ(lib_.Live(), std::string(kMeta) + SectionLine(root, "Projects") +
                             R"({"type":"section","id":")" + project +
                             R"(","parent":")" + root +
                             R"(","title":"Garden"})" + "\n");
  // The label carries the trimmed title, not the "  Garden\t" that was passed in.
  EXPECT_EQ(UndoLabel(lib_), "create project: Garden");
  EXPECT_FALSE(result.StoreRevision.empty());

  // The next one goes after the last project and what it holds.
  lib_.WriteLive(*lib_.Live() + Task("000000aa", project, "TODO") +
                 SectionLine("000000bb", "Home"));
  MutationResult second = CreateProjectAt(store(), "Shed", "");
  ASSERT_EQ(StatusText(second.Status), "ok") << second.FirstError();
  EXPECT_THAT(second.TouchedIDs, ElementsAre(second.Summary.CreatedID));
  EXPECT_FALSE(second.Summary.CreatedRoot);
  const std::vector<record::Record> records = Records();
  // The six are the meta line, Projects, Garden, its task, Shed and Home. Shed at index 4 shows
  // that the insertion point is the end of the Projects subtree, not the end of the file.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[4].String("title"), "Shed");

  // Garden exists already and titles are compared without case. Creating answers "invalid" here,
  // where a rename to a taken title answers "conflict".
  MutationResult taken = CreateProjectAt(store(), "GARDEN", "");
  EXPECT_EQ(StatusText(taken.Status), "invalid");
  // The explicit length of 4 keeps the NUL and the space after it, where a plain literal would
  // stop at the NUL. A title of only white space and NULs is blank.
  MutationResult blank = CreateProjectAt(store(), std::string(" \t\0 ", 4), "");
  EXPECT_EQ(StatusText(blank.Status), "invalid");
  EXPECT_THAT(blank.Errors, ElementsAre("title cannot be blank"));
  EXPECT_THAT(blank.FieldErrors["title"], ElementsAre("cannot be blank"));
}

TEST_F(LifecycleTest, TheHeadingIsFoundWhateverItsCaseAndSpaces) {
  // The nested "Projects" stands first in the file, so a search by title alone would pick
  // 0000000a. Only a top-level section can be the heading, and its title matches after trimming
  // and ignoring case.
  lib_.WriteLive(std::string(kMeta) + SectionLine("0000000c", "X") +
                 ChildLine("0000000a", "0000000c", "Projects") +
                 SectionLine("0000000b", "  pROJECTS "));
  MutationResult result = CreateProjectAt(store(), "Garden", "");
  ASSERT_EQ(StatusText(result.Status), "ok")
      << result.FirstError() << *lib_.Live();
  EXPECT_EQ(result.Summary.RootID, "0000000b");
  EXPECT_FALSE(result.Summary.CreatedRoot);
}

TEST_F(LifecycleTest, RenameRefusesDamageAndConflicts) {
  // The line lacks its closing brace and newline, like a write cut off midway.
  const std::string cut =
      R"({"type":"task","id":"0000000c","parent":"0000000b","state":"TODO","title":"Dig")";
  const std::string whole = std::string(kMeta) +
                            SectionLine("0000000a", "Home") +
                            SectionLine("0000000b", "Garden");
  lib_.WriteLive(whole + cut);
  // The damaged line is a task, not the section being renamed, yet the whole store is refused: a
  // rewrite must not go ahead while a line cannot be read.
  MutationResult damaged = RenameSectionResult(store(), "0000000b", "Yard", "");
  EXPECT_EQ(StatusText(damaged.Status), "store_invalid");
  EXPECT_EQ(lib_.Live(), whole + cut);
  EXPECT_FALSE(UndoLabel(lib_).has_value());

  lib_.WriteLive(whole);
  // "home" clashes with the other section's "Home". The message quotes the title asked for, not
  // the stored one.
  MutationResult taken = RenameSectionResult(store(), "0000000b", "home", "");
  EXPECT_EQ(StatusText(taken.Status), "conflict");
  EXPECT_THAT(taken.Errors,
              ElementsAre("a project or area named \"home\" already exists"));
  EXPECT_THAT(taken.FieldErrors["title"], ElementsAre(taken.Errors[0]));

  EXPECT_EQ(
      StatusText(RenameSectionResult(store(), "0000000f", "Yard", "").Status),
      "not_found");
  EXPECT_EQ(
      StatusText(RenameSectionResult(store(), "0000000b", " ", "").Status),
      "invalid");
  // The other calls pass an empty revision and are not held to one; a given revision that does not
  // match the store stops the write.
  EXPECT_EQ(
      StatusText(
          RenameSectionResult(store(), "0000000b", "Yard", "v1.stale").Status),
      "stale");

  // Renaming to the present title succeeds but adds no undo step, so undo never appears to do
  // nothing.
  MutationResult same = RenameSectionResult(store(), "0000000b", "Garden", "");
  EXPECT_EQ(StatusText(same.Status), "ok");
  EXPECT_FALSE(UndoLabel(lib_).has_value());

  MutationResult renamed =
      RenameSectionResult(store(), "0000000b", " Yard ", "");
  ASSERT_EQ(StatusText(renamed.Status), "ok");
  EXPECT_THAT(renamed.TouchedIDs, ElementsAre("0000000b"));
  EXPECT_EQ(Records()[2].String("title"), "Yard");
  EXPECT_EQ(UndoLabel(lib_), "rename section: Yard");
}

TEST_F(LifecycleTest, DropClosesOpenTasksAndKeepsTheRest) {
  // The fixture covers each kind of task: open ones at two depths (0000000b and 0000000c), one
  // closed earlier, one only proposed, and 0000000f, which is open but lies beside the project.
  lib_.WriteLive(
      std::string(kMeta) + SectionLine("00000001", "Projects") +
      ChildLine("0000000a", "00000001", "Garden") +
      Task("0000000b", "0000000a", "TODO",
           R"(,"tags":["defer","x"],"recur":"+1w","scheduled":"2025-01-01")") +
      Task("0000000c", "0000000b", "WAITING", R"(,"tags":["defer"])") +
      Task("0000000d", "0000000a", "DONE", R"(,"closed":"2024-01-01")") +
      Task("0000000e", "0000000a", "PROPOSED") +
      Task("0000000f", "00000001", "TODO"));
  CloseProjectResult dropped =
      DropProjectAt(store(), "0000000a", "2025-03-01", "");
  ASSERT_EQ(StatusText(dropped.Result.Status), "ok")
      << dropped.Result.FirstError();
  // Counts 0000000b and the nested 0000000c; the project's own closing is not included.
  EXPECT_EQ(dropped.Closed, 2);
  EXPECT_EQ(UndoLabel(lib_), "drop project: 0000000a");
  const std::vector<record::Record> records = Records();
  const record::Record* project = Find(records, "0000000a");
  EXPECT_EQ(project->String("state"), "CANCELLED");
  EXPECT_EQ(project->String("closed"), "2025-03-01");
  const record::Record* b = Find(records, "0000000b");
  EXPECT_EQ(b->String("state"), "CANCELLED");
  EXPECT_EQ(b->String("closed"), "2025-03-01");
  // Closing takes away only the "defer" tag and keeps "x". In 0000000c it was the sole tag, so the
  // whole field goes instead of leaving an empty list.
  EXPECT_EQ(*b->Get("tags"), R"(["x"])");
  EXPECT_FALSE(b->Has("recur"));
  EXPECT_FALSE(b->Has("recur_anchor"));
  EXPECT_FALSE(Find(records, "0000000c")->Has("tags"));
  EXPECT_EQ(Find(records, "0000000d")->String("state"), "DONE");
  EXPECT_EQ(Find(records, "0000000d")->String("closed"), "2024-01-01");
  EXPECT_EQ(Find(records, "0000000e")->String("state"), "PROPOSED");
  EXPECT_EQ(Find(records, "0000000f")->String("state"), "TODO");

  // Closed already, nothing open left: nothing to write.
  const std::string live = *lib_.Live();
  // Completing a dropped project does not turn CANCELLED into DONE or move its closing date to
  // 2025-03-02. With nothing written, the newest undo step is still the drop.
  CloseProjectResult again =
      CompleteProjectAt(store(), "0000000a", "2025-03-02", "");
  EXPECT_EQ(StatusText(again.Result.Status), "ok");
  EXPECT_EQ(again.Closed, 0);
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_EQ(UndoLabel(lib_), "drop project: 0000000a");

  ReopenProjectResult reopened = ReopenProjectAt(store(), "0000000a", "");
  EXPECT_TRUE(reopened.Reopened);
  // An open project has no state field at all, so reopening removes it instead of writing another
  // value. The temporary vector lives to the end of the full expression, which keeps the pointer
  // from Find valid here.
  EXPECT_FALSE(Find(Records(), "0000000a")->Has("state"));
  EXPECT_EQ(Find(Records(), "0000000b")->String("state"), "CANCELLED");
  // Reopening an open project is no error; `Reopened` is what tells it from a real change.
  ReopenProjectResult open = ReopenProjectAt(store(), "0000000a", "");
  EXPECT_FALSE(open.Reopened);
  EXPECT_EQ(StatusText(open.Result.Status), "ok");
  EXPECT_EQ(UndoLabel(lib_), "reopen project: 0000000a");
}

TEST_F(LifecycleTest, FollowUpsAndMissingSectionsAreNotFound) {
  // Garden is an ordinary section under Projects except that its task carries a flow and a flow
  // origin. It gets the same "not_found" as 0000000f, which has no record.
  lib_.WriteLive(
      std::string(kMeta) + SectionLine("00000001", "Projects") +
      ChildLine("0000000a", "00000001", "Garden") +
      Task(
          "0000000b", "0000000a", "TODO",
          R"(,"flow":{"current_id":"s1","steps":[{"id":"s1","title":"First","next":[{"id":"s2","delay_days":1}]},{"id":"s2","title":"Second"}]},"flow_origin":{"flow_id":"0000000b","step_id":"s1"})"));
  const std::string live = *lib_.Live();
  EXPECT_EQ(StatusText(CompleteProjectAt(store(), "0000000a", "2025-03-01", "")
                           .Result.Status),
            "not_found");
  EXPECT_EQ(
      StatusText(
          ArchiveProjectResult(store(), "0000000a", "2025-03-01", "").Status),
      "not_found");
  EXPECT_EQ(StatusText(CompleteProjectAt(store(), "0000000f", "2025-03-01", "")
                           .Result.Status),
            "not_found");
  // Neither complete nor archive may have changed part of the subtree before refusing.
  EXPECT_EQ(lib_.Live(), live);
}

TEST_F(LifecycleTest, ArchiveAfterAFailedLiveWriteIsFinishedByARetry) {
  lib_.WriteLive(std::string(kMeta) + SectionLine("00000001", "Projects") +
                 ChildLine("0000000a", "00000001", "Garden") +
                 Task("0000000b", "0000000a", "TODO") +
                 Task("0000000c", "0000000b", "DONE") +
                 ChildLine("0000000d", "00000001", "Shed"));
  const std::string live = *lib_.Live();
  {
    // The fault lasts only for this block, so the retry below runs without it.
    atomic::ScopedFaultHook hook(
        FailingLiveRename(absl::UnavailableError("disk on fire")));
    MutationResult failed =
        ArchiveProjectResult(store(), "0000000a", "2025-03-01", "");
    EXPECT_EQ(StatusText(failed.Status), "unavailable");
    EXPECT_EQ(failed.RollbackStage, RollbackStage::kWrite);
    EXPECT_THAT(failed.FirstError(), ::testing::HasSubstr("disk on fire"));
  }
  // The archive is written before the live file. A failure between the two therefore leaves the
  // subtree in both files, never in neither.
  EXPECT_EQ(lib_.Live(), live);
  const std::optional<std::string> archive = lib_.Archive();
  ASSERT_TRUE(archive.has_value());
  const std::vector<record::Record> archived = record::Parse(*archive).Records;
  // The meta line and three records: the project, its task and the task nested under that. Shed, a
  // sibling, stays out.
  ASSERT_EQ(archived.size(), 4u);
  // The top of the moved subtree trades `parent` for `archived_parent`, as its parent 00000001
  // stays behind in the live file.
  EXPECT_EQ(archived[1].String("archived_parent"), "00000001");
  EXPECT_EQ(archived[1].String("archived"), "2025-03-01");
  EXPECT_FALSE(archived[1].Has("parent"));
  // The archive written is a step of its own, which undo can take back.
  EXPECT_EQ(UndoLabel(lib_), "archive project: 0000000a");

  // The retry finds full matching copies in the archive, so it adds no duplicates and only removes
  // the three records from the live file.
  MutationResult again =
      ArchiveProjectResult(store(), "0000000a", "2025-03-01", "");
  ASSERT_EQ(StatusText(again.Status), "ok") << again.FirstError();
  EXPECT_THAT(again.TouchedIDs,
              ElementsAre("0000000a", "0000000b", "0000000c"));
  EXPECT_EQ(lib_.Archive(), archive);
  EXPECT_EQ(lib_.Live(), std::string(kMeta) +
                             SectionLine("00000001", "Projects") +
                             ChildLine("0000000d", "00000001", "Shed"));
  EXPECT_EQ(UndoLabel(lib_), "archive project: 0000000a");
  ExpectRetryThenArchiveUndone(lib_, live, archive);
}

TEST_F(LifecycleTest, ArchiveRefusals) {
  const std::string base = std::string(kMeta) +
                           SectionLine("00000001", "Projects") +
                           ChildLine("0000000a", "00000001", "Garden") +
                           Task("0000000b", "0000000a", "TODO");
  // The proposed task sits two levels below the project, so the check has to cover the whole
  // subtree and not just direct children.
  lib_.WriteLive(base + Task("0000000c", "0000000b", "PROPOSED"));
  MutationResult proposed =
      ArchiveProjectResult(store(), "0000000a", "2025-03-01", "");
  EXPECT_EQ(StatusText(proposed.Status), "conflict");
  EXPECT_THAT(
      proposed.Errors,
      ElementsAre("decide proposed tasks before archiving the project"));
  EXPECT_FALSE(lib_.Archive().has_value());

  // Writing the base text again removes the proposed task, so the next refusal can come only from
  // the archive.
  lib_.WriteLive(base);
  lib_.WriteArchive(
      std::string(kMeta) +
      R"({"type":"task","id":"0000000b","state":"DONE","title":"T0000000b","archived":"2025-01-01","archived_parent":"0000000a"})"
      "\n");
  const std::string archive = *lib_.Archive();
  MutationResult partial =
      ArchiveProjectResult(store(), "0000000a", "2025-03-01", "");
  EXPECT_EQ(StatusText(partial.Status), "conflict") << partial.FirstError();
  // The message names every record of the subtree, including 0000000a, which the archive lacks.
  EXPECT_THAT(partial.Errors,
              ElementsAre("the archive already holds partial or conflicting "
                          "copies of 0000000a, 0000000b"));
  EXPECT_EQ(lib_.Archive(), archive);
  EXPECT_EQ(lib_.Live(), base);
}

}  // namespace
}  // namespace zorvil::store
