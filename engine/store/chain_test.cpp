/*
 * Runs chain changes and completions against a store on disk: the fixture tests write a live file
 * of JSON lines, call ChangeChain or a changeset that sets the state to DONE, and compare the
 * answer and what the file then holds. The day and the stamps are fixed, so dates and whole lines
 * can be compared literally. The helpers read the store revision just before a chain change, so a
 * test that wants a stale or absent one builds its ChainChange by hand. The last two tests make no
 * chain change: one walks records built in memory, the other asks a snapshot about subtrees.
 */
#include "store/chain.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/civil_time.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/changeset.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/write_test_util.h"
#include "temporal/date.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kMeta;
using testing::Library;

// The same day as the pinned stamps and as the Today text in Complete. The dates expected below
// are counted from it, so all three have to move together.
constexpr temporal::Date kToday{2025, 3, 1};

// Builds one task line. `extra` is spliced in unescaped after the title, so it must begin with a
// comma and hold complete JSON members.
std::string Top(std::string_view id, std::string_view title,
                std::string_view extra = "") {
  return "{\"type\":\"task\",\"id\":\"" + std::string(id) +
         "\",\"state\":\"TODO\",\"title\":\"" + std::string(title) + "\"" +
         std::string(extra) + "}\n";
}

class ChainTest : public ::testing::Test {
 protected:
  // Without the pinned clock the `updated` member would differ on each run, and the tests that
  // compare whole lines could not name it.
  ChainTest() { lib_.PinStamps(absl::CivilSecond(2025, 3, 1, 10, 0, 0)); }

  // A failed read is reported here and then yields an empty text, which ChangeChain refuses for
  // want of a revision.
  std::string Revision() {
    absl::StatusOr<std::string> revision = lib_.store().StoreRevision();
    EXPECT_TRUE(revision.ok()) << revision.status();
    return revision.value_or("");
  }

  // An empty `id` stands for the first step, which is what a valid change names; passing another
  // one produces the mismatch that must be refused. With an empty `id`, `steps` must hold at least
  // one step.
  MutationResult Set(std::vector<ChainStep> steps, bool once,
                     std::string id = "") {
    ChainChange change;
    // Has to run before `steps` is moved away on the next line, since it reads the first step.
    change.ID = id.empty() ? steps.front().ID : id;
    change.Steps = std::move(steps);
    change.Once = once;
    change.ExpectedRevision = Revision();
    return ChangeChain(lib_.store(), change, kToday);
  }

  MutationResult Dissolve(std::string id) {
    ChainChange change;
    change.ID = std::move(id);
    change.Dissolve = true;
    change.ExpectedRevision = Revision();
    return ChangeChain(lib_.store(), change, kToday);
  }

  // Completion goes through ApplyChangeset, not ChangeChain. No expected revision is given, so the
  // task's revision is not compared and the test sees the chain's own rules.
  MutationResult Complete(std::string id) {
    Changeset changeset;
    changeset.ID = std::move(id);
    changeset.Changes = {Change{"state", PatchValue::OfText("DONE")}};
    changeset.Today = "2025-03-01";
    return ApplyChangeset(lib_.store(), changeset);
  }

  // The task records in file order, rendered again; other record types are left out. One that
  // cannot be rendered becomes "?", so the comparison fails visibly instead of missing a line.
  std::vector<std::string> TaskLines() {
    std::vector<std::string> lines;
    for (const record::Record& r :
         record::Parse(lib_.Live().value_or("")).Records) {
      if (r.String("type") == "task") {
        lines.push_back(record::DumpRecord(r).value_or("?"));
      }
    }
    return lines;
  }

  // The explicit failure matters because many callers check that a field is absent: the empty
  // record returned for a missing id would satisfy those checks.
  record::Record Task(std::string_view id) {
    for (const record::Record& r :
         record::Parse(lib_.Live().value_or("")).Records) {
      if (r.String("id") == id) return r;
    }
    ADD_FAILURE() << "no record " << id;
    return record::Record();
  }

