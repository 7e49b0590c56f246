// The read model of the library: an immutable, fully parsed view of the
// live file and (when asked for) the archive file, with a typed item per
// task and the task revision of every task. Built once per read and never
// changed afterwards, so it may be shared between requests and threads. The
// capitalised accessors hand out copies; the lower-case ones are views for
// the store's own operations.
#ifndef ZORVIL_STORE_SNAPSHOT_H_
#define ZORVIL_STORE_SNAPSHOT_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "links/links.h"
#include "pool/pool.h"
#include "ranks/ranks.h"
#include "record/chain.h"
#include "record/proposer.h"
#include "record/record.h"
#include "store/boxed.h"

namespace zorvil::store {
namespace internal {
class FileRevisionIndex;
struct ArchivePart;
struct EarlierIndex;
struct LeftItems;
}  // namespace internal

// Which file a record, item or finding comes from.
using Source = std::string;
inline constexpr std::string_view kSourceLive = "live";
inline constexpr std::string_view kSourceArchive = "archive";

// The typed view of one task record. Texts are the record's values read as
// JSON strings ("" when absent or not a string); raw values are kept exactly
// as stored (nullopt when the key is absent).
struct Item {
  // What every pass over all items reads comes first, so that such a pass
  // touches few cache lines of each item.
  int64_t Line = 0;
  std::string ID;
  std::string State;
  std::string Parent;
  std::string Title;
  store::Source Source;
  bool HasID = false;      // `id` reads as a string; null counts, with ID ""
  bool HasParent = false;  // `parent` reads as a string; null counts
  std::string Closed;
  std::string Priority;
  std::string Scheduled;  // valid YYYY-MM-DD dates only, else ""
  std::string Deadline;
  std::vector<std::string> AllTags;
  std::vector<std::string> Tags;      // not starting with "@"
  std::vector<std::string> Contexts;  // starting with "@"
  std::string Rejected;
  std::string Archived;
  // Fields few tasks set are boxed: the item of a task without them stays
  // small, and all of a large library's items are held at once.
  Boxed<std::string> ScheduledTime;
  Boxed<std::string> DeadlineTime;
  std::string Recur;
  std::string RecurAnchor;
  std::string Lead;
  std::string LeadSkip;
  Boxed<std::string> Delegation;
  Boxed<record::ChainLink> Chain;
  Boxed<std::string> Flow;
  Boxed<std::string> FlowOrigin;
  Boxed<std::string> WeatherHold;
  Boxed<std::vector<links::FormalLink>> FormalLinks;
  Boxed<record::Proposer> ProposedBy;
  Boxed<std::string> Checklist;  // canonical; none without items
  // The valid entries of `ranks` as ranks::Encode writes them; none
  // without one. Only ever written out: a map would take five times the
  // room.
  Boxed<std::string> Ranks;
  std::string Updated;
};

// What an item holds of whom a task's work went to: its delegation marker,
// its proposer and its last update stamp.
struct DelegationTrace {
  std::optional<std::string> Delegation;
  std::optional<record::Proposer> ProposedBy;
  std::string Updated;
};

// The trace of each task record with a delegation marker or a proposer, in
// file order, read as its item reads it, without making the items: a read
// that writes no item of a file still remembers its delegations. A task
// with neither leaves no trace.
std::vector<DelegationTrace> DelegationTracesOf(
    const std::vector<record::Record>& records);

// A section of the archive file as the archive views list it. The texts
// that may be null in JSON are "" for null.
struct ArchivedSection {
  std::string ID;
  std::string Title;
  std::string ParentID;
  std::string State;
  std::string ArchivedOn;  // its own date, else the enclosing section's
  int64_t TaskCount = 0;   // task records in its subtree

