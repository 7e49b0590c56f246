// Task revisions as the store works them out: per task, with or without a
// map of the file's sibling lists, and for every task of a file at once;
// and the store revision in steps.
#ifndef ZORVIL_STORE_TASK_REVISION_H_
#define ZORVIL_STORE_TASK_REVISION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "record/record.h"
#include "store/snapshot.h"

namespace zorvil::store::internal {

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

  absl::flat_hash_map<std::string, std::vector<std::string>> Children;

  // The digest state after "[" + parent key + "," + sibling list + ",".
  const Sha256& LocationPrefix(const std::string& parent_key) const;

 private:
  mutable absl::flat_hash_map<std::string, std::unique_ptr<Sha256>> prefixes_;
};

SiblingMap siblingIDsByParent(const std::vector<record::Record>& records);
absl::StatusOr<std::string> locationFingerprint(
    const std::vector<record::Record>& records, size_t index,
    const SiblingMap& siblings);
absl::StatusOr<std::string> lifecycleFingerprint(
    const std::vector<record::Record>& records, size_t index);
// The revision of records[index] with every text worked out afresh from
// the records: the plainest form, kept as the reference the faster ones
// are tested against.
absl::StatusOr<std::string> taskRevisionReference(
    const std::vector<record::Record>& records, size_t index,
    const SiblingMap& siblings);
// The same revision without a sibling map: reads the task, its subtree and
// the parent field of each record (to list the task's siblings), so one
// revision costs no map of the whole file.
absl::StatusOr<std::string> taskRevisionAt(
    const std::vector<record::Record>& records, size_t index);
// The revisions of one file's tasks, each worked out when first asked for
// and kept: a first ask indexes ids, parents and subtree ends in one pass;
// a task's revision then costs its own texts and its subtree's entries, so
// the revisions of the tasks a request shows cost what their subtrees
// hold, not every task's. The records must outlive the index and stay
// unchanged. Thread-safe: the calls take one lock.
class FileRevisionIndex;
// An index with the records it was made over, which it does not own.
struct EarlierIndex {
  std::shared_ptr<const std::vector<record::Record>> Records;
  std::shared_ptr<const FileRevisionIndex> Index;
};

class FileRevisionIndex {
 public:
  explicit FileRevisionIndex(const std::vector<record::Record>& records);
  // The same over records that replaced the earlier index's, most of them
  // kept as they were: what it worked out of each record found unchanged
  // (same fields, at its place or in the unchanged start or end of the
  // file) is taken over, and so is a task's revision when its subtree is
  // such records in the same order and its parent's list of children is
  // the same; the rest is worked out. The earlier index is let go once
  // this one is first asked.
  FileRevisionIndex(const std::vector<record::Record>& records,
                    std::shared_ptr<const EarlierIndex> earlier);
  // One whose first ask works out every task's revision in one pass and
  // keeps no record's texts for later asks: for a process that ends after
  // its request, as every index is once pool::SkipSpareWork was called.
  // Its answers are the same.
  struct OnePass {};
  FileRevisionIndex(const std::vector<record::Record>& records, OnePass);
  ~FileRevisionIndex();
  FileRevisionIndex(const FileRevisionIndex&) = delete;
  FileRevisionIndex& operator=(const FileRevisionIndex&) = delete;

  // The revision of the last task whose id key (the id's canonical JSON
  // text) is `id_key`; none without such a task or when its revision
  // cannot be worked out.
  [[nodiscard]] std::optional<std::string> ForKey(
      std::string_view id_key) const;
  // The same, where the record at `at` is likely to have that id key: the
  // key is then not looked up.
  [[nodiscard]] std::optional<std::string> ForKeyNear(std::string_view id_key,
                                                      size_t at) const;
  // The error All would fail with, found from each record's own texts
  // without digesting any subtree; OK when every revision can be worked out.
  [[nodiscard]] absl::Status FirstError() const;
  // Every task with an id, by id key; a later task with the same id wins.
  // The first error in file order fails all.
  [[nodiscard]] absl::StatusOr<RevisionMap> All() const;
  // Whether it was asked, or holds an earlier index that was: only then
  // has it anything to hand on.
  [[nodiscard]] bool Asked() const;
  // Whether it indexed its records already: a ForKey then costs the one
  // task's revision, not a pass over every record.
  [[nodiscard]] bool Built() const;
  // Takes over now what the earlier index worked out, when callers asked
  // that one for more than a few revisions, as a read of a task list does:
  // the next such read need not wait for it then. Does nothing otherwise.
  void TakeOverAhead() const;
  // What an index over records that replace those of `index` takes over
  // from: `index` once built, else the earlier index it holds, so that
  // records no index was built over are not held for it.
  [[nodiscard]] static std::shared_ptr<const EarlierIndex> HandedOn(
      std::shared_ptr<const EarlierIndex> index);

 private:
  struct State;
  State& Indexed() const;

  const std::vector<record::Record>& records_;
  const bool onePass_ = false;
  mutable std::mutex mu_;
  mutable std::unique_ptr<State> state_;
  // Until the state is made; never an index that has an earlier of its own.
  mutable std::shared_ptr<const EarlierIndex> earlier_;
  // How many revisions callers asked of it (not TakeOverAhead), and
  // whether the index earlier_ was made of was asked for more than a few.
  mutable size_t asks_ = 0;
  bool earlierAskedMany_ = false;
};

// Every task with an id, by id key; a later task with the same id wins.
// Each record's texts are worked out once for the whole file.
absl::StatusOr<RevisionMap> taskRevisions(
    const std::vector<record::Record>& records);
// How many times the revisions of a whole file were worked out in this
// process, and how many single task revisions: a deep outline makes them
// costly, so tests hold requests to the revisions they show or compare.
uint64_t wholeFileRevisionRuns();
uint64_t revisionsWorkedOut();

struct RevisionParts {
  std::string Semantic;
  std::string Location;
  std::string Lifecycle;
};
// The three digests of a well-formed task revision; none for any other text.
[[nodiscard]] std::optional<RevisionParts> revisionParts(
    std::string_view revision);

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
  void Add(std::optional<std::string_view> text);
  std::string Finish();

 private:
  std::unique_ptr<Sha256> digest_;
};

}  // namespace zorvil::store::internal

#endif  // ZORVIL_STORE_TASK_REVISION_H_
