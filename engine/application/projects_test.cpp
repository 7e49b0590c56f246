/*
 * Checks the project commands against a fake store that reads a real library on disk but answers
 * writes from a script. The fixture's files and script are shared by the handles the layer makes,
 * so a test sets the answer, runs commands and then reads from script_->Calls which writes came
 * through and with what arguments. An empty list of calls proves that a command was refused before
 * the write. One fake offers the write capabilities and the other offers none, which covers the
 * missing-capability answers. The last test drops the fakes and runs commands through the engine's
 * own handle on the same library.
 */
#include "application/projects.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/time/civil_time.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::application {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

// The user-visible texts are written out again, not shared with the commands, so a change of
// wording there fails here.
constexpr std::string_view kInboxRefusal =
    "The Inbox is where unfiled captures land; it cannot be renamed, moved, "
    "removed, closed, or archived.";
constexpr std::string_view kRootRefusal =
    "The Projects heading holds every project; it cannot be renamed, moved, "
    "removed, closed, or archived.";
constexpr std::string_view kAreaRefusal =
    "An area is ongoing; it isn't completed or cancelled. Finish or cancel its "
    "tasks, archive it once they're done, or remove it when it's empty.";
constexpr std::string_view kChainsRefusal =
    "clear task chains, flows and weather holds before closing or archiving "
    "this project";

// Inbox 01, Projects 02 with Roof 03 (open, one task), Old 04 (completed)
// and Laundry 05 (a chained task); area Home 10 with the plain list
// Errands 11.
constexpr std::string_view kLibrary =
    R"({"type":"meta","version":2}
{"type":"section","id":"00000001","title":"Inbox"}
{"type":"section","id":"00000002","title":"Projects"}
{"type":"section","id":"00000003","parent":"00000002","title":"Roof"}
{"type":"task","id":"0000000a","parent":"00000003","state":"TODO","title":"Tiles"}
{"type":"section","id":"00000004","parent":"00000002","title":"Old","state":"DONE","closed":"2025-01-02"}
{"type":"section","id":"00000005","parent":"00000002","title":"Laundry"}
{"type":"task","id":"0000000b","parent":"00000005","state":"TODO","title":"Wash","chain":{"next_id":"0000000c","delay_days":2,"active":true,"repeating":false}}
{"type":"task","id":"0000000c","parent":"00000005","state":"TODO","title":"Dry","tags":["defer"],"chain":{"delay_days":0,"active":false,"repeating":false}}
{"type":"section","id":"00000010","title":"Home"}
{"type":"section","id":"00000011","parent":"00000010","title":"Errands"}
)";

// What the project writes of a fake answer, and what reached them.
struct script {
  // One entry per write in the order they came: the method's name, then the recorded arguments,
  // each after a space.
  std::vector<std::string> Calls;
  store::MutationResult Result;  // every write answers it
  // Handed back by the complete and drop writes. The default of 0 is the doubtful case: success
  // with nothing closed, which makes the command ask for a rollback.
  int64_t Closed = 0;
  // The counterpart for reopening; true keeps ReopenProject from asking for a rollback after an
  // OK.
  bool Reopened = true;
  // Reported by the handle beside the result, in the way a real handle tells why its last write
  // failed.
  std::string LockError;
  std::string Refusal;
  // The message, then the step that failed. The step picks the status of the outcome: "write"
  // leads to kUnavailable, "validation" to kStoreInvalid.
  std::pair<std::string, std::string> Rollback;
};

// Reads a real library; refuses every write of the base interface.
class libraryStore : public Store {
 public:
  libraryStore(std::string dir, std::shared_ptr<script> s)
      : real_(dir + "/tasks.jsonl", dir + "/archive.jsonl", store::Options{}),
        script_(std::move(s)) {}

  // Reads go through to the real store, so refusals that depend on kinds, titles, chains or damage
  // are worked out from the files and not from the script.
  const std::string& Org() const override { return real_.Org(); }
  const std::string& Archive() const override { return real_.Archive(); }
  absl::StatusOr<std::shared_ptr<const store::Snapshot>> ReadSnapshot(
      bool include_archive) const override {
    return real_.ReadSnapshot(include_archive);
  }
  absl::StatusOr<store::CheckedRead> CheckedReadSnapshot() const override {
    return real_.CheckedReadSnapshot();
  }
  store::MutationResult CreateTask(const store::CreateCommand&,
                                   std::string_view) override {
    return wrote("CreateTask");
  }
  store::MutationResult PatchTask(std::string_view, std::string_view,
                                  std::string_view, std::string_view,
                                  std::string_view, std::string_view) override {
    return wrote("PatchTask");
  }
  std::optional<std::string> ExpectedFor(std::string_view,
                                         std::string_view) const override {
    return std::nullopt;
  }
  store::MutationResult Delegate(std::string_view, std::string_view,
                                 std::string_view, std::string_view,
                                 std::string_view) override {
    return wrote("Delegate");
  }
  store::MutationResult Claim(std::string_view, std::string_view,
                              std::string_view) override {
    return wrote("Claim");
  }

