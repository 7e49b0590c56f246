/*
 * Builds lookup tables over one snapshot and answers questions from them. The tables hold pointers
 * and string views into the snapshot, or into text the part itself keeps, so they copy little but
 * depend on the snapshot staying alive. Each lookup first passes through makeOnce, which fills the
 * part it needs; filling the owners asks for the sections in turn. ModelOf ties the model to the
 * snapshot, so that both share one lifetime.
 */
#include "taskquery/model.h"

#include <tuple>
#include <utility>

#include "pool/pool.h"

namespace zorvil::taskquery {

// The acquire load pairs with the release store: a thread that sees Done set also sees the filled
// part. Others go to call_once and wait there. A fill may ask for another part, but never for its
// own, which would wait on itself.
template <typename Fill>
void SnapshotModel::makeOnce(onceFlag& flag, Fill fill) {
  if (flag.Done.load(std::memory_order_acquire)) return;
  std::call_once(flag.Once, [&] {
    fill();
    flag.Done.store(true, std::memory_order_release);
  });
}

SnapshotModel::SnapshotModel(const store::Snapshot& snapshot)
    : snapshot_(snapshot),
      tree_(BuildTree(snapshot.live_records(), snapshot.items())) {}

SnapshotModel::~SnapshotModel() {
  // Moving the parts out leaves the members nearly empty, so the destructor itself has little to
  // free.
  pool::FreeLater(std::make_tuple(std::move(tree_), std::move(sections_),
                                  std::move(records_), std::move(archiveItems_),
                                  std::move(owners_)));
}

const SnapshotModel::sectionPart& SnapshotModel::sections() const {
  makeOnce(sectionsOnce_, [this] {
    sectionPart& part = sections_;
    for (const record::Record& r : snapshot_.live_records()) {
      if (r.StringIs("type", "section")) part.Sections.push_back(&r);
    }
    for (const record::Record* r : part.Sections) {
      std::string id = r->String("id");
      if (id.empty()) continue;
      // The map's key is a view of the string just stored. A deque never moves its elements as it
      // grows at the end; a vector would, and would leave earlier keys dangling. On a repeated id
      // the first section stays.
      part.ByID.try_emplace(part.Texts.emplace_back(std::move(id)), r);
    }
    part.RootID = outline::RootID(snapshot_.live_records());
    // The kinds depend on the root id, so that must be set first.
    part.Kinds = outline::Kinds(snapshot_.live_records(), part.RootID);
  });
  return sections_;
}

const std::vector<const record::Record*>& SnapshotModel::LiveSections() const {
  return sections().Sections;
}

const record::Record* SnapshotModel::LiveSection(std::string_view id) const {
  const sectionPart& part = sections();
  const auto it = part.ByID.find(id);
  return it == part.ByID.end() ? nullptr : it->second;
}

std::string_view SnapshotModel::KindOfID(std::string_view id) const {
  // An id without a live section gets "" here, whatever the kind map says of it.
  if (LiveSection(id) == nullptr) return "";
  const outline::KindMap& kinds = sections().Kinds;
  const auto it = kinds.find(std::string(id));
  return it == kinds.end() ? std::string_view() : it->second;
}

const std::string& SnapshotModel::ProjectsRootID() const {
  return sections().RootID;
}

const SnapshotModel::recordPart& SnapshotModel::records() const {
  makeOnce(recordsOnce_, [this] {
    recordPart& part = records_;
    part.Live.reserve(snapshot_.live_records().size());
    part.Archive.reserve(snapshot_.archive_records().size());
    // The lowest line wins a repeated id.
    for (const record::Record& r : snapshot_.live_records()) {
      // The key views the record's own text or, where that had to be decoded, a string kept in
      // Texts.
      const std::string_view key = StringOf(r, "id", part.Texts);
      if (!key.empty()) part.Live.try_emplace(key, &r);
    }
    for (const record::Record& r : snapshot_.archive_records()) {
      const std::string_view key = StringOf(r, "id", part.Texts);
      if (!key.empty()) part.Archive.try_emplace(key, &r);
    }
  });
  return records_;
}

const record::Record* SnapshotModel::RecordWithID(std::string_view source,
                                                  std::string_view id) const {
  const recordPart& part = records();
  const auto& index =
      source == store::kSourceArchive ? part.Archive : part.Live;
  const auto it = index.find(id);
  return it == index.end() ? nullptr : it->second;
}

const store::Item* SnapshotModel::ArchiveItemWithID(std::string_view id) const {
  makeOnce(archiveItemsOnce_, [this] {
    for (const store::Item& a : snapshot_.archive_items()) {
      // The later item replaces an earlier one with the same id, whereas records() keeps the
      // first.
      if (!a.ID.empty()) archiveItems_.insert_or_assign(a.ID, &a);
    }
  });
  const auto it = archiveItems_.find(id);
  return it == archiveItems_.end() ? nullptr : it->second;
}

const Node* SnapshotModel::ReviewOwnerAt(size_t position) const {
  // Every view groups nearly every item by its owner: worked out for all
  // nodes at once, each from its parent's, since a parent comes before its
  // children in the tree.
  makeOnce(ownersOnce_, [this] {
    const std::vector<Node>& nodes = tree_.Nodes();
    owners_.assign(nodes.size(), nullptr);
    const auto at = [&](const Node* n) {
      // Parents point into this same vector, so the difference of the pointers is the parent's
      // position.
      return static_cast<size_t>(n - nodes.data());
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
      const Node* up = nodes[i].Parent;
      if (up == nullptr) continue;
      // With Home over the project Garden, over Dig, over Deeper: Garden gets Home, Dig gets
      // Garden as its parent, and Deeper takes over Dig's owner, Garden.
      if (up->Section() && KindOfID(up->ID) == outline::kProject) {
        owners_[i] = up;
      } else if (const Node* above = owners_[at(up)]) {
        // The nearest project above the parent, else the outermost
        // section, which lies above the parent too.
        owners_[i] = above;
      } else if (up->Section()) {
        // A parent section without an owner has no section above it, so it is the outermost.
        owners_[i] = up;
      }
    }
  });
  // The position must be below the number of nodes; it is not checked.
  return owners_[position];
}

namespace {

// Where a snapshot keeps its model, made by the first request over it.
struct modelSlot {
  std::once_flag Once;
  std::shared_ptr<const SnapshotModel> Model;
};

}  // namespace

std::shared_ptr<const SnapshotModel> ModelOf(
    const std::shared_ptr<const store::Snapshot>& snapshot) {
  // The model refers to the snapshot, which keeps it: it must not hold the
  // snapshot itself.
  const std::shared_ptr<modelSlot> slot = snapshot->Attached<modelSlot>();
  // Callers that arrive together wait for the first, then share its model.
  std::call_once(slot->Once, [&] {
    slot->Model = std::make_shared<const SnapshotModel>(*snapshot);
  });
  return slot->Model;
}

}  // namespace zorvil::taskquery
