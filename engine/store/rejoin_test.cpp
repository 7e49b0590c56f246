/*
 * Runs the rejoin of a device with a library from review to join to undo, on real files in a test
 * library. A review compares the two sides and gives a token; a join must bring that token back
 * with the same choices, and the record it leaves lets RejoinRestore put the old files back. Every
 * call also carries the revision the caller believes the store has, so the tests take care when
 * they read it. After most calls they check the files and the journal labels as well as the
 * status, to show what was or was not written.
 */
#include "store/rejoin.h"

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "jsonout/writer.h"
#include "record/record.h"
#include "store/ids.h"
#include "store/rejoin_test_util.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using testing::ArchivedGarden;
using ::testing::ElementsAre;
using testing::Garden;
using ::testing::IsEmpty;
using testing::kInbox;
using testing::kMeta;
using testing::kProjectsRoot;
using testing::Library;

// A task under the Inbox, edited at `updated`.
std::string Task(const std::string& id, const std::string& title,
                 const std::string& updated = "",
                 const std::string& extra = "") {
  // The title's closing quote is written here and the brace only at the end, so that `updated` and
  // `extra` can go in between. `extra` is pasted in raw and has to bring its own leading comma.
  std::string out = absl::StrCat(R"({"type":"task","id":")", id,
                                 R"(","parent":"00000001","state":"TODO",)",
                                 R"("title":")", title, "\"");
  if (!updated.empty()) absl::StrAppend(&out, R"(,"updated":")", updated, "\"");
  return absl::StrCat(out, extra, "}\n");
}

// The same task archived from the Inbox.
std::string Archived(const std::string& id, const std::string& title) {
  return absl::StrCat(R"({"type":"task","id":")", id,
                      R"(","state":"DONE","title":")", title,
                      R"(","closed":"2025-01-02","archived":"2025-01-03",)",
                      R"("archived_parent":"00000001"})", "\n");
}

// The revision is worked out from the very texts in the pair. A request whose revision does not
// name its texts is refused as "invalid", so tests build the library's side through this helper.
SyncPair Pair(const std::string& live,
              const std::optional<std::string>& archive) {
  return {live, archive, StoreRevisionForContents(live, archive)};
}

// Reads the files at the moment of the call, so the answer changes with every write. Take it
// before a join to get the old revision and after it to get the new one.
std::string Revision(const Library& lib) {
  return StoreRevisionForContents(lib.Live(), lib.Archive());
}

// A state without a label is listed as "". The state a history starts from has none, so one sync
// step reads as "", "sync library".
std::vector<std::string> JournalLabels(const Store& store) {
  std::vector<std::string> out;
  for (const journal::State& s : internal::journal(store).Load().States) {
    out.push_back(s.Label.value_or(""));
  }
  return out;
}

// The word `struct` is needed: a function named RejoinReview in the same namespace hides the
// type's plain name.
std::string ReviewJSON(const struct RejoinReview& review) {
  jsonout::Writer w;
  review.WriteJSON(w);
  return w.Take();
}

// One day apart, so which edit is the later one does not depend on a time zone.
constexpr char kEarly[] = "2026-01-01T10:00:00Z#dev";
constexpr char kLate[] = "2026-01-02T10:00:00Z#dev";

// One task edited on both sides, the device's edit the later one.
class OneDifferenceTest : public ::testing::Test {
 protected:
  // The device holds 0000000a as "Dig" and its own 0000000c; the library holds 0000000a as "Dig
  // deep" and its own 0000000b. With the shared Inbox this gives one record for each count a
  // review makes, blocked aside.
  void SetUp() override {
    deviceLive_ = absl::StrCat(kMeta, kInbox, Task("0000000a", "Dig", kLate),
                               Task("0000000c", "Mine"));
    lib_.WriteLive(deviceLive_);
    library_ =
        Pair(absl::StrCat(kMeta, kInbox, Task("0000000a", "Dig deep", kEarly),
                          Task("0000000b", "Theirs")),
             std::nullopt);
  }

  // Built anew on each call, with the revision of the files as they are then. A request made
  // before a join keeps the old revision, which the tests later use as a stale one.
  RejoinRequest Request() const {
    RejoinRequest request;
    request.ExpectedRevision = Revision(lib_);
    request.Remote = library_;
    return request;
  }

