// The store's own building blocks, shared by its operations: the read frame,
// revisions and outline walks, ids and stamps, the file texts and schema
// guard, and the one write path with its rollback. Callers hold the library
// lock unless a function says it takes it.
#ifndef ZORVIL_STORE_INTERNAL_H_
#define ZORVIL_STORE_INTERNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/functional/function_ref.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "check/check.h"
#include "journal/journal.h"
#include "links/links.h"
#include "record/delegation.h"
#include "record/proposer.h"
#include "record/record.h"
#include "store/lock.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

// ---- The read frame ----

// One file as read: `content` is absent only for a missing file; `records`
// absent for a missing, empty or non-UTF-8 file; `errors` and `warnings`
// present exactly when validation was asked for.
struct ReadSource {
  std::optional<std::string> content;
  std::optional<std::vector<record::Record>> records;
  std::optional<std::vector<check::Entry>> errors;
  std::optional<std::vector<check::Entry>> warnings;
};

// A missing file is no error ("file not found" among the errors when it is
// required and validated); any other open or read failure is.
absl::StatusOr<ReadSource> captureReadSource(
    const std::string& path, bool missing_allowed, bool validate,
    const record::ModeVocabulary& modes);
// Fails only when a task revision cannot be computed.
absl::StatusOr<std::shared_ptr<const Snapshot>> buildReadSnapshot(
    bool archive_loaded, ReadSource live, ReadSource archive);

std::vector<Item> buildItems(const std::vector<record::Record>& records,
                             std::string_view source);
Item buildItem(const record::Record& record, std::string_view source);
std::optional<record::Proposer> proposerOf(const record::Record& record);
std::optional<std::vector<links::FormalLink>> semanticLinks(
    const record::Record& record);

// Runs `body` under the library lock of the store.
absl::Status withFileLock(const Store& store, LockKind kind,
                          absl::FunctionRef<absl::Status()> body);
// "unavailable" with the lock's (or file's) message.
MutationResult unavailableResult(const absl::Status& error);

// ---- Value readers and revisions ----

// A raw JSON value as stored; nullopt for an absent key.
using Raw = std::optional<std::string_view>;
Raw rawField(const record::Record& record, std::string_view key);

// The text of a JSON string (null reads as "", true); false for anything
// else, absent included.
std::pair<std::string, bool> decodeString(Raw raw);
std::string stringField(const record::Record& record, std::string_view key);
// YYYY-MM-DD naming a day of the calendar (year 0000 allowed).
bool validISODate(std::string_view text);
// The record's date field when it is a valid date, else "".
std::string isoDate(Raw raw);
// The checklist re-written canonically; none when it has no items.
std::optional<std::string> canonicalChecklist(Raw raw);
// The string elements of `tags` in order (null elements as "").
std::vector<std::string> semanticTags(const record::Record& record);

// The canonical text of a value (absent or blank: null), or the writer's
// error.
absl::StatusOr<std::string> canonical(Raw raw);
absl::StatusOr<std::vector<std::string>> canonicalAll(
    const std::vector<Raw>& raws);
// Canonical, but with object keys sorted (as [key, value] pairs), so that
// key order does not matter.
absl::StatusOr<std::string> revisionValue(Raw raw);
// revisionValue, with null and absent as [].
absl::StatusOr<std::string> linksRevisionValue(Raw raw);
// The date as a JSON string when valid, else null.
std::string dateValue(Raw raw);
std::string semanticDigest(std::string_view bytes);
std::string jsonArray(const std::vector<std::string>& texts);

// The eleven edit fields and their JSON texts, in the order of the semantic
// part.
using EditValues = std::vector<std::pair<std::string_view, std::string>>;
absl::StatusOr<EditValues> editValues(const record::Record& record);

class Sha256;

// Parent key to the id keys of its children, in file order. Also keeps the
// digest state of each parent's shared location prefix, so a long sibling
// list is hashed once per parent, not once per sibling. Not for use by
// several threads at once.
class SiblingMap {
 public:
  SiblingMap();
  ~SiblingMap();
  SiblingMap(SiblingMap&&) noexcept;
  SiblingMap& operator=(SiblingMap&&) noexcept;

  absl::flat_hash_map<std::string, std::vector<std::string>> children;

  // The digest state after "[" + parent key + "," + sibling list + ",".
  const Sha256& LocationPrefix(const std::string& parent_key) const;

 private:
  mutable absl::flat_hash_map<std::string, std::unique_ptr<Sha256>> prefixes_;
};

SiblingMap siblingIDsByParent(const std::vector<record::Record>& records);
// Index just past the subtree of records[index].
size_t subtreeEnd(const std::vector<record::Record>& records, size_t index);
absl::StatusOr<std::string> locationFingerprint(
    const std::vector<record::Record>& records, size_t index,
    const SiblingMap& siblings);
absl::StatusOr<std::string> lifecycleFingerprint(
    const std::vector<record::Record>& records, size_t index);
absl::StatusOr<std::string> taskRevision(
    const std::vector<record::Record>& records, size_t index,
    const SiblingMap& siblings);
// taskRevision without a sibling map: reads the task, its subtree and the
// parent field of each record (to list the task's siblings), so one
// revision costs no map of the whole file.
absl::StatusOr<std::string> taskRevisionAt(
    const std::vector<record::Record>& records, size_t index);
// Every task with an id, by id key; a later task with the same id wins.
absl::StatusOr<RevisionMap> taskRevisions(
    const std::vector<record::Record>& records);

