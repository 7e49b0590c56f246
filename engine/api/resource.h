// The objects several answers share: the API time, the section, the project
// and the task object, which clients decode member by member, so their keys,
// order and nulls are fixed here.
#ifndef ZORVIL_API_RESOURCE_H_
#define ZORVIL_API_RESOURCE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/functional/function_ref.h"
#include "jsonout/writer.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/snapshot.h"
#include "taskquery/queries.h"
#include "taskquery/views.h"
#include "temporal/temporal.h"

namespace zorvil::api::internal {

// {local, timezone, fold, effective_timezone, instant}
void writeAPITimeValue(jsonout::Writer& w, const taskquery::APITime& t);
// {id, title, parent_id, kind, body, state, closed}
void writeSection(jsonout::Writer& w, const taskquery::SectionInfo& s);
// The section object's members, into an object the caller opened.
void writeSectionMembers(jsonout::Writer& w, const taskquery::SectionInfo& s);
void writeProject(jsonout::Writer& w, const taskquery::ProjectView& p);
// A task's delegation with the known keys first and every value as a
// string; null for anything but an object with members.
void writeDelegation(jsonout::Writer& w, std::string_view raw);
// A raw JSON value as text: a string's text, "true", "false", a number's
// shortest decimal, "" for null; anything else unchanged.
[[nodiscard]] std::string delegationText(std::string_view raw);
// "YYYY-MM-DDTHH:MM:SSZ"
[[nodiscard]] std::string utcInstant(absl::Time t);

// The records of one library file by id and by parent, with the walks the
// task object needs. It refers to the records, which must outlive it. Walks
// keep no stack of their own calls and stop at an id already on their way,
// so a deep or damaged file is answered too; each record's answers are
// worked out once.
class treeIndex {
 public:
  explicit treeIndex(const std::vector<record::Record>& records);
  // Over some records of a file, in file order.
  explicit treeIndex(const std::vector<const record::Record*>& records);
  treeIndex(const treeIndex&) = delete;
  treeIndex& operator=(const treeIndex&) = delete;

  // The record with the id (the last one in the file); null when none.
  [[nodiscard]] const record::Record* byID(std::string_view id) const;
  // The section that holds the task; null when there is none.
  [[nodiscard]] const record::Record* section(std::string_view id);
  // The tasks above it.
  [[nodiscard]] int64_t taskDepth(std::string_view id);
  // Tasks listed directly under the id.
  [[nodiscard]] int64_t childCount(std::string_view id) const;
  // Tasks below the id, through tasks only.
  [[nodiscard]] int64_t descendantCount(std::string_view id);
  // What a task object shows of the id's place in the tree, found with one
  // lookup of the id.
  struct placeFacts {
    const record::Record* Section = nullptr;
    std::string_view SectionID;  // the section's own texts; "" without one
    std::string_view SectionTitle;
    int64_t Depth = 0;
    int64_t Children = 0;
    int64_t Descendants = 0;
  };
  [[nodiscard]] placeFacts factsOf(std::string_view id);
  // Works out the three walks above for every record now, so that later
  // calls only read.
  void workOutAll();
  [[nodiscard]] bool workedOut() const { return workedOut_; }

 private:
  struct entry {
    const record::Record* Record = nullptr;
    std::string_view ID;
    bool Task = false;
    bool Section = false;
    int32_t Up = -1;        // the entry its parent id names
    int32_t Children = -1;  // the group of records under its id
  };
  void build(size_t count,
             absl::FunctionRef<const record::Record&(size_t)> at_place);
  int32_t find(std::string_view id) const;
  int32_t groupOf(std::string_view id) const;
  int64_t depthOf(int32_t start);
  int32_t sectionOf(int32_t start);
  int64_t descendantsOf(int32_t group);

