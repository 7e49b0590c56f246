#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The app's own files: whole-file replacement, lock files and private
// folders. Paths are local file names (encoded as QFile::encodeName does).
// Failures throw PlatformError naming the failed call. Every call blocks on
// the file system; none keeps state, so any thread may call.
namespace orvanta::core {

// Replaces the file at `path` by `bytes` in one atomic move: a new file
// (0600) is written beside it, flushed to disk, renamed over `path`, and the
// folder flushed. Readers see the old or the new bytes, never a mixture; on
// a failure the old file stays whole and the new one is removed. The
// folder must exist.
void replaceFileAtomically(const QString& path, const QByteArray& bytes);

// Writes `bytes` to a new file at `path` (0644 before the umask), never
// over anything there already: a file, folder or symbolic link, dangling or
// not, there fails with EEXIST and stays as it was. The file is created and
// written through one descriptor, so nothing made there meanwhile can be
// overwritten. A failed write removes the file it made.
void writeNewFile(const QString& path, const QByteArray& bytes);

// The whole file at `path`, or none when there is no file there.
[[nodiscard]] std::optional<QByteArray> readFileIfPresent(const QString& path);

// An exclusive advisory lock (flock) on an open lock file, released when
// the lock is destroyed. Move-only.
class FileLock {
 public:
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  friend std::optional<FileLock> tryLockFile(const QString& path);
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Tries once, without waiting, to lock the file at `path` (created 0600 when
// missing; a symbolic link there is refused). None while another holder has
// the lock; callers that want to retry loop over it.
[[nodiscard]] std::optional<FileLock> tryLockFile(const QString& path);

// Makes the folder `path` and its missing parents, each 0700. An existing
// folder is fine; an existing file in its place is EEXIST.
void makeFolders(const QString& path);

}  // namespace orvanta::core