  Library lib_;
  std::string deviceLive_;
  SyncPair library_;
};

TEST_F(OneDifferenceTest, ReviewSuggestsTheLaterEditAndPlansTheCombination) {
  const Store store = lib_.store();
  RejoinRequest request = Request();
  request.Detail = {"0000000a"};
  const RejoinResult review = RejoinReview(store, request);
  ASSERT_EQ(review.Status, "ok");
  EXPECT_EQ(review.Record, "");
  const struct RejoinReview& r = review.Review;
  EXPECT_EQ(r.Counts.Identical, 1);  // the Inbox
  EXPECT_EQ(r.Counts.Differs, 1);
  EXPECT_EQ(r.Counts.DeviceOnly, 1);
  EXPECT_EQ(r.Counts.LibraryOnly, 1);
  ASSERT_EQ(r.Differs.size(), 1u);
  const RejoinDiffer& d = r.Differs[0];
  EXPECT_EQ(d.ID, "0000000a");
  // The two edits also differ in `updated`, but that is not listed as a field that differs.
  EXPECT_THAT(d.Fields, ElementsAre("title"));
  // The device's edit is from January 2 and the library's from January 1. With no choice and no
  // preference in the request, the review's choice follows the suggestion.
  EXPECT_EQ(d.Suggested, "device");
  EXPECT_EQ(d.Choice, "device");
  EXPECT_EQ(d.Library.Title, "Dig deep");
  EXPECT_EQ(d.Device.Updated, kLate);
  // Detail values are JSON texts, so a string keeps its quotes.
  EXPECT_EQ(r.Detail.at("0000000a").at("title").Library, "\"Dig deep\"");
  EXPECT_TRUE(r.Plan.OK);
  EXPECT_THAT(r.Plan.Problems, IsEmpty());
  // The Inbox, 0000000a, 0000000b and 0000000c, the differing task counted once.
  EXPECT_EQ(r.Plan.Combined, 4);
  // The library lacks "Mine" and the device's title for 0000000a, and the device lacks "Theirs",
  // so both sides have something to receive.
  EXPECT_TRUE(r.Plan.WillUpload);
  EXPECT_TRUE(r.Plan.ChangesDevice);
  EXPECT_EQ(r.Token.size(), 64u);
  // The review wrote nothing.
  EXPECT_EQ(lib_.Live(), deviceLive_);
  EXPECT_THAT(JournalLabels(store), IsEmpty());
  // Asked again unchanged, the same token.
  EXPECT_EQ(RejoinReview(store, request).Review.Token, r.Token);
  const std::string json = ReviewJSON(r);
  EXPECT_THAT(json, ::testing::StartsWith(
                        R"({"counts":{"identical":1,"differs":1,)"
                        R"("device_only":1,"library_only":1,"blocked":0},)"));
  EXPECT_THAT(
      json, ::testing::HasSubstr(R"("detail":{"0000000a":{"title":{"library":)"
                                 R"("Dig deep","device":"Dig"}}})"));
}

