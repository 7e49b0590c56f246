/*
 * Runs SyncLibrary against library files on disk and checks the status, the returned pair, both
 * files and the journal. Small builders make the record lines as text, Pair adds the revision that
 * belongs to two texts, and Merging wraps base and remote into a request against the library as it
 * stands. Because Merging reads the files at that moment, a test must write its local texts before
 * calling it. Most tests start from one shared live file and archive, which also serve as the
 * base.
 */
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "atomic/atomic.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/ids.h"
#include "store/revision.h"
#include "store/store.h"
#include "store/sync.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using ::testing::ElementsAre;
using testing::kMeta;
using testing::Library;

// An empty parent leaves the key out altogether. Values go in unescaped, so they must not hold
// quotes or backslashes.
std::string Section(const std::string& id, const std::string& title,
                    const std::string& parent = "") {
  std::string out = absl::StrCat(R"({"type":"section","id":")", id, "\"");
  if (!parent.empty()) absl::StrAppend(&out, R"(,"parent":")", parent, "\"");
  return absl::StrCat(out, R"(,"title":")", title, "\"}\n");
}

// `extra` is pasted in just before the closing brace, so it has to start with a comma, as in
// ,"closed":"2025-01-04".
std::string Task(const std::string& id, const std::string& parent,
                 const std::string& title, const std::string& state = "TODO",
                 const std::string& extra = "") {
  return absl::StrCat(R"({"type":"task","id":")", id, R"(","parent":")", parent,
                      R"(","state":")", state, R"(","title":")", title, "\"",
                      extra, "}\n");
}

// An archived task names its old place in "archived_parent" and has no "parent";
// missingSyncArchive looks for these archive keys in a live record to tell a clean restore.
std::string Archived(const std::string& id, const std::string& from,
                     const std::string& title) {
  return absl::StrCat(R"({"type":"task","id":")", id,
                      R"(","state":"DONE","title":")", title,
                      R"(","closed":"2025-01-02","archived":"2025-01-03",)",
                      R"("archived_parent":")", from, "\"}\n");
}

// The revision is worked out from the texts given, so a pair made here passes the revision check;
// a test wanting a mismatch changes it afterwards.
SyncPair Pair(const std::string& live,
              const std::optional<std::string>& archive) {
  return {live, archive, StoreRevisionForContents(live, archive)};
}

SyncMerge Merging(const Library& lib, std::optional<SyncPair> base,
                  SyncPair remote) {
  SyncMerge merge;
  // Takes the revision of the files as they are now, so the request is not stale unless they
  // change before the sync.
  merge.ExpectedRevision = StoreRevisionForContents(lib.Live(), lib.Archive());
  merge.Base = std::move(base);
  merge.Remote = std::move(remote);
  return merge;
}

size_t JournalStates(const Store& store) {
  return internal::journal(store).Load().States.size();
}

const std::string kGarden = Section("0000000b", "Garden");
// Built from kGarden, so it has to stay below it: objects in one file are initialised in the order
// they are written.
const std::string kLive =
    absl::StrCat(kMeta, kGarden, Task("00000001", "0000000b", "Dig"),
                 Task("00000002", "0000000b", "Sow"));
const std::string kArchive =
    absl::StrCat(kMeta, Archived("00000009", "0000000b", "Rake"));

// Writes the same two texts before each test. A test that passes them as the base has an unchanged
// local side, unless it writes other files first.
class SyncLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_.WriteLive(kLive);
    lib_.WriteArchive(kArchive);
  }
  Library lib_;
};

TEST_F(SyncLibraryTest, FastForwardInstallsTheRemoteTextsAsReceived) {
  const Store store = lib_.store();
  // Keys out of the writer's order: installed as they are.
  const SyncPair remote =
      Pair(absl::StrCat(kMeta, kGarden,
                        R"({"title":"Dig deep","type":"task","id":"00000001",)",
                        R"("parent":"0000000b","state":"TODO"})", "\n",
                        Task("00000002", "0000000b", "Sow", "DONE",
                             R"(,"closed":"2025-01-04")")),
           absl::StrCat(kArchive, Archived("00000008", "0000000b", "Hoe")));
  // The base equals the local files, so the remote bytes are installed untouched. A rendering by
  // the writer would put the keys of "Dig deep" in another order and fail the comparisons below.
  const SyncResult result =
      SyncLibrary(store, Merging(lib_, Pair(kLive, kArchive), remote));
  ASSERT_EQ(result.Status, "ok");
  EXPECT_EQ(result.Pair, remote);
  EXPECT_EQ(lib_.Live(), remote.Live);
  EXPECT_EQ(lib_.Archive(), remote.Archive);
  const journal::History history = internal::journal(store).Load();
  // The first step leaves two states, the texts from before the sync and the installed ones.
  ASSERT_EQ(history.States.size(), 2u);
  EXPECT_EQ(history.States.back().Label, "sync library");
  // The engine's own undo never steps back over a sync.
  EXPECT_EQ(store.GuardedHistoryStep(-1, "").Outcome, "empty");
}