  Library lib_;
};

// Only the first step is active and free of the hold tag. The last step of a one-time chain
// carries no `next_id`, and its delay is 0.
TEST_F(ChainTest, SettingAOneTimeChainLinksAndHoldsTheLaterSteps) {
  lib_.WriteLive(std::string(kMeta) + Top("0000000a", "Wash") +
                 Top("0000000b", "Dry") + Top("0000000c", "Fold"));
  MutationResult result =
      Set({{"0000000a", 2}, {"0000000b", 3}, {"0000000c", 0}}, true);
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs,
              ElementsAre("0000000a", "0000000b", "0000000c"));
  EXPECT_EQ(testing::UndoLabel(lib_), "set chain: 0000000a");
  EXPECT_EQ(result.StoreRevision, Revision());
  EXPECT_THAT(
      TaskLines(),
      ElementsAre(
          R"({"type":"task","id":"0000000a","state":"TODO","title":"Wash","chain":{"next_id":"0000000b","delay_days":2,"active":true,"repeating":false},"updated":"2025-03-01T10:00:00Z#dev"})",
          R"({"type":"task","id":"0000000b","state":"TODO","title":"Dry","tags":["defer"],"chain":{"next_id":"0000000c","delay_days":3,"active":false,"repeating":false},"updated":"2025-03-01T10:00:00Z#dev"})",
          R"({"type":"task","id":"0000000c","state":"TODO","title":"Fold","tags":["defer"],"chain":{"delay_days":0,"active":false,"repeating":false},"updated":"2025-03-01T10:00:00Z#dev"})"));

  // The same chain again writes nothing.
  const std::optional<std::string> written = lib_.Live();
  // Set reads the revision anew, so this is a current request whose plan equals what is stored.
  // The answer still names every member and carries a snapshot, while the file stays as it was.
  MutationResult again =
      Set({{"0000000a", 2}, {"0000000b", 3}, {"0000000c", 0}}, true);
  EXPECT_EQ(again.Status, "no_change") << again.FirstError();
  EXPECT_THAT(again.TouchedIDs,
              ElementsAre("0000000a", "0000000b", "0000000c"));
  EXPECT_NE(again.ReadSnapshot, nullptr);
  EXPECT_EQ(lib_.Live(), written);
}

TEST_F(ChainTest, CompletingTheCurrentStepOfAOneTimeChainHandsItOver) {
  lib_.WriteLive(std::string(kMeta) + Top("0000000a", "Wash") +
                 "{\"type\":\"task\",\"id\":\"0000000b\",\"state\":\"INBOX\","
                 "\"title\":\"Dry\"}\n");
  ASSERT_EQ(Set({{"0000000a", 2}, {"0000000b", 0}}, true).Status, "ok");
  MutationResult result = Complete("0000000a");
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000a", "0000000b"));
  const record::Record wash = Task("0000000a");
  EXPECT_EQ(wash.String("state"), "DONE");
  EXPECT_EQ(wash.String("closed"), "2025-03-01");
  EXPECT_FALSE(wash.Has("chain"));
  const record::Record dry = Task("0000000b");
  EXPECT_FALSE(dry.Has("chain"));
  EXPECT_FALSE(dry.Has("tags"));
  EXPECT_EQ(dry.String("state"), "TODO");
  // The delay of the finished step dates the next one: 2025-03-01 plus 2 days.
  EXPECT_EQ(dry.String("scheduled"), "2025-03-03");
}

// In a repeating chain the completed step stays open: its date and time are cleared, the hold tag
// comes back, and the completion survives only as a line added to the body.
TEST_F(ChainTest, CompletingARepeatingStepPutsItBackOnHold) {
  lib_.WriteLive(
      std::string(kMeta) +
      Top("0000000a", "Wash",
          R"(,"body":"Soap","scheduled":"2025-02-20","scheduled_time":{"local":"09:00"})") +
      Top("0000000b", "Dry"));
  ASSERT_EQ(Set({{"0000000a", 1}, {"0000000b", 4}}, false).Status, "ok");
  MutationResult result = Complete("0000000a");
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs, ElementsAre("0000000a", "0000000b"));
  const record::Record wash = Task("0000000a");
  EXPECT_EQ(wash.String("state"), "TODO");
  EXPECT_FALSE(wash.Has("scheduled"));
  EXPECT_FALSE(wash.Has("scheduled_time"));
  EXPECT_EQ(wash.String("body"), "Soap\n- Did [2025-03-01].");
  EXPECT_EQ(record::DecodeStrings(wash.Get("tags").value_or("")),
            std::vector<std::string>{"defer"});
  EXPECT_EQ(
      wash.Get("chain").value_or(""),
      R"({"next_id":"0000000b","delay_days":1,"active":false,"repeating":true})");
  const record::Record dry = Task("0000000b");
  EXPECT_EQ(
      dry.Get("chain").value_or(""),
      R"({"next_id":"0000000a","delay_days":4,"active":true,"repeating":true})");
  EXPECT_FALSE(dry.Has("tags"));
  // The delay of 1 belongs to the step just completed; the 4 stored on this step counts only when
  // it is completed in turn.
  EXPECT_EQ(dry.String("scheduled"), "2025-03-02");

  // The waiting step cannot be completed; the current one goes round.
  EXPECT_THAT(Complete("0000000a").Errors,
              ElementsAre("complete the current step of the chain first"));
  ASSERT_EQ(Complete("0000000b").Status, "ok");
  // Counted from the day of completion, not from the date the step had: 2025-03-01 plus 4 is
  // 2025-03-05, whereas its own date of 2025-03-02 would have given 2025-03-06.
  EXPECT_EQ(Task("0000000a").String("scheduled"), "2025-03-05");
  // With no body before, the note starts without a line break; the other step, which had "Soap",
  // got it on a new line.
  EXPECT_EQ(Task("0000000b").String("body"), "- Did [2025-03-01].");
}

