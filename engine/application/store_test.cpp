/*
 * Runs a StoreHandle against a small library on disk and checks that its calls arrive at the
 * store. Each test gets a fresh directory with one section and one task, and opens its handle
 * through the fixture. Some tests cast from Store to each capability as a command would, others
 * write and then look at the status, the file or the revision. The last one follows the write
 * reports through a refusal, a missing task and a lock that cannot be opened.
 */
#include "application/store.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "store/lock.h"

namespace zorvil::application {
namespace {

namespace fs = std::filesystem;

// Owns one directory per test, which holds the library, its archive path and the journal, so
// removing dir_ cleans up everything the fixture set up.
class StoreHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests apart when several run at once, in one
    // process or in many.
    dir_ = fs::temp_directory_path() /
           ("zorvil-handle-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended before TearDown may have left a directory of the
    // same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The stream is a temporary and closes at the end of the statement, so the records are on disk
    // before a handle reads them.
    std::ofstream(dir_ / "tasks.jsonl")
        << "{\"type\":\"meta\",\"version\":2}\n"
           "{\"type\":\"section\",\"id\":\"00000001\",\"title\":\"Inbox\"}\n"
           "{\"type\":\"task\",\"id\":\"0000000a\",\"parent\":\"00000001\","
           "\"title\":\"a\",\"state\":\"TODO\"}\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Every call gives a new handle over the same files, with no write to report yet. The last test
  // relies on this.
  StoreHandle handle() {
    store::Options o;
    // Keeps the journal inside dir_, so tests neither share history nor leave any behind.
    o.JournalDir = dir_ / "journal";
    return StoreHandle(
        store::Store(dir_ / "tasks.jsonl", dir_ / "archive.jsonl", o));
  }

  fs::path dir_;
};

TEST_F(StoreHandleTest, RejoinReachesTheStore) {
  StoreHandle h = handle();
  EXPECT_EQ(h.RejoinRecord().second, "rejoin_missing");
  // The shared library is this one: everything is identical.
  store::RejoinRequest request;
  // With no merge given, the call changes nothing and hands back the current pair, which then
  // plays the part of the remote side.
  const store::SyncResult exported = h.SyncLibrary(std::nullopt);
  ASSERT_EQ(exported.Status, store::MutationStatus::kNoChange);
  request.Remote = exported.Pair;
  const store::RejoinResult review = h.RejoinReview(request);
  ASSERT_EQ(review.Status, "ok");
  // The two are the section 00000001 and the task 0000000a; the meta line is not counted.
  EXPECT_EQ(review.Review.Counts.Identical, 2);
  EXPECT_TRUE(review.Review.Plan.OK);
  // The revision is the current one, so the status comes from the missing record and not from a
  // stale expectation.
  EXPECT_EQ(h.RejoinRestore("0123456789abcdef", exported.Pair.Revision).Status,
            "rejoin_missing");
}

TEST_F(StoreHandleTest, OffersTheCapabilitiesTheStoreHas) {
  StoreHandle h = handle();
  // The casts must start from Store. From a StoreHandle pointer they would be plain upcasts
  // settled at compile time and would prove nothing about the lookup a command does.
  Store* s = &h;
  EXPECT_NE(dynamic_cast<Deleter*>(s), nullptr);
  EXPECT_NE(dynamic_cast<HistoryPlanner*>(s), nullptr);
  EXPECT_NE(dynamic_cast<RevisionReader*>(s), nullptr);
  EXPECT_NE(dynamic_cast<Placer*>(s), nullptr);
  EXPECT_NE(dynamic_cast<FieldPatcher*>(s), nullptr);
  EXPECT_NE(dynamic_cast<CoalescingPatcher*>(s), nullptr);
  EXPECT_NE(dynamic_cast<ModeSource*>(s), nullptr);
  EXPECT_NE(dynamic_cast<WriteReports*>(s), nullptr);
  EXPECT_NE(dynamic_cast<ArchiveRestorer*>(s), nullptr);
  EXPECT_NE(dynamic_cast<ChecklistMigrator*>(s), nullptr);
  EXPECT_NE(dynamic_cast<LibrarySyncer*>(s), nullptr);
  EXPECT_NE(dynamic_cast<rejoinWriter*>(s), nullptr);

  // The second check differs only in case and shows that field names are matched exactly.
  EXPECT_TRUE(h.PatchesField("title"));
  EXPECT_FALSE(h.PatchesField("Title"));
  EXPECT_EQ(h.Modes(), nullptr);
  EXPECT_TRUE(h.TaskRevision("0000000a").has_value());
  EXPECT_EQ(h.TaskRevision("0000000b"), std::nullopt);
}

TEST_F(StoreHandleTest, DelegationWritesReachTheStore) {
  StoreHandle h = handle();
  Store* s = &h;
  EXPECT_NE(dynamic_cast<DelegationWriter*>(s), nullptr);
  EXPECT_NE(dynamic_cast<Releaser*>(s), nullptr);
  EXPECT_NE(dynamic_cast<Undelegator*>(s), nullptr);
  EXPECT_NE(dynamic_cast<WorkRefWriter*>(s), nullptr);

  // The delegation comes first, so that the claim below finds a delegated task.
  const store::MutationResult d =
      s->Delegate("0000000a", "agent", "refine", "",
                  "delegation-delegate-00000000000000aa");
  EXPECT_EQ(store::StatusText(d.Status), "ok") << d.FirstError();
  const store::MutationResult c =
      s->Claim("0000000a", "codex", "delegation-claim-00000000000000bb");
  EXPECT_EQ(store::StatusText(c.Status), "ok") << c.FirstError();
  // Reads the file itself and not the handle, so the check proves that the claim reached the disk.
  const std::string live = [&] {
    std::ifstream in(dir_ / "tasks.jsonl");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_NE(live.find("\"status\":\"claimed\""), std::string::npos) << live;
}

TEST_F(StoreHandleTest, ProposalDecisionsReachTheStore) {
  StoreHandle h = handle();
  Store* s = &h;
  EXPECT_NE(dynamic_cast<ProposalDecider*>(s), nullptr);
  EXPECT_NE(dynamic_cast<ProposalApproveDelegator*>(s), nullptr);
  EXPECT_NE(dynamic_cast<ProposalApproveCompleter*>(s), nullptr);
  EXPECT_NE(dynamic_cast<ProposalUnrejecter*>(s), nullptr);
  EXPECT_NE(dynamic_cast<ProposalBatchDecider*>(s), nullptr);
  EXPECT_NE(dynamic_cast<ChainWriter*>(s), nullptr);

  // Added after the handle was made. The approval below still finds the task, which shows that a
  // write works from the file as it is then and not from a copy taken when the handle was built.
  std::ofstream(dir_ / "tasks.jsonl", std::ios::app)
      << "{\"type\":\"task\",\"id\":\"0000000b\",\"parent\":\"00000001\","
         "\"title\":\"b\",\"state\":\"PROPOSED\"}\n";
  const store::MutationResult approved =
      h.DecideProposal("0000000b", "approve", {}, "", "2025-03-14");
  EXPECT_EQ(store::StatusText(approved.Status), "ok") << approved.FirstError();
  // An accepted task is no proposal.
  const store::MutationResult again =
      h.DecideProposal("0000000a", "approve", {}, "", "2025-03-14");
  EXPECT_FALSE(again.OK());
}

TEST_F(StoreHandleTest, ChainsReachTheStore) {
  std::ofstream(dir_ / "tasks.jsonl", std::ios::app)
      << "{\"type\":\"task\",\"id\":\"0000000b\",\"parent\":\"00000001\","
         "\"title\":\"b\",\"state\":\"TODO\"}\n";
  StoreHandle h = handle();
  store::ChainChange change;
  change.ID = "0000000a";
  change.Steps = {{"0000000a", 0}, {"0000000b", 2}};
  // Must be read after the append above, since the added task is part of the library this revision
  // stands for.
  change.ExpectedRevision = h.StoreRevision().value();
  const store::MutationResult r =
      h.ChangeChain(change, temporal::Date{2025, 3, 14});
  EXPECT_EQ(store::StatusText(r.Status), "ok") << r.FirstError();
  // The old revision is still held in the change, so a different value now proves that the write
  // took effect.
  EXPECT_NE(h.StoreRevision().value(), change.ExpectedRevision);
}

TEST_F(StoreHandleTest, ReportsReadTheLastWriteOfTheHandle) {
  StoreHandle h = handle();
  EXPECT_EQ(h.LastRefusal(), "");
  EXPECT_EQ(h.LastLockError(), "");
  EXPECT_EQ(h.LastRollback(), (std::pair<std::string, std::string>{"", ""}));

  // An empty id is refused as invalid, the one kind of failure LastRefusal reports.
  const store::MutationResult refused = h.DeleteTaskAt("", false, "", "", "");
  EXPECT_EQ(store::StatusText(refused.Status), "invalid");
  EXPECT_EQ(h.LastRefusal(), refused.FirstError());
  EXPECT_NE(h.LastRefusal(), "");

  // The id is well formed but names no task. That is a failure but no refusal, and it also shows
  // that the earlier refusal is not carried over.
  const store::MutationResult missing =
      h.DeleteTaskAt("0000000f", false, "", "", "");
  EXPECT_EQ(store::StatusText(missing.Status), "not_found");
  EXPECT_EQ(h.LastRefusal(), "");

  // A lock file that cannot be opened: the write never starts.
  const std::string lock = store::LockPath((dir_ / "tasks.jsonl").string());
  // The earlier deletes may have left a lock file here, and a directory cannot be created over a
  // file.
  fs::remove(lock);
  fs::create_directory(lock);
  const store::MutationResult locked =
      h.DeleteTaskAt("0000000a", false, "", "", "");
  EXPECT_EQ(store::StatusText(locked.Status), "unavailable");
  EXPECT_EQ(h.LastLockError(), "task store unavailable: not a regular file");
  // The write never began, so there was nothing to put back.
  EXPECT_EQ(h.LastRollback(), (std::pair<std::string, std::string>{"", ""}));

  // Another handle has written nothing.
  EXPECT_EQ(handle().LastLockError(), "");
}

}  // namespace
}  // namespace zorvil::application
