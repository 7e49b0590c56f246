// Whole-file replacement that a crash cannot leave half done: the text goes
// to a temporary file beside the target, is flushed, takes over the target's
// permission bits and is renamed over it; then the directory is flushed.
#ifndef ZORVIL_ATOMIC_ATOMIC_H_
#define ZORVIL_ATOMIC_ATOMIC_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace zorvil::atomic {

// Replaces the file at `path` (through symbolic links) with `text`. The
// file gets `mode` when given, else the permission bits of the file it
// replaces, else a new file's (0666 less the umask); until then it is
// readable by its owner alone.
[[nodiscard]] absl::Status Write(std::string_view path, std::string_view text,
                                 std::optional<mode_t> mode = std::nullopt);
// The replacement itself.
[[nodiscard]] absl::Status WriteDirect(
    std::string_view path, std::string_view text,
    std::optional<mode_t> mode = std::nullopt);

// A replacement in two halves, so that other work can come between them:
// Stage writes and flushes the temporary file, Replace renames it over the
// target and flushes the directory. One that is never replaced is removed
// when it goes.
class Staged {
 public:
  Staged() = default;
  Staged(Staged&& other) noexcept;
  Staged& operator=(Staged&& other) noexcept;
  Staged(const Staged&) = delete;
  Staged& operator=(const Staged&) = delete;
  ~Staged();

  // Once only; the temporary file is gone afterwards either way.
  [[nodiscard]] absl::Status Replace();
  // The same under `name` in the directory it was staged in instead, for a
  // file whose name is known only once its bytes are written.
  [[nodiscard]] absl::Status ReplaceAs(std::string_view name);

 private:
  friend absl::StatusOr<Staged> Stage(std::string_view path,
                                      std::string_view text,
                                      std::optional<mode_t> mode);
  void discard();

  std::string tmp_;  // empty once renamed or removed
  std::string target_;
  std::string dir_;
};

// The first half of Write: the file at `path` is not touched yet.
[[nodiscard]] absl::StatusOr<Staged> Stage(
    std::string_view path, std::string_view text,
    std::optional<mode_t> mode = std::nullopt);

// Removes the temporary files that writes to `path` of processes now gone
// left beside it (a write that ends by a kill leaves a whole copy). Only
// safe while no other process may be writing to `path`: the caller holds
// whatever lock orders its writers. Failures are ignored.
void RemoveStaleTemporaries(std::string_view path);
// The same for writes to any file of the directory.
void RemoveStaleTemporariesIn(const std::string& dir);

// The file that a write to `path` replaces: symbolic links followed, a
// dangling link's target (one level) when the file does not exist yet.
std::string Resolve(std::string_view path);

// The steps of one write, for fault injection in tests.
enum class Step {
  kCreate,   // creating the temporary file
  kWrite,    // writing the text
  kChmod,    // copying the target's permission bits (failure ignored)
  kFlush,    // flushing the temporary file
  kClose,    // closing it
  kRename,   // renaming it over the target
  kSyncDir,  // flushing the directory (failure ignored)
};

// Called before every step with the path the step works on (the temporary
// file, or the directory for kSyncDir). A non-OK status makes that step fail
// with it instead of running. Writes on several threads call it at once.
using FaultHook =
    std::function<absl::Status(Step step, const std::string& path)>;

// Installs a hook for the life of the object (one at a time, process-wide).
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook);
  ~ScopedFaultHook();
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;
};

}  // namespace zorvil::atomic

#endif  // ZORVIL_ATOMIC_ATOMIC_H_
