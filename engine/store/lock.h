// The library lock: an advisory lock on a file beside the live file that
// keeps readers and writers of one library apart, across processes and
// across threads of one process (every acquisition opens the file anew).
// The holder writes its pid and start time into the file so that a waiter
// that gives up can say who holds it.
#ifndef ZORVIL_STORE_LOCK_H_
#define ZORVIL_STORE_LOCK_H_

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
// timeout's text, else "task store unavailable".
std::string UnavailableMessage(const absl::Status& status);

// The holder record's pid (0 when none) and start time.
std::pair<int64_t, std::optional<absl::Time>> ParseLockHolder(
    std::string_view text);

// The lock file of a live file: "." + its name + ".lock" in the directory
// of its canonical path. Touches no file.
std::string LockPath(std::string_view live_path);

// A held lock; released and closed when destroyed.
class FileLock {
 public:
  // Opens (creating, 0644) the lock file, takes the lock without blocking,
  // retrying with growing pauses until `timeout`, and writes the holder
  // record.
  static absl::StatusOr<FileLock> Acquire(
      const std::string& lock_path, LockKind kind,
      absl::Duration timeout = kLockTimeout);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  void Release();
  int fd_;
};

struct LockOptions {
  absl::Duration Timeout = kLockTimeout;
  // When set: the unavailable message of a failed acquisition, or "" once
  // the lock is taken.
  std::string* LastLockError = nullptr;
};

// Runs `body` under the lock. The result is the lock's error, or else the
// body's. The lock is released on every way out.
absl::Status WithFileLock(const std::string& lock_path, LockKind kind,
                          absl::FunctionRef<absl::Status()> body,
                          const LockOptions& options = {});

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_LOCK_H_