TEST_F(ChainTest, EditingAndDissolvingClearTheOldMembers) {
  lib_.WriteLive(std::string(kMeta) + Top("0000000a", "Wash") +
                 Top("0000000b", "Dry") + Top("0000000c", "Fold"));
  ASSERT_EQ(
      Set({{"0000000a", 2}, {"0000000b", 3}, {"0000000c", 1}}, false).Status,
      "ok");
  // The new list leaves out 0000000b, which must lose both its link and its hold tag, or it would
  // stay on hold with no chain to release it. 0000000c becomes the last step and links back to the
  // first, because the chain repeats.
  MutationResult edited = Set({{"0000000a", 2}, {"0000000c", 5}}, false);
  ASSERT_EQ(edited.Status, "ok") << edited.FirstError();
  EXPECT_FALSE(Task("0000000b").Has("chain"));
  EXPECT_FALSE(Task("0000000b").Has("tags"));
  EXPECT_EQ(
      Task("0000000c").Get("chain").value_or(""),
      R"({"next_id":"0000000a","delay_days":5,"active":false,"repeating":true})");
  EXPECT_EQ(Task("0000000c").Get("tags").value_or(""), R"(["defer"])");

  // Any member may be named, here the waiting one. 0000000b left the chain with the edit, so it is
  // not among the touched ids.
  MutationResult dissolved = Dissolve("0000000c");
  ASSERT_EQ(dissolved.Status, "ok") << dissolved.FirstError();
  EXPECT_THAT(dissolved.TouchedIDs, ElementsAre("0000000a", "0000000c"));
  EXPECT_EQ(testing::UndoLabel(lib_), "remove chain: 0000000c");
  for (const char* id : {"0000000a", "0000000b", "0000000c"}) {
    EXPECT_FALSE(Task(id).Has("chain")) << id;
    EXPECT_FALSE(Task(id).Has("tags")) << id;
  }
}

