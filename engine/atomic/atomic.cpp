/*
 * Puts new text in place of a file by staging a temporary copy beside it and renaming that over
 * the target. Write passes through WriteDirect to Stage, which resolves links, names the copy and
 * has writeTemp fill it. The returned Staged then owns the copy until Replace renames it or
 * discard removes it. The pid in the name lets removeStale tell which process made a leftover. The
 * steps listed in Step first ask Fault, which consults one process-wide hook.
 */
#include "atomic/atomic.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/const_init.h"
#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "absl/synchronization/mutex.h"
#include "atomic/path.h"
#include "files/files.h"

namespace zorvil::atomic {
namespace {

std::atomic<uint64_t> sequence{0};

absl::Mutex hook_mu(absl::kConstInit);
std::shared_ptr<const FaultHook> current_hook ABSL_GUARDED_BY(hook_mu);
std::atomic<bool> hook_installed{false};

absl::Status Fault(Step step, const std::string& path) {
  if (!hook_installed.load(std::memory_order_acquire)) return absl::OkStatus();
  // The hook runs on a shared copy outside the lock, so several threads can be in it at once and
  // the function object stays alive if its ScopedFaultHook goes meanwhile.
  std::shared_ptr<const FaultHook> hook;
  {
    absl::MutexLock lock(&hook_mu);
    hook = current_hook;
  }
  return hook != nullptr && *hook ? (*hook)(step, path) : absl::OkStatus();
}

absl::Status Errno(int err, std::string_view op, std::string_view path) {
  return absl::ErrnoToStatus(
      err, absl::StrCat(absl::string_view(op.data(), op.size()), " ",
                        absl::string_view(path.data(), path.size())));
}

// Deletes the entry itself (not a link's target); errors ignored.
void remove(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) unlink(path.c_str());
}

void fsyncDir(const std::string& dir) {
  // Nothing is reported from here: the rename has already taken effect, and the flush only makes
  // it last through a crash.
  if (!Fault(Step::kSyncDir, dir).ok()) return;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

absl::Status WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part: if 4096 of 10000 bytes go in, the next turn offers the remaining
    // 5904. An interrupted call wrote nothing and is repeated.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return absl::ErrnoToStatus(errno, "write");
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return absl::OkStatus();
}

// The process's file-creation mask, read without changing it (umask(2)
// would, for every thread, for a moment).
mode_t currentUmask() {
  absl::StatusOr<std::string> status = files::ReadFile("/proc/self/status");
  if (status.ok()) {
    for (absl::string_view line : absl::StrSplit(*status, '\n')) {
      if (!absl::ConsumePrefix(&line, "Umask:")) continue;
      mode_t mask = 0;
      for (char c : absl::StripAsciiWhitespace(line)) {
        if (c < '0' || c > '7') return 022;
        // Octal digits add up from the left: "0022" gives 0, 0, 2, 18, which is 022.
        mask = mask * 8 + static_cast<mode_t>(c - '0');
      }
      return mask & 0777;
    }
  }
  return 022;
}

// Creates the temporary file afresh (a stale entry or a planted link at that
// name is removed first, and the create refuses to follow one), owner-only
// until it is complete, writes the text, takes its final permission bits
// and flushes.
absl::Status writeTemp(const std::string& tmp, const std::string& target,
                       std::string_view text, std::optional<mode_t> mode) {
  remove(tmp);
  if (absl::Status st = Fault(Step::kCreate, tmp); !st.ok()) return st;
  int fd = open(tmp.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Errno(errno, "open", tmp);
  absl::Status st = Fault(Step::kWrite, tmp);
  if (st.ok()) st = WriteAll(fd, text);
  if (st.ok()) {
    // The bits asked for, else those of the file replaced, else a new
    // file's.
    struct stat target_st;
    mode_t bits;
    if (mode.has_value()) {
      bits = *mode;
    } else if (stat(target.c_str(), &target_st) == 0) {
      bits = target_st.st_mode & 07777;
    } else {
      // fchmod does not apply the umask, so it is taken off here: with 022, 0666 becomes 0644.
      bits = 0666 & ~currentUmask();
    }
    // Done after the text is in, so wider bits do not expose a partial file, and before fsync, so
    // the flush covers them too. A failure leaves the copy at 0600.
    if (Fault(Step::kChmod, tmp).ok()) fchmod(fd, bits);
    st = Fault(Step::kFlush, tmp);
    if (st.ok() && fsync(fd) != 0) st = Errno(errno, "sync", tmp);
  }
  // close runs even when a fault is injected, or the descriptor would leak; the earliest error is
  // the one returned.
  absl::Status closed = Fault(Step::kClose, tmp);
  if (close(fd) != 0 && closed.ok()) closed = Errno(errno, "close", tmp);
  return st.ok() ? closed : st;
}

}  // namespace

ScopedFaultHook::ScopedFaultHook(FaultHook hook) {
  absl::MutexLock lock(&hook_mu);
  current_hook = std::make_shared<const FaultHook>(std::move(hook));
  hook_installed.store(true, std::memory_order_release);
}

ScopedFaultHook::~ScopedFaultHook() {
  absl::MutexLock lock(&hook_mu);
  current_hook = nullptr;
  hook_installed.store(false, std::memory_order_release);
}

std::string Resolve(std::string_view path) {
  const std::string p(path);
  struct stat st;
  if (lstat(p.c_str(), &st) != 0) return p;
  if (S_ISLNK(st.st_mode)) {
    if (std::optional<std::string> real = RealPath(p)) return *real;
    char buf[PATH_MAX];
    ssize_t n = readlink(p.c_str(), buf, sizeof(buf));
    if (n < 0 || n >= static_cast<ssize_t>(sizeof(buf))) return p;
    std::string_view link(buf, static_cast<size_t>(n));
    if (!link.empty() && link.front() == '/') return Clean(link);
    // A relative link counts from the directory holding it, not from the working directory.
    return Join(Dir(p), link);
  }
  return RealPath(p).value_or(p);
}

namespace {

// Temporary files in `dir` of writes to `base` (any file when empty).
void removeStale(const std::string& dir, const std::string& base) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (const struct dirent* e = readdir(d)) {
    // ".<name>.<pid>.<n>.tmp", as WriteDirect names them.
    absl::string_view name = e->d_name;
    if (!absl::ConsumePrefix(&name, ".") ||
        !absl::ConsumeSuffix(&name, ".tmp")) {
      continue;
    }
    // Read from the right, since the base may itself hold dots: ".tasks.jsonl.123.4.tmp" is cut to
    // "tasks.jsonl.123.4", whose last two dots, at 15 and 11, leave base "tasks.jsonl", pid 123
    // and number 4.
    const size_t last = name.rfind('.');
    const size_t pid_at = last == absl::string_view::npos || last == 0
                              ? absl::string_view::npos
                              : name.rfind('.', last - 1);
    if (pid_at == absl::string_view::npos || pid_at == 0) continue;
    if (!base.empty() && name.substr(0, pid_at) != base) continue;
    int pid = 0;
    uint64_t n = 0;
    if (!absl::SimpleAtoi(name.substr(pid_at + 1, last - pid_at - 1), &pid) ||
        !absl::SimpleAtoi(name.substr(last + 1), &n) || pid <= 0) {
      continue;
    }
    // A live process (this one included) may be writing it still.
    if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    stale.emplace_back(e->d_name);
  }
  closedir(d);
  // Removal waits until the listing is done, so this loop does not change the directory under
  // readdir. Only regular files go, whatever else bears such a name.
  for (const std::string& name : stale) {
    const std::string p = Join(dir, name);
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(p.c_str());
  }
}

}  // namespace

