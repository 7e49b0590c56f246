// One library as sync sees it: the records of its live file and of its
// archive file (none when there is no archive file), where each id lives,
// and the checks a pair received from outside must pass.
#ifndef ZORVIL_STORE_SYNC_LIBRARY_H_
#define ZORVIL_STORE_SYNC_LIBRARY_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/file_texts.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zorvil::store::internal {

using SyncRecords = std::vector<record::Record>;

// Where each id lives: kSourceLive or kSourceArchive.
using SyncSources = absl::flat_hash_map<std::string, std::string_view>;

// One file's records with the id, the parent and the type of each read
// once, and the place of each id, a later record of an id winning. The empty
// id finds the first record, the meta record.
class SyncIndex {
 public:
  // A record's "type" as written: one of the usual three exactly, or
  // anything else (absent, escaped, another value), which only the record
  // itself can tell.
  enum class Type : uint8_t { kOther, kMeta, kTask, kSection };

  // Holds the records for as long as it lives.
  explicit SyncIndex(std::shared_ptr<const SyncRecords> records);
  // The records must outlive it.
  explicit SyncIndex(const SyncRecords& records);
  SyncIndex(const SyncIndex&) = delete;
  SyncIndex& operator=(const SyncIndex&) = delete;

  const SyncRecords& records() const { return *records_; }
  size_t size() const { return ids_.size(); }
  // "" for a record without a string id.
  const std::string& id(size_t i) const { return ids_[i]; }
  const std::string& parent(size_t i) const { return parents_[i]; }
  Type type(size_t i) const { return types_[i]; }
  // Whether records[i]'s type decodes to that of `t` (not kOther): read
  // from the index where it is written as it stands.
  bool Is(size_t i, Type t) const;
  // Whether no two records have one id.
  bool unique() const { return unique_; }
  static constexpr size_t npos = static_cast<size_t>(-1);
  size_t Find(std::string_view id) const;
  const record::Record* Get(std::string_view id) const;
  bool Contains(std::string_view id) const {
    return !id.empty() && at_.contains(id);
  }
  // Whether records[i] is the one its id finds: each id once.
  bool Last(size_t i) const {
    return !ids_[i].empty() && (unique_ || Find(ids_[i]) == i);
  }

 private:
  std::shared_ptr<const SyncRecords> held_;
  const SyncRecords* records_;
  std::vector<std::string> ids_;
  std::vector<std::string> parents_;
  std::vector<Type> types_;
  bool unique_ = true;
  // The keys view the ids above, which stay where they are.
  absl::flat_hash_map<std::string_view, size_t> at_;
};

// Whether records[i] of `a` and records[j] of `b` have one type: written
// alike, or read alike when decoded.
bool sameSyncType(const SyncIndex& a, size_t i, const SyncIndex& b, size_t j);

// Looks ids up in one index in about the order it holds them, as the files
// of one library mostly stand: each look-up first tries the place after the
// one found last, and hashes only when that place holds another id. One per
// thread.
class SyncCursor {
 public:
  explicit SyncCursor(const SyncIndex* index) : index_(index) {}
  // As SyncIndex::Find; npos, and nothing found, for no index.
  size_t Find(std::string_view id) {
    if (index_ == nullptr) return SyncIndex::npos;
    if (!id.empty() && index_->unique() && next_ < index_->size() &&
        index_->id(next_) == id) {
      return next_++;
    }
    const size_t at = index_->Find(id);
    if (at != SyncIndex::npos) next_ = at + 1;
    return at;
  }
  bool Contains(std::string_view id) {
    return !id.empty() && Find(id) != SyncIndex::npos;
  }
  const SyncIndex* index() const { return index_; }

 private:
  const SyncIndex* index_;
  size_t next_ = 0;
};

// Runs body(begin, end) once for each block of [0, n), the blocks side by
// side on the pool; a block looks its ids up with cursors of its own.
template <typename Body>
void forSyncBlocks(size_t n, Body body) {
  constexpr size_t kBlock = 1024;
  pool::ParallelFor(
      (n + kBlock - 1) / kBlock,
      [&](size_t k) { body(k * kBlock, std::min(n, (k + 1) * kBlock)); },
      /*per_thread=*/1, /*chunk=*/1);
}

// The records are shared until a change needs a copy of its own; the texts
// they were read from ride along while the records are unchanged, so that
// what the store knows of them is used again.
struct syncLibrary {
  std::shared_ptr<const SyncRecords> Live;     // never null
  std::shared_ptr<const SyncRecords> Archive;  // null: no archive file
  std::shared_ptr<KnownText> LiveText;         // null once changed
  std::shared_ptr<KnownText> ArchiveText;
  // The texts pass the check with the default delegation modes.
  bool Checked = false;

  static syncLibrary Of(SyncRecords live, std::optional<SyncRecords> archive);
  // The meta record alone, no archive: the base of a first link.
  static syncLibrary Empty();

  // Copies of the records, made the first time they are asked for.
  SyncRecords& MutableLive();
  SyncRecords* MutableArchive();

  // No id is both live and archived.
  bool validFiles() const;
  // An id in both files ends up archived.
  SyncSources sources() const;
  // kSourceArchive, kSourceLive or "" for an id not in either file.
  std::string_view sourceOf(std::string_view id) const;

  // The index of each file's records as they are now, made the first time
  // it is asked for; the first ask is not to come from two threads at once.
  const SyncIndex& LiveIndex() const;
  const SyncIndex* ArchiveIndex() const;  // null: no archive file

 private:
  // The copies handed out for changes, while Live and Archive still
  // point at them.
  std::shared_ptr<SyncRecords> ownLive_;
  std::shared_ptr<SyncRecords> ownArchive_;
  mutable std::shared_ptr<const SyncIndex> liveIndex_;
  mutable std::shared_ptr<const SyncIndex> archiveIndex_;
};

// A pair received from outside, when its revision names its texts, both
// texts parse and validate with the store's delegation modes, and no id is
// in both files.
std::optional<syncLibrary> syncInput(const Store& store,
                                     const std::string& live,
                                     const std::optional<std::string>& archive,
                                     std::string_view revision);
std::optional<syncLibrary> syncInput(const Store& store,
                                     const std::string& live,
                                     const journal::FileText& archive,
                                     std::string_view revision);

// `other` lost items that `base` had archived: they are neither archived
// there nor restored cleanly into its live file, or its archive file
// vanished with nothing restored.
bool missingSyncArchive(const syncLibrary& base, const syncLibrary& other);

// A library file as read under the lock: none when it does not exist.
absl::StatusOr<std::shared_ptr<KnownText>> readKnown(const Store& store,
                                                     const std::string& path);

// The label of the journal step a sync installs.
inline constexpr std::string_view kSyncLabel = "sync library";

// Writes `after` in place of `before` (none: no file), reads each file back,
// validates both and records the "sync library" step. On any failure puts
// the old texts back, read back too, and answers false: a sync is never
// left installed without its step.
bool installSync(const Store& store, const ExclusiveLockHeld& lock,
                 const journal::Snapshot& before,
                 const journal::Snapshot& after);
// The same of texts held elsewhere.
bool installSync(const Store& store, const ExclusiveLockHeld& lock,
                 const TextViews& before, const TextViews& after);

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_SYNC_LIBRARY_H_
