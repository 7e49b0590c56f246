#include "store/lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "absl/container/node_hash_map.h"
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

using Clock = std::chrono::steady_clock;

std::string ReadAll(int fd, bool* ok) {
  std::string out;
  *ok = lseek(fd, 0, SEEK_SET) == 0 && files::ReadAll(fd, &out);
  return out;
}

absl::Status readLockTimeout(int fd, absl::Duration timeout) {
  LockTimeoutError error{timeout, 0, std::nullopt, ""};
  bool ok;
  std::string raw = fd >= 0 ? ReadAll(fd, &ok) : std::string();
  if (fd >= 0 && ok && !raw.empty()) {
    std::tie(error.PID, error.Since) = ParseLockHolder(raw);
    error.Raw = std::move(raw);
  }
  return ToStatus(error);
}

// The signal that cuts a blocking wait short: its handler does nothing, and
// is installed without SA_RESTART, so the wait returns EINTR.
void wakeWaiter(int) {}

int waitSignal() {
  static const int signal = [] {
    const int sig = SIGRTMIN + 5;
    struct sigaction action {};
    action.sa_handler = wakeWaiter;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
    return sig;
  }();
  return signal;
}

// A timer that signals the calling thread at the deadline and every
// millisecond after it (a first signal may come before the wait begins),
// with the signal unblocked on this thread meanwhile.
class WaitTimer {
 public:
  explicit WaitTimer(Clock::time_point deadline) {
    const int sig = waitSignal();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, &saved_);
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = sig;
    event._sigev_un._tid = gettid();  // sigev_notify_thread_id
    if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0) return;
    armed_ = true;
    const auto left = std::max(deadline - Clock::now(), Clock::duration(1));
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    struct itimerspec spec {};
    spec.it_value.tv_sec = secs.count();
    spec.it_value.tv_nsec =
        std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs)
            .count();
    spec.it_interval.tv_nsec = 1'000'000;
    if (timer_settime(timer_, 0, &spec, nullptr) != 0) {
      timer_delete(timer_);
      armed_ = false;
    }
  }
  ~WaitTimer() {
    if (armed_) timer_delete(timer_);
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;

  // Without a timer the wait cannot be cut short, so it must poll.
  bool Armed() const { return armed_; }

 private:
  timer_t timer_{};
  sigset_t saved_{};
  bool armed_ = false;
};

// Takes the lock `op` (LOCK_SH or LOCK_EX) on `fd` by the deadline: 0, or
// EWOULDBLOCK when the time ran out, or the error of the lock call.
int lockBy(int fd, int op, Clock::time_point deadline) {
  for (;;) {
    if (flock(fd, op | LOCK_NB) == 0) return 0;
    if (errno != EINTR) break;
  }
  if (!isLockBusy(errno)) return errno;
  if (Clock::now() >= deadline) return EWOULDBLOCK;
  WaitTimer timer(deadline);
  const int blocking = timer.Armed() ? op : op | LOCK_NB;
  for (;;) {
    if (flock(fd, blocking) == 0) return 0;
    const int err = errno;
    if (err != EINTR && !isLockBusy(err)) return err;
    if (Clock::now() >= deadline) return EWOULDBLOCK;
    if (!timer.Armed()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

// Failures are ignored: a missing record only makes a timeout less telling.
// It is not flushed: it speaks of a live holder, and a crash ends the hold.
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
}

constexpr char kReasonPayload[] = "type.zorvil/store.UnavailableReason";

// Each reason and the words the message gives it.
constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
    {"no_space", "no space left on the device"},
    {"read_only", "the library cannot be written"},
    {"missing_folder", "the library folder is missing"},
    {"not_regular_file", "not a regular file"},
    {"link_at_lock", "a link stands at the lock file"},
};
constexpr std::string_view kUnavailable = "task store unavailable";

// The reason an open's errno gives.
std::string_view openReason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "no_space";
    case EROFS:
    case EACCES:
    case EPERM:
      return "read_only";
    case ENOENT:
    case ENOTDIR:
      return "missing_folder";
    case ELOOP:
      return "link_at_lock";
    case EISDIR:
    case ENXIO:
      return "not_regular_file";
  }
  return "";
}

