#include "store/lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/synchronization/notification.h"
#include "atomic/path.h"
#include "atomic/test_util.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace zorvil::store {
namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;

using atomic::testing::ReadFile;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

class LockTest : public ::testing::Test {
 protected:
  // The holder's record, as a timeout would name it.
  std::string HeldBy(const std::string& record) const {
    auto [pid, since] = ParseLockHolder(record);
    if (pid == 0) return "holder unknown";
    return absl::StrFormat(
        "held by pid %d since %s", pid,
        absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", *since, absl::UTCTimeZone()));
  }

  atomic::testing::TempDir tmp_;
  const std::string root_ = tmp_.path();
  const std::string lock_ = LockPath(root_ + "/tasks.jsonl");
};

TEST_F(LockTest, LockPathLiesBesideTheCanonicalLiveFile) {
  fs::create_directories(root_ + "/vol/d");
  fs::create_directory_symlink(root_ + "/vol/d", root_ + "/data");
  EXPECT_EQ(LockPath(root_ + "/data/tasks.jsonl"),
            *atomic::RealPath(root_ + "/vol/d") + "/.tasks.jsonl.lock");
  EXPECT_FALSE(fs::exists(root_ + "/vol/d/.tasks.jsonl.lock"));
}

TEST_F(LockTest, HolderRecordStandsWhileHeld) {
  mode_t old = umask(022);
  std::string inside;
  absl::Status st = WithFileLock(lock_, LockKind::kExclusive, [&] {
    inside = ReadFile(lock_);
    return absl::OkStatus();
  });
  umask(old);
  ASSERT_TRUE(st.ok()) << st;
  EXPECT_THAT(inside, MatchesRegex(absl::StrFormat(
                          "pid:%d\ntime:[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:"
                          "[0-9]{2}:[0-9]{2}Z\n",
                          getpid())));
  EXPECT_EQ(ReadFile(lock_), "");
  struct stat sb;
  ASSERT_EQ(stat(lock_.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0644u);
}

TEST_F(LockTest, BodyErrorIsReturnedAndLockReleased) {
  absl::Status st = WithFileLock(lock_, LockKind::kExclusive,
                                 [] { return absl::InternalError("boom"); });
  EXPECT_EQ(st, absl::InternalError("boom"));
  std::string last = "stale";
  st =
      WithFileLock(lock_, LockKind::kExclusive, [] { return absl::OkStatus(); },
                   {absl::Milliseconds(20), &last});
  EXPECT_TRUE(st.ok()) << st;
  EXPECT_EQ(last, "");
}

TEST_F(LockTest, UnopenableLockFileIsUnavailable) {
  std::string last;
  bool ran = false;
  absl::Status st =
      WithFileLock(root_ + "/missing/.tasks.jsonl.lock", LockKind::kShared,
                   [&] {
                     ran = true;
                     return absl::OkStatus();
                   },
                   {kLockTimeout, &last});
  EXPECT_FALSE(st.ok());
  EXPECT_FALSE(ran);
  EXPECT_EQ(last, "task store unavailable: the library folder is missing");
  EXPECT_EQ(UnavailableReason(st), "missing_folder");
  EXPECT_EQ(UnavailableReason(last), "missing_folder");
}

TEST_F(LockTest, LockFileThatIsNotARegularFileIsRefusedUntouched) {
  // A link planted at the lock's name (or its gate's), to a file the lock
  // would empty, or dangling (the open must not create its target); a hard
  // link; a FIFO; a directory. Readers and writers refuse alike, and say
  // why.
  const std::string victim = root_ + "/victim";
  const std::string gate = GatePath(lock_);
  const struct {
    const char* Name;
    std::function<void()> Plant;
    std::string_view Reason;
  } cases[] = {
      {"link", [&] { fs::create_symlink(victim, lock_); }, "link_at_lock"},
      {"dangling link", [&] { fs::create_symlink(root_ + "/nowhere", lock_); },
       "link_at_lock"},
      {"hard link", [&] { fs::create_hard_link(victim, lock_); },
       "link_at_lock"},
      {"hard link at the gate", [&] { fs::create_hard_link(victim, gate); },
       "link_at_lock"},
      {"fifo", [&] { ASSERT_EQ(mkfifo(lock_.c_str(), 0600), 0); },
       "not_regular_file"},
      {"directory", [&] { fs::create_directory(lock_); }, "not_regular_file"},
  };
  for (const auto& c : cases) {
    for (LockKind kind : {LockKind::kExclusive, LockKind::kShared}) {
      fs::remove_all(lock_);
      fs::remove_all(gate);
      atomic::testing::WriteFile(victim, "precious\n");
      c.Plant();
      bool ran = false;
      std::string last;
      const absl::Status st = WithFileLock(lock_, kind,
                                           [&] {
                                             ran = true;
                                             return absl::OkStatus();
                                           },
                                           {kLockTimeout, &last});
      EXPECT_FALSE(st.ok()) << c.Name;
      EXPECT_FALSE(ran) << c.Name;
      EXPECT_EQ(UnavailableReason(st), c.Reason) << c.Name << ": " << st;
      EXPECT_EQ(UnavailableReason(last), c.Reason) << c.Name << ": " << last;
      EXPECT_EQ(ReadFile(victim), "precious\n") << c.Name;
      EXPECT_FALSE(fs::exists(root_ + "/nowhere")) << c.Name;
    }
  }
}

TEST_F(LockTest, SharedHoldersProceedTogether) {
  absl::Notification first_in, second_done;
  std::thread first([&] {
    EXPECT_TRUE(WithFileLock(lock_, LockKind::kShared, [&] {
                  first_in.Notify();
                  second_done.WaitForNotification();
                  return absl::OkStatus();
                }).ok());
  });
  first_in.WaitForNotification();
  absl::Status st =
      WithFileLock(lock_, LockKind::kShared, [] { return absl::OkStatus(); },
                   {absl::Milliseconds(100)});
  second_done.Notify();
  first.join();
  EXPECT_TRUE(st.ok()) << st;
}

// Shared holders write nothing to the lock file: whatever record stands
// there (an older build's, say) is left as it is.
TEST_F(LockTest, SharedHoldersWriteNothing) {
  atomic::testing::WriteFile(lock_, "pid:12\n");
  struct stat before, after;
  ASSERT_EQ(stat(lock_.c_str(), &before), 0);
  std::string inside;
  ASSERT_TRUE(WithFileLock(lock_, LockKind::kShared, [&] {
                inside = ReadFile(lock_);
                return absl::OkStatus();
              }).ok());
  ASSERT_EQ(stat(lock_.c_str(), &after), 0);
  EXPECT_EQ(inside, "pid:12\n");
  EXPECT_EQ(ReadFile(lock_), "pid:12\n");
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// A library its reader may not write: the lock file and its folder belong
// to someone else and are read-only to the reader, who still reads under
// the shared lock, and is refused the exclusive one with the reason.
TEST_F(LockTest, ReadOnlyLibraryTakesTheSharedLock) {
  ASSERT_TRUE(WithFileLock(lock_, LockKind::kExclusive, [] {
                return absl::OkStatus();
              }).ok());
  ASSERT_EQ(chmod(lock_.c_str(), 0444), 0);
  ASSERT_EQ(chmod(GatePath(lock_).c_str(), 0444), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0555), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only the owner's rights hold back a process that is not root.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    const absl::Status shared =
        WithFileLock(lock_, LockKind::kShared, [] { return absl::OkStatus(); });
    const absl::Status exclusive = WithFileLock(
        lock_, LockKind::kExclusive, [] { return absl::OkStatus(); });
    if (!shared.ok()) _exit(4);
    if (exclusive.ok() || UnavailableReason(exclusive) != "read_only") _exit(5);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  chmod(root_.c_str(), 0755);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Files the lock makes take the mode they are given, whatever the umask.
TEST_F(LockTest, LockFilesTakeTheGivenMode) {
  mode_t old = umask(077);
  ASSERT_TRUE(WithFileLock(lock_, LockKind::kShared,
                           [] { return absl::OkStatus(); },
                           {kLockTimeout, nullptr, 0640})
                  .ok());
  umask(old);
  for (const std::string& path : {lock_, GatePath(lock_)}) {
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0640u) << path;
  }
}

// A writer that finds readers in queues the readers that come after it:
// they wait until it is done, and it gets the lock once the readers before
// it let go, however many readers keep coming.
TEST_F(LockTest, ReadersThatComeAfterAWaitingWriterQueueBehindIt) {
  absl::Notification first_in, release_first, writer_in, release_writer;
  std::thread first([&] {
    EXPECT_TRUE(WithFileLock(lock_, LockKind::kShared, [&] {
                  first_in.Notify();
                  release_first.WaitForNotification();
                  return absl::OkStatus();
                }).ok());
  });
  first_in.WaitForNotification();
  std::thread writer([&] {
    EXPECT_TRUE(WithFileLock(lock_, LockKind::kExclusive, [&] {
                  writer_in.Notify();
                  release_writer.WaitForNotification();
                  return absl::OkStatus();
                }).ok());
  });
  // Until the writer waits at the gate, a new reader may still get in.
  const auto queued = [&] {
    return !WithFileLock(lock_, LockKind::kShared,
                         [] { return absl::OkStatus(); },
                         {absl::Milliseconds(20)})
                .ok();
  };
  while (!queued()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Readers keep coming while the first one holds the lock: none gets in.
  std::atomic<int> got_in{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      if (WithFileLock(lock_, LockKind::kShared,
                       [] { return absl::OkStatus(); },
                       {absl::Milliseconds(100)})
              .ok()) {
        ++got_in;
      }
    });
  }
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(got_in.load(), 0);
  EXPECT_FALSE(writer_in.HasBeenNotified());
  release_first.Notify();
  first.join();
  writer_in.WaitForNotification();
  // The writer's record stands while it works, and readers wait for it.
  EXPECT_EQ(ParseLockHolder(ReadFile(lock_)).first, getpid());
  std::thread late([&] {
    EXPECT_TRUE(WithFileLock(lock_, LockKind::kShared, [] {
                  return absl::OkStatus();
                }).ok());
  });
  release_writer.Notify();
  writer.join();
  late.join();
}

// Threads of one process exclude each other as processes do: shared against
// exclusive, exclusive against both.
TEST_F(LockTest, ThreadsOfOneProcessExcludeEachOther) {
  struct Case {
    LockKind Held, Wanted;
  } cases[] = {{LockKind::kExclusive, LockKind::kExclusive},
               {LockKind::kExclusive, LockKind::kShared},
               {LockKind::kShared, LockKind::kExclusive}};
  for (const Case& c : cases) {
    absl::Notification in, release;
    std::string record;
    std::thread holder([&] {
      EXPECT_TRUE(WithFileLock(lock_, c.Held, [&] {
                    record = ReadFile(lock_);
                    in.Notify();
                    release.WaitForNotification();
                    return absl::OkStatus();
                  }).ok());
    });
    in.WaitForNotification();
    std::string last;
    auto start = std::chrono::steady_clock::now();
    absl::Status st =
        WithFileLock(lock_, c.Wanted, [] { return absl::OkStatus(); },
                     {absl::Milliseconds(300), &last});
    const double waited = SecondsSince(start);
    release.Notify();
    holder.join();
    ASSERT_FALSE(st.ok());
    EXPECT_GE(waited, 0.3);
    EXPECT_EQ(st.message(), "lock timeout after 300ms: " + HeldBy(record));
    EXPECT_EQ(UnavailableMessage(st), st.message());
    EXPECT_EQ(last, st.message());
    std::optional<LockTimeoutError> timeout = AsLockTimeout(st);
    ASSERT_TRUE(timeout.has_value());
    // Shared holders leave no record.
    EXPECT_EQ(timeout->PID, c.Held == LockKind::kExclusive ? getpid() : 0);
    EXPECT_EQ(timeout->Raw, record);
  }
}

// Writers of one process that queue behind each other all get in, though
// together they hold the lock for longer than the wait: the bound runs
// against the one holder ahead, which here always lets go within it.
TEST_F(LockTest, WritersOfOneProcessTakeTurnsWithinTheBoundEach) {
  constexpr int kWriters = 4;
  const absl::Duration bound = absl::Milliseconds(400);
  const auto start = std::chrono::steady_clock::now();
  std::atomic<int> in{0};
  std::vector<absl::Status> got(kWriters);
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      got[i] = WithFileLock(
          lock_, LockKind::kExclusive,
          [&] {
            EXPECT_EQ(in.fetch_add(1), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            in.fetch_sub(1);
            return absl::OkStatus();
          },
          {bound});
    });
  }
  for (std::thread& t : writers) t.join();
  for (const absl::Status& st : got) EXPECT_TRUE(st.ok()) << st;
  EXPECT_GE(SecondsSince(start), 0.6);
}