  std::vector<entry> entries_;
  std::deque<std::string> texts_;  // ids that had to be decoded
  absl::flat_hash_map<std::string_view, int32_t> byID_;
  absl::flat_hash_map<std::string_view, int32_t> groups_;
  // Records under each parent id, grouped: group g holds
  // members_[offsets_[g] .. offsets_[g + 1]).
  std::vector<int32_t> offsets_;
  std::vector<int32_t> members_;
  std::vector<int32_t> taskChildren_;  // per group
  // Worked-out answers; -1 not yet, -2 on the way.
  std::vector<int64_t> depth_;
  std::vector<int32_t> section_;  // entry, -3 none
  std::vector<int64_t> descendants_;
  // The id and title of a section entry, decoded once: by entry, an index
  // into sectionTexts_, or -1.
  std::vector<int32_t> sectionTextAt_;
  std::deque<std::pair<std::string, std::string>> sectionTexts_;
  bool workedOut_ = false;
};

// Room for a task object: most take one or two kilobytes.
inline constexpr size_t kTaskBytes = 2048;

// The pieces a long list of task objects goes out in, where the transport
// takes them: the answer is not held whole besides the read it is made of.
inline constexpr size_t kAnswerPiece = 512 * 1024;

// What a task object shows that depends on its snapshot, the reader's zone
// and the server's settings alone, as written, for answers over the same
// snapshot that differ only in the moment: all of it but the availability
// members (available .. quadrant) and agent_ready, which depend on now.
// Live tasks' parts keep what they were written from, so that an answer
// over the snapshot of the records a write makes takes over those of the
// tasks whose inputs are the same.
class keptTaskParts {
 public:
  // The settings the kept parts were written in.
  struct key {
    uint64_t Server = 0;
    std::string Zone;
    bool HasZone = false;
    bool operator==(const key&) const = default;
  };
  // One object's members before, between and after the ones that depend on
  // now, each as Writer::Members takes them.
  struct object {
    std::string_view Head, Middle, Tail;
  };
  // Parts over the snapshot; with `earlier`, parts kept over an earlier
  // snapshot of the same settings, whose archive side is taken over when
  // both snapshots share what was made of the archive.
  keptTaskParts(key k, const store::Snapshot& snapshot,
                const keptTaskParts* earlier = nullptr);
  const key& Key() const { return key_; }
  // Whether the archive's parts were taken over from the earlier parts.
  [[nodiscard]] bool ArchiveTaken() const { return archiveTaken_; }
  // The parts of the item of the snapshot; none when they were not kept.
  [[nodiscard]] std::optional<object> Of(const store::Snapshot& snapshot,
                                         const store::Item& item) const;
  // The parts of the live task with the id kept from exactly these
  // inputs, and their place for Carry; none otherwise.
  struct liveParts {
    object Parts;
    uint32_t At = 0;
  };
  [[nodiscard]] std::optional<liveParts> LiveFrom(
      std::string_view id, std::string_view inputs) const;
  // The same for a live item of `snapshot` that the store took over from
  // the snapshot these parts were kept over, unchanged and at the same
  // place: its record is the one they were written from, so only the
  // inputs they were kept with that come from other records, `facts`, are
  // compared.
  [[nodiscard]] std::optional<liveParts> LiveKept(
      const store::Snapshot& snapshot, const store::Item& item,
      std::string_view facts) const;
  // Keeps the three parts of the item of the snapshot, unless it has some;
  // a live task's with the inputs they were written from, of which the
  // first `facts` bytes come from other records than its own.
  void Keep(const store::Snapshot& snapshot, const store::Item& item,
            const object& parts, std::string_view inputs, size_t facts);
  // Keeps for the live item the parts `earlier` holds at `at` (as
  // LiveFrom found them), sharing their bytes rather than copying them.
  void Carry(const store::Snapshot& snapshot, const store::Item& item,
             const keptTaskParts& earlier, uint32_t at);
  // Once every object is kept: the parts carried from blocks of which less
  // than half is still used are copied, so that a series of writes holds
  // no more than twice what its parts take.
  void Finish();

 private:
  struct place {
    uint32_t Block = 0;
    uint32_t At = 0;
    uint32_t Head = 0, Middle = 0, Tail = 0, Inputs = 0;
    uint32_t Facts = 0;  // the start of the inputs LiveKept compares
  };
  // The parts of one file's tasks, by item; Head 0: none kept.
  struct side {
    // Filled in turn, never moved; a block carried from earlier parts is
    // shared with them and never added to.
    std::vector<std::shared_ptr<std::string>> Blocks;
    std::vector<place> Places;
    int32_t Open = -1;  // the block of its own being filled
  };
  object partsAt(const side& s, const place& p) const;
  // Appends the parts and inputs to the side's own blocks at `p`.
  static void append(side& s, place& p, const object& parts,
                     std::string_view inputs, size_t facts);
  // The side of the item and its place there; null for an item of neither
  // of the snapshot's files.
  const side* sideOf(const store::Snapshot& snapshot, const store::Item& item,
                     size_t& at) const;

  key key_;
  uint64_t serial_ = 0;  // of the snapshot the parts are kept over
  side live_;
  // Shared with parts over later snapshots of the same archive; then no
  // longer added to.
  std::shared_ptr<side> archive_;
  bool archiveTaken_ = false;
  std::weak_ptr<const void> archiveOf_;
  // The place of each live id; kNoPlace for an id on several tasks.
  absl::flat_hash_map<std::string, uint32_t> liveIDs_;
  // Carrying: the earlier parts, the place here of each of their live
  // blocks (-1 none yet), and the bytes carried of each block here (none
  // for blocks of its own).
  const keptTaskParts* carriedFrom_ = nullptr;
  std::vector<int32_t> blockFrom_;
  std::vector<std::optional<uint64_t>> carriedBytes_;
};

// Kept with a snapshot: the task parts of the settings last asked for,
// once a second answer over it wrote them, or the first one when parts
// kept over the snapshot before it were handed on (empty ones too). The
// first answer over a snapshot of its own keeps none, so that a process
// that answers one request holds no more than before.
class keptTaskPartsSlot {
 public:
  // The parts to write with; null, with `record` set when this answer
  // should keep them for later ones, and `earlier` the parts handed on
  // from the snapshot before when there are some of these settings.
  [[nodiscard]] std::shared_ptr<const keptTaskParts> For(
      const keptTaskParts::key& key, const store::Snapshot& snapshot,
      bool& record, std::shared_ptr<const keptTaskParts>& earlier);
  // Hands over what an answer kept for later answers; whether they are
  // the ones kept now.
  bool Keep(std::shared_ptr<const keptTaskParts> parts);