TEST_F(ChainTest, RefusalsLeaveTheFileAlone) {
  const std::string live =
      std::string(kMeta) + Top("0000000a", "Wash") + Top("0000000b", "Dry") +
      Top("0000000c", "Fold", R"(,"tags":["x","defer"])") +
      R"({"type":"task","id":"0000000d","state":"DONE","title":"Iron","closed":"2025-01-01"})"
      "\n" +
      Top("0000000e", "Sort", R"(,"scheduled":"2025-03-09")");
  // An empty ID means the first step. Empty Errors leave the wording open: an invalid case must
  // then give exactly one message, and a case with another status has its messages unchecked.
  struct Case {
    std::vector<ChainStep> Steps;
    bool Once;
    std::string ID;
    MutationStatus Status;
    std::vector<std::string> Errors;
  };
  const std::string delay_message =
      "each delay must be a nonnegative number of days within the supported "
      "calendar";
  // 0000000f is in no record, so it serves as the missing task, first as current step and then as
  // a later one. The delay 3652059 is one above kMaxDelayDays; 3652000 is below it, yet added to
  // 2025-03-01 it passes the last storable day, so both checks are needed.
  const std::vector<Case> cases = {
      {{{"0000000a", 1}},
       false,
       "",
       MutationStatus::kInvalid,
       {"supply at least two different tasks, current step first"}},
      {{{"0000000a", 1}, {"0000000b", 0}},
       false,
       "0000000b",
       MutationStatus::kInvalid,
       {"supply at least two different tasks, current step first"}},
      {{{"0000000f", 1}, {"0000000b", 0}},
       false,
       "",
       MutationStatus::kNotFound,
       {}},
      {{{"0000000a", 1}, {"0000000f", 0}},
       false,
       "",
       MutationStatus::kNotFound,
       {}},
      {{{"0000000a", 1}, {"0000000a", 0}},
       false,
       "",
       MutationStatus::kInvalid,
       {"each task may appear only once and in one chain"}},
      {{{"0000000a", -1}, {"0000000b", 0}},
       false,
       "",
       MutationStatus::kInvalid,
       {delay_message}},
      {{{"0000000a", 3652059}, {"0000000b", 0}},
       false,
       "",
       MutationStatus::kInvalid,
       {delay_message}},
      // Past 9999-12-31 from today.
      {{{"0000000a", 3652000}, {"0000000b", 0}},
       false,
       "",
       MutationStatus::kInvalid,
       {delay_message}},
      {{{"0000000a", 1}, {"0000000c", 0}},
       false,
       "",
       MutationStatus::kInvalid,
       {"activate tasks on hold before adding them to a chain"}},
      {{{"0000000a", 1}, {"0000000b", 2}},
       true,
       "",
       MutationStatus::kInvalid,
       {"the last step of a one-time chain has no delay"}},
      // The commit's rules: a closed step, a later step with a date.
      {{{"0000000a", 1}, {"0000000d", 0}},
       false,
       "",
       MutationStatus::kInvalid,
       {}},
      {{{"0000000a", 1}, {"0000000e", 0}},
       false,
       "",
       MutationStatus::kInvalid,
       {"only the current step of a chain can be scheduled"}},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, so that a case that wrongly changed the file cannot spoil the
    // ones after it.
    lib_.WriteLive(live);
    MutationResult result = Set(c.Steps, c.Once, c.ID);
    EXPECT_EQ(result.Status, c.Status)
        << c.Steps.front().ID << " " << result.FirstError();
    if (!c.Errors.empty()) {
      EXPECT_EQ(result.Errors, c.Errors);
    }
    if (c.Status == MutationStatus::kInvalid && c.Errors.empty()) {
      EXPECT_EQ(result.Errors.size(), 1u);
    }
    EXPECT_EQ(lib_.Live(), live);
  }
  // Checked once after the whole table: had one of the refusals been recorded as a change, there
  // would be a label to undo.
  EXPECT_EQ(testing::UndoLabel(lib_), std::nullopt);

  lib_.WriteLive(live);
  // The task exists but belongs to no chain, so there is nothing to dissolve.
  EXPECT_THAT(Dissolve("0000000a").Errors,
              ElementsAre("select a member of the chain to remove"));
  ChainChange no_revision;
  no_revision.ID = "0000000a";
  no_revision.Steps = {{"0000000a", 1}, {"0000000b", 0}};
  EXPECT_THAT(ChangeChain(lib_.store(), no_revision, kToday).Errors,
              ElementsAre("a store revision is required"));
  no_revision.ExpectedRevision = "elsewhere";
  // The steps are valid and only the revision is wrong, which shows that the refusal comes from
  // the revision alone.
  MutationResult stale = ChangeChain(lib_.store(), no_revision, kToday);
  EXPECT_EQ(stale.Status, "stale");
  EXPECT_THAT(stale.Errors,
              ElementsAre("the task list changed. Reload before editing the "
                          "chain."));
}