 protected:
  // Records first, then answers a copy of the scripted result, so a test can set one answer and
  // have it serve several writes.
  store::MutationResult wrote(std::string call) {
    script_->Calls.push_back(std::move(call));
    return script_->Result;
  }

  store::Store real_;
  // Shared with the fixture, since a command works on a new handle and what that handle recorded
  // must outlive it.
  std::shared_ptr<script> script_;
};

// Offers every project, area and section write, answering the script.
class projectStore final : public libraryStore,
                           public AreaProjectWriter,
                           public SectionOrganizer,
                           public ChecklistMigrator,
                           public ArchiveRestorer,
                           public WriteReports {
 public:
  using libraryStore::libraryStore;

  // The capabilities are bases beside libraryStore, which is how the commands' dynamic_cast finds
  // them. The overrides record the strings as received, so tests can see the trimming and the
  // revision.
  store::MutationResult CreateProjectAt(std::string_view title,
                                        std::string_view expected) override {
    return wrote(call("CreateProjectAt", title, expected));
  }
  store::MutationResult RenameSectionResult(
      std::string_view id, std::string_view title,
      std::string_view expected) override {
    return wrote(call("RenameSectionResult", id, title, expected));
  }
  store::CloseProjectResult CompleteProjectAt(
      std::string_view id, std::string_view today,
      std::string_view expected) override {
    return {script_->Closed,
            wrote(call("CompleteProjectAt", id, today, expected))};
  }
  store::CloseProjectResult DropProjectAt(std::string_view id,
                                          std::string_view today,
                                          std::string_view expected) override {
    return {script_->Closed, wrote(call("DropProjectAt", id, today, expected))};
  }
  store::ReopenProjectResult ReopenProjectAt(
      std::string_view id, std::string_view expected) override {
    return {script_->Reopened, wrote(call("ReopenProjectAt", id, expected))};
  }
  store::MutationResult ArchiveProjectResult(
      std::string_view id, std::string_view today,
      std::string_view expected) override {
    return wrote(call("ArchiveProjectResult", id, today, expected));
  }
  store::MutationResult CreateProjectInAreaAt(
      std::string_view title, std::string_view area_id,
      std::string_view expected) override {
    return wrote(call("CreateProjectInAreaAt", title, area_id, expected));
  }
  store::MutationResult PlaceProjectAt(std::string_view id,
                                       std::string_view area_id,
                                       std::string_view expected) override {
    return wrote(call("PlaceProjectAt", id, area_id, expected));
  }
  store::MutationResult PlaceAllInAreaAt(std::string_view area_id,
                                         std::string_view expected) override {
    return wrote(call("PlaceAllInAreaAt", area_id, expected));
  }
  store::MutationResult CreateAreaAt(
      std::string_view title, std::string_view expected,
      absl::FunctionRef<bool(std::string_view)> built_in_list) override {
    // The predicate knows the starter lists.
    EXPECT_TRUE(built_in_list("Someday"));
    // Run inside the fake write, so a test that creates an area also checks the predicate handed
    // to it.
    EXPECT_FALSE(built_in_list("Garden"));
    return wrote(call("CreateAreaAt", title, expected));
  }
  store::MutationResult MoveSectionAt(std::string_view id,
                                      std::string_view target_id, bool after,
                                      std::string_view expected) override {
    return wrote(call("MoveSectionAt", id, target_id,
                      after ? "after" : "before", expected));
  }
  store::MutationResult RemoveEmptySectionAt(
      std::string_view id, std::string_view expected) override {
    return wrote(call("RemoveEmptySectionAt", id, expected));
  }
  store::RestoreResult RestoreArchived(
      const store::RestoreRequest& request) override {
    store::RestoreResult r{
        wrote(call("RestoreArchived", request.ID, request.ExpectedRevision)),
        {}};
    r.Plan.ID = request.ID;
    r.Plan.KeepClosed = request.KeepClosed;
    return r;
  }
  store::MutationResult MigrateChecklists() override {
    return wrote("MigrateChecklists");
  }
  store::MutationResult MigrateCancelledChecklistItems() override {
    return wrote("MigrateCancelledChecklistItems");
  }

  std::pair<std::string, std::string> LastRollback() const override {
    // Empty strings unless a test sets them, which rollbackOutcome takes as no rollback.
    return script_->Rollback;
  }
  std::string LastLockError() const override { return script_->LockError; }
  std::string LastRefusal() const override { return script_->Refusal; }

 private:
  template <typename... Args>
  static std::string call(std::string_view name, Args... args) {
    // An empty argument still leaves its space: PlaceProjectAt with id 00000003, no area and
    // revision r2 gives "PlaceProjectAt 00000003  r2" with two spaces, and a missing revision
    // leaves one at the end. The expected strings depend on this.
    std::string out(name);
    ((out += " ", out += std::string_view(args)), ...);
    return out;
  }
};

store::MutationResult statusOnly(store::MutationStatus status) {
  store::MutationResult r;
  r.Status = status;
  return r;
}

