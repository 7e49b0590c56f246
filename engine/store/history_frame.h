// The frame of the writes that change one or both library files with their
// own bodies: the lock, the schema, stale and validation guards, then the
// body, and one undo step for whatever it changed.
#ifndef ZORVIL_STORE_HISTORY_FRAME_H_
#define ZORVIL_STORE_HISTORY_FRAME_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/library_lock.h"
#include "store/store.h"

namespace zorvil::store::internal {

// The files a body writes. The journal hears of each before it replaces
// the file on disk, so a kill at any point leaves a step the next writer
// settles from the files. Under the frame's exclusive lock, on one thread.
class FrameWrites {
 public:
  FrameWrites(const Store& store, const ExclusiveLockHeld& lock,
              std::string_view label, const journal::Snapshot& before);

  // Stamps the tasks of `records` that changed since the file at `path`
  // (the live file or the archive) and writes them there.
  [[nodiscard]] absl::Status Records(const std::string& path,
                                     std::vector<record::Record> records);

  // Called by the frame once the body is through, with the files as they
  // are: the step is recorded (true) or, when they are back at `before`,
  // dropped. Stopped: only settled, as a kill there would be.
  bool Finish(const journal::Snapshot& files, bool stopped);

 private:
  const Store& store_;
  const ExclusiveLockHeld& lock_;
  std::string label_;
  const journal::Snapshot& before_;
  journal::Snapshot planned_;  // the files as the body's writes leave them
  journal::Journal history_;
  std::optional<absl::StatusOr<journal::PendingStep>> announced_;
};

// A body answers none when it went through, else the result to answer; the
// files it wrote before stopping stay as written, for a retry.
using HistoryBody = absl::FunctionRef<std::optional<MutationResult>(
    FrameWrites& writes, const journal::Snapshot& before)>;

// "ok" with no undo step when the body changed no byte; "store_invalid"
// with both files put back when they do not validate after it.
MutationResult withHistoryAt(const Store& store, std::string_view label,
                             std::string_view expected, HistoryBody body);

// A body's write that failed: "unavailable" with the error, stage "write".
MutationResult writeFailure(const absl::Status& error);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_HISTORY_FRAME_H_
