/*
 * Checks restoring from the archive through the public call, on small files written out as JSON
 * lines. Most tests take a preview first, pass its store revision to the apply, and then compare
 * the result, both files and the undo history. The fixture pins the clock and the id source, which
 * lets whole lines be compared exactly. Tables of cases cover the destinations, states and
 * refusals, each with a library of its own. The last test makes a write fail on purpose to see
 * both files put back.
 */
#include "store/restore.h"

#include <cstdio>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/time/civil_time.h"
#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using testing::kMeta;
using testing::Library;

// The fixture lines each end in a newline, so a file is built by joining them after the meta line,
// parents before children.
constexpr char kProjects[] =
    R"({"type":"section","id":"0000000a","title":"Projects"})"
    "\n";
constexpr char kGarden[] =
    R"({"type":"section","id":"0000000b","parent":"0000000a","title":"Garden"})"
    "\n";
constexpr char kDig[] =
    R"({"type":"task","id":"0000000c","parent":"0000000b","state":"TODO","title":"Dig"})"
    "\n";
// An archived root has no parent; archived_parent names where it came from, here the Garden
// section above.
constexpr char kSeeds[] =
    R"({"type":"task","id":"0000000d","state":"DONE","title":"Buy seeds","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"0000000b"})"
    "\n";
constexpr char kInboxTop[] =
    R"({"type":"section","id":"00000001","title":"Inbox"})"
    "\n";

// The library is made anew for each test, so no files or history carry over from one to the next.
class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Restored tasks are stamped, so without a fixed time the expected "updated" values could not
    // be written down.
    lib_.PinStamps(absl::CivilSecond(2025, 3, 1, 10, 0, 0));
    // A fallback heading that has to be made takes its id from here, which is why the tests expect
    // 000000f0. The source returns the same id each time, so it suits tests that make a single
    // heading.
    lib_.options().IDSource = [] { return std::string("000000f0"); };
  }
  // The revision is left empty, which a preview accepts; a preview that does name one is checked
  // against it.
  RestoreResult Preview(std::string_view id, bool keep_closed = false) {
    return RestoreArchived(lib_.store(),
                           {std::string(id), keep_closed, true, ""});
  }
  // The preview, then the apply with its revision.
  RestoreResult Apply(std::string_view id, bool keep_closed = false) {
    // The apply needs the current revision, and the preview is where a caller gets it. Nothing may
    // write to the library between the two calls.
    RestoreResult preview = Preview(id, keep_closed);
    EXPECT_EQ(preview.Result.Status, "ok") << preview.Result.FirstError();
    return RestoreArchived(lib_.store(), {std::string(id), keep_closed, false,
                                          preview.Result.StoreRevision});
  }
  // Empty when there is nothing to undo, which is how the tests see that a preview or a refused
  // call left no step behind.
  std::optional<std::string> UndoLabel() {
    return lib_.store().PeekHistory().Undo;
  }
  Library lib_;
};

// Follows one task all the way: preview, apply, then undo. The origin is open and shallow enough,
// so no fallback is involved.
TEST_F(RestoreTest, ADoneTaskGoesBackUnderItsOpenProjectReopened) {
  const std::string live = std::string(kMeta) + kProjects + kGarden + kDig;
  lib_.WriteLive(live);
  lib_.WriteArchive(std::string(kMeta) + kSeeds);
  RestoreResult preview = Preview("0000000d");
  ASSERT_EQ(preview.Result.Status, "ok");
  EXPECT_EQ(
      preview.Plan.JSON(),
      R"({"id":"0000000d","title":"Buy seeds","kind":"task","original_parent_id":"0000000b","destination_id":"0000000b","destination_title":"Garden","fallback":false,"state":"TODO","descendant_count":0,"task_ids":["0000000d"],"keep_closed":false,"restored":false})");
  // The preview returned a full plan, yet neither the live file nor the history may show any trace
  // of it.
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_EQ(UndoLabel(), std::nullopt);

  RestoreResult applied = RestoreArchived(
      lib_.store(), {"0000000d", false, false, preview.Result.StoreRevision});
  ASSERT_EQ(applied.Result.Status, "ok") << applied.Result.FirstError();
  EXPECT_THAT(applied.Result.TouchedIDs, ElementsAre("0000000d"));
  EXPECT_TRUE(applied.Plan.Restored);
  // The closed date and both archive marks are gone, the parent is set again and the stamp is new.
  // The task comes after Dig, at the end of its project.
  EXPECT_EQ(
      lib_.Live(),
      live +
          R"({"type":"task","id":"0000000d","parent":"0000000b","state":"TODO","title":"Buy seeds","updated":"2025-03-01T10:00:00Z#dev"})"
          "\n");
  // An emptied archive keeps its meta line and is not deleted.
  EXPECT_EQ(lib_.Archive(), std::string(kMeta));
  EXPECT_EQ(UndoLabel(), "restore: Buy seeds");
  // The reported revision must equal the one worked out from the files afterwards, so a caller can
  // go on with it without reading again.
  EXPECT_EQ(applied.Result.StoreRevision, *lib_.store().StoreRevision());
  // The undo step puts both files back.
  ASSERT_EQ(lib_.store().GuardedHistoryStep(-1, "").Outcome, "ok");
  EXPECT_EQ(lib_.Live(), live);
  EXPECT_EQ(lib_.Archive(), std::string(kMeta) + kSeeds);
}