class ProjectCommandsTest : public ::testing::Test {
 protected:
  ProjectCommandsTest() {
    // Every test starts with the same library and a script that answers OK; a test that needs a
    // failure replaces Result.
    write(kLibrary);
    script_->Result = statusOnly(store::MutationStatus::kOK);
  }

  // Replaces the live file as a whole, also while a layer is in use: the commands read afresh, so
  // the next one sees it.
  void write(std::string_view live) {
    atomic::testing::WriteFile(dir_ / "tasks.jsonl", std::string(live));
  }

  // A layer over the fake, "today" being 2025-03-14 in UTC.
  template <typename Fake>
  std::unique_ptr<Application> app() {
    // Copied into the lambda as a string and a shared pointer, so the factory doesn't hold on to
    // the fixture.
    std::string dir = dir_.path();
    std::shared_ptr<script> s = script_;
    auto made =
        New([dir, s] { return std::make_unique<Fake>(dir, s); },
            [] {
              // The clock is fixed, so dates in the recorded calls and summaries can be compared
              // as text.
              return *temporal::NewContext(
                  absl::FromCivil(absl::CivilSecond(2025, 3, 14, 12, 0, 0),
                                  absl::UTCTimeZone()),
                  "UTC", 0);
            },
            "", nullptr, {}, {}, {}, {}, {});
    EXPECT_TRUE(made.ok()) << made.status();
    return *std::move(made);
  }

  // An operation guarded by the store revision `revision`.
  OperationContext guarded(std::string revision) {
    return NewOperationContext("req_1", "api", "")
        ->WithProjectRevision(std::move(revision));
  }

  atomic::testing::TempDir dir_;
  std::shared_ptr<script> script_ = std::make_shared<script>();
};

TEST_F(ProjectCommandsTest, KindRefusalsComeBeforeTheStore) {
  const auto a = app<projectStore>();
  struct refusalCase {
    std::function<Outcome()> Run;
    std::string_view Want;
  };
  // These ids exist, and each belongs to a section whose kind refuses the verb or that holds a
  // chained task. The script would answer OK, so a conflict can come just from the checks ahead of
  // the write.
  const refusalCase cases[] = {
      {[&] { return CompleteProject(*a, "00000010", nullptr); }, kAreaRefusal},
      {[&] { return DropProject(*a, "00000010", nullptr); }, kAreaRefusal},
      {[&] { return RenameProject(*a, "00000001", "Captures", nullptr); },
       kInboxRefusal},
      {[&] { return RemoveSection(*a, "00000001", nullptr); }, kInboxRefusal},
      {[&] { return ArchiveProject(*a, "00000001", nullptr); }, kInboxRefusal},
      {[&] { return MoveSection(*a, "00000002", "00000010", true, nullptr); },
       kRootRefusal},
      {[&] { return RemoveSection(*a, "00000002", nullptr); }, kRootRefusal},
      // Follow-ups are refused before the kind: the heading holds the
      // chained project.
      {[&] { return CompleteProject(*a, "00000002", nullptr); },
       kChainsRefusal},
      {[&] { return CompleteProject(*a, "00000005", nullptr); },
       kChainsRefusal},
      {[&] { return ArchiveProject(*a, "00000005", nullptr); }, kChainsRefusal},
  };
  for (const refusalCase& c : cases) {
    const Outcome out = c.Run();
    EXPECT_EQ(out.Status, store::MutationStatus::kConflict) << c.Want;
    EXPECT_THAT(out.Errors, ElementsAre(std::string(c.Want)));
  }
  EXPECT_THAT(script_->Calls, IsEmpty());

  // Reopening and renaming an area, and an unknown id, reach the store.
  EXPECT_EQ(ReopenProject(*a, "00000001", nullptr).Status,
            store::MutationStatus::kOK);
  // An area refuses closing but not renaming. The title arrives trimmed as House.
  EXPECT_EQ(RenameProject(*a, "00000010", "  House ", nullptr).Status,
            store::MutationStatus::kOK);
  // sectionRefusal lets an unknown id pass, so the scripted OK comes back; with a real store the
  // answer would be the store's.
  EXPECT_EQ(RemoveSection(*a, "000000ff", nullptr).Status,
            store::MutationStatus::kOK);
  // The trailing space is the empty revision of a null operation.
  EXPECT_THAT(script_->Calls, ElementsAre("ReopenProjectAt 00000001 ",
                                          "RenameSectionResult 00000010 House ",
                                          "RemoveEmptySectionAt 000000ff "));

  // The routes ask the same table, "reopen" included.
  SectionTarget inbox{{}, "inbox"};
  EXPECT_EQ(inbox.Refusal("move"), kInboxRefusal);
  EXPECT_EQ(inbox.Refusal("reopen"), "");
  SectionTarget area{{}, "area"};
  EXPECT_EQ(area.Refusal("drop"), kAreaRefusal);
  // Archiving an area is allowed by its kind; whether projects in it stand in the way is
  // ArchiveBlocked's question.
  EXPECT_EQ(area.Refusal("archive"), "");
}