TEST_F(LockTest, WaiterGetsTheLockOnceReleased) {
  absl::Notification in;
  std::thread holder([&] {
    EXPECT_TRUE(WithFileLock(lock_, LockKind::kExclusive, [&] {
                  in.Notify();
                  std::this_thread::sleep_for(std::chrono::milliseconds(300));
                  return absl::OkStatus();
                }).ok());
  });
  in.WaitForNotification();
  auto start = std::chrono::steady_clock::now();
  bool ran = false;
  absl::Status st = WithFileLock(lock_, LockKind::kExclusive, [&] {
    ran = true;
    return absl::OkStatus();
  });
  holder.join();
  EXPECT_TRUE(st.ok()) << st;
  EXPECT_TRUE(ran);
  EXPECT_GE(SecondsSince(start), 0.2);
}

// Another process holds the lock beyond the default wait of 5 seconds.
TEST_F(LockTest, OtherProcessHoldingTooLongIsNamedAfterFiveSeconds) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    absl::StatusOr<FileLock> lock =
        FileLock::Acquire(lock_, LockKind::kExclusive);
    char ok = lock.ok() ? '1' : '0';
    (void)!write(ready[1], &ok, 1);
    sleep(30);
    _exit(0);
  }
  // The holder goes on every way out of the test.
  struct Reap {
    explicit Reap(pid_t p) : PID(p) {}
    pid_t PID;
    void Now() {
      if (PID <= 0) return;
      kill(PID, SIGKILL);
      waitpid(PID, nullptr, 0);
      PID = -1;
    }
    ~Reap() { Now(); }
  };
  Reap reap(child);
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, '1');
  const std::string record = ReadFile(lock_);

  auto start = std::chrono::steady_clock::now();
  absl::Status st = WithFileLock(lock_, LockKind::kExclusive,
                                 [] { return absl::OkStatus(); });
  const double waited = SecondsSince(start);
  reap.Now();

  ASSERT_FALSE(st.ok());
  EXPECT_GE(waited, 5.0);
  EXPECT_LT(waited, 7.0);
  EXPECT_EQ(ParseLockHolder(record).first, child);
  EXPECT_EQ(st.message(), "lock timeout after 5s: " + HeldBy(record));
  // The dead holder's lock is gone with it.
  EXPECT_TRUE(WithFileLock(lock_, LockKind::kExclusive, [] {
                return absl::OkStatus();
              }).ok());
}