TEST_F(RestoreTest, WhereATaskGoesAndInWhichState) {
  struct Case {
    std::string Name;
    std::string Live;
    std::string Archived;
    bool KeepClosed;
    // A tail shows position as well as content. In the first case it starts with the restored task
    // and goes on with Projects and Garden, which proves that the task went in under the Inbox and
    // not at the end of the file.
    std::string LastLines;  // the live file's tail after the apply
  } cases[] = {
      {"project completed since: the top-level Inbox, as INBOX",
       std::string(kMeta) + kInboxTop + kProjects +
           R"({"type":"section","id":"0000000b","parent":"0000000a","state":"DONE","title":"Garden","closed":"2025-02-25"})"
           "\n",
       kSeeds, false,
       R"({"type":"task","id":"0000000d","parent":"00000001","state":"INBOX","title":"Buy seeds","updated":"2025-03-01T10:00:00Z#dev"})"
       "\n" +
           std::string(kProjects) +
           R"({"type":"section","id":"0000000b","parent":"0000000a","state":"DONE","title":"Garden","closed":"2025-02-25"})"
           "\n"},
      {"kept closed: its state and closed date stay",
       std::string(kMeta) + kProjects + kGarden, kSeeds, true,
       std::string(kGarden) +
           R"({"type":"task","id":"0000000d","parent":"0000000b","state":"DONE","title":"Buy seeds","closed":"2025-02-20","updated":"2025-03-01T10:00:00Z#dev"})"
           "\n"},
      {"from the top level: the end of the file, TODO",
       std::string(kMeta) + kInboxTop,
       R"({"type":"task","id":"0000000d","state":"CANCELLED","title":"Buy seeds","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"root"})"
       "\n",
       false,
       std::string(kInboxTop) +
           R"({"type":"task","id":"0000000d","state":"TODO","title":"Buy seeds","updated":"2025-03-01T10:00:00Z#dev"})"
           "\n"},
      {"a rejected proposal comes back proposed",
       std::string(kMeta) + kInboxTop,
       R"({"type":"task","id":"0000000d","state":"CANCELLED","title":"Idea","closed":"2025-02-20","rejected":"2025-02-20","archived":"2025-02-21","archived_parent":"00000001"})"
       "\n",
       false,
       std::string(kInboxTop) +
           R"({"type":"task","id":"0000000d","parent":"00000001","state":"PROPOSED","title":"Idea","updated":"2025-03-01T10:00:00Z#dev"})"
           "\n"},
      {"a closed task from the Inbox itself returns to INBOX",
       std::string(kMeta) + kInboxTop,
       R"({"type":"task","id":"0000000d","state":"DONE","title":"Call","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"00000001"})"
       "\n",
       false,
       std::string(kInboxTop) +
           R"({"type":"task","id":"0000000d","parent":"00000001","state":"INBOX","title":"Call","updated":"2025-03-01T10:00:00Z#dev"})"
           "\n"},
      {"no Inbox heading: one is made at the end", std::string(kMeta),
       R"({"type":"task","id":"0000000d","state":"DONE","title":"Call","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"00000077"})"
       "\n",
       false,
       R"({"type":"section","id":"000000f0","title":"Inbox"})"
       "\n"
       R"({"type":"task","id":"0000000d","parent":"000000f0","state":"INBOX","title":"Call","updated":"2025-03-01T10:00:00Z#dev"})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Library lib;
    // Carries the pinned id source and the other options over to the new library, since the
    // expected lines depend on them.
    lib.options() = lib_.options();
    lib.WriteLive(c.Live);
    lib.WriteArchive(std::string(kMeta) + c.Archived);
    RestoreResult preview =
        RestoreArchived(lib.store(), {"0000000d", c.KeepClosed, true, ""});
    ASSERT_EQ(preview.Result.Status, "ok") << preview.Result.FirstError();
    RestoreResult applied = RestoreArchived(
        lib.store(),
        {"0000000d", c.KeepClosed, false, preview.Result.StoreRevision});
    ASSERT_EQ(applied.Result.Status, "ok") << applied.Result.FirstError();
    EXPECT_TRUE(absl::EndsWith(*lib.Live(), c.LastLines))
        << *lib.Live() << "\n--\n"
        << c.LastLines;
    EXPECT_EQ(lib.Archive(), std::string(kMeta));
  }
}

