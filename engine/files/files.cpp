#include "files/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"

namespace zorvil::files {
namespace {

// The errno's status, where only a missing file reads as NotFound: a
// socket or a vanished device is there but unreadable.
absl::Status ErrnoStatus(int err, const char* what, const std::string& path) {
  absl::Status status = absl::ErrnoToStatus(err, absl::StrCat(what, " ", path));
  if (err != ENOENT && absl::IsNotFound(status)) {
    return absl::FailedPreconditionError(status.message());
  }
  return status;
}

// Memory and swap together: a file larger than that cannot be held.
uint64_t MemoryBytes() {
  struct sysinfo info;
  if (sysinfo(&info) != 0) return UINT64_MAX;
  return (static_cast<uint64_t>(info.totalram) + info.totalswap) *
         info.mem_unit;
}

absl::Status TooLarge(const std::string& path) {
  return absl::ResourceExhaustedError(
      absl::StrCat("read ", path, ": too large to hold in memory"));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

bool ReadAll(int fd, std::string* out) {
  out->clear();
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    out->resize(static_cast<size_t>(st.st_size));
  }
  size_t used = 0;
  char more[4096];
  for (;;) {
    // Past the expected size (a file that grew), reads go through `more`.
    const bool full = used == out->size();
    char* into = full ? more : out->data() + used;
    const size_t room = full ? sizeof(more) : out->size() - used;
    const ssize_t n = read(fd, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (full) {
      out->append(more, static_cast<size_t>(n));
      used = out->size();
    } else {
      used += static_cast<size_t>(n);
    }
  }
  out->resize(used);
  return true;
}
namespace {

// Opens a regular file for reading into `fd`, its status in `st`.
absl::Status OpenRegular(const std::string& path, const ReadOptions& options,
                         Fd& fd, struct stat& st) {
  const absl::Status not_regular = absl::FailedPreconditionError(
      absl::StrCat("read ", path, ": not a regular file"));
  // Looked at before opening: opening a device can have effects, and a
  // FIFO would block.
  const int looked =
      options.NoFollow ? lstat(path.c_str(), &st) : stat(path.c_str(), &st);
  if (looked != 0) return ErrnoStatus(errno, "open", path);
  if (!S_ISREG(st.st_mode)) return not_regular;
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (options.NoFollow) flags |= O_NOFOLLOW;
  fd.reset(open(path.c_str(), flags));
  if (fd.get() < 0) return ErrnoStatus(errno, "open", path);
  // The path may have been replaced between the look and the open.
  if (fstat(fd.get(), &st) != 0) return ErrnoStatus(errno, "read", path);
  if (!S_ISREG(st.st_mode)) return not_regular;
  return absl::OkStatus();
}

}  // namespace

bool Holds(const std::string& path, std::string_view text,
           const ReadOptions& options) {
  Fd fd(-1);
  struct stat st;
  if (!OpenRegular(path, options, fd, st).ok()) return false;
  if (options.MaxBytes >= 0 && st.st_size > options.MaxBytes) return false;
  if (static_cast<uint64_t>(st.st_size) > MemoryBytes()) return false;
  const size_t limit = std::min(options.Head, text.size() + 1);
  char buf[65536];
  size_t used = 0;
  while (used < limit) {
    const ssize_t n = read(fd.get(), buf, std::min(sizeof(buf), limit - used));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    const size_t got = static_cast<size_t>(n);
    if (used + got > text.size() ||
        std::memcmp(buf, text.data() + used, got) != 0) {
      return false;
    }
    used += got;
  }
  return used == text.size();
}

void LetCacheGo(const std::string& path, const ReadOptions& options) {
  Fd fd(-1);
  struct stat st;
  if (!OpenRegular(path, options, fd, st).ok()) return;
  // Drops clean pages only: what the file holds does not change.
  posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
}

absl::StatusOr<std::string> ReadFile(const std::string& path,
                                     const ReadOptions& options) {
  Fd fd(-1);
  struct stat st;
  if (absl::Status opened = OpenRegular(path, options, fd, st); !opened.ok()) {
    return opened;
  }
  if (options.MaxBytes >= 0 && st.st_size > options.MaxBytes) {
    return absl::OutOfRangeError(
        absl::StrCat(path, " is larger than ", options.MaxBytes, " bytes"));
  }
  if (static_cast<uint64_t>(st.st_size) > MemoryBytes()) return TooLarge(path);
  std::string out;
  try {
    if (options.Head != SIZE_MAX) {
      out.resize(options.Head);
      size_t used = 0;
      while (used < out.size()) {
        const ssize_t n = read(fd.get(), out.data() + used, out.size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ErrnoStatus(errno, "read", path);
        if (n == 0) break;
        used += static_cast<size_t>(n);
      }
      out.resize(used);
      return out;
    }
    if (!ReadAll(fd.get(), &out)) return ErrnoStatus(errno, "read", path);
  } catch (const std::bad_alloc&) {
    return TooLarge(path);
  } catch (const std::length_error&) {
    return TooLarge(path);
  }
  return out;
}

absl::StatusOr<std::string> ReadUnlessHolds(const std::string& path,
                                            std::string_view text,
                                            bool* holds) {
  *holds = false;
  Fd fd(-1);
  struct stat st;
  if (absl::Status opened = OpenRegular(path, {}, fd, st); !opened.ok()) {
    return opened;
  }
  if (static_cast<uint64_t>(st.st_size) > MemoryBytes()) return TooLarge(path);
  std::string out;
  try {
    // Another size is another text: read as ReadFile reads it.
    if (static_cast<uint64_t>(st.st_size) != text.size()) {
      if (!ReadAll(fd.get(), &out)) return ErrnoStatus(errno, "read", path);
      return out;
    }
    char buf[65536];
    size_t used = 0;
    bool differs = false;
    for (;;) {
      const ssize_t n = read(fd.get(), buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return ErrnoStatus(errno, "read", path);
      if (n == 0) break;
      const size_t got = static_cast<size_t>(n);
      if (!differs && (used + got > text.size() ||
                       std::memcmp(buf, text.data() + used, got) != 0)) {
        // What matched so far is the text's; the rest is kept as read.
        differs = true;
        out.reserve(std::max(text.size(), used + got));
        out.assign(text.data(), used);
      }
      if (differs) out.append(buf, got);
      used += got;
    }
    if (differs) return out;
    if (used == text.size()) {
      *holds = true;
      return out;
    }
    // Shorter than the text: what was read is its start.
    out.assign(text.data(), used);
  } catch (const std::bad_alloc&) {
    return TooLarge(path);
  } catch (const std::length_error&) {
    return TooLarge(path);
  }
  return out;
}

}  // namespace zorvil::files
