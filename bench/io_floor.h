// The file I/O a write of the library cannot do without, done directly on
// its bytes: the floor the store's writes are measured against.
#ifndef ZORVIL_BENCH_IO_FLOOR_H_
#define ZORVIL_BENCH_IO_FLOOR_H_

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "absl/strings/str_cat.h"

namespace zorvil::bench {

inline bool ReadAll(const std::string& path, std::string& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  struct stat st;
  if (fstat(fd, &st) == 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

inline bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// What an atomic replacement costs: a new temporary file written, flushed
// and renamed over the target, then the directory flushed.
inline bool Replace(const std::string& dir, const std::string& name,
                    std::string_view text) {
  const std::string target = dir + "/" + name;
  const std::string tmp = dir + "/." + name + ".tmp";
  unlink(tmp.c_str());
  const int fd =
      open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  if (close(fd) != 0 || !ok) return false;
  if (rename(tmp.c_str(), target.c_str()) != 0) return false;
  const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  fsync(dfd);
  close(dfd);
  return true;
}

// The lock with its holder record written and flushed, and emptied on
// release.
inline bool LockRoundTrip(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = flock(fd, LOCK_EX) == 0 && ftruncate(fd, 0) == 0 &&
            lseek(fd, 0, SEEK_SET) == 0 &&
            WriteAll(fd, "pid:12345\ntime:2024-06-03T10:00:00.123456789Z\n") &&
            fsync(fd) == 0;
  ok = ftruncate(fd, 0) == 0 && ok;
  flock(fd, LOCK_UN);
  close(fd);
  return ok;
}

// A journal index of a few states, as large as the journal keeps it.
inline std::string FloorIndex(std::string_view label) {
  std::string index = "{\n  \"version\": 1,\n  \"cursor\": 3,\n  \"states\": [";
  for (int i = 0; i < 4; ++i) {
    absl::StrAppend(&index, "\n    {\"org_sha\": \"", std::string(64, 'a'),
                    "\", \"archive_sha\": \"", std::string(64, 'b'),
                    "\", \"label\": \"", std::string(label), "\"},");
  }
  index += "\n  ]\n}\n";
  return index;
}

// The floor of a write of the live file: both files of the library in
// `from` read; the live text written in `to` (which has a journal/blobs
// folder), with its journal blob and the journal index; the lock's holder
// record. `live` and `archive` are reused buffers.
inline bool LiveWriteFloor(const std::string& from, const std::string& to,
                           const std::string& index, std::string& live,
                           std::string& archive) {
  return LockRoundTrip(to + "/.tasks.jsonl.lock") &&
         ReadAll(from + "/tasks.jsonl", live) &&
         ReadAll(from + "/archive.jsonl", archive) &&
         Replace(to, "tasks.jsonl", live) &&
         Replace(to + "/journal/blobs", std::string(64, 'c'), live) &&
         Replace(to + "/journal", "index.json", index);
}

}  // namespace zorvil::bench

#endif  // ZORVIL_BENCH_IO_FLOOR_H_
