// The library lock: an advisory lock on a file beside the live file that
// keeps readers and writers of one library apart, across processes and
// across threads of one process (every acquisition opens the file anew).
// Every taker first passes a gate, a second lock file beside it: a writer
// holds the gate while it waits, so readers that come after it queue behind
// it instead of keeping the lock shared for ever. Takers that predate the
// gate still meet on the lock itself. Waits block, up to their bound.
// Writers of one process take turns in the order they came before they meet
// other processes, and a writer's bound runs against the turn ahead of it:
// it gives up when one holder keeps the lock that long, not when several in
// a row each get done. An exclusive holder writes its pid and start time
// into the lock file so that a waiter that gives up can say who holds it;
// shared holders write nothing, and take the lock on a descriptor opened
// for reading.
#ifndef ZORVIL_STORE_LOCK_H_
#define ZORVIL_STORE_LOCK_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace zorvil::store {

enum class LockKind { kShared, kExclusive };

inline constexpr absl::Duration kLockTimeout = absl::Seconds(5);

// The lock was still held when the wait ran out.
struct LockTimeoutError {
  absl::Duration Timeout;
  int64_t PID = 0;                  // 0 when unknown
  std::optional<absl::Time> Since;  // when the holder took the lock
  std::string Raw;                  // the lock file's content as read

  std::string Error() const;
};

// A lock timeout as a status (kUnavailable, message Error()), and back.
absl::Status ToStatus(const LockTimeoutError& error);
std::optional<LockTimeoutError> AsLockTimeout(const absl::Status& status);

// What clients are told when the library could not be reached: a lock
// timeout's text, else "task store unavailable", followed by ": " and why
// when that is known (see UnavailableReason).
std::string UnavailableMessage(const absl::Status& status);

// Why the library could not be reached, as a word clients can act on:
// "no_space", "read_only", "missing_folder", "not_regular_file",
// "link_at_lock", or "" when not known. Read from a status, or from the
// message UnavailableMessage made of it.
std::string_view UnavailableReason(const absl::Status& status);
std::string_view UnavailableReason(std::string_view message);
// `status` marked with one of the reasons above.
absl::Status WithUnavailableReason(absl::Status status,
                                   std::string_view reason);

// The holder record's pid (0 when none) and start time.
std::pair<int64_t, std::optional<absl::Time>> ParseLockHolder(
    std::string_view text);

// The lock file of a live file: "." + its name + ".lock" in the directory
// of its canonical path. Touches no file.
std::string LockPath(std::string_view live_path);
// The gate beside a lock file: its name + ".gate".
std::string GatePath(std::string_view lock_path);

// A held lock; released and closed when destroyed.
class FileLock {
 public:
  // Opens the lock file and its gate, creating them with `mode` (when not
  // given: 0644 less the umask), passes the gate and takes the lock,
  // waiting up to `timeout` in all (a writer: for its turn among this
  // process's writers, up to `timeout` behind each turn ahead of it, then
  // up to `timeout` for the lock); an exclusive holder writes its record.
  // Either file must be a regular file with one link. A shared lock on a
  // read-only file system whose lock file is missing is no lock: nothing
  // there can change.
  static absl::StatusOr<FileLock> Acquire(
      const std::string& lock_path, LockKind kind,
      absl::Duration timeout = kLockTimeout,
      std::optional<mode_t> mode = std::nullopt);

  FileLock(FileLock&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        kind_(other.kind_),
        turn_(std::exchange(other.turn_, nullptr)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  // The writers of one process waiting for one lock file, in turn.
  struct Line;
  FileLock(int fd, LockKind kind, Line* turn = nullptr)
      : fd_(fd), kind_(kind), turn_(turn) {}
  void Release();
  int fd_;
  LockKind kind_;
  Line* turn_;  // the turn held, passed on at release; none for readers
};

struct LockOptions {
  absl::Duration Timeout = kLockTimeout;
  // When set: the unavailable message of a failed acquisition, or "" once
  // the lock is taken.
  std::string* LastLockError = nullptr;
  // The mode of lock files made now; none: 0644 less the umask.
  std::optional<mode_t> Mode = std::nullopt;
};

// Runs `body` under the lock. The result is the lock's error, or else the
// body's. The lock is released on every way out.
absl::Status WithFileLock(const std::string& lock_path, LockKind kind,
                          absl::FunctionRef<absl::Status()> body,
                          const LockOptions& options = {});

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_LOCK_H_