TEST_F(SyncLibraryTest, ConflictLeavesFilesAndJournalAlone) {
  const Store store = lib_.store();
  const std::string three = absl::StrCat(kMeta, kGarden);
  // The three orders cannot be joined: from 1, 2, 3 the local side moves 2 ahead of 1, while the
  // remote moves it behind 3.
  auto order = [&](const std::vector<std::string>& ids) {
    std::string text = three;
    for (const std::string& id : ids) {
      text += Task(id, "0000000b", "T" + id);
    }
    return text;
  };
  const std::string base = order({"00000001", "00000002", "00000003"});
  const std::string local = order({"00000002", "00000001", "00000003"});
  const std::string remote = order({"00000001", "00000003", "00000002"});
  lib_.WriteLive(local);
  const SyncResult result = SyncLibrary(
      store, Merging(lib_, Pair(base, kArchive), Pair(remote, kArchive)));
  EXPECT_EQ(result.Status, "conflict");
  EXPECT_EQ(result.Pair, SyncPair());
  EXPECT_EQ(lib_.Live(), local);
  EXPECT_EQ(lib_.Archive(), kArchive);
  EXPECT_EQ(JournalStates(store), 0u);
}

TEST_F(SyncLibraryTest, BothSidesAddAtTheTopAndTheLocalRevisionMoves) {
  const Store store = lib_.store();
  const std::string rest = absl::StrCat(Task("00000001", "0000000b", "Dig"),
                                        Task("00000002", "0000000b", "Sow"));
  const std::string local =
      absl::StrCat(kMeta, kGarden, Task("0000000c", "0000000b", "Mine"), rest);
  const std::string remote = absl::StrCat(
      kMeta, kGarden, Task("0000000d", "0000000b", "Theirs"), rest);
  lib_.WriteLive(local);
  // Both sides moved away from kLive, so neither text can be taken as it is and the result is
  // rendered from merged records.
  const SyncResult result = SyncLibrary(
      store, Merging(lib_, Pair(kLive, kArchive), Pair(remote, kArchive)));
  ASSERT_EQ(result.Status, "ok");
  const record::Result live = record::Parse(*lib_.Live());
  std::vector<std::string> ids;
  for (const record::Record& r : live.Records) {
    if (r.String("parent") == "0000000b") ids.push_back(r.String("id"));
  }
  // Both new tasks want the first place; the remote's comes first, then the local one, then the
  // shared tasks in their old order.
  EXPECT_THAT(ids, ElementsAre("0000000d", "0000000c", "00000001", "00000002"));
  // The returned pair must name the files as installed, with a revision that differs from the one
  // the request expected.
  EXPECT_EQ(result.Pair, Pair(*lib_.Live(), lib_.Archive()));
  EXPECT_EQ(JournalStates(store), 2u);
}

TEST_F(SyncLibraryTest, FirstLinkJoinsTheTwoInboxes) {
  const Store store = lib_.store();
  const std::string local = absl::StrCat(
      kMeta, Section("00000001", "Inbox"), Task("0000000c", "00000001", "Mine"),
      Task("0000000e", "00000001", "Also mine"));
  const std::string remote =
      absl::StrCat(kMeta, Section("00000005", "Inbox"),
                   Task("0000000d", "00000005", "Theirs"));
  lib_.WriteLive(local);
  // The fixture wrote an archive; this test needs a library without one, to see that a merge does
  // not create it.
  std::filesystem::remove(lib_.ArchivePath());
  // With no base, the merge starts from the meta record alone. Both sides then bring a section
  // titled "Inbox"; the remote's id 00000005 is kept and the local tasks move under it.
  const SyncResult result = SyncLibrary(
      store, Merging(lib_, std::nullopt, Pair(remote, std::nullopt)));
  ASSERT_EQ(result.Status, "ok");
  EXPECT_EQ(lib_.Archive(), std::nullopt);
  EXPECT_EQ(result.Pair.Archive, std::nullopt);
  const record::Result live = record::Parse(*lib_.Live());
  for (const record::Record& r : live.Records) {
    if (r.String("type") == "task") {
      EXPECT_EQ(r.String("parent"), "00000005") << r.String("id");
    }
    if (r.String("type") == "section") {
      EXPECT_EQ(r.String("id"), "00000005");
    }
  }
}

