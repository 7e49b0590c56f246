// The files a store makes and meets beside the live file: what it creates
// takes the live file's mode, a link planted at the lock's name is refused
// before anything is written through it, refusals say why, and copies that
// killed writes left behind are cleared by the next writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "atomic/atomic.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "store/archive.h"
#include "store/changeset.h"
#include "store/lock.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using testing::TaskLine;

constexpr char kClosed[] =
    R"({"type":"task","id":"0000000b","parent":"00000001","state":"DONE","title":"Book flights","closed":"2025-02-20"})"
    "\n";

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

MutationResult Retitle(const Store& store) {
  Changeset changeset;
  changeset.ID = "000000b1";
  changeset.Changes = {{"title", PatchValue::OfText("Renamed")}};
  changeset.Today = "2025-03-05";
  return ApplyChangeset(store, changeset);
}

// A private live file in a folder others may list: the first sweep's
// archive, the lock file and its gate are as private as the live file.
TEST(LibraryFiles, FilesMadeBesideTheLiveFileTakeItsMode) {
  for (const mode_t live_mode : {0600u, 0640u}) {
    Library lib;
    lib.options().Now = [] { return absl::FromUnixSeconds(1740823200); };
    lib.WriteLive(std::string(kMeta) + kInbox + kClosed);
    ASSERT_EQ(chmod(lib.Org().c_str(), live_mode), 0);
    const mode_t old = umask(022);
    const ArchiveResult swept =
        ArchiveSweep(lib.store(), "2025-03-01", std::nullopt);
    umask(old);
    ASSERT_TRUE(swept.OK()) << swept.RollbackMessage;
    for (const std::string& path : {lib.ArchivePath(), lib.store().LockPath(),
                                    GatePath(lib.store().LockPath())}) {
      EXPECT_EQ(ModeOf(path), live_mode) << path;
    }
    EXPECT_EQ(ModeOf(lib.Org()), live_mode);
  }
}

// A hard link planted at the lock's name: neither a read nor a write
// empties the file it shares, and both say why they refused.
TEST(LibraryFiles, AHardLinkAtTheLockIsRefused) {
  Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("000000b1", "Plain"));
  const std::string victim = lib.Dir() + "/victim";
  atomic::testing::WriteFile(victim, "precious\n");
  fs::create_hard_link(victim, lib.store().LockPath());

  const absl::StatusOr<CheckedRead> read = lib.store().CheckedReadSnapshot();
  ASSERT_TRUE(read.ok()) << read.status();
  EXPECT_EQ(read->Status, ReadStatus::kUnavailable);
  ASSERT_FALSE(read->Errors.empty());
  EXPECT_EQ(UnavailableReason(read->Errors.front().Message), "link_at_lock");

  const MutationResult written = Retitle(lib.store());
  EXPECT_EQ(written.Status, MutationStatus::kUnavailable);
  EXPECT_EQ(UnavailableReason(written.FirstError()), "link_at_lock");
  EXPECT_EQ(atomic::testing::ReadFile(victim), "precious\n");
}

