#include "store/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "absl/strings/ascii.h"
#include "absl/strings/cord.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "atomic/path.h"
#include "files/files.h"
#include "journal/journal.h"

namespace zorvil::store {
namespace {

constexpr char kTimeoutPayload[] = "type.zorvil/store.LockTimeoutError";

absl::string_view AV(std::string_view s) { return {s.data(), s.size()}; }

std::string FormatRFC3339(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

bool isLockBusy(int err) { return err == EWOULDBLOCK || err == EAGAIN; }

std::string ReadAll(int fd, bool* ok) {
  std::string out;
  *ok = lseek(fd, 0, SEEK_SET) == 0 && files::ReadAll(fd, &out);
  return out;
}

absl::Status readLockTimeout(int fd, absl::Duration timeout) {
  LockTimeoutError error{timeout, 0, std::nullopt, ""};
  bool ok;
  std::string raw = ReadAll(fd, &ok);
  if (ok && !raw.empty()) {
    std::tie(error.PID, error.Since) = ParseLockHolder(raw);
    error.Raw = std::move(raw);
  }
  return ToStatus(error);
}

absl::Status acquireLock(int fd, LockKind kind, absl::Duration timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + absl::ToChronoNanoseconds(timeout);
  std::chrono::nanoseconds step = std::chrono::milliseconds(5);
  const int op = (kind == LockKind::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (flock(fd, op) == 0) return absl::OkStatus();
    if (errno == EINTR) continue;
    if (!isLockBusy(errno)) return absl::ErrnoToStatus(errno, "flock");
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return readLockTimeout(fd, timeout);
    const std::chrono::nanoseconds slept =
        std::min<std::chrono::nanoseconds>(step, left);
    std::this_thread::sleep_for(slept);
    step = std::min<std::chrono::nanoseconds>(2 * slept,
                                              std::chrono::milliseconds(50));
  }
}

// Failures are ignored: a missing record only makes a timeout less telling.
void writeLockHolder(int fd) {
  if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return;
  const std::string record = absl::StrFormat("pid:%d\ntime:%s\n", getpid(),
                                             FormatRFC3339(absl::Now()));
  std::string_view rest = record;
  while (!rest.empty()) {
    ssize_t n = write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
  fsync(fd);
}

}  // namespace

std::string LockTimeoutError::Error() const {
  const std::string after = absl::FormatDuration(Timeout);
  if (PID > 0 && Since.has_value()) {
    return absl::StrFormat("lock timeout after %s: held by pid %d since %s",
                           after, PID, FormatRFC3339(*Since));
  }
  if (PID > 0) {
    return absl::StrFormat("lock timeout after %s: held by pid %d", after, PID);
  }
  return absl::StrFormat("lock timeout after %s: holder unknown", after);
}

absl::Status ToStatus(const LockTimeoutError& error) {
  absl::Status st = absl::UnavailableError(error.Error());
  st.SetPayload(kTimeoutPayload,
                absl::Cord(absl::StrCat(absl::ToInt64Nanoseconds(error.Timeout),
                                        "\n", error.Raw)));
  return st;
}

std::optional<LockTimeoutError> AsLockTimeout(const absl::Status& status) {
  absl::optional<absl::Cord> payload = status.GetPayload(kTimeoutPayload);
  if (!payload.has_value()) return std::nullopt;
  std::string text(*payload);
  size_t nl = text.find('\n');
  int64_t nanos = 0;
  if (nl == std::string::npos ||
      !absl::SimpleAtoi(absl::string_view(text).substr(0, nl), &nanos)) {
    return std::nullopt;
  }
  LockTimeoutError error{absl::Nanoseconds(nanos), 0, std::nullopt, ""};
  error.Raw = text.substr(nl + 1);
  if (!error.Raw.empty()) {
    std::tie(error.PID, error.Since) = ParseLockHolder(error.Raw);
  }
  return error;
}

std::string UnavailableMessage(const absl::Status& status) {
  if (std::optional<LockTimeoutError> timeout = AsLockTimeout(status)) {
    return timeout->Error();
  }
  return "task store unavailable";
}

std::pair<int64_t, std::optional<absl::Time>> ParseLockHolder(
    std::string_view text) {
  int64_t pid = 0;
  std::optional<absl::Time> since;
  for (absl::string_view line : absl::StrSplit(AV(text), '\n')) {
    line = absl::StripAsciiWhitespace(line);
    size_t colon = line.find(':');
    if (colon == absl::string_view::npos) continue;
    absl::string_view key = line.substr(0, colon);
    absl::string_view rest = line.substr(colon + 1);
    if (key == "pid") {
      // A sign is allowed, white space is not.
      absl::string_view digits = rest;
      if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        digits.remove_prefix(1);
      }
      int64_t v;
      if (!digits.empty() &&
          std::all_of(digits.begin(), digits.end(), absl::ascii_isdigit) &&
          absl::SimpleAtoi(rest, &v) && v > 0) {
        pid = v;
      }
    } else if (key == "time") {
      absl::Time t;
      std::string err;
      if (absl::ParseTime("%Y-%m-%dT%H:%M:%E*S%Ez", rest, &t, &err)) {
        since = t;
      }
    }
  }
  return {pid, since};
}

std::string LockPath(std::string_view live_path) {
  const std::string canonical = journal::Canonical(live_path);
  return atomic::Join(atomic::Dir(canonical),
                      absl::StrCat(".", atomic::Base(canonical), ".lock"));
}

absl::StatusOr<FileLock> FileLock::Acquire(const std::string& lock_path,
                                           LockKind kind,
                                           absl::Duration timeout) {
  // The lock file is truncated on every lock: a link planted at its name
  // must not empty its target, nor a FIFO stall the open.
  int fd = open(lock_path.c_str(),
                O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return absl::ErrnoToStatus(errno, "open " + lock_path);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return absl::FailedPreconditionError(
        absl::StrCat("open ", lock_path, ": not a regular file"));
  }
  if (absl::Status st = acquireLock(fd, kind, timeout); !st.ok()) {
    close(fd);
    return st;
  }
  writeLockHolder(fd);
  return FileLock(fd);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  // Empty the holder record, then unlock; failures are ignored.
  (void)!ftruncate(fd_, 0);
  while (flock(fd_, LOCK_UN) != 0 && errno == EINTR) {
  }
  close(fd_);
  fd_ = -1;
}

absl::Status WithFileLock(const std::string& lock_path, LockKind kind,
                          absl::FunctionRef<absl::Status()> body,
                          const LockOptions& options) {
  absl::StatusOr<FileLock> lock =
      FileLock::Acquire(lock_path, kind, options.Timeout);
  if (!lock.ok()) {
    if (options.LastLockError != nullptr) {
      *options.LastLockError = UnavailableMessage(lock.status());
    }
    return lock.status();
  }
  if (options.LastLockError != nullptr) options.LastLockError->clear();
  return body();
}

}  // namespace zorvil::store