// The origin 0000000a is not in the live file and there is no Projects heading either, so the plan
// has to announce a heading that does not exist yet.
TEST_F(RestoreTest, AProjectWithNoProjectsHeadingGetsOneMade) {
  lib_.WriteLive(std::string(kMeta) + kInboxTop);
  // Has a role, a closed date and a DONE state, so reopening has several fields to clear while the
  // role must survive.
  const std::string project =
      R"({"type":"section","id":"0000000b","title":"Garden","role":"project","state":"DONE","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"0000000a"})"
      "\n";
  // A section and a task below the root. The task is closed and carries an older stamp, which
  // shows what a restore leaves alone inside a tree and what it renews.
  const std::string inside =
      R"({"type":"section","id":"0000000e","parent":"0000000b","title":"Beds"})"
      "\n"
      R"({"type":"task","id":"0000000c","parent":"0000000e","state":"DONE","title":"Dig","closed":"2025-02-20","updated":"2025-02-20T09:00:00Z#old"})"
      "\n";
  lib_.WriteArchive(std::string(kMeta) + project + inside);
  RestoreResult preview = Preview("0000000b");
  ASSERT_EQ(preview.Result.Status, "ok") << preview.Result.FirstError();
  // The destination id is null as the heading has no id before the apply, and the state is null
  // because a reopened section has none. Two descendants but one task id: the section Beds counts
  // only in the former.
  EXPECT_EQ(
      preview.Plan.JSON(),
      R"({"id":"0000000b","title":"Garden","kind":"section","original_parent_id":"0000000a","destination_id":null,"destination_title":"Projects","destination_kind":"projects_root","fallback":true,"state":null,"descendant_count":2,"task_ids":["0000000c"],"keep_closed":false,"restored":false})");
  RestoreResult applied = Apply("0000000b");
  ASSERT_EQ(applied.Result.Status, "ok") << applied.Result.FirstError();
  // The apply fills in the id of the heading it made, which the preview could not give.
  EXPECT_EQ(applied.Plan.DestinationID, "000000f0");
  // The tree's own records are listed in file order; the new heading is not among them.
  EXPECT_THAT(applied.Result.TouchedIDs,
              ElementsAre("0000000b", "0000000e", "0000000c"));
  // The project reopens; what is inside keeps its state, and every task
  // back in the live file is stamped.
  EXPECT_EQ(
      lib_.Live(),
      std::string(kMeta) + kInboxTop +
          R"({"type":"section","id":"000000f0","title":"Projects"})"
          "\n"
          R"({"type":"section","id":"0000000b","parent":"000000f0","role":"project","title":"Garden"})"
          "\n"
          R"({"type":"section","id":"0000000e","parent":"0000000b","title":"Beds"})"
          "\n"
          R"({"type":"task","id":"0000000c","parent":"0000000e","state":"DONE","title":"Dig","closed":"2025-02-20","updated":"2025-03-01T10:00:00Z#dev"})"
          "\n");
}

