/*
 * Tests the check that a file holds exactly a wanted text, and the restore of both library files
 * that relies on it. The check is run over a table of paths and wanted texts. The restore tests
 * put a library on disk, call the restore under the exclusive lock through the fixture, and
 * compare the files afterwards. Two of them make renames fail through a hook, to tell one lost
 * attempt from two.
 */
#include "store/sync_files.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "atomic/atomic.h"
#include "atomic/test_util.h"
#include "gtest/gtest.h"
#include "journal/journal.h"
#include "store/test_util.h"

namespace zorvil::store {
namespace {

using internal::verifiedSyncFile;
using testing::kInbox;
using testing::kMeta;
using testing::Library;
using testing::TaskLine;

TEST(VerifiedSyncFileTest, HoldsExactlyTheWantedBytesOrIsTrulyAbsent) {
  atomic::testing::TempDir dir;
  const std::string abc = dir / "abc";
  const std::string empty = dir / "empty";
  const std::string missing = dir / "missing";
  const std::string folder = dir / "folder";
  atomic::testing::WriteFile(abc, "abc");
  atomic::testing::WriteFile(empty, "");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // An empty file verifies only against an empty text and a missing one only against none. The
  // folder verifies against neither, since reading it fails for a reason other than absence.
  struct Case {
    const std::string& Path;
    std::optional<std::string_view> Want;
    bool Verified;
  } cases[] = {
      {abc, "abc", true},
      {abc, "ab", false},
      {abc, "abcd", false},
      {abc, std::nullopt, false},
      {missing, std::nullopt, true},
      {empty, std::nullopt, false},
      {empty, "", true},
      {missing, "", false},
      {folder, std::nullopt, false},
      {folder, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verifiedSyncFile(c.Path, c.Want), c.Verified)
        << c.Path << " want " << (c.Want ? *c.Want : "<none>");
  }
}

class RestoredExactlyTest : public ::testing::Test {
 protected:
  bool Restored(const journal::Snapshot& old) {
    const Store store = lib_.store();
    return testing::UnderExclusiveLock(
        store, [&](const internal::ExclusiveLockHeld& lock) {
          return internal::restoredExactly(store, lock, old);
        });
  }
  Library lib_;
};

TEST_F(RestoredExactlyTest, PutsBothTextsBackAndRemovesAFileThatWasAbsent) {
  const std::string live =
      std::string(kMeta) + kInbox + TaskLine("0000000a", "A");
  lib_.WriteLive(std::string(kMeta) + kInbox);
  // Task A sits in the archive as if just moved there, so the restore must rewrite one file and
  // remove the other.
  lib_.WriteArchive(std::string(kMeta) + TaskLine("0000000a", "A"));
  EXPECT_TRUE(Restored({live, std::nullopt}));
  EXPECT_EQ(lib_.Live(), live);
  struct stat st;
  EXPECT_NE(stat(lib_.ArchivePath().c_str(), &st), 0);
  // Already as wanted: nothing to write, still confirmed.
  EXPECT_TRUE(Restored({live, std::nullopt}));
}

TEST_F(RestoredExactlyTest, AFileThatCannotBeReadIsNotTakenForAnAbsentOne) {
  const std::string live = std::string(kMeta) + kInbox;
  lib_.WriteLive(live);
  // The live file is already right, so the refusal comes from the directory in the archive's
  // place.
  ASSERT_EQ(mkdir(lib_.ArchivePath().c_str(), 0755), 0);
  EXPECT_FALSE(Restored({live, std::nullopt}));
}

TEST_F(RestoredExactlyTest, ASecondAttemptRecoversFromOneFailedWrite) {
  const std::string live = std::string(kMeta) + kInbox;
  lib_.WriteLive(std::string(kMeta));
  int renames = 0;
  atomic::ScopedFaultHook hook([&](atomic::Step step, const std::string&) {
    // Only the first rename fails: the first attempt leaves the live file short of the inbox, and
    // the second puts it right.
    if (step == atomic::Step::kRename && ++renames == 1) {
      return absl::InternalError("injected");
    }
    return absl::OkStatus();
  });
  EXPECT_TRUE(Restored({live, std::nullopt}));
  EXPECT_EQ(lib_.Live(), live);
}

TEST_F(RestoredExactlyTest, WritesThatKeepFailingAnswerFalse) {
  lib_.WriteLive(std::string(kMeta));
  atomic::ScopedFaultHook hook([&](atomic::Step step, const std::string&) {
    // Both attempts fail at the rename, which must leave the previous live text whole.
    if (step == atomic::Step::kRename) return absl::InternalError("injected");
    return absl::OkStatus();
  });
  EXPECT_FALSE(Restored({std::string(kMeta) + kInbox, std::nullopt}));
  EXPECT_EQ(lib_.Live(), std::string(kMeta));
}

}  // namespace
}  // namespace zorvil::store
