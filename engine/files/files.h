// Reading whole files. Every package that reads a file goes through here,
// so a missing file is told apart from other failures the same way.
#ifndef ZORVIL_FILES_FILES_H_
#define ZORVIL_FILES_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace zorvil::files {

// Reads what is left of an open file into `out`, in one buffer of the
// file's size (a file that grows meanwhile is read to its end). False with
// errno set when a read fails.
[[nodiscard]] bool ReadAll(int fd, std::string* out);

struct ReadOptions {
  // Refuse a symbolic link as the last element of the path.
  bool NoFollow = false;
  // Refuse a file larger than this many bytes; negative: no limit.
  int64_t MaxBytes = -1;
  // Read no more than this many bytes from the start.
  size_t Head = SIZE_MAX;
};

// The bytes of a regular file. A missing file (ENOENT) answers NotFound and
// nothing else does; a failed open or read answers "open <path>: <reason>"
// or "read <path>: <reason>" with the code of its errno. Anything but a
// regular file (a FIFO, a device, a directory) is refused without waiting
// on it or opening it, and a file too large to hold in memory is an error,
// not an abort.
[[nodiscard]] absl::StatusOr<std::string> ReadFile(
    const std::string& path, const ReadOptions& options = {});

// Whether ReadFile with these options would give exactly `text`, read and
// compared a piece at a time rather than held whole.
[[nodiscard]] bool Holds(const std::string& path, std::string_view text,
                         const ReadOptions& options = {});

// ReadFile's answer, unless the file holds exactly `text`: then `*holds`
// is set and nothing is kept. The bytes are compared as they are read, so
// a file that did not change costs no buffer of its size.
[[nodiscard]] absl::StatusOr<std::string> ReadUnlessHolds(
    const std::string& path, std::string_view text, bool* holds);

// Lets the page cache of a regular file go, as a hint: for a file written
// once and seldom read again. Anything else at the path is left alone.
void LetCacheGo(const std::string& path, const ReadOptions& options = {});

}  // namespace zorvil::files

#endif  // ZORVIL_FILES_FILES_H_
