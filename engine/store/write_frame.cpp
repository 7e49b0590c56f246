/*
 * Supplies the steps a locked write goes through: taking the lock, refusing, reading the live
 * records and spotting a plan that cannot be written or changes nothing. Checks that may stop a
 * write return an optional result, where nullopt means carry on and a value is the finished answer
 * to hand back. Several steps take a lock object, so they can be called only from code that was
 * given one.
 */
#include "store/write_frame.h"

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "check/check.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/commit.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/read_frame.h"

namespace zorvil::store::internal {

MutationResult underWriteLock(
    const Store& store,
    absl::FunctionRef<MutationResult(const ExclusiveLockHeld&)> body) {
  // Stays empty exactly when the body did not run, which is how a failed lock is told from a
  // refused write.
  std::optional<MutationResult> result;
  const absl::Status locked = withFileLock<LockKind::kExclusive>(
      store, [&](const ExclusiveLockHeld& lock) {
        result = body(lock);
        // A refusal by the body is still OK here; it travels in `result`. Once the body has run,
        // its result wins over whatever status the lock call returns.
        return absl::OkStatus();
      });
  if (result) return *std::move(result);
  return unavailableResult(locked);
}

MutationResult frameRefusal(MutationStatus status, std::string message) {
  MutationResult result;
  result.Status = status;
  // An empty message adds no entry, so a bare status such as kStale has empty Errors.
  if (!message.empty()) result.Errors.push_back(std::move(message));
  return result;
}

std::optional<MutationResult> schemaRefusal(const Store& store) {
  std::string message = store.UnsupportedSchemaError();
  if (message.empty()) return std::nullopt;
  return frameRefusal(MutationStatus::kUnsupportedSchema, std::move(message));
}

absl::Status LiveRead::CanonicalStatus() const {
  // Asks the known text when there is one; otherwise the records are rendered in full just to
  // learn whether that works.
  if (Known) return Known->CanonicalStatus();
  return record::Dump(*Records).status();
}

// The lock argument is unused and serves as proof that the caller holds one. On refusal
// live.Records is not filled in, so `live` may be used only after nullopt.
std::optional<MutationResult> readValidLive(const Store& store,
                                            const LockHeld& /*lock*/,
                                            const journal::Snapshot& before,
                                            LiveRead& live) {
  auto refuse = [](const std::vector<check::Entry>& errors) {
    MutationResult result = frameRefusal(MutationStatus::kStoreInvalid);
    result.Errors.reserve(errors.size());
    for (const check::Entry& entry : errors) {
      result.Errors.push_back(entry.Message);
    }
    return result;
  };
  if (before.Org.has_value()) {
    live.Known = store.Known().Of(*before.Org);
    // The reference stays valid because live.Known holds the text it belongs to.
    const check::Result& found = live.Known->Validation(store.Modes());
    if (!found.OK()) return refuse(found.Errors);
    live.Records = live.Known->Records();
    // Keeps the promise that Records is never null: a text without records counts as an empty
    // list.
    if (!live.Records) live.Records = std::make_shared<const Records>();
    return std::nullopt;
  }
  // Unreadable: the read says why.
  absl::StatusOr<ReadSource> read =
      captureReadSource(store.Org(), false, true, store.Modes());
  // Even without a text in the snapshot this read may succeed; its errors are then checked and its
  // records used, while live.Known stays null.
  if (!read.ok()) {
    return frameRefusal(MutationStatus::kStoreInvalid,
                        std::string(read.status().message()));
  }
  if (read->Errors && !read->Errors->empty()) return refuse(*read->Errors);
  live.Records = std::make_shared<const Records>(
      read->Records ? *std::move(read->Records) : Records());
  return std::nullopt;
}

std::optional<MutationResult> unwritableOrUnchanged(
    const Store& store, const LockHeld& lock, const Records& before,
    const Records& planned, const MutationSummary& summary,
    std::vector<char>* same) {
  // The writer gives each record one line of its own, so the two texts are
  // equal exactly when the lines are; a plan leaves most records as they
  // were, and records with the same fields render the same. Only the others
  // are rendered, and the first that cannot be is the writer's error.
  struct Line {
    bool Differs = false;
    std::optional<absl::Status> Error;
  };
  // One slot per planned record, so the parallel loop writes to separate elements without a lock.
  // `same` holds char for that reason too: vector<bool> packs its elements into shared bits.
  std::vector<Line> lines(planned.size());
  if (same != nullptr) same->assign(planned.size(), 0);
  pool::ParallelFor(planned.size(), [&](size_t i) {
    if (i < before.size() && sameFields(planned[i], before[i])) {
      if (same != nullptr) (*same)[i] = 1;
      return;
    }
    absl::StatusOr<std::string> line = record::DumpRecord(planned[i]);
    if (!line.ok()) {
      lines[i].Error = line.status();
      return;
    }
    lines[i].Differs = true;
    if (i < before.size()) {
      absl::StatusOr<std::string> was = record::DumpRecord(before[i]);
      // A record past the end of `before` keeps Differs as true. So does one whose old form cannot
      // be rendered, as there is no old line to equal.
      lines[i].Differs = !was.ok() || *was != *line;
    }
  });
  // Catches removals at the end, which no line shows: three planned records equal to the first
  // three of four are still a change.
  bool differs = planned.size() != before.size();
  // Going through the slots in order makes the reported error that of the lowest position,
  // whichever thread finished first.
  for (const Line& line : lines) {
    if (line.Error) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(line.Error->message()));
    }
    differs = differs || line.Differs;
  }
  if (differs) return std::nullopt;
  MutationResult result = frameRefusal(MutationStatus::kNoChange);
  // Nothing was written, but the caller still gets the current snapshot and revision, read under
  // the same lock.
  std::tie(result.ReadSnapshot, result.StoreRevision) =
      readAfterWrite(store, lock);
  result.Summary = summary;
  return result;
}

std::optional<MutationResult> unwritableOrUnchanged(
    const Store& store, const LockHeld& lock, const record::Record& before,
    const record::Record& planned, const MutationSummary& summary) {
  // Equal fields render alike, so rendering is skipped. Differing fields may still give the same
  // line, which counts as no change; an old record that cannot be rendered counts as changed.
  if (!sameFields(planned, before)) {
    absl::StatusOr<std::string> line = record::DumpRecord(planned);
    if (!line.ok()) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(line.status().message()));
    }
    absl::StatusOr<std::string> was = record::DumpRecord(before);
    if (!was.ok() || *was != *line) return std::nullopt;
  }
  MutationResult result = frameRefusal(MutationStatus::kNoChange);
  std::tie(result.ReadSnapshot, result.StoreRevision) =
      readAfterWrite(store, lock);
  result.Summary = summary;
  return result;
}

// Taken by value so that the messages and summary can be moved out instead of copied.
MutationResult outcomeRefusal(PatchOutcome outcome) {
  MutationResult result;
  result.Status = outcome.Status;
  result.Errors = std::move(outcome.Errors);
  result.FieldErrors = std::move(outcome.FieldErrors);
  result.Summary = std::move(outcome.Summary);
  return result;
}

}  // namespace zorvil::store::internal
