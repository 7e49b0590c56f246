// The store handle: its paths, options and lock.
#include "store/store.h"

#include <sys/stat.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "atomic/atomic.h"
#include "atomic/path.h"
#include "check/check.h"
#include "pool/ahead.h"
#include "record/record.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/read_memo.h"

namespace zorvil::store {

Store::Store(std::string org, std::string archive, Options options)
    : org_(std::move(org)),
      archive_(std::move(archive)),
      options_(std::move(options)) {
  // Zero and negative limits become 50, so the rest of the store can count on a limit of at least
  // 1.
  if (options_.UndoLimit < 1) options_.UndoLimit = 50;
}

// Hands out a reference, not a copy: the vocabulary from the options when one was given, else the
// default set.
const record::ModeVocabulary& Store::Modes() const {
  if (options_.Modes != nullptr) return *options_.Modes;
  return record::DefaultModeSet();
}

// The qualifier picks the free function; a bare LockPath would find this member. The path comes
// from the org file alone, so stores on the same org path share a lock whatever their archive.
std::string Store::LockPath() const { return store::LockPath(org_); }

// A failed read, a store that does not pass its check and a task without a revision all give
// nullopt, so a caller cannot tell them apart.
std::optional<std::string> Store::TaskRevision(std::string_view id) const {
  absl::StatusOr<CheckedRead> read = CheckedReadSnapshot();
  if (!read.ok() || !read->OK()) return std::nullopt;
  Item task;
  task.ID = std::string(id);
  task.HasID = true;
  // The lookup is made for the live file, with an item that carries only an id and this source.
  task.Source = std::string(kSourceLive);
  std::string revision = read->Snapshot->RevisionFor(task);
  if (revision.empty()) return std::nullopt;
  return revision;
}

// The texts are literals, so the returned view stays valid. Tests and callers compare against
// them, so a changed word is a changed interface.
std::string_view StatusText(MutationStatus status) {
  switch (status) {
    case MutationStatus::kOK:
      return "ok";
    case MutationStatus::kNoChange:
      return "no_change";
    case MutationStatus::kInvalid:
      return "invalid";
    case MutationStatus::kConflict:
      return "conflict";
    case MutationStatus::kNotFound:
      return "not_found";
    case MutationStatus::kStale:
      return "stale";
    case MutationStatus::kCycle:
      return "cycle";
    case MutationStatus::kTooDeep:
      return "too_deep";
    case MutationStatus::kUnavailable:
      return "unavailable";
    case MutationStatus::kUnsupportedSchema:
      return "unsupported_schema";
    case MutationStatus::kStoreInvalid:
      return "store_invalid";
    case MutationStatus::kSyncDetached:
      return "sync_detached";
    case MutationStatus::kArchiveMissing:
      return "archive_missing";
  }
  return {};  // not reached: the switch names every status
}

std::string_view StageText(RollbackStage stage) {
  switch (stage) {
    case RollbackStage::kNone:
      return "";
    case RollbackStage::kWrite:
      return "write";
    case RollbackStage::kValidation:
      return "validation";
  }
  return {};  // not reached
}

std::string_view OutcomeText(HistoryOutcome outcome) {
  switch (outcome) {
    case HistoryOutcome::kOK:
      return "ok";
    case HistoryOutcome::kEmpty:
      return "empty";
    case HistoryOutcome::kConflict:
      return "conflict";
    case HistoryOutcome::kStale:
      // Longer than the "stale" that StatusText gives for its own kStale, so the two texts cannot
      // be swapped.
      return "stale_store_revision";
    case HistoryOutcome::kUnsupportedSchema:
      return "unsupported_schema";
    case HistoryOutcome::kUnavailable:
      return "unavailable";
  }
  return {};  // not reached
}

// Gives the first error and the stage's text. Without a rollback both are empty, even when the
// result carries errors.
std::pair<std::string, std::string> LastRollback(const MutationResult& result) {
  if (result.RollbackStage == RollbackStage::kNone) return {"", ""};
  return {result.FirstError(), std::string(StageText(result.RollbackStage))};
}

namespace internal {

std::optional<mode_t> liveFileMode(const Store& store) {
  struct stat st;
  if (stat(store.Org().c_str(), &st) != 0) return std::nullopt;
  // The mask keeps the permission bits and drops the file type, so octal 100644 becomes 644.
  // withFileLock passes the result on as the lock's mode.
  return st.st_mode & 0777;
}

namespace {

// Writes killed before their rename leave whole copies of a file behind;
// with the exclusive lock held no writer of this library is at work, so
// those of processes gone are left over for good.
void removeStaleTemporaries(const Store& store) {
  atomic::RemoveStaleTemporaries(store.Org());
  atomic::RemoveStaleTemporaries(store.Archive());
  const std::string& journal = store.options().JournalDir;
  // The journal is optional; with no directory set, only the org and archive files are swept.
  if (journal.empty()) return;
  atomic::RemoveStaleTemporariesIn(journal);
  atomic::RemoveStaleTemporariesIn(atomic::Join(journal, "blobs"));
}

// Threads of this process inside withFileLock, waiting or holding.
std::atomic<int> lock_takers{0};

// Counts by scope, so the number goes down again on every way out of withFileLock. A copy would
// count down twice for one count up, hence the deleted copies.
class lockTaker {
 public:
  lockTaker() { lock_takers.fetch_add(1, std::memory_order_relaxed); }
  ~lockTaker() { lock_takers.fetch_sub(1, std::memory_order_relaxed); }
  lockTaker(const lockTaker&) = delete;
  lockTaker& operator=(const lockTaker&) = delete;
};

}  // namespace

// A thread inside withFileLock counts itself, so only a second one makes this true. The relaxed
// count is a hint and orders no other memory.
bool othersAtLock() { return lock_takers.load(std::memory_order_relaxed) > 1; }

template <LockKind kind>
absl::Status withFileLock(
    const Store& store,
    absl::FunctionRef<absl::Status(const LockHeldFor<kind>&)> body) {
  // Taken before the lock is asked for, so threads still waiting are counted too.
  const lockTaker taker;
  // A write holds its own texts and records: what the last read kept of its
  // records goes first.
  if constexpr (kind == LockKind::kExclusive) {
    store.Known().Reads().LetSnapshotGo();
  }
  return WithFileLock(store.LockPath(), kind,
                      [&] {
                        const LockHeldFor<kind> held;
                        if constexpr (kind == LockKind::kExclusive) {
                          // Runs only under the exclusive lock: under a shared one, a temporary
                          // could not be assumed to be left over.
                          removeStaleTemporaries(store);
                        }
                        const KnownTexts::Call call(store.Known());
                        // Readers wait for this holder: its work on the
                        // pool goes before theirs.
                        std::optional<pool::Ahead> ahead;
                        // Optional so that a shared hold leaves both guards unbuilt. They are
                        // declared after the call scope and so end before it, once the body has
                        // returned.
                        std::optional<ReadMemo::Writing> writing;
                        if constexpr (kind == LockKind::kExclusive) {
                          ahead.emplace();
                          writing.emplace(store.Known().Reads());
                        }
                        return body(held);
                      },
                      {.Mode = liveFileMode(store)});
}
// The template's body is in this source file, so other sources can link only to the two kinds
// instantiated here.
template absl::Status withFileLock<LockKind::kShared>(
    const Store&, absl::FunctionRef<absl::Status(const LockHeld&)>);
template absl::Status withFileLock<LockKind::kExclusive>(
    const Store&, absl::FunctionRef<absl::Status(const ExclusiveLockHeld&)>);

// Wraps a failure to reach the store as a mutation result, so callers handle it like any other
// refused change.
MutationResult unavailableResult(const absl::Status& error) {
  MutationResult result;
  result.Status = MutationStatus::kUnavailable;
  result.Errors = {UnavailableMessage(error)};
  return result;
}

}  // namespace internal
}  // namespace zorvil::store
