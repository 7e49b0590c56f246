// Steps of the locked write frame the writes share: the lock, the refusal
// results, the schema guard, the validated read of the live file and the
// check for a plan that cannot be written or changes nothing.
#ifndef ZORVIL_STORE_WRITE_FRAME_H_
#define ZORVIL_STORE_WRITE_FRAME_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/functional/function_ref.h"
#include "store/handlers.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/store.h"

namespace zorvil::store::internal {

// Runs `body` under the exclusive library lock; "unavailable" with the lock
// message when the lock cannot be had.
MutationResult underWriteLock(
    const Store& store,
    absl::FunctionRef<MutationResult(const ExclusiveLockHeld&)> body);

// A write that stops with `status` and, when it is not empty, one message.
MutationResult frameRefusal(MutationStatus status, std::string message = "");

// "unsupported_schema" with the schema message when a file declares a
// version this engine does not support.
[[nodiscard]] std::optional<MutationResult> schemaRefusal(const Store& store);

// The live file as a write found it under the lock.
struct LiveRead {
  std::shared_ptr<const internal::Records> Records;  // never null
  // What the store knows of the text; null when it could not be read.
  std::shared_ptr<KnownText> Known;

  // Whether the writer can render the records: its error when it cannot.
  absl::Status CanonicalStatus() const;
};

// Validates the live file as `before` holds it, leaving its records in
// `live`; "store_invalid" with every error message (or the read failure)
// when it does not validate. Warnings do not block.
[[nodiscard]] std::optional<MutationResult> readValidLive(
    const Store& store, const LockHeld& lock, const journal::Snapshot& before,
    LiveRead& live);

// "invalid" when the planned records cannot be written; "no_change" with a
// fresh read and `summary` when they write out to the text of `before`, the
// records the plan started from. `same`, when given, gets one entry per
// planned record: 1 where it has the fields of the record at its place in
// `before`.
[[nodiscard]] std::optional<MutationResult> unwritableOrUnchanged(
    const Store& store, const LockHeld& lock, const Records& before,
    const Records& planned, const MutationSummary& summary,
    std::vector<char>* same = nullptr);

// The same of a plan that changed only the record `before` into `planned`
// and kept every other one as it was.
[[nodiscard]] std::optional<MutationResult> unwritableOrUnchanged(
    const Store& store, const LockHeld& lock, const record::Record& before,
    const record::Record& planned, const MutationSummary& summary);

// The outcome of a refused field change as the write's result.
MutationResult outcomeRefusal(PatchOutcome outcome);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_WRITE_FRAME_H_
