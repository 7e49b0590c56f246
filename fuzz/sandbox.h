// What the fuzz targets share: a library directory on a RAM disk that each
// input starts afresh in, a store over it with a pinned clock and counted
// ids, and the way a broken property is reported (an abort, which libFuzzer
// records as a crash with the input that caused it).
#ifndef ZORVIL_FUZZ_SANDBOX_H_
#define ZORVIL_FUZZ_SANDBOX_H_

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "journal/journal.h"
#include "store/store.h"

namespace zorvil::fuzz {

// Prints the property and the details, then aborts.
[[noreturn]] void Fail(std::string_view property, std::string_view details);

#define FUZZ_CHECK(cond, details)                        \
  do {                                                   \
    if (!(cond)) ::zorvil::fuzz::Fail(#cond, (details)); \
  } while (0)

// absl::StrCat that also takes std::string_view (a type of its own beside
// absl::string_view here).
template <typename T>
decltype(auto) Piece(const T& value) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    return absl::string_view(value.data(), value.size());
  } else {
    return (value);
  }
}
template <typename... Args>
std::string Cat(const Args&... args) {
  return absl::StrCat(Piece(args)...);
}

// Both library files; none for a file that does not exist.
using Texts = journal::Snapshot;

// "live: <text>\narchive: <text>" with the bytes escaped, for messages.
std::string Describe(const Texts& texts);

class Sandbox {
 public:
  // A fresh directory under /dev/shm (or $TMPDIR when there is none),
  // removed at exit.
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Empties the directory (files, journal, lock) and writes the files.
  void Reset(const Texts& texts);
  Texts Read() const;

  // A store over the directory: clock pinned at 2025-03-05 10:07:09 UTC,
  // ids counted up from a fixed start so that every run repeats.
  store::Store MakeStore() const;

  std::string LivePath() const { return dir_ + "/tasks.jsonl"; }
  std::string ArchivePath() const { return dir_ + "/archive.jsonl"; }

 private:
  std::string dir_;
};

// The one sandbox of the process.
Sandbox& SharedSandbox();

}  // namespace zorvil::fuzz

#endif  // ZORVIL_FUZZ_SANDBOX_H_
