// The one write path of the live file and its rollback, under the library
// lock held exclusively.
#ifndef ZORVIL_STORE_COMMIT_H_
#define ZORVIL_STORE_COMMIT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "record/record.h"
#include "store/file_texts.h"
#include "store/library_lock.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

class KnownText;

// Commits planned live records: flow and chain rules, the newer-value
// guard, update stamps, the atomic write, validation with rollback of both
// files, one undo step and a fresh read. `before` is what the caller read
// under the lock before planning.
MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            std::vector<record::Record> planned,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key);
// The same with `was`, the records of `before.Org` the caller already parsed.
MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            const std::vector<record::Record>& was,
                            std::vector<record::Record> planned,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key);
// A plan that only adds records, made without a copy of the records read:
// `Records` go in before the record `At` of `was`.
struct Added {
  size_t At = 0;
  std::vector<record::Record> Records;
  // The caller's hold on `was`, if any, let go of once the new text is
  // rendered: the records kept then go over to its parse uncopied when
  // nothing else holds them. The caller uses `was` no more.
  std::shared_ptr<const std::vector<record::Record>> Was;
};
// Commits `was` with those records put in; the records kept are copied
// only when the live text read is not their rendering or did not pass its
// check.
MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            const std::vector<record::Record>& was,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key, Added added);
// One of several creates committed with one replacement of the live file:
// its undo label and its new records, put in before the record `At` of
// the records the step before it left.
struct CreatedStep {
  std::string Label;
  size_t At = 0;
  std::vector<record::Record> Added;
};
// Whether commitRepair(Added) over `was`, the records of `before.Org`,
// puts the new lines into the text as read: it is its records' rendering
// and passed its check, each id in it its own.
bool insertableAsRead(const Store& store, const journal::Snapshot& before,
                      const std::vector<record::Record>& was);
// Sets `updated` on each new task of `added`.
void stampNewTasks(const Store& store, std::span<record::Record> added);
// What one of those steps answers: the result, and for the earlier steps
// what completes it (its read-back and store revision), worked out by its
// caller, with its own store of the library, once the lock is let go.
struct CreatedResult {
  MutationResult Result;
  std::function<void(const Store&, MutationResult&)> Answer;
};
// Commits the steps over `was`, the records of `before.Org`, each over the
// one before, with one write of the live file and one journal entry: the
// results committing each in turn with commitRepair(Added) would give.
// `last_records` are the records after the last step, kept as the last
// text's parse; none: they are made of `was` and the steps while the files
// are written. The caller checked each step's insertion against the
// records before it. None when the text read does not allow that path, or
// the files could not be written as planned; the files and the history are
// then as they were.
std::optional<std::vector<CreatedResult>> commitCreatedSteps(
    const Store& store, const ExclusiveLockHeld& lock,
    const journal::Snapshot& before,
    const std::shared_ptr<const std::vector<record::Record>>& was,
    std::vector<CreatedStep> steps,
    std::optional<std::vector<record::Record>> last_records);
// What a plan that kept every record in its place knows of them: `Same[i]`
// is 1 where the planned record i has the fields of the record i of `was`.
struct KeptInPlace {
  std::vector<char> Same;
};
// The same of such a plan: those records are not compared again.
MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            const std::vector<record::Record>& was,
                            std::vector<record::Record> planned,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key, KeptInPlace kept);
// A plan that changed one record and kept its place and its id: `Record`
// takes the place of the record `At` of `was`.
struct Replaced {
  size_t At = 0;
  record::Record Record;
  // The caller's hold on `was`, as Added's.
  std::shared_ptr<const std::vector<record::Record>> Was;
};
// Commits `was` with that record replaced; the records kept are copied
// only when the live text read is not their rendering or did not pass its
// check.
MutationResult commitRepair(const Store& store, const ExclusiveLockHeld& lock,
                            const journal::Snapshot& before,
                            const std::vector<record::Record>& was,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key, Replaced replaced);
// "invalid" with the first follow-up flow problem of the planned records,
// else the first chain problem; none when both rules hold.
[[nodiscard]] std::optional<MutationResult> planRefusal(
    const std::vector<record::Record>& planned);
// Stamps the tasks of `records` that changed since the file at `path` and
// writes them there; no rollback, no undo step. The text written is
// validated while it is written, for the check after the write to find.
absl::Status writeRecords(const Store& store, const ExclusiveLockHeld& lock,
                          const std::string& path,
                          std::vector<record::Record> records);
// The text writeRecords writes over the file whose text is `was` (null:
// none, or no file), as the store's entry of it, whose parse keeps the
// records.
absl::StatusOr<std::shared_ptr<KnownText>> renderRecords(
    const Store& store, const ExclusiveLockHeld& lock,
    const std::shared_ptr<KnownText>& was, std::vector<record::Record> records);
// What the check after a write and the journal ask of a text written: a
// writer works it out while the file is written.
void learnWritten(const Store& store, KnownText& text);
// Sets `updated` on each planned task that is new or changed in what the
// stamp covers, and keeps the stamp it had on the others.
void stampChangedTasks(const Store& store,
                       const std::vector<record::Record>& before,
                       std::vector<record::Record>& planned);
// The same where `same`, when given, has 1 for each planned record with
// the fields of the record at its place in `before`, which is not compared
// again; `touched`, when given, gets 1 for each planned record the pass
// may have changed.
void stampChangedTasks(const Store& store,
                       const std::vector<record::Record>& before,
                       std::vector<record::Record>& planned,
                       const std::vector<char>* same,
                       std::vector<char>* touched);
std::pair<std::shared_ptr<const Snapshot>, std::string> readAfterWrite(
    const Store& store, const LockHeld& lock);
// The record's canonical text without `updated` and `line`: what a write
// compares to tell whether a task changed.
std::string stampSemantics(const std::vector<json::Field>& fields,
                           int64_t line);

// Replaces a library file; one made anew takes the live file's mode, so
// that no file beside it is open to more people than the live file.
absl::Status writeLibraryFile(const Store& store, const std::string& path,
                              std::string_view text);
// Replaces the file with `text`, or removes it when `text` is none.
absl::Status restoreFile(const Store& store, const std::string& path,
                         const std::optional<std::string_view>& text);
// Puts both files back to `before`, the archive first when the failed
// write moved records out of it.
absl::Status restore(const Store& store, const ExclusiveLockHeld& lock,
                     const journal::Snapshot& before);
bool restoreArchiveFirst(const journal::Snapshot& current,
                         const journal::Snapshot& before);
// The same, with the ids of texts the store has parsed already.
bool restoreArchiveFirst(const Store& store, const journal::Snapshot& current,
                         const journal::Snapshot& before);
bool restoreArchiveFirst(const Store& store, const TextViews& current,
                         const TextViews& before);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_COMMIT_H_