 private:
  std::mutex mu_;
  keptTaskParts::key key_;
  int answers_ = 0;
  std::shared_ptr<const keptTaskParts> parts_;
};

// What writing tasks for one request needs: its read model and one index
// of each file, built when first used over the read's own records.
class resourceContext {
 public:
  explicit resourceContext(taskquery::Queries& queries);
  resourceContext(const resourceContext&) = delete;
  resourceContext& operator=(const resourceContext&) = delete;

  taskquery::Queries& queries() { return queries_; }
  // Starts building the live index, and the archive's when `archive`, on
  // the pool, for a request that has other work to do before it writes
  // tasks.
  void buildIndexesAside(bool archive);
  // Takes over a live index already being built over the live records of
  // this context's snapshot.
  void takeLiveIndex(pool::Background<std::unique_ptr<treeIndex>> job);
  // Takes over a live index built already.
  void takeLiveIndex(std::unique_ptr<treeIndex> index);
  // Task revisions come from `library` rather than from the read model's
  // snapshot, which may hold only some of the library's records.
  void revisionsFrom(std::shared_ptr<const store::Snapshot> library);
  treeIndex& live();
  treeIndex& archive();
  // The index of the item's own file.
  treeIndex& indexFor(const store::Item& item);

  // Task objects written from here on reuse the parts kept with the
  // snapshot for these settings, or keep theirs for later answers; call
  // finishKeepingParts once they are written.
  void keepParts(const keptTaskParts::key& key);
  void finishKeepingParts();
  // Whether the archive's task objects are written from kept parts.
  [[nodiscard]] bool archiveKept() const {
    return replay_ != nullptr ||
           (recording_ != nullptr && recording_->ArchiveTaken());
  }

  void writeTask(jsonout::Writer& w, const store::Item& item);
  // An array of task objects in the given order, written straight into w.
  void writeTasks(jsonout::Writer& w, const taskquery::ItemRefs& items);
  // Works out what writing the items asks of the read model, so that
  // meanwhile another thread may ask it what the task objects never ask
  // (such as the views, once every availability is worked out) while this
  // one writes them; this context stays this thread's own.
  void prepareToWrite(const taskquery::ItemRefs& items);
  // The API time object of a present value with a time that resolves, else
  // null.
  void writeAPITime(jsonout::Writer& w,
                    const std::optional<temporal::Value>& value);

 private:
  // Works out, on this thread, what writing the task reads lazily from the
  // read model.
  void prepareModel(const store::Item& item);
  // The members that depend on now: available .. quadrant.
  void writeAvailability(jsonout::Writer& w, const store::Item& item);

  // What a task object shows of the records around it, worked out once.
  struct taskFacts {
    treeIndex::placeFacts Place;
    std::string Revision;
    std::optional<std::string> Project;
  };
  [[nodiscard]] taskFacts factsOf(const store::Item& item);
  // The whole object; its parts kept with `inputs` when recording.
  void writeWhole(jsonout::Writer& w, const store::Item& item,
                  const taskFacts& facts, const std::string* inputs);
  void writeKept(jsonout::Writer& w, const store::Item& item,
                 const keptTaskParts::object& parts);

  std::shared_ptr<keptTaskPartsSlot> partsSlot_;
  std::shared_ptr<const keptTaskParts> replay_;
  std::shared_ptr<keptTaskParts> recording_;
  std::shared_ptr<const keptTaskParts> earlier_;
  std::shared_ptr<const keptTaskParts> none_;  // left by a first answer
  std::string inputs_;                         // of the task being written
  size_t inputFacts_ = 0;  // the start of inputs_ from other records

  taskquery::Queries& queries_;
  std::shared_ptr<const store::Snapshot> revisions_;
  bool archivedOnReady_ = false;
  std::unique_ptr<treeIndex> live_;
  std::unique_ptr<treeIndex> archive_;
  using indexJob = pool::Background<std::unique_ptr<treeIndex>>;
  std::optional<indexJob> liveJob_;
  std::optional<indexJob> archiveJob_;
};

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_RESOURCE_H_
