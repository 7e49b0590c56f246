/*
 * Runs changesets against a small library of JSON lines and checks three results: the answer
 * returned, the live text left behind and the label of the undo step. The fixture writes a known
 * text before a test starts, Apply submits changes to one task, and Task parses the live text
 * again, so expectations rest on what was written as well as on the answer. Refusals are checked
 * by comparing the live text with the text before the call. Later tests keep one store across
 * several writes, to compare what it remembers with what a new store reads. The last tests cover
 * validation, field order and labels, mostly through the internal helpers.
 */
#include "store/changeset.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "determinism/clock.h"
#include "determinism/env.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "record/record.h"
#include "store/file_texts.h"
#include "store/store.h"
#include "store/test_util.h"
#include "store/write_test_util.h"
#include "updatestamp/updatestamp.h"

namespace zorvil::store {
namespace {

using testing::Canonical;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kMeta;
using testing::Library;

// The day the changesets run on. It is also the deadline of "Bins", so completing that task here
// happens on its due day.
constexpr char kToday[] = "2025-03-05";

// Builds a change whose value is plain text. Fields that take a flag, a list or a date need a
// value of another kind, hence the other builders further down.
Change Text(std::string field, std::string text) {
  return Change{std::move(field), PatchValue::OfText(std::move(text))};
}

// Takes a ready PatchValue because a location comes in several kinds: null, a parent id as text,
// or a placement.
Change Location(PatchValue value) {
  return Change{"location", std::move(value)};
}

// Drops the values and keeps the order, so a sorted list can be compared by field name and a
// failing case can print which fields it used.
std::vector<std::string> Fields(const std::vector<Change>& changes) {
  std::vector<std::string> out;
  for (const Change& c : changes) out.push_back(c.Field);
  return out;
}

// Has no newline of its own; the library texts add it when they join the lines. Both libraries
// start with this section.
constexpr char kInboxLine[] =
    R"({"type":"section","id":"00000001","title":"Inbox"})";
constexpr char kWorkLine[] =
    R"({"type":"section","id":"00000002","title":"Work"})";

// "Trip" with an open, a proposed and a done subtask; a repeating task; a
// proposal; a plain task in another section.
const std::string kLibrary = Canonical(
    std::string(kMeta) + kInboxLine + "\n" +
    R"({"type":"task","id":"000000a1","parent":"00000001","state":"TODO","title":"Trip","tags":["defer","x"],"updated":"2025-01-01T00:00:00Z#old"}
{"type":"task","id":"000000a2","parent":"000000a1","state":"NEXT","title":"Pack"}
{"type":"task","id":"000000a3","parent":"000000a1","state":"PROPOSED","title":"Rent a car"}
{"type":"task","id":"000000a4","parent":"000000a1","state":"DONE","title":"Book","closed":"2025-01-02"}
{"type":"task","id":"000000b1","parent":"00000001","state":"TODO","title":"Bins","scheduled":"2025-03-03","deadline":"2025-03-05","recur":"+1w"}
{"type":"task","id":"000000c1","parent":"00000001","state":"PROPOSED","title":"Idea"}
)" + kWorkLine +
    "\n" +
    R"({"type":"task","id":"000000d1","parent":"00000002","state":"TODO","title":"Report","updated":"2025-01-01T00:00:00Z#old"}
)");

// Gives a test its own library holding kLibrary. Tests that write more than once put the text back
// themselves when they need the starting state again.
class ChangesetTest : public ::testing::Test {
 protected:
  // The text has gone through Canonical, so a test can compare the live text with kLibrary byte
  // for byte to show that nothing was written.
  void SetUp() override { lib_.WriteLive(kLibrary); }

  // An empty expected revision skips the revision check, so tests that are not about revisions
  // leave it out. HistoryLabel stays empty too, which is why the undo labels seen in these tests
  // are the derived ones.
  MutationResult Apply(std::string id, std::vector<Change> changes,
                       std::string expected = "") {
    Changeset changeset;
    changeset.ID = std::move(id);
    changeset.Changes = std::move(changes);
    changeset.ExpectedRevision = std::move(expected);
    changeset.Today = kToday;
    return ApplyChangeset(lib_.store(), changeset);
  }
  // Gives nullopt when no undo step was recorded, which is how the refusal and no-change tests
  // show that history was left alone.
  std::optional<std::string> UndoLabel() { return testing::UndoLabel(lib_); }
  // The live record with the id.
  record::Record Task(std::string_view id) {
    // A missing live text is parsed as an empty one. The lookup then fails the test below and
    // returns an empty record, so the caller's expectations fail as well instead of the run
    // crashing.
    record::Result parsed = record::Parse(lib_.Live().value_or(""));
    for (const record::Record& r : parsed.Records) {
      if (r.String("id") == id) return r;
    }
    ADD_FAILURE() << "no record " << id;
    return record::Record();
  }

