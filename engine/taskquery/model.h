// What the read model knows of one snapshot alone: the live tree, the live
// sections with their kinds, records and archive items by id, and each
// node's review owner. Nothing in it reads a request's clock, zone or
// options, so one is built per snapshot and shared by every request over
// it. The tree is built with it; each other part is made when first asked,
// once, by the first thread to ask (others wait), and never changed after:
// any number of threads may use one model at once.
#ifndef ZORVIL_TASKQUERY_MODEL_H_
#define ZORVIL_TASKQUERY_MODEL_H_

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "outline/outline.h"
#include "record/record.h"
#include "store/snapshot.h"
#include "taskquery/tree.h"

namespace zorvil::taskquery {

class SnapshotModel {
 public:
  // Over `snapshot`, which must outlive the model.
  explicit SnapshotModel(const store::Snapshot& snapshot);
  SnapshotModel(const SnapshotModel&) = delete;
  SnapshotModel& operator=(const SnapshotModel&) = delete;
  // A large library's tree and maps take a while to free: not on the time
  // of whoever drops the model.
  ~SnapshotModel();

  const taskquery::Tree& Tree() const { return tree_; }

  // The live section records, in file order.
  const std::vector<const record::Record*>& LiveSections() const;
  // The first live section record with the id; null when none.
  const record::Record* LiveSection(std::string_view id) const;
  // The outline kind of a live section id; "" when no live section has it.
  std::string_view KindOfID(std::string_view id) const;
  // The id of the section that holds the projects; "" when there is none.
  const std::string& ProjectsRootID() const;

  // The record of that file ("archive", else live) with the id, the one on
  // the lowest line when the id repeats; null when none.
  const record::Record* RecordWithID(std::string_view source,
                                     std::string_view id) const;
  // The archive item with the id, the last one when the id repeats; null
  // when none.
  const store::Item* ArchiveItemWithID(std::string_view id) const;

  // The review owner of the tree's node at that position: the nearest
  // project above it, else the outermost section; null without section
  // ancestors.
  const Node* ReviewOwnerAt(size_t position) const;

 private:
  // A part made once, by the first thread to ask while others wait; asked
  // for again, one load.
  struct onceFlag {
    std::atomic<bool> Done{false};
    std::once_flag Once;
  };
  template <typename Fill>
  static void makeOnce(onceFlag& flag, Fill fill);

  struct sectionPart {
    std::vector<const record::Record*> Sections;
    absl::flat_hash_map<std::string_view, const record::Record*> ByID;
    std::string RootID;
    outline::KindMap Kinds;
    std::deque<std::string> Texts;  // ids of the map
  };
  struct recordPart {
    absl::flat_hash_map<std::string_view, const record::Record*> Live;
    absl::flat_hash_map<std::string_view, const record::Record*> Archive;
    std::deque<std::string> Texts;  // ids that had to be decoded
  };
  const sectionPart& sections() const;
  const recordPart& records() const;

  const store::Snapshot& snapshot_;
  taskquery::Tree tree_;
  mutable onceFlag sectionsOnce_;
  mutable sectionPart sections_;
  mutable onceFlag recordsOnce_;
  mutable recordPart records_;
  mutable onceFlag archiveItemsOnce_;
  mutable absl::flat_hash_map<std::string_view, const store::Item*>
      archiveItems_;
  mutable onceFlag ownersOnce_;
  mutable std::vector<const Node*> owners_;
};

// The model of the snapshot (not null): made by the first caller, kept
// with the snapshot and shared by every later caller for it.
[[nodiscard]] std::shared_ptr<const SnapshotModel> ModelOf(
    const std::shared_ptr<const store::Snapshot>& snapshot);

}  // namespace zorvil::taskquery

#endif  // ZORVIL_TASKQUERY_MODEL_H_