  // {"id":...,"title":...,"parent_id":...,"state":...,"archived_on":...,
  // "task_count":...}
  std::string JSON() const;
};

// Id key (the id's canonical JSON text, quotes included) to task revision.
using RevisionMap = absl::flat_hash_map<std::string, std::string>;

class Snapshot {
 public:
  // The revisions are the maps given, none for a task they do not hold.
  Snapshot(std::vector<Item> items, std::vector<Item> archive_items,
           std::vector<record::Record> live_records,
           std::vector<record::Record> archive_records, bool archive_loaded,
           RevisionMap live_revisions, RevisionMap archive_revisions);
  // Each revision is worked out from the records when first asked for and
  // kept: a read computes only the revisions of the tasks it shows.
  struct RevisionsWhenAsked {};
  Snapshot(RevisionsWhenAsked, std::vector<Item> items,
           std::vector<Item> archive_items,
           std::vector<record::Record> live_records,
           std::vector<record::Record> archive_records, bool archive_loaded);
  // The same over live records shared with their parse, and each file's
  // items made when first asked for: a read that only checks makes none.
  struct ItemsWhenAsked {};
  Snapshot(RevisionsWhenAsked, ItemsWhenAsked,
           std::shared_ptr<const std::vector<record::Record>> live_records,
           std::vector<record::Record> archive_records, bool archive_loaded);
  // The same over the archive part of a snapshot of the same archive text:
  // its items and revisions, once made, are not made again. With
  // `earlier_live`, the live revision index of a snapshot of records these
  // live records replaced, what it worked out of records kept as they were
  // is taken over.
  Snapshot(RevisionsWhenAsked, ItemsWhenAsked,
           std::shared_ptr<const std::vector<record::Record>> live_records,
           std::shared_ptr<internal::ArchivePart> archive, bool archive_loaded,
           std::shared_ptr<const internal::EarlierIndex> earlier_live = nullptr,
           std::shared_ptr<internal::LeftItems> earlier_items = nullptr);
  // A snapshot of the live file alone whose items and revisions are worked
  // out when first asked for, by the first caller (others wait): what a
  // write hands back, so that a write computes only the revisions it
  // compares and holds no items while it commits. The records have
  // validated, so their revisions can be computed; should one fail, the map
  // stays empty.
  struct Deferred {};
  Snapshot(Deferred,
           std::shared_ptr<const std::vector<record::Record>> live_records);
  // The same with the items given; only the revisions wait.
  struct DeferRevisions {};
  Snapshot(DeferRevisions, std::vector<Item> items,
           std::vector<record::Record> live_records);

  // Copies; callers fetch a list once per request.
  // The parts of a large library take a while to free: not on the time of
  // whoever drops the last reference.
  ~Snapshot();

  std::vector<Item> Items() const { return items(); }
  std::vector<Item> ArchiveItems() const { return archive_items(); }
  std::vector<record::Record> LiveRecords() const { return *liveRecords_; }
  std::vector<record::Record> ArchiveRecords() const {
    return archive_records();
  }
  bool ArchiveLoaded() const { return archiveLoaded_; }

  // The task revision of the item in its source; "" when the item has no id
  // or this snapshot holds no revision for it.
  std::string RevisionFor(const Item& item) const;

  // A number no other snapshot of this process has.
  [[nodiscard]] uint64_t Serial() const { return serial_; }
  // Whether the live item at `at` was taken over from the snapshot with
  // serial `from`, made of a record with the same fields on the same line
  // at the same place among its items.
  [[nodiscard]] bool LiveItemKeptFrom(size_t at, uint64_t from) const;

  // The first live task item with `id`, as items() holds it; none when no
  // live task has it. Until the items are made, only that task's record
  // is made into one: a request about one task makes no others.
  [[nodiscard]] std::optional<Item> LiveTask(std::string_view id) const;

  // Views without copies, for the store's own operations.
  const std::vector<Item>& items() const;
  const std::vector<Item>& archive_items() const;
  const std::vector<record::Record>& live_records() const {
    return *liveRecords_;
  }
  const std::vector<record::Record>& archive_records() const;
  // DelegationTracesOf the archive's records, worked out once.
  const std::vector<DelegationTrace>& archive_traces() const;
  // What this snapshot made of the archive file, for another snapshot of
  // the same archive text.
  const std::shared_ptr<internal::ArchivePart>& archivePart() const {
    return archive_;
  }
  // The live revision index with its records, for a snapshot of the
  // records a write makes of them.
  std::shared_ptr<const internal::EarlierIndex> liveRevisions() const;
  // Where its live items, once made, are left when it goes, for such a
  // snapshot too; null when none were made.
  std::shared_ptr<internal::LeftItems> itemsToLeave() const;
  // Every revision of a source at once; tests compare them.
  const RevisionMap& revisions(std::string_view source) const;
  // The error the revisions of the records would give, the live file's
  // first, found without digesting any subtree; OK when every revision
  // can be worked out (always, for given maps).
  absl::Status RevisionError() const;

  // The sections of the archive records in file order; none when the
  // archive was not read or holds no section.
  std::vector<ArchivedSection> ArchiveSections() const;

  // Whether the live record with the id or its subtree holds a chain, a
  // follow-up flow or a weather hold; false for an unknown id.
  bool ContainsFollowups(std::string_view id) const;