  Library lib_;
};

// "Trip" has one subtask in each case that matters: "Pack" is open and gets closed, "Rent a car"
// is only proposed and stays as it is, and "Book" is already done and keeps its own closing date.
TEST_F(ChangesetTest, CompletingATaskClosesItsOpenSubtasksOnly) {
  MutationResult result = Apply("000000a1", {Text("state", "DONE")});
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  // The task itself comes first, then the subtask closed with it. The proposed and the done
  // subtask are not reported, as neither was changed.
  EXPECT_THAT(result.TouchedIDs, ElementsAre("000000a1", "000000a2"));
  const record::Record trip = Task("000000a1");
  EXPECT_EQ(trip.String("state"), "DONE");
  EXPECT_EQ(trip.String("closed"), kToday);
  // Completion removes the "defer" tag and keeps the rest: ["defer","x"] becomes ["x"].
  EXPECT_EQ(record::DecodeStrings(trip.Get("tags").value_or("")),
            std::vector<std::string>{"x"});
  EXPECT_EQ(Task("000000a2").String("state"), "DONE");
  // Compares the whole dumped record, so a stray stamp or closing date would be caught as well as
  // a changed state. DumpRecord leaves out the line end, hence the added newline.
  EXPECT_EQ(
      record::DumpRecord(Task("000000a3")).value_or("") + "\n",
      Canonical(
          R"({"type":"task","id":"000000a3","parent":"000000a1","state":"PROPOSED","title":"Rent a car"})"
          "\n"));
  // Closing it again would have replaced this date with kToday.
  EXPECT_EQ(Task("000000a4").String("closed"), "2025-01-02");
  EXPECT_EQ(UndoLabel(), "edit state: Trip");
}

TEST_F(ChangesetTest, AProposalMustBeApprovedBeforeItIsCompleted) {
  MutationResult result = Apply("000000c1", {Text("state", "DONE")});
  EXPECT_EQ(result.Status, "invalid");
  EXPECT_THAT(result.Errors,
              ElementsAre("approve the proposal before completing it"));
  EXPECT_EQ(lib_.Live(), kLibrary);
  EXPECT_EQ(UndoLabel(), std::nullopt);
}

TEST_F(ChangesetTest, CompletingARepeatingTaskRollsItOn) {
  MutationResult result = Apply("000000b1", {Text("state", "DONE")});
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(result.Summary.Action, "recurrence_advanced");
  EXPECT_EQ(result.Summary.TaskID, "000000b1");
  // From and To are the old and new deadline, not the scheduled dates.
  EXPECT_EQ(result.Summary.From, "2025-03-05");
  EXPECT_EQ(result.Summary.To, "2025-03-12");
  const record::Record bins = Task("000000b1");
  EXPECT_EQ(bins.String("state"), "TODO");
  EXPECT_EQ(bins.String("scheduled"), "2025-03-10");
  EXPECT_EQ(bins.String("deadline"), "2025-03-12");
  EXPECT_EQ(bins.String("body"), "- Did [2025-03-05].");
}

// The second case sets two fields to the values they already hold, so several idle changes
// together must count as no change too.
TEST_F(ChangesetTest, TheSameValueAgainChangesNothing) {
  for (const std::vector<Change>& changes :
       {std::vector<Change>{Text("title", "Report")},
        std::vector<Change>{Text("state", "TODO"), Text("title", "Report")}}) {
    MutationResult result = Apply("000000d1", changes);
    EXPECT_EQ(result.Status, "no_change") << result.FirstError();
    EXPECT_THAT(result.Errors, IsEmpty());
    // The answer still carries the revision of the unchanged files and a snapshot, so a caller can
    // go on from it without reading again.
    EXPECT_EQ(result.StoreRevision, internal::revisionOfSnapshot(lib_.Texts()));
    EXPECT_NE(result.ReadSnapshot, nullptr);
    EXPECT_EQ(lib_.Live(), kLibrary);
    EXPECT_EQ(UndoLabel(), std::nullopt);
  }
}

// The pinned time is 09:30 at +01:00, which is stamped as 08:30Z, and the device "Studio Desk"
// appears in the stamp as "studio".
TEST_F(ChangesetTest, OnlyTheChangedTaskIsStamped) {
  const determinism::Env env(std::map<std::string, std::string, std::less<>>{
      {"ZORVIL_PIN_NOW", "2025-03-07T09:30:00+01:00"},
      {"ZORVIL_DEVICE", "Studio Desk"}});
  // The clock and device have to be in the options before Apply asks the library for its store.
  lib_.options().Now = determinism::Clock(env);
  lib_.options().Device = updatestamp::Device(env);
  MutationResult result = Apply("000000d1", {Text("title", "Quarterly")});
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_THAT(result.TouchedIDs, ElementsAre("000000d1"));
  const std::string before_line = Canonical(
      R"({"type":"task","id":"000000d1","parent":"00000002","state":"TODO","title":"Report","updated":"2025-01-01T00:00:00Z#old"})"
      "\n");
  const std::string after_line = Canonical(
      R"({"type":"task","id":"000000d1","parent":"00000002","state":"TODO","title":"Quarterly","updated":"2025-03-07T08:30:00Z#studio"})"
      "\n");
  // Swaps one line in the full starting text and compares the whole file. "Trip" also carries an
  // old stamp, so restamping a task that was not changed would show up here.
  std::string want = kLibrary;
  const size_t at = want.find(before_line);
  ASSERT_NE(at, std::string::npos);
  want.replace(at, before_line.size(), after_line);
  EXPECT_EQ(lib_.Live(), want);
  EXPECT_EQ(UndoLabel(), "edit title: Report");
}

TEST_F(ChangesetTest, ChangesRunInFieldOrderAndAreAllOrNothing) {
  // Given state first, the title still goes first: the label names the
  // old title and both fields in field order.
  MutationResult result =
      Apply("000000d1", {Text("state", "NEXT"), Text("title", "Renamed")});
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(UndoLabel(), "edit title, state: Report");
  EXPECT_EQ(Task("000000d1").String("title"), "Renamed");
  EXPECT_EQ(Task("000000d1").String("state"), "NEXT");

  // A refused later change leaves the earlier ones unwritten.
  const std::optional<std::string> live = lib_.Live();
  // The new title and the state would each be acceptable alone. The bad priority between them has
  // to stop both from reaching the file.
  result = Apply("000000d1", {Text("title", "Again"), Text("priority", "Z"),
                              Text("state", "DONE")});
  EXPECT_EQ(result.Status, "invalid");
  EXPECT_THAT(result.Errors, ElementsAre("priority must be A, B, C, or nil"));
  EXPECT_EQ(lib_.Live(), live);
}

// Shows why the order of fields matters. The new scheduled date 03-04 is one day before the
// deadline 03-05, so after the roll to 03-12 it must be 03-11. Had the state run first, the roll
// would have used the old 03-03, and 03-04 would then have overwritten the result.
TEST_F(ChangesetTest, ScheduledIsSetBeforeTheRepeatingTaskRolls) {
  MutationResult result = Apply(
      "000000b1", {Text("state", "DONE"),
                   Change{"scheduled", [] {
                            PatchValue v;
                            v.Kind = ValueKind::kTemporal;
                            // Holds a bare date with the remaining parts left empty or zero.
                            v.Value = temporal::Value{
                                *temporal::ParseDate("2025-03-04"), "", "", 0};
                            return v;
                          }()}});
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(result.Summary.Action, "recurrence_advanced");
  // The deadline anchors the roll; the new scheduled date keeps its offset.
  EXPECT_EQ(Task("000000b1").String("scheduled"), "2025-03-11");
  EXPECT_EQ(Task("000000b1").String("deadline"), "2025-03-12");
}

// A date_clear without a text value removes both dates. The repeat rule goes with them, since no
// date is left for it to move.
TEST_F(ChangesetTest, ClearingBothDatesDropsTheRepeatRule) {
  MutationResult result = Apply("000000b1", {Change{"date_clear", {}}});
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  const record::Record bins = Task("000000b1");
  EXPECT_FALSE(bins.Has("scheduled"));
  EXPECT_FALSE(bins.Has("deadline"));
  EXPECT_FALSE(bins.Has("recur"));
  EXPECT_EQ(UndoLabel(), "remove dates: Bins");
}

TEST_F(ChangesetTest, RevisionPartsGuardOnlyWhatTheChangesTouch) {
  using testing::RevisionPart;
  // The outdated revisions are made from this one by changing a single part, so a stale answer can
  // be put down to that part alone.
  const std::string current = testing::RevisionOf(lib_, "000000d1");
  const std::string old_lifecycle =
      testing::WithOutdatedPart(current, RevisionPart::kLifecycle);
  const std::string old_location =
      testing::WithOutdatedPart(current, RevisionPart::kLocation);
  const std::string old_semantic =
      testing::WithOutdatedPart(current, RevisionPart::kSemantic);
  // Must differ from the revision of the live files. It goes into a placement, whose own guard
  // then refuses the move.
  const std::string stale_store = "s1." + std::string(64, '0');
  struct Case {
    std::vector<Change> Changes;
    std::string Expected;
    std::string Status;
  };
  // The two placement cases share the outdated location part. The one with a stale store revision
  // is refused by that guard, while the one without a guard goes through, which shows that the
  // location part is not compared for placements.
  const std::vector<Case> cases = {
      {{Text("state", "NEXT")}, old_lifecycle, "stale"},
      {{Location(PatchValue::OfText("00000001"))}, old_location, "stale"},
      {{Location(PatchValue::None())}, old_location, "stale"},
      {{Location(PatchValue::OfPlacement({"00000001", "", stale_store}))},
       old_location,
       "stale"},
      {{Text("title", "T")}, old_semantic, "stale"},
      {{Text("title", "T")}, "v1." + std::string(63, 'a') + ".x.y", "invalid"},
      // Parts the changes do not touch are not compared.
      {{Location(PatchValue::OfPlacement({"00000001", "", ""}))},
       old_location,
       "ok"},
  };
  for (const Case& c : cases) {
    // Revisions were taken from kLibrary, and a case that succeeds changes the file, so the text
    // is restored before the next one.
    lib_.WriteLive(kLibrary);
    MutationResult result = Apply("000000d1", c.Changes, c.Expected);
    EXPECT_EQ(result.Status, c.Status)
        << ::testing::PrintToString(Fields(c.Changes)) << " "
        << result.FirstError();
    if (c.Status == "invalid") {
      EXPECT_THAT(result.Errors, ElementsAre("malformed expected_revision"));
    }
  }
  // The counterpart of the first case: the lifecycle part is just as outdated, but a title change
  // does not look at it.
  lib_.WriteLive(kLibrary);
  MutationResult result =
      Apply("000000d1", {Text("title", "Still fine")}, old_lifecycle);
  EXPECT_EQ(result.Status, "ok") << result.FirstError();
}

// "Pack" sits under "Trip", which sits in the Inbox. A null location skips the task above it and
// lands in that section, 00000001.
TEST_F(ChangesetTest, LocationValues) {
  // A null location leaves for the enclosing section.
  MutationResult result = Apply("000000a2", {Location(PatchValue::None())});
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(Task("000000a2").String("parent"), "00000001");

  // An unknown placement target is refused before any change applies.
  lib_.WriteLive(kLibrary);
  // The title change is valid and comes earlier in the field order, so the unchanged file at the
  // end shows that the unknown target stopped it too.
  result = Apply("000000d1",
                 {Text("title", "X"),
                  Location(PatchValue::OfPlacement({"0000ffff", "", ""}))});
  EXPECT_EQ(result.Status, "not_found");
  EXPECT_THAT(
      result.Errors,
      ElementsAre("parent_id does not identify a live task or section"));
  EXPECT_EQ(result.FieldErrors.count("parent_id"), 1u);
  // A refused move still reports where the task is and where it was asked to go: from its current
  // section to the unknown id.
  EXPECT_EQ(result.Summary.From, "00000002");
  EXPECT_EQ(result.Summary.To, "0000ffff");
  EXPECT_EQ(lib_.Live(), kLibrary);

  // The refusal above wrote nothing, so the library needs no reset before this move.
  result = Apply("000000d1", {Location(PatchValue::OfText("00000001"))});
  ASSERT_EQ(result.Status, "ok") << result.FirstError();
  EXPECT_EQ(Task("000000d1").String("parent"), "00000001");
}

TEST_F(ChangesetTest, RefusalsBeforeTheTaskIsChanged) {
  EXPECT_EQ(Apply("0000ffff", {Text("title", "X")}).Status, "not_found");
  // Filled in by hand because Apply sets Today to kToday. The day has the right shape but is not
  // in the calendar, so a check of the pattern alone would let it through.
  Changeset bad_day;
  bad_day.ID = "000000d1";
  bad_day.Changes = {Text("title", "X")};
  bad_day.Today = "2025-02-30";
  MutationResult result = ApplyChangeset(lib_.store(), bad_day);
  EXPECT_EQ(result.Status, "invalid");
  EXPECT_THAT(result.Errors, ElementsAre("today must be an ISO date"));

  // One existing record has a priority outside A, B and C. The change tried next would correct
  // exactly that, and is still refused: a library that fails its checks is not written through a
  // changeset.
  const std::string broken =
      kLibrary +
      R"({"type":"task","id":"000000e1","parent":"00000002","state":"TODO","title":"Bad","priority":"Z"})"
      "\n";
  lib_.WriteLive(broken);
  result = Apply("000000e1", {Text("priority", "A")});
  EXPECT_EQ(result.Status, "store_invalid");
  EXPECT_EQ(result.Errors.size(), 1u);
  EXPECT_EQ(lib_.Live(), broken);
}

// Chain steps, a weather hold and a task with a lead a newer engine wrote
// around plain tasks: the rules a change of one task's own fields can break.
const std::string kRuledLibrary = Canonical(
    std::string(kMeta) + kInboxLine + "\n" +
    R"({"type":"task","id":"000000e1","parent":"00000001","state":"TODO","title":"Step one","chain":{"next_id":"000000e2","delay_days":0,"active":true,"repeating":false}}
{"type":"task","id":"000000e2","parent":"00000001","state":"TODO","title":"Step two","tags":["defer"],"chain":{"next_id":"","delay_days":0,"active":false,"repeating":false}}
{"type":"task","id":"000000a9","parent":"00000001","state":"TODO","title":"Plain","updated":"2025-01-01T00:00:00Z#old"}
{"type":"task","id":"000000f1","parent":"00000001","state":"TODO","title":"Walk","scheduled":"2025-03-06","tags":["defer"],"weather_hold":{"city":"2950159","condition":"rain"},"flow_origin":{"flow_id":"000000f1","step_id":"s1"}}
{"type":"task","id":"000000f2","parent":"00000001","state":"TODO","title":"Rent","deadline":"2025-04-01","lead":"03d"}
)");

// The same records in a text the writer would not write: a space after
// each opening brace.
std::string SpacedOut(std::string text) {
  // Turns {"type" into { "type", nested objects included. JSON ignores the space, so the records
  // are the same while the bytes differ. Searching on from at + 2 steps over the brace and the new
  // space. A brace inside a title would be changed too, and these texts have none.
  for (size_t at = text.find('{'); at != std::string::npos;
       at = text.find('{', at + 2)) {
    text.insert(at + 1, " ");
  }
  return text;
}

// Builds a yes-or-no change, as used for "deferred" and "activate".
Change Flag(std::string field, bool on) {
  PatchValue value;
  value.Kind = ValueKind::kBool;
  value.Boolean = on;
  return Change{std::move(field), std::move(value)};
}

// Carries a whole list of tags under the "tags" field, unlike a tag_delta change.
Change Tags(std::vector<std::string> tags) {
  PatchValue value;
  value.Kind = ValueKind::kList;
  value.List = std::move(tags);
  return Change{"tags", std::move(value)};
}

// Gives an empty list when the answer has no snapshot. A record that cannot be dumped keeps its
// place as a fixed word, so two lists still line up when compared.
std::vector<std::string> DumpedLive(const MutationResult& result) {
  std::vector<std::string> out;
  if (result.ReadSnapshot == nullptr) return out;
  for (const record::Record& r : result.ReadSnapshot->live_records()) {
    out.push_back(record::DumpRecord(r).value_or("unwritable"));
  }
  return out;
}

// A change of a task's own fields over a text that is its records'
// rendering replaces that one line; over any other text the whole file is
// planned again. Both give the same answers, files and checks, also through
// the later writes of one long-lived store.
TEST(OwnFieldChangeTest, WritesWhatTheWholePlanWrites) {
  // The steps build on one another: each starts from the text the one before it left. Refused and
  // idle steps are mixed with successful ones, so the long-lived store also has to answer
  // correctly after a write that did not happen.
  struct Step {
    const char* ID;
    std::vector<Change> Changes;
    const char* Status;
  } steps[] = {
      {"000000e2", {Text("title", "Step 2")}, "ok"},
      {"000000e2", {Text("deadline", "2025-03-09")}, "invalid"},
      {"000000e1", {Flag("deferred", true)}, "invalid"},
      {"000000f1", {Flag("activate", true)}, "invalid"},
      {"000000f1", {Tags({"rain"})}, "ok"},
      {"000000f2", {Text("lead", "3d")}, "invalid"},
      {"000000f2", {Text("title", "Rent a van")}, "ok"},
      {"000000a9", {Text("title", "Plain")}, "no_change"},
      {"000000a9",
       {Text("title", "Plainer"), Text("priority", "A"),
        Text("body_append", "a note")},
       "ok"},
  };
  Library own;
  Library whole;
  own.WriteLive(kRuledLibrary);
  // Kept for all steps on purpose, while the other library is asked for a store at each step.
  const Store store = own.store();
  // Reads once before the first write, so the store already has a checked text to work from when
  // the steps begin.
  ASSERT_TRUE(store.CheckedReadSnapshot()->OK());
  for (const Step& step : steps) {
    SCOPED_TRACE(step.ID + std::string(" ") + step.Changes.front().Field);
    const std::optional<std::string> was = own.Live();
    ASSERT_TRUE(was.has_value());
    // Gives the second library the same records in a text that is not their rendering, which
    // forces the whole-file plan for the same change.
    whole.WriteLive(SpacedOut(*was));
    Changeset changeset;
    changeset.ID = step.ID;
    changeset.Changes = step.Changes;
    changeset.Today = kToday;
    const MutationResult a = ApplyChangeset(store, changeset);
    const MutationResult b = ApplyChangeset(whole.store(), changeset);
    EXPECT_EQ(a.Status, step.Status) << a.FirstError();
    EXPECT_EQ(a.Status, b.Status);
    EXPECT_EQ(a.Errors, b.Errors);
    EXPECT_EQ(a.TouchedIDs, b.TouchedIDs);
    EXPECT_EQ(a.Summary.Action, b.Summary.Action);
    EXPECT_EQ(a.Summary.TaskID, b.Summary.TaskID);
    EXPECT_EQ(DumpedLive(a), DumpedLive(b));
    // Files and store revisions can be compared only after a write, when both libraries hold the
    // rendered text. After a refusal or no change the second one still has its extra spaces.
    if (a.Status == "ok") {
      EXPECT_EQ(own.Live(), whole.Live());
      EXPECT_EQ(a.StoreRevision, b.StoreRevision);
    } else {
      EXPECT_EQ(own.Live(), was);
    }
    // The long-lived store checked the new text from what it found in the
    // text before; a new store checks it whole.
    const absl::StatusOr<CheckedRead> kept = store.CheckedReadSnapshot();
    const absl::StatusOr<CheckedRead> fresh = own.store().CheckedReadSnapshot();
    ASSERT_TRUE(kept.ok() && fresh.ok());
    EXPECT_TRUE(kept->OK());
    EXPECT_EQ(kept->Errors, fresh->Errors);
    EXPECT_EQ(kept->Warnings, fresh->Warnings);
    // Makes sure the comparison of warnings is not just between two empty lists.
    EXPECT_FALSE(fresh->Warnings.empty());
  }
  // The label uses the old title "Plain" and names body_append as "note".
  EXPECT_EQ(UndoLabel(own), "edit title, priority, note: Plain");
}

// The revision a long-lived store's read asked for, as that read answers it.
std::string AskedRevision(const Store& store, std::string_view id) {
  // An empty result stands for a failed read, an invalid library or an unknown id. Callers must
  // check for it, because an empty expected revision would switch off the very check they are
  // testing.
  const absl::StatusOr<CheckedRead> read = store.CheckedReadSnapshot();
  if (!read.ok() || !read->OK()) return "";
  for (const Item& item : read->Snapshot->items()) {
    if (item.ID == id) return read->Snapshot->RevisionFor(item);
  }
  return "";
}

// A store that kept a read's revisions checks the expected revision against
// them only while the file is the one that read was made of.
TEST_F(ChangesetTest, TheExpectedRevisionIsTheFilesAsTheyAreNow) {
  // One store serves the whole test, so the revisions it kept from earlier reads are in play at
  // each write.
  const Store store = lib_.store();
  const std::string first = AskedRevision(store, "000000d1");
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(ApplyChangeset(store, {.ID = "000000d1",
                                   .Changes = {Text("title", "Quarterly")},
                                   .ExpectedRevision = first,
                                   .Today = kToday})
                .Status,
            "ok");
  const std::string second = AskedRevision(store, "000000d1");
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  // Sends the revision from before the first write again. That write changed the title, so it no
  // longer matches.
  EXPECT_EQ(ApplyChangeset(store, {.ID = "000000d1",
                                   .Changes = {Text("title", "Yearly")},
                                   .ExpectedRevision = first,
                                   .Today = kToday})
                .Status,
            "stale");
  // Changed behind the store's back: the revision it kept is no longer
  // the task's.
  const std::string later = AskedRevision(store, "000000d1");
  // The stale attempt wrote nothing, so the revision is the same as before it. This read also lets
  // the store keep that revision just before the file is changed from outside.
  ASSERT_EQ(later, second);
  std::string edited = *lib_.Live();
  const size_t at = edited.find("Quarterly");
  ASSERT_NE(at, std::string::npos);
  // Both words have nine letters, so the file keeps its length and the change cannot be noticed
  // from the size alone.
  lib_.WriteLive(edited.replace(at, 9, "Elsewhere"));
  EXPECT_EQ(ApplyChangeset(store, {.ID = "000000d1",
                                   .Changes = {Text("title", "Monthly")},
                                   .ExpectedRevision = later,
                                   .Today = kToday})
                .Status,
            "stale");
  // The outside edit survives: the refused write did not put its own title over it.
  EXPECT_EQ(Task("000000d1").String("title"), "Elsewhere");
}

// The revision a write's answer names is the one the next write over the
// same text checks: a task with a subtree, one inside it and a leaf, each
// written twice, the second time against the first answer's revision.
TEST_F(ChangesetTest, TheNextWriteChecksTheRevisionTheAnswerNamed) {
  for (const char* id : {"000000a1", "000000a2", "000000d1"}) {
    SCOPED_TRACE(id);
    lib_.WriteLive(kLibrary);
    const Store store = lib_.store();
    // Reads the revision out of the answer's own snapshot, without going back to the files. An
    // empty string means there was no snapshot or the task was not in it.
    const auto answered = [&](const MutationResult& r) {
      if (r.ReadSnapshot == nullptr) return std::string();
      for (const Item& item : r.ReadSnapshot->items()) {
        if (item.ID == id) return r.ReadSnapshot->RevisionFor(item);
      }
      return std::string();
    };
    const MutationResult first = ApplyChangeset(
        store, {.ID = id, .Changes = {Text("title", "One")}, .Today = kToday});
    ASSERT_EQ(first.Status, "ok");
    const std::string named = answered(first);
    ASSERT_FALSE(named.empty());
    // A new store has kept nothing from the write, so its revision comes from the text as it
    // stands.
    EXPECT_EQ(named, AskedRevision(lib_.store(), id));
    const MutationResult second =
        ApplyChangeset(store, {.ID = id,
                               .Changes = {Text("title", "Two")},
                               .ExpectedRevision = named,
                               .Today = kToday});
    ASSERT_EQ(second.Status, "ok");
    EXPECT_EQ(answered(second), AskedRevision(lib_.store(), id));
    // The second write has moved the task past this revision, so using it once more must fail and
    // leave the title at "Two".
    EXPECT_EQ(ApplyChangeset(store, {.ID = id,
                                     .Changes = {Text("title", "Three")},
                                     .ExpectedRevision = named,
                                     .Today = kToday})
                  .Status,
              "stale");
    EXPECT_EQ(Task(id).String("title"), "Two");
  }
}

TEST(ChangesetValidationTest, MessagesInOrder) {
  struct Case {
    std::string ID;
    std::vector<Change> Changes;
    std::vector<std::string> Messages;
  };
  // Several problems are reported together, in a fixed order. A field given three times yields its
  // name twice, once for each repeat, and "recur" counts as the same field as "recurrence". A
  // store revision made of blanks is refused, although an empty one just means no guard. The text
  // "UNNEST" is refused as well: that meaning has its own kind of value.
  const std::vector<Case> cases = {
      {"", {}, {"task id is required", "changes must be a non-empty mapping"}},
      {"000000a1",
       {Text("title", "a"), Text("title", "b"), Text("title", "c"),
        Text("bogus", "x")},
       {R"(changes repeat "title", "title")",
        R"(unknown editable field "bogus")"}},
      {"000000a1",
       {Text("recur", "+1d"), Text("recurrence", "+1w")},
       {R"(changes repeat "recurrence")"}},
      {"000000a1",
       {Change{"tag_delta", {}}, Change{"deferred", {}},
        Change{"date_clear", {}}, Change{"scheduled", {}},
        Change{"body_append", {}}, Change{"body", {}}, Change{"activate", {}}},
       {"tag_delta cannot be combined with tag slice changes",
        "date_clear cannot be combined with scheduled or deadline",
        "body_append cannot be combined with body",
        "activate cannot be combined with deferred or scheduled"}},
      {"000000a1",
       {Location(PatchValue::OfPlacement({"nope", "bad", " \t"}))},
       {"parent_id must be a stable id", "before_id must be a stable id or nil",
        "store_revision must be a non-empty revision"}},
      {"000000a1",
       {Location(PatchValue::OfText("UNNEST"))},
       {"location must be a stable parent id, UNNEST, or "
        "Zorvil::TaskPlacement"}},
  };
  Library lib;
  for (const Case& c : cases) {
    Changeset changeset;
    changeset.ID = c.ID;
    changeset.Changes = c.Changes;
    changeset.Today = kToday;
    // Refused before the lock: the library does not even exist.
    MutationResult result = ApplyChangeset(lib.store(), changeset);
    EXPECT_EQ(result.Status, "invalid");
    EXPECT_EQ(result.Errors, c.Messages);
  }
  // The placement's parent may be the word "root" instead of an id. Its store revision is only
  // checked for having content here; whether it matches the files is decided later.
  for (const PatchValue& fine :
       {PatchValue::None(), PatchValue::Unnest(),
        PatchValue::OfText("000000a1"),
        PatchValue::OfPlacement({"root", "000000a1", "s1.x"})}) {
    EXPECT_THAT(internal::locationValueErrors(fine), IsEmpty());
  }
}

// "alpha" and "zeta" are not known fields, so they follow "state" by name although "zeta" was
// given first.
TEST(ChangesetOrderTest, FixedOrderThenUnknownFieldsByName) {
  const std::vector<Change> ordered = internal::orderedChanges(
      {Text("state", "1"), Text("zeta", "2"), Text("title", "3"),
       Text("alpha", "4"), Text("location", "5"), Text("title", "6")});
  EXPECT_THAT(Fields(ordered), ElementsAre("title", "title", "location",
                                           "state", "alpha", "zeta"));
  // Both titles have the same rank, so the sort has to keep them as given: "3" before "6".
  EXPECT_EQ(ordered[0].Value.TextValue, "3");
  EXPECT_EQ(ordered[1].Value.TextValue, "6");
}

TEST(ChangesetLabelTest, DerivedLabels) {
  struct Case {
    std::vector<Change> Changes;
    std::string Label;
  };
  // Some changes have wording of their own when they stand alone, such as "note" or "remove
  // dates". Combined with others they become short names in one "edit" list, where date_clear
  // reads "dates" and tag_delta reads "tags".
  const std::vector<Case> cases = {
      {{Change{"activate", {}}}, "activate: T"},
      {{Change{"tag_delta", {}}}, "tags: T"},
      {{Text("date_clear", "deadline")}, "remove deadline: T"},
      {{Change{"date_clear", {}}}, "remove dates: T"},
      {{Text("body_append", "x")}, "note: T"},
      {{Text("title", "x")}, "edit title: T"},
      {{Text("title", "x"), Change{"tag_delta", {}}, Change{"date_clear", {}},
        Text("body_append", "x")},
       "edit title, tags, dates, note: T"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::changesetLabel(c.Changes, "T"), c.Label);
  }
}

}  // namespace
}  // namespace zorvil::store