TEST_F(LockTest, TimeoutTextFollowsTheHolderRecord) {
  struct Case {
    const char* Record;
    const char* Text;
  } cases[] = {
      {"pid: 12\n", "lock timeout after 50ms: holder unknown"},
      {"pid:12\n", "lock timeout after 50ms: held by pid 12"},
      {"", "lock timeout after 50ms: holder unknown"},
      {"garbage", "lock timeout after 50ms: holder unknown"},
      {" pid:+7 \ntime:2025-03-07T09:30:00+01:00\n",
       "lock timeout after 50ms: held by pid 7 since 2025-03-07T08:30:00Z"},
      {"pid:0\ntime:2025-03-07T09:30:00Z\n",
       "lock timeout after 50ms: holder unknown"},
      {"pid:5\npid:x\npid:9\ntime:yesterday\n",
       "lock timeout after 50ms: held by pid 9"},
  };
  for (const Case& c : cases) {
    // Held through another open file description, with a planted record.
    int fd = open(lock_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ASSERT_EQ(write(fd, c.Record, strlen(c.Record)),
              static_cast<ssize_t>(strlen(c.Record)));
    absl::Status st =
        WithFileLock(lock_, LockKind::kShared, [] { return absl::OkStatus(); },
                     {absl::Milliseconds(50)});
    close(fd);
    EXPECT_EQ(st.message(), c.Text) << c.Record;
    EXPECT_EQ(UnavailableMessage(st), c.Text);
  }
  EXPECT_EQ(UnavailableMessage(absl::InternalError("x")),
            "task store unavailable");
}

}  // namespace
}  // namespace zorvil::store