TEST_F(OneDifferenceTest, JoinTakesTheReviewedChoicesRecordsAndRestores) {
  const Store store = lib_.store();
  const RejoinResult review = RejoinReview(store, Request());
  ASSERT_EQ(review.Status, "ok");

  RejoinRequest join = Request();
  join.Token = review.Review.Token;
  // Without choices or a preference a join does not suggest.
  const RejoinResult unsettled = RejoinJoin(store, join);
  // The review alone falls back on its suggestion. A join answers with the differences still open
  // and leaves the files as they were.
  EXPECT_EQ(unsettled.Status, "rejoin_unsettled");
  EXPECT_EQ(unsettled.Review.Differs.size(), 1u);
  EXPECT_EQ(lib_.Live(), deviceLive_);

  // The token was given for a combination that takes the device's version, so it does not fit the
  // opposite choice.
  join.Choices = {{"0000000a", "library"}};
  EXPECT_EQ(RejoinJoin(store, join).Status, "review_stale");

  // Spelling out the suggestions gives the same combination the review showed, so its token holds
  // although the review itself was asked without choices.
  for (const RejoinDiffer& d : review.Review.Differs) {
    join.Choices[d.ID] = d.Suggested;
  }
  const RejoinResult joined = RejoinJoin(store, join);
  ASSERT_EQ(joined.Status, "ok");
  EXPECT_THAT(joined.Record, ::testing::MatchesRegex("[0-9a-f]{16}"));
  // The review already named the revision the join ends at, so a caller can tell beforehand what
  // will be installed.
  EXPECT_EQ(joined.Pair.Revision, review.Review.Plan.TargetRevision);
  EXPECT_EQ(lib_.Live(), joined.Pair.Live);
  EXPECT_EQ(lib_.Archive(), joined.Pair.Archive);
  const record::Result live = record::Parse(joined.Pair.Live);
  std::vector<std::string> titles;
  for (const record::Record& r : live.Records) {
    if (r.String("type") == "task") titles.push_back(r.String("title"));
  }
  // The combination keeps the device's "Dig", each side's own task, and nothing twice.
  EXPECT_THAT(titles, ElementsAre("Dig", "Mine", "Theirs"));
  EXPECT_THAT(JournalLabels(store), ElementsAre("", "sync library"));

  auto [info, status] = RejoinRecord(store);
  ASSERT_EQ(status, "ok");
  EXPECT_EQ(info.ID, joined.Record);
  // The store's clock in the process's zone, whole seconds.
  EXPECT_THAT(info.Created,
              ::testing::MatchesRegex("2024-03-0[456]T[0-9]{2}:[0-9]{2}:09"
                                      "(Z|[-+][0-9]{2}:[0-9]{2})"));
  // The record keeps all three revisions: the device before the join, the library as it was sent,
  // and the result.
  EXPECT_EQ(info.LocalRevision, join.ExpectedRevision);
  EXPECT_EQ(info.LibraryRevision, library_.Revision);
  EXPECT_EQ(info.TargetRevision, joined.Pair.Revision);
  // Only tasks that differ are counted as chosen. The tasks found on one side alone do not appear
  // in either number.
  EXPECT_EQ(info.DeviceChosen, 1);
  EXPECT_EQ(info.LibraryChosen, 0);
  EXPECT_TRUE(info.UndoAvailable);

  EXPECT_EQ(
      RejoinRestore(store, "0123456789abcdef", joined.Pair.Revision).Status,
      "rejoin_missing");
  // The record is the right one, but the revision is the one from before the join, so the undo is
  // refused.
  EXPECT_EQ(RejoinRestore(store, joined.Record, join.ExpectedRevision).Status,
            "stale");
  const RejoinResult restored =
      RejoinRestore(store, joined.Record, joined.Pair.Revision);
  ASSERT_EQ(restored.Status, "ok");
  // The undo brings back the exact text from before and again no archive file, not an empty one.
  EXPECT_EQ(restored.Pair, Pair(deviceLive_, std::nullopt));
  EXPECT_EQ(lib_.Live(), deviceLive_);
  EXPECT_EQ(lib_.Archive(), std::nullopt);
  std::tie(info, status) = RejoinRecord(store);
  // The test store's clock gives the same whole second for the join and its undo.
  EXPECT_EQ(info.Restored, info.Created);
  EXPECT_FALSE(info.UndoAvailable);
  // A second undo is refused even with the current revision, because the files are no longer those
  // the join left.
  EXPECT_EQ(RejoinRestore(store, joined.Record, Revision(lib_)).Status,
            "stale");
}

TEST_F(OneDifferenceTest, AnyEditAfterTheJoinEndsItsUndo) {
  const Store store = lib_.store();
  RejoinRequest join = Request();
  join.Prefer = "library";
  // The preference is part of what was reviewed, so the token is asked for with the same request
  // the join will use.
  join.Token = RejoinReview(store, join).Review.Token;
  const RejoinResult joined = RejoinJoin(store, join);
  ASSERT_EQ(joined.Status, "ok");
  EXPECT_TRUE(RejoinRecord(store).first.UndoAvailable);
  // The text is written straight to the file, past the store, so the undo has to notice the change
  // from the file's contents.
  lib_.WriteLive(*lib_.Live() + Task("0000000d", "Later"));
  EXPECT_FALSE(RejoinRecord(store).first.UndoAvailable);
  // The revision given is the current one. What makes it stale is that it is not the join's result
  // any more.
  EXPECT_EQ(RejoinRestore(store, joined.Record, Revision(lib_)).Status,
            "stale");
}