void RemoveStaleTemporaries(std::string_view path) {
  const std::string target = Resolve(path);
  removeStale(Dir(target), Base(target));
}

void RemoveStaleTemporariesIn(const std::string& dir) { removeStale(dir, ""); }

absl::Status Write(std::string_view path, std::string_view text,
                   std::optional<mode_t> mode) {
  return WriteDirect(path, text, mode);
}

absl::Status WriteDirect(std::string_view path, std::string_view text,
                         std::optional<mode_t> mode) {
  absl::StatusOr<Staged> staged = Stage(path, text, mode);
  if (!staged.ok()) return staged.status();
  return staged->Replace();
}

absl::StatusOr<Staged> Stage(std::string_view path, std::string_view text,
                             std::optional<mode_t> mode) {
  Staged out;
  out.target_ = Resolve(path);
  out.dir_ = Dir(out.target_);
  // Starts at 1 and is unique in the process, so two threads staging the same target get different
  // names.
  const uint64_t n = sequence.fetch_add(1) + 1;
  std::string tmp =
      Join(out.dir_,
           absl::StrFormat(".%s.%d.%d.tmp", Base(out.target_), getpid(), n));
  if (absl::Status st = writeTemp(tmp, out.target_, text, mode); !st.ok()) {
    remove(tmp);
    return st;
  }
  out.tmp_ = std::move(tmp);
  return out;
}

// A moved-from string need not be empty, so exchange empties it; otherwise both objects could own
// one file and the old one's destructor could delete it.
Staged::Staged(Staged&& other) noexcept
    : tmp_(std::exchange(other.tmp_, std::string())),
      target_(std::move(other.target_)),
      dir_(std::move(other.dir_)) {}

Staged& Staged::operator=(Staged&& other) noexcept {
  if (this != &other) {
    // The file this object still holds is dropped first, or nothing would remove it once tmp_ is
    // overwritten.
    discard();
    tmp_ = std::exchange(other.tmp_, std::string());
    target_ = std::move(other.target_);
    dir_ = std::move(other.dir_);
  }
  return *this;
}

Staged::~Staged() { discard(); }

void Staged::discard() {
  if (tmp_.empty()) return;
  remove(tmp_);
  tmp_.clear();
}

// Only a plain name is taken, so the rename stays in the staging directory; a bad one also
// discards the staged file. Permission bits were settled in Stage and are not taken from a file
// already called `name`.
absl::Status Staged::ReplaceAs(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name == "." ||
      name == "..") {
    discard();
    return absl::InvalidArgumentError(absl::StrCat(
        "not a file name: ", absl::string_view(name.data(), name.size())));
  }
  target_ = Join(dir_, name);
  return Replace();
}

absl::Status Staged::Replace() {
  if (tmp_.empty()) {
    return absl::FailedPreconditionError("no staged file to rename");
  }
  absl::Status st = Fault(Step::kRename, tmp_);
  if (st.ok() && rename(tmp_.c_str(), target_.c_str()) != 0) {
    st = Errno(errno, "rename", tmp_);
  }
  if (!st.ok()) {
    discard();
    return st;
  }
  // Cleared at once: the temporary name no longer exists, and an empty tmp_ makes a second Replace
  // fail and the destructor do nothing.
  tmp_.clear();
  fsyncDir(dir_);
  return absl::OkStatus();
}

}  // namespace zorvil::atomic
