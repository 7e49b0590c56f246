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
  EXPECT_EQ(last, "task store unavailable");
  EXPECT_EQ(UnavailableMessage(st), "task store unavailable");
}

TEST_F(LockTest, LockFileThatIsNotARegularFileIsRefusedUntouched) {
  // A link planted at the lock's name, to a file the lock would empty, or
  // dangling (the open must not create its target); a FIFO; a directory.
  const std::string victim = root_ + "/victim";
  atomic::testing::WriteFile(victim, "precious\n");
  const struct {
    const char* Name;
    std::function<void()> Plant;
  } cases[] = {
      {"link", [&] { fs::create_symlink(victim, lock_); }},
      {"dangling link", [&] { fs::create_symlink(root_ + "/nowhere", lock_); }},
      {"fifo", [&] { ASSERT_EQ(mkfifo(lock_.c_str(), 0600), 0); }},
      {"directory", [&] { fs::create_directory(lock_); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(lock_);
    c.Plant();
    bool ran = false;
    const absl::Status st = WithFileLock(lock_, LockKind::kExclusive, [&] {
      ran = true;
      return absl::OkStatus();
    });
    EXPECT_FALSE(st.ok()) << c.Name;
    EXPECT_FALSE(ran) << c.Name;
    EXPECT_EQ(ReadFile(victim), "precious\n") << c.Name;
    EXPECT_FALSE(fs::exists(root_ + "/nowhere")) << c.Name;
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
    EXPECT_EQ(timeout->PID, getpid());
    EXPECT_EQ(timeout->Raw, record);
  }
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
    ~Reap() {
      kill(PID, SIGKILL);
      waitpid(PID, nullptr, 0);
    }
  };
  std::optional<Reap> reap(std::in_place, child);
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
  reap.reset();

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