TEST_F(OneDifferenceTest, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    std::string Name;
    RejoinRequest Request;
    std::string Want;
    bool ReviewOnly = false;  // a join shows no field values
  };
  std::vector<Case> cases;
  RejoinRequest r = Request();
  r.Prefer = "both";
  cases.push_back({"unknown preference", r, "invalid_choice"});
  r = Request();
  // The Inbox is the same on both sides, so there is nothing to choose for it.
  r.Choices = {{"00000001", "library"}};
  cases.push_back({"choice for an identical heading", r, "invalid_choice"});
  r = Request();
  r.Choices = {{"0000000a", "either"}};
  cases.push_back({"unknown side", r, "invalid_choice"});
  r = Request();
  // 0000000b is missing on the device, so it has no pair of field values to show.
  r.Detail = {"0000000b"};
  cases.push_back({"detail of a library-only task", r, "invalid_choice", true});
  r = Request();
  // The texts are sound and only the revision is wrong.
  r.Remote.Revision = "s1.not-it";
  cases.push_back({"revision that does not name the texts", r, "invalid"});
  for (const Case& c : cases) {
    const Store store = lib_.store();
    for (bool join : {false, true}) {
      // A join takes no notice of Detail, so the same request would not be refused there for this
      // reason.
      if (join && c.ReviewOnly) continue;
      SCOPED_TRACE(c.Name + (join ? " (join)" : " (review)"));
      const RejoinResult result =
          join ? RejoinJoin(store, c.Request) : RejoinReview(store, c.Request);
      EXPECT_EQ(result.Status, c.Want);
      // A refused request must not hand out a token, or a later join could use it.
      EXPECT_EQ(result.Review.Token, "");
      EXPECT_THAT(result.Review.Differs, IsEmpty());
    }
  }
  const Store store = lib_.store();
  // A bad preference is refused before anything is counted; a bad choice
  // after.
  r = Request();
  r.Prefer = "both";
  EXPECT_EQ(RejoinReview(store, r).Review.Counts.Identical, 0);
  r = Request();
  r.Choices = {{"00000001", "library"}};
  // The one identical record is the Inbox.
  EXPECT_EQ(RejoinReview(store, r).Review.Counts.Identical, 1);

  r = Request();
  // The request is valid apart from the revision, so this reaches the check against the files.
  r.ExpectedRevision = "s1.old";
  EXPECT_EQ(RejoinJoin(store, r).Status, "stale");
  EXPECT_EQ(lib_.Live(), deviceLive_);
  EXPECT_THAT(JournalLabels(store), IsEmpty());
  EXPECT_EQ(RejoinRecord(store).second, "rejoin_missing");

  // An undone sync step waiting as a redo step detaches the library.
  const journal::Journal history = internal::journal(store);
  // The step is only written to the journal; the files keep deviceLive_, the state before it.
  // Committing state 0 then leaves the sync step ahead of the current state, as an undo would.
  ASSERT_TRUE(history.Record(
      "sync library", {deviceLive_, std::nullopt},
      {deviceLive_ + Task("0000000e", "Weed"), std::nullopt}, "", false));
  ASSERT_TRUE(history.Commit(0));
  EXPECT_EQ(RejoinReview(store, Request()).Status, "sync_detached");
  EXPECT_EQ(RejoinJoin(store, Request()).Status, "sync_detached");
}

TEST(RejoinTest, BlockedTasksLeaveThePlanUnmadeButTheTokenGiven) {
  Library lib;
  lib.WriteLive(absl::StrCat(kMeta, kInbox, Task("0000000a", "Dig")));
  const Store store = lib.store();
  RejoinRequest request;
  request.ExpectedRevision = Revision(lib);
  // The library uses the id of the device's task for a section, and two kinds under one id cannot
  // be combined by choosing a side.
  request.Remote = Pair(absl::StrCat(kMeta, kInbox,
                                     R"({"type":"section","id":"0000000a",)"
                                     R"("title":"Dig"})",
                                     "\n"),
                        std::nullopt);
  const RejoinResult review = RejoinReview(store, request);
  ASSERT_EQ(review.Status, "ok");
  ASSERT_EQ(review.Review.Blocked.size(), 1u);
  EXPECT_EQ(review.Review.Blocked[0].Reason, "kind");
  EXPECT_EQ(review.Review.Blocked[0].Message,
            "This id is a task on this device and a section in the library.");
  EXPECT_EQ(review.Review.Counts.Blocked, 1);
  // A blocked record is counted as blocked and not also as being on one side only.
  EXPECT_EQ(review.Review.Counts.DeviceOnly, 0);
  EXPECT_FALSE(review.Review.Plan.OK);
  EXPECT_EQ(review.Review.Plan.TargetRevision, "");
  // With a valid token the join gets as far as the blocked records and can name them as the
  // reason, where a wrong token would give "review_stale".
  EXPECT_EQ(review.Review.Token.size(), 64u);
  request.Token = review.Review.Token;
  EXPECT_EQ(RejoinJoin(store, request).Status, "rejoin_blocked");
}