TEST_F(ProjectCommandsTest, ChainedProjectIsRefusedWhateverTheRevision) {
  const auto a = app<projectStore>();
  // A revision the library surely doesn't have. The chain check runs before a write could compare
  // it, so the answer is the conflict and not kStale.
  const OperationContext stale = guarded("stale-revision");
  const Outcome out = CompleteProject(*a, "00000005", &stale);
  EXPECT_EQ(out.Status, store::MutationStatus::kConflict);
  EXPECT_THAT(out.Errors, ElementsAre(std::string(kChainsRefusal)));
  EXPECT_THAT(script_->Calls, IsEmpty());
}

TEST_F(ProjectCommandsTest, CreateProjectTitles) {
  const auto a = app<projectStore>();

  // Blanks go and case is ignored, so this meets the area Home.
  const Outcome taken = CreateProject(*a, " home ", nullptr);
  EXPECT_EQ(taken.Status, store::MutationStatus::kInvalid);
  // The message quotes the title asked for, trimmed but in its own case, and not the stored
  // "Home".
  const std::string message =
      R"(a project or area named "home" already exists)";
  EXPECT_THAT(taken.Errors, ElementsAre(message));
  EXPECT_THAT(taken.FieldErrors,
              ElementsAre(Pair("title", ElementsAre(message))));

  // Open projects keep their titles, under any case and blanks.
  EXPECT_EQ(CreateProject(*a, "\tROOF\v", nullptr).Status,
            store::MutationStatus::kInvalid);
  // Quotes and backslashes in the title are escaped in the message.
  write(
      std::string(kLibrary) +
      R"({"type":"section","id":"00000006","parent":"00000002","title":"a \"b\" \\c"})"
      "\n");
  // The title on file is a "b" \c once the JSON is read, which equals the one asked for apart from
  // case. The message escapes its quotes and its backslash.
  EXPECT_THAT(
      CreateProject(*a, R"(A "B" \C)", nullptr).Errors,
      ElementsAre(R"(a project or area named "A \"B\" \\C" already exists)"));
  EXPECT_THAT(script_->Calls, IsEmpty());

  // A completed project frees its title; the trimmed title reaches the store
  // with the operation's revision.
  const OperationContext op = guarded("r1");
  // Old is DONE, so the loop over the projects passes over it and the name is free again.
  EXPECT_EQ(CreateProject(*a, "  Old ", &op).Status,
            store::MutationStatus::kOK);
  // The title is tested before a handle is made, which is why no second call is recorded below.
  const Outcome blank = CreateProject(*a, " \t\r\n", nullptr);
  EXPECT_EQ(blank.Status, store::MutationStatus::kInvalid);
  EXPECT_THAT(blank.Errors, ElementsAre("title cannot be blank"));
  EXPECT_THAT(script_->Calls, ElementsAre("CreateProjectAt Old r1"));
}

TEST_F(ProjectCommandsTest, FailureMapping) {
  const auto a = app<projectStore>();
  struct mappingCase {
    store::MutationStatus Status;
    std::string LockError;
    std::string Refusal;
    std::pair<std::string, std::string> Rollback;
    store::MutationStatus Want;
    std::vector<std::string> WantErrors;
    bool WantRolledBack;
  };
  using S = store::MutationStatus;
  // The rows take projectFailure through its branches: a bare stale answer, a lock error, an
  // invalid write with and without a reason, the two rollbacks, and a status that has nothing
  // behind it.
  const mappingCase cases[] = {
      // A stale write is answered bare, whatever else the handle reports.
      {S::kStale,
       "lock timeout after 5s: holder unknown",
       "",
       {"x", "write"},
       S::kStale,
       {},
       false},
      {S::kUnavailable,
       "lock timeout after 5s: holder unknown",
       "",
       {},
       S::kUnavailable,
       {"lock timeout after 5s: holder unknown"},
       false},
      {S::kInvalid, "", "newer value", {}, S::kInvalid, {"newer value"}, false},
      {S::kInvalid, "", "", {}, S::kInvalid, {}, false},
      {S::kStoreInvalid,
       "",
       "",
       {"bad read-back", "validation"},
       S::kStoreInvalid,
       {"bad read-back"},
       true},
      {S::kNotFound,
       "",
       "",
       {"disk full", "write"},
       S::kUnavailable,
       {"disk full"},
       true},
      {S::kNotFound, "", "", {}, S::kNotFound, {}, false},
  };
  // The result and the failure reports are set anew on every turn, so none is left over from the
  // row before.
  for (const mappingCase& c : cases) {
    script_->Result = statusOnly(c.Status);
    // Set so that the difference shows: projectFailure drops the store's messages, while
    // PlaceProject keeps them except for not_found.
    script_->Result.Errors = {"the store's own words"};
    script_->LockError = c.LockError;
    script_->Refusal = c.Refusal;
    script_->Rollback = c.Rollback;
    for (const Outcome& out : {CompleteProject(*a, "00000003", nullptr),
                               ReopenProject(*a, "00000003", nullptr)}) {
      EXPECT_EQ(out.Status, c.Want) << store::StatusText(c.Status);
      EXPECT_EQ(out.Errors, c.WantErrors) << store::StatusText(c.Status);
      // True for the two rows whose rollback is taken up; the stale row has one too, yet it is not
      // reported.
      EXPECT_EQ(out.RolledBack, c.WantRolledBack);
    }
    // Placing maps only "not_found"; the rest is the store's answer.
    const Outcome placed = PlaceProject(*a, "00000003", "", nullptr);
    if (c.Status == S::kNotFound) {
      // For not_found with a "disk full" rollback the answer is kUnavailable, and without one it
      // stays kNotFound.
      EXPECT_EQ(placed.Status, c.Want);
      EXPECT_EQ(placed.Errors, c.WantErrors);
    } else {
      EXPECT_EQ(placed.Status, c.Status);
      EXPECT_THAT(placed.Errors, ElementsAre("the store's own words"));
    }
  }
}