// The links are written straight into the file, because ChangeChain refuses this delay from today.
// The failed hand-over refuses the whole completion, so the first step stays open as well.
TEST_F(ChainTest, AHandOverPastTheCalendarIsRefused) {
  const std::string live =
      std::string(kMeta) +
      Top("0000000a", "Wash",
          R"(,"chain":{"next_id":"0000000b","delay_days":3652000,"active":true,"repeating":false})") +
      Top("0000000b", "Dry",
          R"(,"tags":["defer"],"chain":{"delay_days":0,"active":false,"repeating":false})");
  lib_.WriteLive(live);
  EXPECT_THAT(Complete("0000000a").Errors,
              ElementsAre("next step exceeds the supported calendar"));
  EXPECT_EQ(lib_.Live(), live);
}

// 0000000b waits in the chain that starts at 0000000a. Accepting it as the start of a new list
// would leave the old current step linked to a task that had moved elsewhere.
TEST_F(ChainTest, EditingFromAWaitingStepIsRefused) {
  lib_.WriteLive(std::string(kMeta) + Top("0000000a", "Wash") +
                 Top("0000000b", "Dry") + Top("0000000c", "Fold"));
  ASSERT_EQ(Set({{"0000000a", 2}, {"0000000b", 3}}, false).Status, "ok");
  EXPECT_THAT(Set({{"0000000b", 2}, {"0000000c", 3}}, false).Errors,
              ElementsAre("edit the chain starting at its current step"));
}

TEST_F(ChainTest, AnInvalidOrMissingLiveFileIsReported) {
  // Two records share an id, which makes the file invalid as a whole, even though the revision can
  // still be read.
  lib_.WriteLive(std::string(kMeta) + Top("0000000a", "Wash") +
                 Top("0000000a", "Again") + Top("0000000b", "Dry"));
  MutationResult invalid = Set({{"0000000a", 2}, {"0000000b", 3}}, false);
  EXPECT_EQ(invalid.Status, "store_invalid");
  EXPECT_EQ(invalid.Errors.size(), 1u);

  // This library never gets a live file, so the answer is about the missing task list and not
  // about its content.
  Library empty;
  ChainChange change;
  change.ID = "0000000a";
  change.Steps = {{"0000000a", 1}, {"0000000b", 0}};
  change.ExpectedRevision = empty.store().StoreRevision().value_or("");
  EXPECT_EQ(ChangeChain(empty.store(), change, kToday).Status, "not_found");
}