absl::Status openError(int err, const std::string& path) {
  return WithUnavailableReason(absl::ErrnoToStatus(err, "open " + path),
                               openReason(err));
}

// A lock file (or gate) open for `access`, made with `mode` when missing.
// Refused unless it is a regular file with one link: a link planted at its
// name must not lead the lock holder's writes to another file. -1 with no
// error: a missing file that cannot be made on a read-only file system, or
// with `optional` one that cannot be opened for any reason but a link.
absl::StatusOr<int> openLockFile(const std::string& path, int access,
                                 std::optional<mode_t> mode,
                                 bool optional = false) {
  // O_NONBLOCK: a FIFO planted at the name must not stall the open.
  const int flags = access | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd;
  for (;;) {
    fd = open(path.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) break;
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, mode.value_or(0644));
    if (fd >= 0) {
      if (mode) (void)!fchmod(fd, *mode);
      break;
    }
    if (errno != EEXIST) break;
  }
  if (fd < 0) {
    if ((optional && errno != ELOOP) ||
        (errno == EROFS && access == O_RDONLY)) {
      return -1;
    }
    return openError(errno, path);
  }
  struct stat st;
  absl::Status refused;
  if (fstat(fd, &st) != 0) {
    refused = absl::ErrnoToStatus(errno, "stat " + path);
  } else if (!S_ISREG(st.st_mode)) {
    refused = WithUnavailableReason(absl::FailedPreconditionError(absl::StrCat(
                                        "open ", path, ": not a regular file")),
                                    "not_regular_file");
  } else if (st.st_nlink != 1) {
    refused = WithUnavailableReason(absl::FailedPreconditionError(absl::StrCat(
                                        "open ", path, ": more than one link")),
                                    "link_at_lock");
  }
  if (!refused.ok()) {
    close(fd);
    return refused;
  }
  return fd;
}

}  // namespace

struct FileLock::Line {
  std::mutex Mu;
  std::condition_variable Moved;
  // The writers in the order they came; the first holds the turn.
  std::list<char> Waiting;
  Clock::time_point Since;  // when the first got its turn

  static Line& Of(const std::string& lock_path) {
    static std::mutex mu;
    static absl::node_hash_map<std::string, Line>* const lines =
        new absl::node_hash_map<std::string, Line>();
    std::lock_guard<std::mutex> lock(mu);
    return (*lines)[lock_path];
  }

  // Waits for this writer's turn: false when a turn ahead of it has been
  // held for `timeout` of its wait.
  bool Take(Clock::time_point start, absl::Duration timeout) {
    const auto bound = absl::ToChronoNanoseconds(timeout);
    std::unique_lock<std::mutex> lock(Mu);
    const auto mine = Waiting.insert(Waiting.end(), 0);
    if (mine == Waiting.begin()) Since = Clock::now();
    while (mine != Waiting.begin()) {
      const Clock::time_point deadline = std::max(start, Since) + bound;
      if (Clock::now() >= deadline) {
        Waiting.erase(mine);
        return false;
      }
      Moved.wait_until(lock, deadline);
    }
    return true;
  }

  void Pass() {
    {
      std::lock_guard<std::mutex> lock(Mu);
      Waiting.pop_front();
      Since = Clock::now();
    }
    Moved.notify_all();
  }
};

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
  const std::string_view reason = UnavailableReason(status);
  for (const auto& [word, words] : kReasons) {
    if (word == reason) return absl::StrCat(AV(kUnavailable), ": ", AV(words));
  }
  return std::string(kUnavailable);
}

std::string_view UnavailableReason(const absl::Status& status) {
  if (absl::optional<absl::Cord> payload = status.GetPayload(kReasonPayload)) {
    const std::string word(*payload);
    for (const auto& reason : kReasons) {
      if (reason.first == word) return reason.first;
    }
    return "";
  }
  const absl::string_view message = status.message();
  return UnavailableReason(std::string_view(message.data(), message.size()));
}