TEST_F(SyncLibraryTest, FailedInstallPutsBothFilesBack) {
  const Store store = lib_.store();
  // The remote moves task 00000001 from the live file to the archive, so the archive is written
  // first.
  const SyncPair remote =
      Pair(absl::StrCat(kMeta, kGarden, Task("00000002", "0000000b", "Sow")),
           absl::StrCat(kArchive, Archived("00000001", "0000000b", "Dig")));
  // The second file's write and the first attempt to put the first back
  // fail.
  int writes = 0;
  atomic::ScopedFaultHook hook(
      [&writes](atomic::Step step, const std::string& path) -> absl::Status {
        // Only the write step of paths containing ".jsonl." is counted; other steps and other
        // paths go through uncounted.
        if (step != atomic::Step::kWrite ||
            !absl::StrContains(path, ".jsonl.")) {
          return absl::OkStatus();
        }
        ++writes;
        if (writes == 2 || writes == 3) return absl::InternalError("disk");
        return absl::OkStatus();
      });
  const SyncResult result =
      SyncLibrary(store, Merging(lib_, Pair(kLive, kArchive), remote));
  EXPECT_EQ(result.Status, "unavailable");
  // Write 1 installs the new archive, write 2 fails on the live file, write 3 fails while putting
  // the archive back, and write 4 succeeds.
  EXPECT_EQ(writes, 4);
  EXPECT_EQ(lib_.Live(), kLive);
  EXPECT_EQ(lib_.Archive(), kArchive);
  // A failed install must not leave a step behind, or the journal would show a sync that the files
  // do not hold.
  EXPECT_EQ(JournalStates(store), 0u);
}

// The statuses that end a sync before anything is written, in the order
// the operation checks them.
TEST_F(SyncLibraryTest, Refusals) {
  const SyncPair local = Pair(kLive, kArchive);
  const std::string edited =
      absl::StrCat(kMeta, kGarden, Task("00000001", "0000000b", "Dig"),
                   Task("00000002", "0000000b", "Sow more"));
  struct Case {
    std::string Name;
    std::optional<SyncMerge> Request;
    std::string Want;
    // True when the answer must carry the local texts; otherwise the returned pair has to be
    // empty.
    bool LocalPair = false;
  };
  SyncMerge exported;
  exported.ExportOnly = true;
  exported.ExpectedRevision = "never compared";
  exported.Base = local;
  SyncMerge bad_base = exported;
  // The base's texts are fine and only the revision belongs to another text, which shows that an
  // export checks its base too.
  bad_base.Base->Revision = Pair(edited, kArchive).Revision;
  SyncMerge stale = Merging(lib_, local, Pair(edited, kArchive));
  // The expected revision is that of the edited texts, while the files still hold kLive.
  stale.ExpectedRevision = Pair(edited, kArchive).Revision;
  SyncMerge bad_remote = Merging(lib_, local, Pair(edited, kArchive));
  // The added task has no id. The revision is worked out again after the change, so the request
  // fails on validation and not on a wrong revision.
  bad_remote.Remote.Live += "{\"type\":\"task\"}\n";
  bad_remote.Remote.Revision =
      StoreRevisionForContents(bad_remote.Remote.Live, kArchive);
  // Task 00000001 is live in the edited text and also in this archive; each file is well formed,
  // and only the check across the two refuses the pair.
  SyncMerge both_ids = Merging(
      lib_, local,
      Pair(edited,
           absl::StrCat(kArchive, Archived("00000001", "0000000b", "Dig"))));
  // The base had archived "Rake"; the remote neither archived nor restored
  // it.
  SyncMerge lost = Merging(lib_, local, Pair(edited, kMeta));
  SyncMerge vanished = Merging(lib_, local, Pair(edited, std::nullopt));
  // "Rake" is back in the live file under the same id, without the archive keys, so the remote may
  // come without an archive file.
  SyncMerge restored_cleanly = Merging(
      lib_, local,
      Pair(absl::StrCat(edited, Task("00000009", "0000000b", "Rake", "TODO")),
           std::nullopt));
  // Taking the remote as it is would leave two areas with one title.
  SyncMerge two_gardens = Merging(
      lib_, local,
      Pair(absl::StrCat(kLive, Section("0000000c", "Garden")), kArchive));
  // Has no base, so only the match between the remote's revision and the local one can give
  // "no_change".
  SyncMerge same = Merging(lib_, std::nullopt, local);
  // Base and remote are the same edited text while the local file differs from both, so the local
  // changes stand.
  SyncMerge unmoved =
      Merging(lib_, Pair(edited, kArchive), Pair(edited, kArchive));
  const Case cases[] = {
      {"no request", std::nullopt, "no_change", true},
      {"export", exported, "no_change", true},
      {"export with a base that does not match its revision", bad_base,
       "invalid"},
      {"stale", stale, "stale"},
      {"remote that does not validate", bad_remote, "invalid"},
      {"remote with an id in both files", both_ids, "invalid"},
      {"remote lost an archived item", lost, "archive_missing"},
      {"remote archive vanished", vanished, "archive_missing"},
      {"remote restored the archived item cleanly", restored_cleanly, "ok"},
      {"remote brings a new outline problem", two_gardens, "conflict"},
      {"remote is the local library", same, "no_change", true},
      {"remote has not moved since the base", unmoved, "no_change", true},
  };
  for (const Case& c : cases) {
    // Each case gets a library of its own, so the one that installs cannot affect those after it.
    // The requests were made against lib_ but still fit, since the revision depends on the texts
    // and these are the same.
    Library lib;
    lib.WriteLive(kLive);
    lib.WriteArchive(kArchive);
    const Store store = lib.store();
    const SyncResult result = SyncLibrary(store, c.Request);
    EXPECT_EQ(result.Status, c.Want) << c.Name;
    if (c.Want != "ok") {
      EXPECT_EQ(result.Pair, c.LocalPair ? local : SyncPair()) << c.Name;
      EXPECT_EQ(lib.Live(), kLive) << c.Name;
      EXPECT_EQ(lib.Archive(), kArchive) << c.Name;
      EXPECT_EQ(JournalStates(store), 0u) << c.Name;
    }
  }
}