TEST(RejoinTest, AJoinThatChangesNothingWritesNoFile) {
  Library lib;
  const std::string live =
      absl::StrCat(kMeta, kInbox, Task("0000000a", "Dig", kEarly));
  lib.WriteLive(live);
  // An archive file holding only the meta record has no tasks, but it still makes the store's
  // revision differ from that of the same texts without an archive.
  lib.WriteArchive(kMeta);
  const Store store = lib.store();
  RejoinRequest request;
  request.ExpectedRevision = Revision(lib);
  // The same records, without an archive file.
  request.Remote = Pair(live, std::nullopt);
  const RejoinResult review = RejoinReview(store, request);
  ASSERT_EQ(review.Status, "ok");
  // The Inbox and the task; the meta record is not counted.
  EXPECT_EQ(review.Review.Counts.Identical, 2);
  // The result keeps the device's empty archive, which the library does not have, so there is
  // something to upload although every record is the same.
  EXPECT_TRUE(review.Review.Plan.WillUpload);
  EXPECT_FALSE(review.Review.Plan.ChangesDevice);
  request.Token = review.Review.Token;
  const RejoinResult joined = RejoinJoin(store, request);
  ASSERT_EQ(joined.Status, "no_change") << ReviewJSON(joined.Review);
  EXPECT_EQ(joined.Pair, Pair(live, std::string(kMeta)));
  EXPECT_FALSE(joined.Record.empty());
  // The sync step and the record are kept even though no file changes, so that this join can be
  // undone like any other.
  EXPECT_THAT(JournalLabels(store), ElementsAre("", "sync library"));
  EXPECT_EQ(lib.Live(), live);
  EXPECT_EQ(lib.Archive(), std::string(kMeta));
  EXPECT_TRUE(RejoinRecord(store).first.UndoAvailable);
  // Undoing it writes nothing either.
  EXPECT_EQ(RejoinRestore(store, joined.Record, Revision(lib)).Status,
            "no_change");
  // An undo that answers "no_change" is still marked on the record as done.
  EXPECT_EQ(RejoinRecord(store).first.Restored.empty(), false);
}

TEST(RejoinTest, ChoicesThatCannotBeInstalledSafelyAreAProblem) {
  // Archiving one Garden and restoring the other would have both live in
  // between.
  Library lib;
  lib.WriteLive(absl::StrCat(kMeta, kProjectsRoot, Garden("0000000a")));
  lib.WriteArchive(absl::StrCat(kMeta, ArchivedGarden("0000000b")));
  const Store store = lib.store();
  RejoinRequest request;
  request.Remote = Pair(absl::StrCat(kMeta, kProjectsRoot, Garden("0000000b")),
                        absl::StrCat(kMeta, ArchivedGarden("0000000a")));
  // Taking the library's side for both Gardens is what moves them in opposite directions.
  request.Prefer = "library";
  const RejoinResult review = RejoinReview(store, request);
  ASSERT_EQ(review.Status, "ok");
  EXPECT_FALSE(review.Review.Plan.OK);
  ASSERT_EQ(review.Review.Plan.Problems.size(), 1u)
      << ReviewJSON(review.Review);
  EXPECT_EQ(review.Review.Plan.Problems[0].Reason, "install");
  // The problem lies in the order of the installs and not in one record, so no id is given.
  EXPECT_EQ(review.Review.Plan.Problems[0].ID, "");
  // Unlike with blocked records, a target exists here: with the library's side taken throughout it
  // is the library itself. Only the way to it is missing.
  EXPECT_EQ(review.Review.Plan.TargetRevision, request.Remote.Revision);
}