TEST_F(ProjectCommandsTest, RenameKeepsTheStoresConflictText) {
  const auto a = app<projectStore>();
  script_->Result = statusOnly(store::MutationStatus::kConflict);
  script_->Result.Errors = {"taken"};
  script_->Result.FieldErrors["title"] = {"taken"};
  // The messages come from the store, so they are returned before projectFailure could turn this
  // lock error into kUnavailable.
  script_->LockError = "lock timeout after 5s: holder unknown";
  const Outcome out = RenameProject(*a, "00000003", "Old", nullptr);
  EXPECT_EQ(out.Status, store::MutationStatus::kConflict);
  EXPECT_THAT(out.Errors, ElementsAre("taken"));
  EXPECT_THAT(out.FieldErrors,
              ElementsAre(Pair("title", ElementsAre("taken"))));

  script_->Result = statusOnly(store::MutationStatus::kOK);
  script_->Result.TouchedIDs = {"00000003"};
  // The value can be told from the empty default, so the check below proves that the revision is
  // left out of a successful rename.
  script_->Result.StoreRevision = "dropped";
  const Outcome ok = RenameProject(*a, "00000003", "Attic", nullptr);
  EXPECT_EQ(ok.Status, store::MutationStatus::kOK);
  EXPECT_THAT(ok.TouchedIDs, ElementsAre("00000003"));
  EXPECT_EQ(ok.StoreRevision, "");
}

TEST_F(ProjectCommandsTest, CloseSummaries) {
  const auto a = app<projectStore>();
  script_->Closed = 1;
  const OperationContext op = guarded("r7");
  const Outcome done = CompleteProject(*a, "00000003", &op);
  ASSERT_EQ(done.Status, store::MutationStatus::kOK);
  ASSERT_NE(done.Project, nullptr);
  EXPECT_EQ(done.Project->Closed, 1);
  EXPECT_EQ(done.Project->State, "DONE");
  EXPECT_EQ(done.Project->ClosedAt, "2025-03-14");

  const Outcome dropped = DropProject(*a, "00000003", nullptr);
  ASSERT_NE(dropped.Project, nullptr);
  EXPECT_EQ(dropped.Project->State, "CANCELLED");

  // Already completed: the project's own state and date.
  script_->Closed = 0;
  // Old was DONE before the call. The drop still reaches the store, but the summary describes the
  // project as it was found.
  const Outcome again = DropProject(*a, "00000004", nullptr);
  ASSERT_EQ(again.Status, store::MutationStatus::kOK);
  EXPECT_EQ(again.Project->Closed, 0);
  EXPECT_EQ(again.Project->State, "DONE");
  EXPECT_EQ(again.Project->ClosedAt, "2025-01-02");

  // Nothing closed but a write put back: the rollback.
  script_->Rollback = {"could not write", "write"};
  // Closed is still 0 and Roof is open in the file, as the fake writes nothing, so just the
  // rollback report keeps this from being answered as done. No summary comes with it.
  const Outcome rolled = CompleteProject(*a, "00000003", nullptr);
  EXPECT_EQ(rolled.Status, store::MutationStatus::kUnavailable);
  EXPECT_TRUE(rolled.RolledBack);
  EXPECT_EQ(rolled.Project, nullptr);

  // The call for Old is listed too: being closed already doesn't stop the write from being asked
  // for.
  EXPECT_THAT(script_->Calls,
              ElementsAre("CompleteProjectAt 00000003 2025-03-14 r7",
                          "DropProjectAt 00000003 2025-03-14 ",
                          "DropProjectAt 00000004 2025-03-14 ",
                          "CompleteProjectAt 00000003 2025-03-14 "));
}

TEST_F(ProjectCommandsTest, UnknownSectionsAreNotFoundWithoutTheStore) {
  const auto a = app<projectStore>();
  // 0000000a is a task, so looking it up as a section fails in the same way as an id that nothing
  // has.
  for (const Outcome& out : {ReopenProject(*a, "000000ff", nullptr),
                             CompleteProject(*a, "000000ff", nullptr),
                             DropProject(*a, "0000000a", nullptr)}) {
    EXPECT_EQ(out.Status, store::MutationStatus::kNotFound);
    EXPECT_THAT(out.Errors, IsEmpty());
  }
  // getSection answers before the writer is used, unlike the rename and remove commands, which
  // pass an unknown id on.
  EXPECT_THAT(script_->Calls, IsEmpty());
}

