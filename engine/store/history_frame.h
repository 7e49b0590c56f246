// The frame of the writes that change one or both library files with their
// own bodies: the lock, the schema, stale and validation guards, then the
// body, and one undo step for whatever it changed.
#ifndef ZORVIL_STORE_HISTORY_FRAME_H_
#define ZORVIL_STORE_HISTORY_FRAME_H_

#include <optional>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "journal/journal.h"
#include "store/library_lock.h"
#include "store/store.h"

namespace zorvil::store::internal {

// A body answers none when it went through, else the result to answer; the
// files it wrote before stopping stay as written, for a retry.
using HistoryBody = absl::FunctionRef<std::optional<MutationResult>(
    const ExclusiveLockHeld& lock, const journal::Snapshot& before)>;

// "ok" with no undo step when the body changed no byte; "store_invalid"
// with both files put back when they do not validate after it.
MutationResult withHistoryAt(const Store& store, std::string_view label,
                             std::string_view expected, HistoryBody body);

// A body's write that failed: "unavailable" with the error, stage "write".
MutationResult writeFailure(const absl::Status& error);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_HISTORY_FRAME_H_