// Each case is refused twice, as a preview and as an apply, with the same status. The cases follow
// the order of the planner's checks: ids, fallback heading, sibling names, then names across the
// file.
TEST_F(RestoreTest, PlanningRefusalsAreConflictsAndWriteNothing) {
  struct Case {
    std::string Name;
    std::string Live;
    std::string Archive;
    // Compared in full, so changing a refusal's wording in the planner means changing it here.
    std::string Message;
  } cases[] = {
      {"an id of the tree is live",
       std::string(kMeta) + kInboxTop +
           R"({"type":"task","id":"0000000d","parent":"00000001","state":"TODO","title":"Other"})"
           "\n",
       kSeeds, "a restored id already exists in the live library"},
      {"two top-level Inbox headings",
       std::string(kMeta) + kInboxTop +
           R"({"type":"section","id":"00000002","title":" inbox "})"
           "\n",
       kSeeds, "the fallback heading is closed or ambiguous"},
      {"a closed Inbox heading",
       std::string(kMeta) +
           R"({"type":"section","id":"00000001","state":"DONE","title":"Inbox","closed":"2025-01-01"})"
           "\n",
       kSeeds, "the fallback heading is closed or ambiguous"},
      {"a section of that name at the origin",
       std::string(kMeta) + kProjects + kGarden +
           R"({"type":"section","id":"00000003","parent":"0000000b","title":"beds"})"
           "\n",
       R"({"type":"section","id":"0000000e","title":"Beds","archived":"2025-02-21","archived_parent":"0000000b"})"
       "\n",
       "a section with this name already exists at the destination"},
      {"a project of that name under the Projects heading",
       std::string(kMeta) + kProjects + kGarden,
       R"({"type":"section","id":"0000000e","title":"garden","role":"project","archived":"2025-02-21","archived_parent":"0000000a"})"
       "\n",
       "a section with this name already exists at the destination"},
      {"an area of that name, the project falling back",
       std::string(kMeta) + kProjects +
           R"({"type":"section","id":"00000005","title":"Home"})"
           "\n",
       R"({"type":"section","id":"0000000e","title":"Home","role":"project","archived":"2025-02-21","archived_parent":"00000099"})"
       "\n",
       R"(a project or area named "Home" already exists)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Library lib;
    lib.options() = lib_.options();
    lib.WriteLive(c.Live);
    const std::string archive = std::string(kMeta) + c.Archive;
    lib.WriteArchive(archive);
    // Takes the root's id from the archived line: the searched key with its quotes and colon is 6
    // characters long, and the 8 after it are the id. This needs the root to be the first record
    // of the case.
    const std::string id = c.Archive.substr(c.Archive.find("\"id\":\"") + 6, 8);
    RestoreResult preview = RestoreArchived(lib.store(), {id, false, true, ""});
    EXPECT_EQ(preview.Result.Status, "conflict");
    EXPECT_THAT(preview.Result.Errors, ElementsAre(c.Message));
    // A refusal gives back an empty plan, so a caller cannot mistake a half-made one for a
    // destination.
    EXPECT_EQ(preview.Plan.ID, "");
    // The refused preview is not relied on for the revision. With the current one the apply gets
    // past the stale check, so the conflict it reports comes from the planning.
    const std::string revision = *lib.store().StoreRevision();
    RestoreResult applied =
        RestoreArchived(lib.store(), {id, false, false, revision});
    EXPECT_EQ(applied.Result.Status, "conflict");
    EXPECT_EQ(lib.Live(), c.Live);
    EXPECT_EQ(lib.Archive(), archive);
  }
}

TEST_F(RestoreTest, TheNestingLimitDecidesBetweenOriginAndRefusal) {
  // The origin task already sits at depth 1 and the archived tree is two tasks high. Under it they
  // would need 1 + 2 = 3 levels, one more than allowed; under the Inbox, a section, they need 2.
  lib_.options().MaxDepth = 2;
  const std::string live =
      std::string(kMeta) + kInboxTop +
      R"({"type":"task","id":"00000002","parent":"00000001","state":"TODO","title":"Parent"})"
      "\n";
  lib_.WriteLive(live);
  // Two levels fit at the top, not under the parent task: the tree falls
  // back to the Inbox.
  lib_.WriteArchive(
      std::string(kMeta) +
      R"({"type":"task","id":"0000000d","state":"DONE","title":"Two","closed":"2025-02-20","archived":"2025-02-21","archived_parent":"00000002"})"
      "\n"
      R"({"type":"task","id":"0000000e","parent":"0000000d","state":"DONE","title":"Deep"})"
      "\n");
  RestoreResult preview = Preview("0000000d");
  ASSERT_EQ(preview.Result.Status, "ok");
  EXPECT_TRUE(preview.Plan.Fallback);
  EXPECT_EQ(preview.Plan.DestinationID, "00000001");
  EXPECT_EQ(preview.Plan.State, "INBOX");

  // Now the tree's own height of 2 is over the limit, so no destination can help and the fallback
  // is not tried.
  lib_.options().MaxDepth = 1;
  preview = Preview("0000000d");
  EXPECT_EQ(preview.Result.Status, "conflict");
  EXPECT_THAT(preview.Result.Errors,
              ElementsAre("the restored tasks exceed the nesting limit"));
}

// These answers come before any planning, so each has its own status instead of "conflict". The
// files change step by step below, and each step sets up exactly the fault it is meant to show.
TEST_F(RestoreTest, GuardsBeforeThePlan) {
  lib_.WriteLive(std::string(kMeta) + kProjects + kGarden);
  lib_.WriteArchive(std::string(kMeta) + kSeeds);
  const journal::Snapshot files = lib_.Texts();
  // An apply names the revision it was planned for.
  EXPECT_EQ(RestoreArchived(lib_.store(), {"0000000d", false, false, ""})
                .Result.Status,
            "stale");
  EXPECT_EQ(RestoreArchived(lib_.store(), {"0000000d", false, false, "v1.x"})
                .Result.Status,
            "stale");
  // A preview may leave the revision out, but one that it does name has to be current.
  EXPECT_EQ(RestoreArchived(lib_.store(), {"0000000d", false, true, "v1.x"})
                .Result.Status,
            "stale");
  // This id is in neither file of this test.
  EXPECT_EQ(Preview("0000000c").Result.Status, "not_found");
  // One comparison after four refused calls: none of them may have touched either file.
  EXPECT_EQ(lib_.Texts(), files);
  EXPECT_EQ(UndoLabel(), std::nullopt);

  // An invalid archive, a newer schema, no live file.
  lib_.WriteArchive(std::string(kMeta) + "{\"type\":\"task\"\n");
  // The archived line lacks its closing brace, so the archive cannot be parsed.
  EXPECT_EQ(Preview("0000000d").Result.Status, "store_invalid");
  lib_.WriteArchive("{\"type\":\"meta\",\"version\":3}\n" +
                    std::string(kSeeds));
  EXPECT_EQ(Preview("0000000d").Result.Status, "unsupported_schema");
  std::remove(lib_.Org().c_str());
  // The archive is made good again, so that the missing live file is the only fault left.
  lib_.WriteArchive(std::string(kMeta) + kSeeds);
  EXPECT_EQ(Preview("0000000d").Result.Status, "store_invalid");
  // No archive file: nothing to find.
  lib_.WriteLive(std::string(kMeta));
  std::remove(lib_.ArchivePath().c_str());
  EXPECT_EQ(Preview("0000000d").Result.Status, "not_found");
}

// The two rounds differ in what has to be undone. When tasks.jsonl fails, the first write did not
// go through; when archive.jsonl fails, the live file already holds the restored task and must
// lose it again.
TEST_F(RestoreTest, AFailedWriteOfEitherFilePutsBothBack) {
  for (const std::string failing : {"tasks.jsonl", "archive.jsonl"}) {
    SCOPED_TRACE(failing);
    Library lib;
    lib.options() = lib_.options();
    lib.WriteLive(std::string(kMeta) + kProjects + kGarden);
    lib.WriteArchive(std::string(kMeta) + kSeeds);
    const journal::Snapshot files = lib.Texts();
    // Taken before the hook is set, so that reading the revision cannot be what meets the fault.
    const std::string revision = *lib.store().StoreRevision();
    RestoreResult applied;
    {
      // Only the restore's own write fails; putting back goes through.
      int writes = 0;
      // The hook lasts for this block alone, so the checks after it read the files without any
      // fault in the way.
      atomic::ScopedFaultHook hook(
          [&](atomic::Step step, const std::string& path) {
            // The path is tested before the counter goes up, so only renames onto the chosen file
            // are counted, and just the first of them fails. The rollback renames onto the same
            // file and must get through.
            if (step == atomic::Step::kRename &&
                absl::StrContains(path, failing) && ++writes == 1) {
              return absl::InternalError("injected");
            }
            return absl::OkStatus();
          });
      applied =
          RestoreArchived(lib.store(), {"0000000d", false, false, revision});
    }
    // The failed write is reported as unavailable, and RolledBack tells the caller that the files
    // are as they were and the call can be tried again.
    EXPECT_EQ(applied.Result.Status, "unavailable");
    EXPECT_TRUE(applied.Result.RolledBack);
    EXPECT_EQ(applied.Result.RollbackStage, "write");
    EXPECT_FALSE(applied.Plan.Restored);
    EXPECT_EQ(lib.Texts(), files);
    // The undo step was prepared before the writes, so this makes sure that it was dropped along
    // with them.
    EXPECT_EQ(lib.store().PeekHistory().Undo, std::nullopt);
  }
}

}  // namespace
}  // namespace zorvil::store