// The texts as the library writer writes them.
std::string Canonical(const std::string& text) {
  return *record::Dump(record::Parse(text).Records);
}

TEST(SyncLibrary, AResultEqualToTheLocalLibraryWritesNothing) {
  Library lib;
  // The local text must be in the writer's form: the merge result is rendered by that writer, and
  // a difference in key order alone would count as a change.
  const std::string local = Canonical(
      absl::StrCat(kMeta, kGarden, Task("00000001", "0000000b", "Dig deep")));
  const std::string archive = Canonical(kArchive);
  lib.WriteLive(local);
  lib.WriteArchive(archive);
  const Store store = lib.store();
  // The same edit arrives in other bytes.
  const std::string remote = absl::StrCat(
      kMeta, kGarden, R"({"title":"Dig deep","type":"task","id":"00000001",)",
      R"("parent":"0000000b","state":"TODO"})", "\n");
  // If the bytes were equal, the early revision match would answer and the merge itself would not
  // be tested.
  ASSERT_NE(remote, local);
  const SyncResult result = SyncLibrary(
      store, Merging(lib, Pair(kLive, kArchive), Pair(remote, kArchive)));
  EXPECT_EQ(result.Status, "no_change");
  EXPECT_EQ(result.Pair, Pair(local, archive));
  EXPECT_EQ(JournalStates(store), 0u);
}

// `depth` tasks, each under the one before, the first under `parent`.
std::string Chain(const std::string& parent, int depth) {
  std::string out;
  for (int level = 0; level < depth; ++level) {
    const std::string id = absl::StrFormat("%08x", 0x10000000 + level);
    // The parent of level n is the id of level n-1: for level 1, 0x0fffffff + 1 is 0x10000000, the
    // id given to level 0.
    out += Task(
        id, level == 0 ? parent : absl::StrFormat("%08x", 0x0fffffff + level),
        absl::StrCat("Step ", level));
  }
  return out;
}

// kLive with the chain under its first task, where the file order puts it;
// `below` goes under the chain's last task.
std::string LiveWithChain(int depth, const std::string& below = "") {
  return absl::StrCat(kMeta, kGarden, Task("00000001", "0000000b", "Dig"),
                      Chain("00000001", depth), below,
                      Task("00000002", "0000000b", "Sow"));
}