std::string_view UnavailableReason(std::string_view message) {
  for (const auto& [word, words] : kReasons) {
    if (message.size() == kUnavailable.size() + 2 + words.size() &&
        message.starts_with(kUnavailable) && message.ends_with(words) &&
        message.substr(kUnavailable.size(), 2) == ": ") {
      return word;
    }
  }
  // A failed read or write tells its errno only in its message, which ends
  // with the errno's text.
  static const std::pair<int, std::string_view> kErrnos[] = {
      {ENOSPC, "no_space"},  {EDQUOT, "no_space"},       {EROFS, "read_only"},
      {EACCES, "read_only"}, {ENOENT, "missing_folder"},
  };
  for (const auto& [err, word] : kErrnos) {
    if (message.ends_with(absl::StrCat(": ", strerror(err)))) return word;
  }
  if (message.ends_with(": not a regular file")) return "not_regular_file";
  return "";
}

absl::Status WithUnavailableReason(absl::Status status,
                                   std::string_view reason) {
  if (!reason.empty())
    status.SetPayload(kReasonPayload, absl::Cord(AV(reason)));
  return status;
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

std::string GatePath(std::string_view lock_path) {
  return absl::StrCat(AV(lock_path), ".gate");
}

absl::StatusOr<FileLock> FileLock::Acquire(const std::string& lock_path,
                                           LockKind kind,
                                           absl::Duration timeout,
                                           std::optional<mode_t> mode) {
  const Clock::time_point start = Clock::now();
  const bool exclusive = kind == LockKind::kExclusive;
  absl::StatusOr<int> fd =
      openLockFile(lock_path, exclusive ? O_RDWR : O_RDONLY, mode);
  if (!fd.ok() || *fd < 0) {
    if (!fd.ok()) return fd.status();
    return FileLock(-1, kind);
  }
  Line* turn = nullptr;
  if (exclusive) {
    turn = &Line::Of(lock_path);
    if (!turn->Take(start, timeout)) {
      absl::Status failed = readLockTimeout(*fd, timeout);
      close(*fd);
      return failed;
    }
  }
  // A writer's wait for the lock starts with its turn.
  const Clock::time_point deadline =
      (exclusive ? Clock::now() : start) + absl::ToChronoNanoseconds(timeout);
  // Nothing is written to the gate, and a gate that cannot be opened (a
  // folder this process may not write, where an older build left only the
  // lock) costs fairness, not exclusion.
  absl::StatusOr<int> gate =
      openLockFile(GatePath(lock_path), O_RDONLY, mode, /*optional=*/true);
  if (!gate.ok()) {
    close(*fd);
    if (turn != nullptr) turn->Pass();
    return gate.status();
  }
  const int op = exclusive ? LOCK_EX : LOCK_SH;
  int err = *gate >= 0 ? lockBy(*gate, op, deadline) : 0;
  if (err == 0) err = lockBy(*fd, op, deadline);
  if (*gate >= 0) close(*gate);
  if (err != 0) {
    absl::Status failed = isLockBusy(err)
                              ? readLockTimeout(*fd, timeout)
                              : absl::ErrnoToStatus(err, "flock " + lock_path);
    close(*fd);
    if (turn != nullptr) turn->Pass();
    return failed;
  }
  if (exclusive) writeLockHolder(*fd);
  return FileLock(*fd, kind, turn);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
    kind_ = other.kind_;
    turn_ = std::exchange(other.turn_, nullptr);
  }
  return *this;
}

FileLock::~FileLock() { Release(); }

void FileLock::Release() {
  if (fd_ < 0) return;
  // Empty the holder record, then unlock; failures are ignored.
  if (kind_ == LockKind::kExclusive) (void)!ftruncate(fd_, 0);
  while (flock(fd_, LOCK_UN) != 0 && errno == EINTR) {
  }
  close(fd_);
  fd_ = -1;
  if (turn_ != nullptr) std::exchange(turn_, nullptr)->Pass();
}

absl::Status WithFileLock(const std::string& lock_path, LockKind kind,
                          absl::FunctionRef<absl::Status()> body,
                          const LockOptions& options) {
  absl::StatusOr<FileLock> lock =
      FileLock::Acquire(lock_path, kind, options.Timeout, options.Mode);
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