TEST_F(ProjectCommandsTest, ArchiveOutcomes) {
  const auto a = app<projectStore>();
  script_->Result = statusOnly(store::MutationStatus::kConflict);
  // A message of the store's own, which ArchiveProject returns with the conflict; the lock error
  // set beside it must not replace it.
  script_->Result.Errors = {
      "decide proposed tasks before archiving the project"};
  script_->LockError = "ignored";
  const Outcome held = ArchiveProject(*a, "00000003", nullptr);
  EXPECT_EQ(held.Status, store::MutationStatus::kConflict);
  EXPECT_THAT(
      held.Errors,
      ElementsAre("decide proposed tasks before archiving the project"));

  script_->LockError = "";
  script_->Result = statusOnly(store::MutationStatus::kOK);
  // The project and its task: Archived counts the ids, so it is 2.
  script_->Result.TouchedIDs = {"00000003", "0000000a"};
  const Outcome moved = ArchiveProject(*a, "00000003", nullptr);
  ASSERT_EQ(moved.Status, store::MutationStatus::kOK);
  EXPECT_EQ(moved.Project->Archived, 2);
  EXPECT_THAT(moved.TouchedIDs, ElementsAre("00000003", "0000000a"));
}

TEST_F(ProjectCommandsTest, PlaceAllInAreaDryRun) {
  const auto a = app<projectStore>();
  // A dry run does no write, so the command compares the revision itself; kStale here comes from
  // that and not from the script.
  const OperationContext stale = guarded("not-the-revision");
  const Outcome refused = PlaceAllInArea(*a, "00000010", true, &stale);
  EXPECT_EQ(refused.Status, store::MutationStatus::kStale);
  EXPECT_THAT(refused.Errors, IsEmpty());

  // Taken from the files through a second store, so the guard is the true revision of this
  // library.
  const std::string revision =
      store::Store(dir_ / "tasks.jsonl", dir_ / "archive.jsonl", {})
          .StoreRevision()
          .value();
  const OperationContext current = guarded(revision);
  const Outcome plan = PlaceAllInArea(*a, "00000010", true, &current);
  ASSERT_EQ(plan.Status, store::MutationStatus::kOK);
  EXPECT_THAT(plan.TouchedIDs, ElementsAre("00000011"));
  EXPECT_EQ(plan.StoreRevision, revision);

  // The plan carries its own refusal, which comes back as an outcome though the read went well.
  const Outcome unknown = PlaceAllInArea(*a, "000000ff", true, nullptr);
  EXPECT_EQ(unknown.Status, store::MutationStatus::kInvalid);
  EXPECT_THAT(script_->Calls, IsEmpty());

  // A damaged library: the read's messages.
  write(std::string(kLibrary) + "{\"type\":\"task\"}\n");
  // The added record is a task with nothing but its type, which the checked read turns down.
  const Outcome damaged = PlaceAllInArea(*a, "00000010", true, nullptr);
  EXPECT_EQ(damaged.Status, store::MutationStatus::kStoreInvalid);
  EXPECT_THAT(damaged.Errors, Not(IsEmpty()));

  write(kLibrary);
  // The sound library is back in place, and this time the placement goes to the fake, which
  // records the revision as it came.
  EXPECT_EQ(PlaceAllInArea(*a, "00000010", false, &current).Status,
            store::MutationStatus::kOK);
  EXPECT_THAT(script_->Calls,
              ElementsAre("PlaceAllInAreaAt 00000010 " + revision));
}

TEST_F(ProjectCommandsTest, WritesPassTheirArguments) {
  const auto a = app<projectStore>();
  const OperationContext op = guarded("r2");
  // Area titles are passed untrimmed, hence the two double spaces in the record.
  EXPECT_EQ(CreateArea(*a, " Garden ", &op).Status, store::MutationStatus::kOK);
  EXPECT_EQ(MoveSection(*a, "00000003", "00000004", false, &op).Status,
            store::MutationStatus::kOK);
  EXPECT_EQ(CreateProjectInArea(*a, " Shed\t", "00000010", &op).Status,
            store::MutationStatus::kOK);
  // The empty area id means the Projects heading and shows as a double space.
  EXPECT_EQ(PlaceProject(*a, "00000003", "", &op).Status,
            store::MutationStatus::kOK);
  // The guard doesn't show in the record: the migrations take no revision.
  EXPECT_EQ(MigrateChecklists(*a, &op).Status, store::MutationStatus::kOK);
  EXPECT_EQ(MigrateCancelledChecklistItems(*a, nullptr).Status,
            store::MutationStatus::kOK);
  EXPECT_EQ(CreateProjectInArea(*a, "  ", "00000010", &op).Status,
            store::MutationStatus::kInvalid);
  EXPECT_EQ(CreateArea(*a, "\v", &op).Status, store::MutationStatus::kInvalid);
  // The area keeps its blanks: the store trims them itself.
  EXPECT_THAT(script_->Calls,
              ElementsAre("CreateAreaAt  Garden  r2",
                          "MoveSectionAt 00000003 00000004 before r2",
                          "CreateProjectInAreaAt Shed 00000010 r2",
                          "PlaceProjectAt 00000003  r2", "MigrateChecklists",
                          "MigrateCancelledChecklistItems"));
}

