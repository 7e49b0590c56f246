/*
 * Reads, replaces and creates whole files, takes flock locks and makes private folders through
 * direct POSIX calls. Paths become bytes through localPath, a Descriptor closes an open file when
 * something throws, and a failed call becomes a PlatformError with its errno. Replacement depends
 * on its order: write, fsync, close, rename, then fsync of the folder. Only a FileLock carries a
 * descriptor past the function that opened it.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "core/errors.h"

namespace orvanta::core {
namespace {

std::string localPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

std::string parentOf(const std::string& path) {
  // A bare name such as "rules.json" has an empty parent, which open would reject, so the current
  // folder is named instead.
  const std::string parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent;
}

// Closes `fd` on every way out of a scope unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Closes now, answering close's errno (0 when it succeeded).
  int close() {
    // The field is cleared before the result is known: Linux frees the descriptor even when close
    // reports an error, and by a second close the number could belong to another thread's file.
    const int result = ::close(std::exchange(fd_, -1));
    return result == 0 ? 0 : errno;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A name beside `path` that nothing else uses: "." + name + random hex.
std::string temporaryName(const std::string& path) {
  unsigned char random[8] = {};
  if (getrandom(random, sizeof random, 0) != sizeof random) {
    throw PlatformError("getrandom", errno);
  }
  std::string suffix;
  for (const unsigned char byte : random) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    suffix += hex;
  }
  const std::filesystem::path file(path);
  // Staying in the target's folder keeps the later rename within one file system, as rename cannot
  // cross to another. "rules.json" becomes ".rules.json.tmp-" and 16 hex digits.
  return (file.parent_path() /
          ("." + file.filename().string() + ".tmp-" + suffix))
      .string();
}

void writeAll(int fd, const QByteArray& bytes) {
  const char* data = bytes.constData();
  qsizetype left = bytes.size();
  // write may take fewer bytes than asked, so each round goes on from the first unwritten one.
  // After EINTR nothing was taken and the same range is tried again.
  while (left > 0) {
    const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
    if (written < 0) {
      if (errno == EINTR) continue;
      throw PlatformError("write", errno);
    }
    data += written;
    left -= written;
  }
}

// Flushing a file does not cover its name: the entry that rename changed belongs to the folder,
// which needs its own fsync to survive a crash.
void syncFolder(const std::string& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throw PlatformError("open", errno);
  if (::fsync(fd.get()) != 0) throw PlatformError("fsync", errno);
}

}  // namespace

void replaceFileAtomically(const QString& path, const QByteArray& bytes) {
  const std::string target = localPath(path);
  std::string temporary;
  int fd = -1;
  // A name taken meanwhile is tried again with another.
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = temporaryName(target);
    fd = ::open(temporary.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A taken name is retried for attempts 0 to 7; the ninth try, attempt 8, gives up. Other
    // errors throw at once.
    if (fd < 0 && (errno != EEXIST || attempt == 8)) {
      throw PlatformError("open", errno);
    }
  }
  Descriptor file(fd);
  try {
    writeAll(file.get(), bytes);
    // This must come before the rename, or a crash could leave the target's name on a file whose
    // bytes never reached the disk.
    if (::fsync(file.get()) != 0) throw PlatformError("fsync", errno);
    // Closed by hand because some file systems report a failed write only here, while the old file
    // is still in place.
    if (const int error = file.close(); error != 0) {
      throw PlatformError("close", error);
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
      throw PlatformError("rename", errno);
    }
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  syncFolder(parentOf(target));
}

void writeNewFile(const QString& path, const QByteArray& bytes) {
  const std::string target = localPath(path);
  Descriptor file(::open(target.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         0644));
  if (file.get() < 0) throw PlatformError("open", errno);
  // Device and inode identify the file made here, whatever happens to its name later.
  struct stat made {};
  if (::fstat(file.get(), &made) != 0) throw PlatformError("fstat", errno);
  try {
    writeAll(file.get(), bytes);
    if (const int error = file.close(); error != 0) {
      throw PlatformError("close", error);
    }
  } catch (...) {
    // Only the file this call made: another may have taken its name since.
    struct stat now {};
    // lstat examines the name itself, so a link put there since has its own inode and is left
    // alone.
    if (::lstat(target.c_str(), &now) == 0 && now.st_dev == made.st_dev &&
        now.st_ino == made.st_ino) {
      ::unlink(target.c_str());
    }
    throw;
  }
}

std::optional<QByteArray> readFileIfPresent(const QString& path) {
  const std::string file = localPath(path);
  Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only ENOENT counts as absent. A folder opens without error and fails in the read below.
    if (errno == ENOENT) return std::nullopt;
    throw PlatformError("open", errno);
  }
  QByteArray bytes;
  char buffer[16384];
  while (true) {
    const ssize_t read = ::read(fd.get(), buffer, sizeof buffer);
    if (read < 0) {
      if (errno == EINTR) continue;
      throw PlatformError("read", errno);
    }
    if (read == 0) return bytes;
    bytes.append(buffer, read);
  }
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileLock> tryLockFile(const QString& path) {
  const std::string file = localPath(path);
  // O_CLOEXEC keeps a program started later from inheriting the descriptor, which would hold the
  // lock on after this process let go.
  Descriptor fd(
      ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) throw PlatformError("open", errno);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::nullopt;
    throw PlatformError("flock", errno);
  }
  // Without release() the guard would close the descriptor on return and drop the lock just taken.
  return FileLock(fd.release());
}

void makeFolders(const QString& path) {
  // Each level by itself: a recursive creation would give the parents the
  // default mode.
  const auto make = [](const auto& self, const std::string& folder) -> void {
    // Goes up only on ENOENT. For "a/b/c" with nothing there, the tries for c and b fail, a is
    // made, then b and c on the way back.
    if (::mkdir(folder.c_str(), 0700) == 0) return;
    int error = errno;
    if (error == ENOENT) {
      const std::string parent =
          std::filesystem::path(folder).parent_path().string();
      if (parent.empty() || parent == folder) {
        throw PlatformError("mkdir", error);
      }
      self(self, parent);
      if (::mkdir(folder.c_str(), 0700) == 0) return;
      error = errno;
    }
    // Also reached for "a/b/c/": its parent_path is "a/b/c", so the recursion has already made the
    // folder. stat follows links, so a link to a folder is accepted.
    if (error == EEXIST) {
      struct stat info {};
      if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
      throw PlatformError("mkdir", EEXIST);
    }
    throw PlatformError("mkdir", error);
  };
  make(make, localPath(path));
}

}  // namespace orvanta::core