// A merge once installed a remote chain thousands of tasks deep, which an
// import of the same tasks refuses, and every read after it took seconds.
TEST_F(SyncLibraryTest, AMergeNestingPastTheLimitIsRefused) {
  const Store store = lib_.store();
  ASSERT_EQ(store.options().MaxDepth, 4);
  struct Case {
    std::string Name;
    std::string Remote;
    std::string Deepest;  // "" when the merge goes through
    int64_t Depth = 0;
  };
  const std::vector<Case> cases = {
      {"a remote chain 3,000 deep", LiveWithChain(3000),
       absl::StrFormat("%08x", 0x10000000 + 2999), 3001},
      {"one past the limit", LiveWithChain(4), "10000003", 5},
      {"at the limit", LiveWithChain(3), "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    lib_.WriteLive(kLive);
    // Counted anew for each case, as the store and its journal are shared by all of them.
    const size_t states = JournalStates(store);
    const SyncResult result = SyncLibrary(
        store, Merging(lib_, Pair(kLive, kArchive), Pair(c.Remote, kArchive)));
    if (c.Deepest.empty()) {
      EXPECT_EQ(result.Status, "ok");
      EXPECT_EQ(lib_.Live(), c.Remote);
      continue;
    }
    EXPECT_EQ(result.Status, "too_deep");
    EXPECT_EQ(result.Deepest.ID, c.Deepest);
    EXPECT_EQ(result.Deepest.Depth, c.Depth);
    EXPECT_EQ(result.Deepest.MaxDepth, 4);
    EXPECT_EQ(lib_.Live(), kLive);
    EXPECT_EQ(JournalStates(store), states);
  }
}

// A library already deeper than the limit (a hand edit, a lowered limit)
// still syncs changes that nest nothing deeper.
TEST(SyncLibrary, ALocalLibraryAlreadyTooDeepStillSyncs) {
  Library lib;
  // "Dig" and eight tasks below it reach depth 9, past a limit of 4, before any sync takes place.
  const std::string deep = LiveWithChain(8);
  lib.WriteLive(deep);
  const Store store = lib.store();
  // The new task hangs directly under the section, so the merge adds nothing below the depth that
  // is already there.
  const std::string remote = deep + Task("00000003", "0000000b", "Weed");
  SyncResult result = SyncLibrary(store, Merging(lib, Pair(deep, std::nullopt),
                                                 Pair(remote, std::nullopt)));
  EXPECT_EQ(result.Status, "ok");
  EXPECT_EQ(lib.Live(), remote);
  // One level more under the deepest is refused.
  const std::string deeper =
      LiveWithChain(8, Task("0000000c", "10000007", "Deeper still")) +
      Task("00000003", "0000000b", "Weed");
  result = SyncLibrary(store, Merging(lib, Pair(remote, std::nullopt),
                                      Pair(deeper, std::nullopt)));
  EXPECT_EQ(result.Status, "too_deep");
  EXPECT_EQ(result.Deepest.ID, "0000000c");
  EXPECT_EQ(result.Deepest.Depth, 10);
}

TEST_F(SyncLibraryTest, LocalStateDecidesFirst) {
  {
    Library lib;  // no live file
    EXPECT_EQ(SyncLibrary(lib.store(), std::nullopt).Status, "store_invalid");
  }
  {
    Library lib;
    lib.WriteLive(kLive);
    // Task 00000001 is live and archived at once, so the local library fails its own check before
    // any request is looked at.
    lib.WriteArchive(
        absl::StrCat(kArchive, Archived("00000001", "0000000b", "Dig")));
    EXPECT_EQ(SyncLibrary(lib.store(), std::nullopt).Status, "store_invalid");
  }
  {
    Library lib;
    lib.WriteLive(kLive);
    const SyncResult result = SyncLibrary(lib.store(), std::nullopt);
    EXPECT_EQ(result.Status, "no_change");
    EXPECT_EQ(result.Pair, Pair(kLive, std::nullopt));
  }
  // A sync step undone and waiting as a redo step detaches the library;
  // at the cursor it does not.
  {
    Library lib;
    lib.WriteLive(kLive);
    const Store store = lib.store();
    const journal::Journal history = internal::journal(store);
    const std::string after = kLive + Task("00000003", "0000000b", "Weed");
    // Only the journal is told of this step; the live file keeps its old text, so the answers
    // below turn on the journal's cursor and states.
    ASSERT_TRUE(history.Record("sync library", {kLive, std::nullopt},
                               {after, std::nullopt}, "", false));
    EXPECT_EQ(SyncLibrary(store, std::nullopt).Status, "no_change");
    // Moves the cursor back to the first state, which leaves the sync step ahead of it as a redo.
    ASSERT_TRUE(history.Commit(0));
    EXPECT_EQ(SyncLibrary(store, std::nullopt).Status, "sync_detached");
    SyncMerge exported;
    exported.ExportOnly = true;
    // An export is refused as well, because the detached check comes before the request is
    // examined.
    EXPECT_EQ(SyncLibrary(store, exported).Status, "sync_detached");
  }
}

}  // namespace
}  // namespace zorvil::store
