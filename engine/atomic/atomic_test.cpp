/*
 * Runs real writes in a fresh temporary directory and then looks at the text, permission bits and
 * directory listing they leave. Fault hooks serve two ends: some only record the path or mode seen
 * at a step, others return an error to make one step fail. Hooks sit in inner blocks where later
 * writes must run without them. A forked writer killed at random moments covers crashes, and a
 * table at the end covers the lexical path helpers.
 */
#include "atomic/atomic.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "atomic/path.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::atomic {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

class AtomicTest : public ::testing::Test {
 protected:
  std::string P(const std::string& name) const { return tmp_ / name; }
  static std::string Read(const std::string& path) {
    return testing::ReadFile(path);
  }
  static mode_t Mode(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // Sorted because directory iteration has no set order; hidden names are listed too, so a
  // leftover temporary shows up in any check of the listing.
  static std::vector<std::string> List(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
      names.push_back(e.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir tmp_;
  const std::string dir_ = tmp_.path();
};

TEST_F(AtomicTest, NewFileGetsDefaultModeAndNoTemporaryRemains) {
  // Fixes the umask so the outcome does not hang on the environment: 0666 less 022 is 0644. It is
  // process-wide, hence put back afterwards.
  mode_t old = umask(022);
  ASSERT_TRUE(Write(P("tasks.jsonl"), "hello\n").ok());
  umask(old);
  EXPECT_EQ(Read(P("tasks.jsonl")), "hello\n");
  EXPECT_EQ(Mode(P("tasks.jsonl")), 0644u);
  EXPECT_THAT(List(dir_), ElementsAre("tasks.jsonl"));
}

TEST_F(AtomicTest, TextIsOwnerOnlyUntilItHasItsFinalMode) {
  // Whatever the umask and the final mode, nobody else can open the
  // temporary file while the text goes in.
  const mode_t old = umask(0);
  for (const std::optional<mode_t> mode :
       {std::optional<mode_t>(), std::optional<mode_t>(0640)}) {
    std::vector<mode_t> seen;
    {
      ScopedFaultHook hook([&](Step step, const std::string& tmp) {
        // kWrite is announced after the create and before the first byte, so this is the mode the
        // text goes in under; with a umask of 0, 0600 can only come from the create call.
        if (step == Step::kWrite) seen.push_back(Mode(tmp));
        return absl::OkStatus();
      });
      ASSERT_TRUE(Write(P("t"), "private", mode).ok());
    }
    EXPECT_THAT(seen, ElementsAre(0600u));
    EXPECT_EQ(Mode(P("t")), mode.value_or(0666));
    ASSERT_EQ(unlink(P("t").c_str()), 0);
  }
  umask(old);
}

TEST_F(AtomicTest, ReplacementKeepsPermissionBits) {
  ASSERT_TRUE(Write(P("t"), "old").ok());
  ASSERT_EQ(chmod(P("t").c_str(), 0600), 0);
  ASSERT_TRUE(Write(P("t"), "new, longer text").ok());
  EXPECT_EQ(Read(P("t")), "new, longer text");
  EXPECT_EQ(Mode(P("t")), 0600u);
}

TEST_F(AtomicTest, WritesThroughSymbolicLinks) {
  fs::create_directory(P("x"));
  fs::create_directory(P("y"));
  ASSERT_TRUE(Write(P("y/tasks.jsonl"), "old").ok());
  ASSERT_EQ(chmod(P("y/tasks.jsonl").c_str(), 0600), 0);
  fs::create_symlink(P("y/tasks.jsonl"), P("x/tasks.jsonl"));

  std::vector<std::string> created;
  {
    ScopedFaultHook hook([&](Step step, const std::string& path) {
      if (step == Step::kCreate) created.push_back(path);
      return absl::OkStatus();
    });
    ASSERT_TRUE(Write(P("x/tasks.jsonl"), "new").ok());
  }
  EXPECT_TRUE(fs::is_symlink(P("x/tasks.jsonl")));
  EXPECT_EQ(Read(P("y/tasks.jsonl")), "new");
  EXPECT_EQ(Mode(P("y/tasks.jsonl")), 0600u);
  ASSERT_EQ(created.size(), 1u);
  // The copy belongs beside the link's target in y, where the rename stays within one directory.
  // RealPath allows for a temporary directory that is itself reached through a link.
  EXPECT_EQ(Dir(created[0]), *RealPath(P("y")));
  EXPECT_THAT(List(P("y")), ElementsAre("tasks.jsonl"));
}

TEST_F(AtomicTest, DanglingRelativeLinkGetsItsTargetCreated) {
  // The text of the link is relative, so Resolve joins it to the link's own directory.
  fs::create_symlink("lib.jsonl", P("tasks.jsonl"));
  ASSERT_TRUE(Write(P("tasks.jsonl"), "x").ok());
  EXPECT_TRUE(fs::is_symlink(P("tasks.jsonl")));
  EXPECT_EQ(Read(P("lib.jsonl")), "x");
  EXPECT_EQ(Resolve(P("tasks.jsonl")), *RealPath(P("lib.jsonl")));
  fs::create_symlink("/nonexistent-dir-h8/abs.jsonl", P("abs"));
  EXPECT_EQ(Resolve(P("abs")), "/nonexistent-dir-h8/abs.jsonl");
  EXPECT_EQ(Resolve(P("missing")), P("missing"));
}

TEST_F(AtomicTest, TemporaryNamesCarryPidAndSequence) {
  std::vector<std::string> created;
  ScopedFaultHook hook([&](Step step, const std::string& path) {
    if (step == Step::kCreate) created.push_back(Base(path));
    return absl::OkStatus();
  });
  ASSERT_TRUE(Write(P("tasks.jsonl"), "1").ok());
  ASSERT_TRUE(Write(P("tasks.jsonl"), "2").ok());
  ASSERT_EQ(created.size(), 2u);
  const std::string prefix = absl::StrFormat(".tasks.jsonl.%d.", getpid());
  ASSERT_THAT(created, ::testing::Each(::testing::StartsWith(prefix)));
  // With pid 4321 and number 7 the name is ".tasks.jsonl.4321.7.tmp"; past the prefix, atoi reads
  // 7 and stops at the dot. The counter is shared by the whole process, so the first value may be
  // above 1 and only the step of one is fixed.
  int a = std::atoi(created[0].c_str() + prefix.size());
  int b = std::atoi(created[1].c_str() + prefix.size());
  EXPECT_GE(a, 1);
  EXPECT_EQ(b, a + 1);
  EXPECT_THAT(created[1], MatchesRegex(".*\\.[0-9]+\\.tmp"));
}

// Errors in the first five steps of the table come back from Write with the old file intact; a
// failed chmod or directory flush is ignored, so the new text is in place.
TEST_F(AtomicTest, FailedStepsLeaveTargetAndNoTemporary) {
  struct Case {
    atomic::Step Step;
    bool Fails;
  } cases[] = {
      {Step::kCreate, true},   {Step::kWrite, true},  {Step::kFlush, true},
      {Step::kClose, true},    {Step::kRename, true}, {Step::kChmod, false},
      {Step::kSyncDir, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Step));
    ASSERT_TRUE(Write(P("t"), "before").ok());
    ASSERT_EQ(chmod(P("t").c_str(), 0600), 0);
    absl::Status st;
    {
      ScopedFaultHook hook([&](Step step, const std::string&) {
        return step == c.Step ? absl::DataLossError("injected")
                              : absl::OkStatus();
      });
      st = Write(P("t"), "after");
    }
    EXPECT_THAT(List(dir_), ElementsAre("t"));
    if (c.Fails) {
      EXPECT_EQ(st, absl::DataLossError("injected"));
      EXPECT_EQ(Read(P("t")), "before");
      EXPECT_EQ(Mode(P("t")), 0600u);
    } else {
      EXPECT_TRUE(st.ok()) << st;
      EXPECT_EQ(Read(P("t")), "after");
    }
  }
}

// A staged text is the target's only once renamed; one dropped, or whose
// rename fails, leaves the target as it was and no copy beside it.
TEST_F(AtomicTest, StagedTextReplacesTheTargetOnlyWhenRenamed) {
  enum class end { kReplace, kDrop, kFailedRename, kMovedAway };
  struct Case {
    const char* Name;
    end End;
    const char* After;
  } cases[] = {
      {"replaced", end::kReplace, "after"},
      {"dropped", end::kDrop, "before"},
      {"rename fails", end::kFailedRename, "before"},
      {"moved to another handle", end::kMovedAway, "after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Write(P("t"), "before").ok());
    ASSERT_EQ(chmod(P("t").c_str(), 0640), 0);
    {
      // staged lives in this block, so its destructor has run before the listing below is checked.
      absl::StatusOr<Staged> staged = Stage(P("t"), "after");
      ASSERT_TRUE(staged.ok()) << staged.status();
      // Written beside the target, which reads as before meanwhile.
      EXPECT_EQ(List(dir_).size(), 2u);
      EXPECT_EQ(Read(P("t")), "before");
      switch (c.End) {
        case end::kReplace:
          EXPECT_TRUE(staged->Replace().ok());
          // Replace emptied tmp_, so a second call has nothing to rename and the new target stays
          // as it is.
          EXPECT_EQ(staged->Replace().code(),
                    absl::StatusCode::kFailedPrecondition);
          break;
        case end::kDrop:
          break;
        case end::kFailedRename: {
          ScopedFaultHook hook([](Step step, const std::string&) {
            return step == Step::kRename ? absl::DataLossError("injected")
                                         : absl::OkStatus();
          });
          EXPECT_EQ(staged->Replace(), absl::DataLossError("injected"));
          break;
        }
        case end::kMovedAway: {
          // Moves the Staged out of the StatusOr, which stays OK but holds an object with an empty
          // tmp_; ownership of the file is with moved alone.
          Staged moved = *std::move(staged);
          EXPECT_EQ(staged->Replace().code(),
                    absl::StatusCode::kFailedPrecondition);
          EXPECT_TRUE(moved.Replace().ok());
          break;
        }
      }
    }
    EXPECT_THAT(List(dir_), ElementsAre("t"));
    EXPECT_EQ(Read(P("t")), c.After);
    EXPECT_EQ(Mode(P("t")), 0640u);
  }
}

// A staging that fails leaves no copy, and the target is not touched.
TEST_F(AtomicTest, FailedStagingLeavesTargetAndNoTemporary) {
  // All three steps run inside Stage, which removes the temporary file itself, as no Staged is
  // handed out to do so.
  for (Step failing : {Step::kCreate, Step::kWrite, Step::kFlush}) {
    SCOPED_TRACE(static_cast<int>(failing));
    ASSERT_TRUE(Write(P("t"), "before").ok());
    absl::StatusOr<Staged> staged = absl::UnknownError("not staged");
    {
      ScopedFaultHook hook([&](Step step, const std::string&) {
        return step == failing ? absl::DataLossError("injected")
                               : absl::OkStatus();
      });
      staged = Stage(P("t"), "after");
    }
    EXPECT_EQ(staged.status(), absl::DataLossError("injected"));
    EXPECT_THAT(List(dir_), ElementsAre("t"));
    EXPECT_EQ(Read(P("t")), "before");
  }
}

TEST_F(AtomicTest, DirectoryTargetFailsWithoutLeftovers) {
  fs::create_directory(P("d"));
  // Staging works, since the copy goes beside d and not into it; the rename of a file over a
  // directory then fails, and Replace discards the copy.
  absl::Status st = Write(P("d"), "x");
  EXPECT_FALSE(st.ok());
  EXPECT_THAT(List(dir_), ElementsAre("d"));
  EXPECT_THAT(List(P("d")), IsEmpty());
}

TEST_F(AtomicTest, PlantedLinkAtTemporaryNameIsNotFollowed) {
  ASSERT_TRUE(Write(P("victim"), "keep me").ok());
  std::string last;
  {
    ScopedFaultHook hook([&](Step step, const std::string& path) {
      if (step == Step::kCreate) last = Base(path);
      return absl::OkStatus();
    });
    ASSERT_TRUE(Write(P("t"), "one").ok());
  }
  // Predict the next temporary name and plant a link there.
  const std::string prefix = absl::StrFormat(".t.%d.", getpid());
  // If the last write used ".t.4321.8.tmp", the next will use number 9, as no other write comes
  // between.
  int n = std::atoi(last.c_str() + prefix.size());
  const std::string next = P(absl::StrFormat("%s%d.tmp", prefix, n + 1));
  fs::create_symlink(P("victim"), next);

  // writeTemp unlinks the planted entry, which removes the link and not the victim, and then
  // creates its own file there.
  ASSERT_TRUE(Write(P("t"), "two").ok());
  EXPECT_EQ(Read(P("t")), "two");
  EXPECT_EQ(Read(P("victim")), "keep me");
  EXPECT_FALSE(fs::exists(fs::symlink_status(next)));
}

// A writer killed at any moment leaves the old or the new text, never a
// missing, empty or partial file.
TEST_F(AtomicTest, KilledWriterNeverLeavesPartialTarget) {
  constexpr size_t kSize = 256 * 1024;
  // Each version is one letter repeated, 27 giving 'b', so a mixture of two different letters
  // shows up in the uniformity check below.
  auto version = [](int k) { return std::string(kSize, 'a' + k % 26); };
  const std::string target = P("tasks.jsonl");
  ASSERT_TRUE(Write(target, version(0)).ok());
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> delay_us(0, 20000);
  for (int round = 0; round < 50; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int k = 1;; ++k) {
        // _exit ends the child without the exit handlers inherited from the parent; status 3 then
        // fails the WIFSIGNALED check.
        if (!Write(target, version(k)).ok()) _exit(3);
      }
    }
    usleep(delay_us(rng));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer failed: " << status;
    const std::string got = Read(target);
    // The letter itself may come from an earlier round, since the kill can land before the first
    // rename, so only length and uniformity are checked. The size check first also makes got[0]
    // valid.
    ASSERT_EQ(got.size(), kSize) << "round " << round;
    ASSERT_EQ(got.find_first_not_of(got[0]), std::string::npos)
        << "round " << round;
  }
}

// Dir and Base cut the text as given, before any cleaning: for "a//b/./c/.." Clean cancels c,
// while Dir keeps "a/b/c" and Base is "..". With a trailing slash, as in "/../x/", Dir still names
// x itself.
TEST(PathTest, CleanJoinDirBase) {
  struct Case {
    const char* In;
    const char* Clean;
    const char* Dir;
    const char* Base;
  } cases[] = {
      {"", ".", ".", "."},
      {"/", "/", "/", "/"},
      {"a//b/./c/..", "a/b", "a/b/c", ".."},
      {"/../x/", "/x", "/x", "x"},
      {"../../a", "../../a", "../..", "a"},
      {"tasks.jsonl", "tasks.jsonl", ".", "tasks.jsonl"},
      {"/data/tasks.jsonl", "/data/tasks.jsonl", "/data", "tasks.jsonl"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Clean(c.In), c.Clean) << c.In;
    EXPECT_EQ(Dir(c.In), c.Dir) << c.In;
    EXPECT_EQ(Base(c.In), c.Base) << c.In;
  }
  EXPECT_EQ(Join("", ""), "");
  // "/a/../b" is formed first and cleaned afterwards, so the second part can climb out of the
  // first.
  EXPECT_EQ(Join("/a", "../b"), "/b");
  EXPECT_EQ(Join("", "x/"), "x");
  EXPECT_EQ(Absolute("/a/./b"), "/a/b");
  EXPECT_EQ(Absolute("x"), Join(fs::current_path().string(), "x"));
}

// Whole files come back as they are, whether the size known up front is
// right (a regular file) or says nothing (a pipe).
}  // namespace
}  // namespace zorvil::atomic