TEST_F(ProjectCommandsTest, StoreWithoutTheCapability) {
  // This fake derives from no capability interface, so the dynamic_cast behind each command gives
  // null.
  const auto a = app<libraryStore>();
  struct capabilityCase {
    std::function<Outcome()> Run;
    std::string_view Words;
  };
  // The ids and titles are picked to pass the earlier checks; a blank title or a chained project
  // would be refused before the capability is asked.
  const capabilityCase cases[] = {
      {[&] { return CreateProject(*a, "New", nullptr); }, "create a project"},
      {[&] { return RenameProject(*a, "00000003", "New", nullptr); },
       "rename a project"},
      {[&] { return CompleteProject(*a, "00000003", nullptr); },
       "complete a project"},
      {[&] { return DropProject(*a, "00000003", nullptr); }, "drop a project"},
      {[&] { return ReopenProject(*a, "00000003", nullptr); },
       "reopen a project"},
      {[&] { return ArchiveProject(*a, "00000003", nullptr); },
       "archive a project"},
      {[&] { return CreateArea(*a, "New", nullptr); }, "create an area"},
      {[&] { return RemoveSection(*a, "00000003", nullptr); },
       "remove a project"},
      {[&] { return MoveSection(*a, "00000003", "00000004", true, nullptr); },
       "move a project"},
      {[&] { return CreateProjectInArea(*a, "New", "00000010", nullptr); },
       "create a project in an area"},
      {[&] { return PlaceProject(*a, "00000003", "00000010", nullptr); },
       "place a project"},
      {[&] { return PlaceAllInArea(*a, "00000010", true, nullptr); },
       "place an area's lists as projects"},
      {[&] { return MigrateChecklists(*a, nullptr); }, "migrate checklists"},
      {[&] { return MigrateCancelledChecklistItems(*a, nullptr); },
       "convert cancelled checklist items"},
  };
  for (const capabilityCase& c : cases) {
    const Outcome out = c.Run();
    EXPECT_EQ(out.Status, store::MutationStatus::kUnavailable) << c.Words;
    EXPECT_THAT(out.Errors,
                ElementsAre("this build cannot " + std::string(c.Words) +
                            " \u2014 the store does not implement it yet"));
  }
}

TEST_F(ProjectCommandsTest, NewerArchiveSchemaRefusesTheCommands) {
  // Just the archive is newer, while the live file stays at version 2. That is enough to refuse
  // the commands, and the message names the file concerned.
  atomic::testing::WriteFile(dir_ / "archive.jsonl",
                             "{\"type\":\"meta\",\"version\":3}\n");
  const auto a = app<projectStore>();
  // One for each way to a handle: open called directly, closeProject, the placement helper and
  // prepare.
  for (const Outcome& out : {CreateProject(*a, "New", nullptr),
                             CompleteProject(*a, "00000003", nullptr),
                             PlaceAllInArea(*a, "00000010", true, nullptr),
                             MigrateChecklists(*a, nullptr)}) {
    EXPECT_EQ(out.Status, store::MutationStatus::kUnsupportedSchema);
    ASSERT_EQ(out.Errors.size(), 1u);
    EXPECT_EQ(out.Errors[0].rfind("archive: ", 0), 0u) << out.Errors[0];
  }
  EXPECT_THAT(script_->Calls, IsEmpty());
}

TEST_F(ProjectCommandsTest, RestoreArchived) {
  // A newer schema does not stop it: the store's checks answer.
  atomic::testing::WriteFile(dir_ / "archive.jsonl",
                             "{\"type\":\"meta\",\"version\":3}\n");
  // The fake's answer stands for the store's own schema check. The recorded call proves that the
  // command did not stop earlier.
  script_->Result = statusOnly(store::MutationStatus::kUnsupportedSchema);
  const store::RestoreResult passed =
      RestoreArchived(*app<projectStore>(),
                      store::RestoreRequest{"000000a1", true, false, "r3"});
  EXPECT_EQ(passed.Result.Status, store::MutationStatus::kUnsupportedSchema);
  EXPECT_EQ(passed.Plan.ID, "000000a1");
  EXPECT_TRUE(passed.Plan.KeepClosed);
  EXPECT_THAT(script_->Calls, ElementsAre("RestoreArchived 000000a1 r3"));

  const store::RestoreResult missing = RestoreArchived(
      *app<libraryStore>(), store::RestoreRequest{"000000a1", false, true, ""});
  EXPECT_EQ(missing.Result.Status, store::MutationStatus::kUnavailable);
  EXPECT_THAT(missing.Result.Errors,
              ElementsAre("this build cannot restore an archived task \u2014 "
                          "the store does not implement it yet"));
  EXPECT_EQ(missing.Plan.ID, "");
}