// StoreRevisionForContents in steps: the live text is hashed while the
// archive is still being read.
class StoreRevisionHasher {
 public:
  StoreRevisionHasher();
  ~StoreRevisionHasher();
  StoreRevisionHasher(StoreRevisionHasher&&) noexcept;
  StoreRevisionHasher& operator=(StoreRevisionHasher&&) noexcept;

  // The live text first, then the archive text.
  void Add(const std::optional<std::string>& text);
  std::string Finish();

 private:
  std::unique_ptr<Sha256> digest_;
};

struct RevisionParts {
  bool ok = false;
  std::string semantic;
  std::string location;
  std::string lifecycle;
};
RevisionParts revisionParts(std::string_view revision);

// ---- Ids, stamps and the journal handle ----

// `\A[0-9a-f]{8}\z`
bool IsRecordID(std::string_view text);
// Two lower-case hex digits per byte, high nibble first.
std::string lowerHex(std::string_view bytes);
// One candidate id; fails only when the secure random source does.
// The store's clock: the pinned one when set, else the system clock.
absl::Time storeNow(const Store& store);
absl::StatusOr<std::string> mintID(const Store& store);
// A new id not among `taken`.
absl::StatusOr<std::string> genID(const Store& store,
                                  const std::vector<std::string>& taken);
// A new id for which `taken` says no.
absl::StatusOr<std::string> genID(
    const Store& store, absl::FunctionRef<bool(std::string_view)> taken);
// A fresh undo-journal handle for this library.
journal::Journal journal(const Store& store);

// ---- File texts and the schema guard ----

// The file's bytes; a NotFound status for a missing file.
absl::StatusOr<std::string> readFile(const std::string& path);
// The file's bytes; none when it cannot be read for any reason.
std::optional<std::string> readOptional(const std::string& path);
std::string revisionOfSnapshot(const journal::Snapshot& texts);

struct SchemaFinding {
  Source source;         // "live" or "archive"
  std::string declared;  // the version as raw JSON
  bool found = false;
};
// The first file (live, then the archive when it exists) whose first line
// declares a version other than the supported one.
SchemaFinding unsupportedSchemaSource(const Store& store);
std::pair<std::string, bool> declaredMetaSkew(const std::string& path);
// The first error of the first invalid file, and false; an empty or missing
// live file is let through.
std::pair<std::string, bool> createPreflightFailure(const Store& store);
bool emptyOrMissing(const std::string& path);

// ---- The one write path ----

// Commits planned live records: flow and chain rules, the newer-value
// guard, update stamps, the atomic write, validation with rollback of both
// files, one undo step and a fresh read. `before` is what the caller read
// under the lock before planning.
MutationResult commitRepair(const Store& store, const journal::Snapshot& before,
                            std::vector<record::Record> planned,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key);
// The same with `was`, the records of `before.Org` the caller already parsed.
MutationResult commitRepair(const Store& store, const journal::Snapshot& before,
                            const std::vector<record::Record>& was,
                            std::vector<record::Record> planned,
                            std::string_view label, bool repair,
                            std::string_view coalesce_key);
std::optional<MutationResult> planRefusal(
    const std::vector<record::Record>& planned);
absl::Status writeRecords(const Store& store, const std::string& path,
                          std::vector<record::Record> records);
absl::Status writeRecordsUnstamped(const std::string& path,
                                   const std::vector<record::Record>& records);
void stampChangedTasks(const Store& store,
                       const std::vector<record::Record>& before,
                       std::vector<record::Record>& planned);
std::string stampSemantics(const std::vector<record::Field>& fields,
                           int64_t line);
std::vector<record::Record> freshRecords(const std::string& path);
// The first validation message of the files on disk; "" when both pass.
std::string postWriteFailure(const Store& store);
std::pair<std::shared_ptr<const Snapshot>, std::string> readAfterWrite(
    const Store& store);

// Puts both files back to `before`, the archive first when the failed
// write moved records out of it.
absl::Status restore(const Store& store, const journal::Snapshot& before);
absl::Status restoreFile(const std::string& path,
                         const std::optional<std::string>& text);
bool restoreArchiveFirst(const journal::Snapshot& current,
                         const journal::Snapshot& before);
// A write that failed after touching the files: restores `before` and
// answers `status` with the message and stage; when the restore fails too
// the result does not claim a rollback and carries the restore's error.
MutationResult rollbackResult(const Store& store,
                              const journal::Snapshot& before,
                              std::string_view status, std::string message,
                              std::string_view stage);

// Up to two restores of `texts`, each checked by reading the files back.
bool rollbackHistoryFiles(const Store& store, const journal::Snapshot& texts);

// ---- Record functions ----

// The first record whose id is `id`; -1 for "" or no match.
int64_t locateStableIndex(const std::vector<record::Record>& records,
                          std::string_view id);
std::vector<std::string> idsOf(const std::vector<record::Record>& records);
// Id to record (pointing into `records`); a later record wins.
absl::flat_hash_map<std::string, const record::Record*> recordsByID(
    const std::vector<record::Record>& records);
// Tasks on the chain from the record up through its parents, itself
// included; sections pass uncounted.
int64_t taskDepth(
    const absl::flat_hash_map<std::string, const record::Record*>& by_id,
    const record::Record& record);
// The section a capture name designates, or -1.
int64_t findSection(const std::vector<record::Record>& records,
                    std::string_view name);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_INTERNAL_H_