// Why a write could not reach the library, as the store's message tells
// it: a full disk, a file system that refuses writes, a folder gone, a
// FIFO where the live file should be.
TEST(LibraryFiles, RefusalsSayWhy) {
  const struct {
    const char* Name;
    std::function<void(const Library&)> Break;
    std::string_view Reason;
  } cases[] = {
      {"full disk", nullptr, "no_space"},
      {"read-only", nullptr, "read_only"},
      {"missing folder", [](const Library& lib) { fs::remove_all(lib.Dir()); },
       "missing_folder"},
      {"fifo",
       [](const Library& lib) {
         fs::remove(lib.Org());
         ASSERT_EQ(mkfifo(lib.Org().c_str(), 0600), 0);
       },
       "not_regular_file"},
  };
  for (const auto& c : cases) {
    Library lib;
    lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("000000b1", "Plain"));
    if (c.Break) c.Break(lib);
    const int err = c.Reason == "no_space" ? ENOSPC : EROFS;
    std::optional<atomic::ScopedFaultHook> hook;
    if (!c.Break) {
      hook.emplace([err](atomic::Step step, const std::string& path) {
        return step == atomic::Step::kCreate &&
                       path.find(".tasks.jsonl.") != std::string::npos
                   ? absl::ErrnoToStatus(err, "open " + path)
                   : absl::OkStatus();
      });
    }
    // A write finds a FIFO at the live file in its check of the files.
    const MutationResult written = Retitle(lib.store());
    if (c.Reason != "not_regular_file") {
      EXPECT_EQ(written.Status, MutationStatus::kUnavailable) << c.Name;
      EXPECT_EQ(UnavailableReason(written.FirstError()), c.Reason)
          << c.Name << ": " << written.FirstError();
    } else {
      EXPECT_FALSE(written.OK());
    }
    if (c.Break) {
      const absl::StatusOr<CheckedRead> read =
          lib.store().CheckedReadSnapshot();
      ASSERT_TRUE(read.ok()) << read.status();
      ASSERT_FALSE(read->Errors.empty()) << c.Name;
      EXPECT_EQ(UnavailableReason(read->Errors.front().Message), c.Reason)
          << c.Name << ": " << read->Errors.front().Message;
    }
  }
}

// An undo whose journal cannot be written on a full disk touches nothing
// and says so, instead of blaming the files.
TEST(LibraryFiles, UndoOnAFullJournalDiskSaysSo) {
  Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("000000b1", "Plain"));
  ASSERT_TRUE(Retitle(lib.store()).Changed());
  const journal::Snapshot before = lib.Texts();
  const std::string journal = lib.options().JournalDir;
  atomic::ScopedFaultHook hook([&](atomic::Step step, const std::string& p) {
    return step == atomic::Step::kWrite && p.starts_with(journal)
               ? absl::ErrnoToStatus(ENOSPC, "write " + p)
               : absl::OkStatus();
  });
  const HistoryStepResult undo = lib.store().GuardedHistoryStep(-1, "");
  EXPECT_EQ(OutcomeText(undo.Outcome), "unavailable");
  EXPECT_EQ(UnavailableReason(undo.Label), "no_space") << undo.Label;
  EXPECT_TRUE(lib.Texts() == before);
}

// Copies that writes killed before their rename left behind, of processes
// now gone, are removed by the next writer; a live process's are not.
TEST(LibraryFiles, TemporariesOfProcessesGoneAreRemovedByTheNextWriter) {
  Library lib;
  lib.WriteLive(std::string(kMeta) + kInbox + TaskLine("000000b1", "Plain"));
  ASSERT_TRUE(Retitle(lib.store()).Changed());
  // A process that is surely gone: a child reaped.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  const std::string journal = lib.options().JournalDir;
  const std::string dead = absl::StrCat(".", gone, ".7.tmp");
  const std::string alive = absl::StrCat(".", getppid(), ".7.tmp");
  const std::string stale[] = {
      lib.Dir() + "/.tasks.jsonl" + dead,
      lib.Dir() + "/.archive.jsonl" + dead,
      journal + "/.index.json" + dead,
      journal + "/.pending.json" + dead,
      journal + "/blobs/." + std::string(64, 'a') + dead,
  };
  const std::string kept[] = {
      lib.Dir() + "/.tasks.jsonl" + alive,
      lib.Dir() + "/.tasks.jsonl.x.7.tmp",
      lib.Dir() + "/.notes.txt" + dead,
  };
  for (const std::string& p : stale) atomic::testing::WriteFile(p, "copy");
  for (const std::string& p : kept) atomic::testing::WriteFile(p, "copy");

  // Readers leave them: they may not write.
  ASSERT_TRUE(lib.store().CheckedReadSnapshot().ok());
  for (const std::string& p : stale) EXPECT_TRUE(fs::exists(p)) << p;

  Changeset changeset;
  changeset.ID = "000000b1";
  changeset.Changes = {{"title", PatchValue::OfText("Again")}};
  changeset.Today = "2025-03-05";
  ASSERT_TRUE(ApplyChangeset(lib.store(), changeset).Changed());
  for (const std::string& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const std::string& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
}

}  // namespace
}  // namespace zorvil::store