TEST_F(ProjectCommandsTest, ReadsOfSections) {
  const auto a = app<projectStore>();
  // Old counts although it is completed, and the names come in file order.
  EXPECT_EQ(
      ArchiveBlocked(*a, "00000002", nullptr),
      R"("Projects" holds projects ("Roof", "Old", "Laundry"); move them out or archive them first)");
  // Roof is a project itself, and an unknown id has nothing to hold; neither is blocked.
  EXPECT_EQ(ArchiveBlocked(*a, "00000003", nullptr), "");
  EXPECT_EQ(ArchiveBlocked(*a, "000000ff", nullptr), "");

  const ReadResult<SectionTarget> roof =
      SectionTargetResult(*a, "00000003", nullptr);
  ASSERT_TRUE(roof.OK());
  EXPECT_EQ(roof.Data->Role, "project");
  EXPECT_EQ(roof.Data->View.Title, "Roof");
  const ReadResult<SectionTarget> inbox =
      SectionTargetResult(*a, "00000001", nullptr);
  ASSERT_TRUE(inbox.OK());
  EXPECT_EQ(inbox.Data->Role, "inbox");
  EXPECT_EQ(inbox.Data->View.ID, "00000001");
  // A task's id has no section kind, so the query gives nothing and the read is not_found.
  EXPECT_EQ(SectionTargetResult(*a, "0000000a", nullptr).Status,
            ReadStatus::kNotFound);
}

// The engine's handle reaches the store's own project writes.
TEST_F(ProjectCommandsTest, EngineHandle) {
  const std::string dir = dir_.path();
  auto made = New(
      [dir] {
        store::Options o;
        o.JournalDir = dir + "/journal";
        // The engine's handle around a real store, in place of the fakes: the writes now change
        // tasks.jsonl, and later steps build on what earlier ones wrote.
        return std::make_unique<StoreHandle>(
            store::Store(dir + "/tasks.jsonl", dir + "/archive.jsonl", o));
      },
      nullptr, "", nullptr, {}, {}, {}, {}, {});
  ASSERT_TRUE(made.ok());
  const Application& a = **made;

  const Outcome created = CreateProject(a, "Porch", nullptr);
  ASSERT_EQ(created.Status, store::MutationStatus::kOK)
      << ::testing::PrintToString(created.Errors);
  const Outcome placed = PlaceAllInArea(a, "00000010", false, nullptr);
  ASSERT_EQ(placed.Status, store::MutationStatus::kOK);
  EXPECT_THAT(placed.TouchedIDs, ElementsAre("00000011"));
  const Outcome done = CompleteProject(a, "00000003", nullptr);
  ASSERT_EQ(done.Status, store::MutationStatus::kOK);
  EXPECT_EQ(done.Project->Closed, 1);
  // The lambda gives the guarded context a scope of its own that still covers the call taking its
  // address.
  const Outcome stale = [&] {
    const OperationContext op = guarded("stale");
    return ReopenProject(a, "00000003", &op);
  }();
  // The real store compares the revision, so the reopen fails bare; the same call without a guard
  // then succeeds.
  EXPECT_EQ(stale.Status, store::MutationStatus::kStale);
  EXPECT_THAT(stale.Errors, IsEmpty());
  EXPECT_EQ(ReopenProject(a, "00000003", nullptr).Status,
            store::MutationStatus::kOK);
  const Outcome area = CreateArea(a, "next actions", nullptr);
  // The title belongs to a built-in list, which the predicate passed by CreateArea recognises.
  EXPECT_EQ(area.Status, store::MutationStatus::kInvalid);
  EXPECT_EQ(CreateArea(a, "Garden", nullptr).Status,
            store::MutationStatus::kOK);
  // Read from the file itself, to see that the writes reached the disk and not just the outcome.
  const std::string live = atomic::testing::ReadFile(dir_ / "tasks.jsonl");
  EXPECT_NE(live.find("\"Porch\""), std::string::npos);
  EXPECT_NE(live.find("\"Garden\""), std::string::npos);

  // Restore and the checklist migrations reach the store as well.
  const store::RestoreResult restore =
      RestoreArchived(a, store::RestoreRequest{"000000ff", false, true, ""});
  // No archived task has this id. A missing capability would be unavailable, so not_found shows
  // that the request reached the store.
  EXPECT_EQ(restore.Result.Status, store::MutationStatus::kNotFound)
      << ::testing::PrintToString(restore.Result.Errors);
  // Nothing to convert in this library.
  EXPECT_EQ(MigrateChecklists(a, nullptr).Status,
            store::MutationStatus::kNoChange);
  EXPECT_EQ(MigrateCancelledChecklistItems(a, nullptr).Status,
            store::MutationStatus::kNoChange);
}

}  // namespace
}  // namespace zorvil::application