TEST(ChainIDs, WalksFromTheCurrentStepAndStopsOnLoops) {
  // An empty `chain` leaves the field out altogether, giving a task without a link.
  auto task = [](std::string id, std::string chain) {
    record::Record r;
    r.SetString("type", "task");
    r.SetString("id", id);
    if (!chain.empty()) r.Set("chain", chain);
    return r;
  };
  internal::Records chain;
  chain.push_back(task("a", R"({"next_id":"b","delay_days":0,"active":true})"));
  chain.push_back(
      task("b", R"({"next_id":"c","delay_days":0,"active":false})"));
  chain.push_back(
      task("c", R"({"next_id":"a","delay_days":0,"active":false})"));
  // Asked from the last step, the answer still begins at the current one and ends before coming
  // round to it again.
  EXPECT_THAT(internal::chainIDs(chain, "c"), ElementsAre("a", "b", "c"));
  EXPECT_THAT(internal::chainIDs(chain, ""), IsEmpty());
  EXPECT_THAT(internal::chainIDs(chain, "x"), IsEmpty());

  // A loop without a current step, and one the walk from it never closes.
  internal::Records loop;
  loop.push_back(task("a", R"({"next_id":"b","delay_days":0,"active":false})"));
  loop.push_back(task("b", R"({"next_id":"a","delay_days":0,"active":false})"));
  EXPECT_THAT(internal::chainIDs(loop, "a"), IsEmpty());
  // The walk goes a, b, c and back to b, so it never returns to its start at a. The answer is
  // empty, not the part walked so far.
  internal::Records lasso;
  lasso.push_back(task("a", R"({"next_id":"b","delay_days":0,"active":true})"));
  lasso.push_back(
      task("b", R"({"next_id":"c","delay_days":0,"active":false})"));
  lasso.push_back(
      task("c", R"({"next_id":"b","delay_days":0,"active":false})"));
  EXPECT_THAT(internal::chainIDs(lasso, "a"), IsEmpty());
  // A step whose successor carries no link ends the chain there (while
  // the file has links enough to cover the walk).
  internal::Records open_end;
  open_end.push_back(
      task("a", R"({"next_id":"b","delay_days":0,"active":true})"));
  open_end.push_back(task("b", ""));
  // One record has a link, but the walk would cover two steps, a and b, so it is given up.
  EXPECT_THAT(internal::chainIDs(open_end, "a"), IsEmpty());
  // The record z is not on the path. It only raises the number of links in the file from one to
  // two, which is enough for the two steps of the walk.
  open_end.push_back(
      task("z", R"({"next_id":"","delay_days":0,"active":true})"));
  EXPECT_THAT(internal::chainIDs(open_end, "a"), ElementsAre("a", "b"));
}

// Having come out of a flow does not count, so the first section answers false. The weather hold
// sits on 000000b2, two levels below the second section, and is found from the section and from
// the task between them.
TEST(ContainsFollowups, LooksAtTheWholeSubtree) {
  Library lib;
  const std::string project =
      R"({"type":"section","id":"00000002","title":"Garden"})"
      "\n";
  auto under = [](std::string id, std::string parent, std::string extra) {
    return "{\"type\":\"task\",\"id\":\"" + id + "\",\"parent\":\"" + parent +
           "\",\"state\":\"TODO\",\"title\":\"t\"" + extra + "}\n";
  };
  lib.WriteLive(
      std::string(kMeta) + project +
      under("000000a1", "00000002",
            R"(,"flow_origin":{"flow_id":"000000a9","step_id":"s"})") +
      R"({"type":"section","id":"00000003","title":"Shed"})"
      "\n" +
      under("000000b1", "00000003", "") +
      under(
          "000000b2", "000000b1",
          R"(,"weather_hold":{"city":"1","condition":"rain"},"tags":["defer"],"scheduled":"2025-03-01","flow":null)"));
  absl::StatusOr<std::shared_ptr<const Snapshot>> snapshot =
      lib.store().ReadSnapshot(false);
  ASSERT_TRUE(snapshot.ok()) << snapshot.status();
  EXPECT_FALSE((*snapshot)->ContainsFollowups("00000002"));
  EXPECT_TRUE((*snapshot)->ContainsFollowups("00000003"));
  EXPECT_TRUE((*snapshot)->ContainsFollowups("000000b1"));
  // An id with no record, or an empty one, answers false and is no error.
  EXPECT_FALSE((*snapshot)->ContainsFollowups("0000ffff"));
  EXPECT_FALSE((*snapshot)->ContainsFollowups(""));
}

}  // namespace
}  // namespace zorvil::store