  // One T for this snapshot, made on the first call from any thread and
  // freed with the snapshot: what callers work out of this snapshot alone
  // and share with later callers over the same bytes.
  template <class T>
  std::shared_ptr<T> Attached() const {
    return std::static_pointer_cast<T>(attached(
        &attachedKind<T>,
        []() -> std::shared_ptr<void> { return std::make_shared<T>(); }));
  }
  // What a caller over this snapshot leaves for the snapshot the store
  // makes of the records a write puts in place of these: the store hands
  // it on, the first caller over that snapshot takes it. One is kept, the
  // last left.
  template <class T>
  void Leave(std::shared_ptr<const T> left) const {
    leave(&attachedKind<T>, std::move(left));
  }
  template <class T>
  [[nodiscard]] std::shared_ptr<const T> TakeLeft() const {
    return std::static_pointer_cast<const T>(takeLeft(&attachedKind<T>));
  }

  // For the store: what is left for the snapshot after this one (left by a
  // caller over this one, else what was handed to this one and not taken),
  // and handing that to this one.
  struct Left {
    const void* Kind = nullptr;
    std::shared_ptr<const void> Value;
  };
  [[nodiscard]] Left leftForNext() const;
  void handOn(Left left) const;

 private:
  template <class T>
  static inline char attachedKind = 0;
  std::shared_ptr<void> attached(const void* kind,
                                 std::shared_ptr<void> (*make)()) const;
  mutable std::mutex attachedMu_;
  mutable std::vector<std::pair<const void*, std::shared_ptr<void>>> attached_;
  void leave(const void* kind, std::shared_ptr<const void> left) const;
  std::shared_ptr<const void> takeLeft(const void* kind) const;
  mutable Left left_;    // by callers over this snapshot
  mutable Left handed_;  // by the store, from the snapshot before
  static uint64_t nextSerial();
  const uint64_t serial_ = nextSerial();
  mutable std::vector<Item> items_;
  mutable std::atomic<bool> itemsMade_{false};
  // Made with the items: the snapshot they were taken from and which were.
  mutable uint64_t itemsFrom_ = 0;
  mutable std::vector<char> itemsKept_;
  // Where this snapshot's items go when it does; what an earlier one left,
  // until the items are made.
  mutable std::shared_ptr<internal::LeftItems> leaveItems_;
  mutable std::shared_ptr<internal::LeftItems> earlierItems_;
  std::shared_ptr<const std::vector<record::Record>> liveRecords_;
  // Never null: the archive's records, items and revision index.
  std::shared_ptr<internal::ArchivePart> archive_;
  bool archiveLoaded_ = false;
  bool deferred_ = false;
  bool itemsWhenAsked_ = false;
  mutable std::once_flag itemized_;
  mutable std::once_flag revised_;
  mutable std::once_flag archiveRevised_;
  mutable RevisionMap liveRevisions_;
  // Without given maps: the index of each source's revisions; the live
  // one's state is made when first asked.
  bool whenAsked_ = false;
  std::shared_ptr<internal::FileRevisionIndex> liveIndex_;
  const internal::FileRevisionIndex& indexOf(std::string_view source) const;
  // A deferred snapshot answers its first few revisions one task at a time,
  // each of which reads the file once; after that, or once the whole map is
  // there, from the map.
  std::optional<std::string> revisionAlone(const Item& item) const;
  mutable std::mutex aloneMu_;
  mutable bool mapped_ = false;
  mutable std::vector<std::pair<std::string, std::string>> alone_;
  mutable RevisionMap archiveRevisions_;
};

// The outcome of a checked read.
enum class ReadStatus { kOK, kStoreInvalid, kUnsupportedSchema, kUnavailable };
// "ok", "store_invalid", "unsupported_schema", "unavailable".
[[nodiscard]] std::string_view StatusText(ReadStatus status);

// One finding of a checked read. Source is "" for the store as a whole.
struct Entry {
  store::Source Source;
  int64_t Line = 0;
  std::string Message;
  bool operator==(const Entry&) const = default;

  // {"source":...,"line":...,"message":...}, "source" left out when empty.
  std::string JSON() const;
};

struct [[nodiscard]] CheckedRead {
  ReadStatus Status = ReadStatus::kUnavailable;
  std::shared_ptr<const store::Snapshot> Snapshot;  // only with "ok"
  std::string StoreRevision;  // "" only with "unavailable"
  std::vector<Entry> Errors;
  std::vector<Entry> Warnings;

  bool OK() const { return Status == ReadStatus::kOK; }
};

}  // namespace zorvil::store

#endif  // ZORVIL_STORE_SNAPSHOT_H_