// The device has 0000000a live and 0000000b archived; the library the other
// way round: joining to the library's versions archives one and restores
// the other, so the join goes through a library with both live.
class StagedJoinTest : public ::testing::Test {
 protected:
  // The two files hold the same two tasks on both sides, with live and archived exchanged, so
  // neither side has a task of its own.
  void SetUp() override {
    deviceLive_ = absl::StrCat(kMeta, kInbox, Task("0000000a", "Dig"));
    deviceArchive_ = absl::StrCat(kMeta, Archived("0000000b", "Sow"));
    lib_.WriteLive(deviceLive_);
    lib_.WriteArchive(deviceArchive_);
    request_.ExpectedRevision = Revision(lib_);
    request_.Remote = Pair(absl::StrCat(kMeta, kInbox, Task("0000000b", "Sow")),
                           absl::StrCat(kMeta, Archived("0000000a", "Dig")));
    // This one preference settles both tasks, so the tests need no choices by id.
    request_.Prefer = "library";
  }

  Library lib_;
  std::string deviceLive_;
  std::string deviceArchive_;
  RejoinRequest request_;
};

TEST_F(StagedJoinTest, InstallsThroughTheStagedLibrary) {
  const Store store = lib_.store();
  const RejoinResult review = RejoinReview(store, request_);
  ASSERT_EQ(review.Status, "ok");
  ASSERT_TRUE(review.Review.Plan.OK) << ReviewJSON(review.Review);
  ASSERT_EQ(review.Review.Differs.size(), 2u);
  // Archived on one side and live on the other: the archiving's own
  // members and the parent it was archived from do not count.
  EXPECT_THAT(review.Review.Differs[0].Fields,
              ElementsAre("source", "closed", "state"));
  request_.Token = review.Review.Token;
  const RejoinResult joined = RejoinJoin(store, request_);
  ASSERT_EQ(joined.Status, "ok");
  // Nothing of the stage is left over: the pair handed back is exactly the library's.
  EXPECT_EQ(joined.Pair, request_.Remote);
  EXPECT_EQ(lib_.Live(), request_.Remote.Live);
  EXPECT_EQ(lib_.Archive(), request_.Remote.Archive);
  // One label for the starting state, one for the staged library with both tasks live, and one for
  // the target.
  EXPECT_THAT(JournalLabels(store),
              ElementsAre("", "sync library", "sync library"));
  // The way back is staged too.
  const RejoinResult restored =
      RejoinRestore(store, joined.Record, joined.Pair.Revision);
  ASSERT_EQ(restored.Status, "ok");
  EXPECT_EQ(lib_.Live(), deviceLive_);
  EXPECT_EQ(lib_.Archive(), deviceArchive_);
}

TEST_F(StagedJoinTest, AFailedSecondStepPutsTheStartingFilesBack) {
  const Store store = lib_.store();
  request_.Token = RejoinReview(store, request_).Review.Token;
  // The first write of a library file after the staged step fails.
  int libraryWrites = 0;
  const std::string dir = lib_.Dir();
  // Counts only the write steps on the two library files; journal and record files pass uncounted.
  // The staged step writes both files, since 0000000b leaves one for the other, so the third write
  // is the first of the second step.
  atomic::ScopedFaultHook hook(
      [&](atomic::Step step, const std::string& path) -> absl::Status {
        if (step != atomic::Step::kWrite ||
            (path.find("tasks.jsonl") == std::string::npos &&
             path.find("archive.jsonl") == std::string::npos)) {
          return absl::OkStatus();
        }
        // Compares with == so that exactly one write fails. The writes that put the starting files
        // back come later and have to succeed.
        if (++libraryWrites == 3) return absl::InternalError("disk");
        return absl::OkStatus();
      });
  const RejoinResult joined = RejoinJoin(store, request_);
  EXPECT_EQ(joined.Status, "unavailable");
  // More than three writes means that files were written again after the failure, which is the way
  // back.
  EXPECT_GT(libraryWrites, 3);
  EXPECT_EQ(lib_.Live(), deviceLive_);
  EXPECT_EQ(lib_.Archive(), deviceArchive_);
  EXPECT_FALSE(RejoinRecord(store).first.UndoAvailable);
  // The files already are the ones from before the join, so there is nothing to undo, even with
  // the current revision.
  EXPECT_EQ(RejoinRestore(store, joined.Record, Revision(lib_)).Status,
            "stale");
}

}  // namespace
}  // namespace zorvil::store
