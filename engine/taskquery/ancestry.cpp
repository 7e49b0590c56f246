// Climbing an item's ancestry across both files: an archived item leaves
// the archive through its `archived_parent`.
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "taskquery/queries.h"

namespace zorvil::taskquery {

// Finds a record's memo byte from its address: the third live record is at offset 2 and gets
// Live[2]. The pointer must therefore point into this snapshot's own record vectors; one from
// elsewhere gets nullptr and goes unremembered.
uint8_t* Queries::memoSlot(ClimbMemo& memo, const record::Record* at) const {
  for (auto [records, slots] :
       {std::pair(&snapshot_->live_records(), &memo.Live),
        std::pair(&snapshot_->archive_records(), &memo.Archive)}) {
    if (records->empty() || at < records->data() ||
        at >= records->data() + records->size()) {
      continue;
    }
    // Sized on first use, with 0 meaning that no result is known yet.
    if (slots->empty()) slots->assign(records->size(), 0);
    return &(*slots)[static_cast<size_t>(at - records->data())];
  }
  return nullptr;
}

// A memo holds answers for one `accept` only; used with another, it would return the wrong ends.
Queries::Climb Queries::climb(
    const store::Item& item,
    const std::function<bool(std::string_view)>& accept, ClimbMemo* memo) {
  const record::Record* at = Record(item.Source, item.Line);
  if (at == nullptr) return Climb::kBroken;
  if (memo == nullptr) return climbFrom(at, item.Source, accept, nullptr);
  // Where a climb ends depends only on the record it passes: every record
  // on the way ends where this one does.
  memo->Path.clear();
  const Climb result = climbFrom(at, item.Source, accept, memo);
  for (const record::Record* r : memo->Path) {
    // Results are stored plus one to keep 0 free for "unknown". In a loop of parents the path
    // names a record several times, and the first store stands.
    uint8_t* slot = memoSlot(*memo, r);
    if (slot != nullptr && *slot == 0) {
      *slot = static_cast<uint8_t>(static_cast<int>(result) + 1);
    }
  }
  return result;
}

Queries::Climb Queries::climbFrom(
    const record::Record* at, std::string_view item_source,
    const std::function<bool(std::string_view)>& accept, ClimbMemo* memo) {
  std::string_view source = item_source == store::kSourceArchive
                                ? store::kSourceArchive
                                : store::kSourceLive;
  // Parents that had to be decoded live until the climb ends; nearly all
  // are read in place.
  struct Release {
    // A deque keeps its elements in place as it grows, so views of earlier texts hold until the
    // climb returns.
    std::deque<std::string>& texts;
    ~Release() { texts.clear(); }
  } release{climbTexts_};
  // A climb without repeats passes each record at most once, so running out of steps means the
  // parents form a loop, reported as kBroken.
  const size_t limit = snapshot_->live_records().size() +
                       snapshot_->archive_records().size() + 1;
  for (size_t step = 0; step < limit; ++step) {
    if (memo != nullptr) {
      const uint8_t* known = memoSlot(*memo, at);
      if (known != nullptr && *known != 0) {
        return static_cast<Climb>(*known - 1);
      }
      memo->Path.push_back(at);
    }
    std::string_view parent = StringOf(*at, "parent", climbTexts_);
    bool leaving = false;
    if (parent.empty() && source == store::kSourceArchive) {
      parent = StringOf(*at, "archived_parent", climbTexts_);
      if (parent.empty()) return Climb::kNoOrigin;
      if (parent == "root") return Climb::kTop;
      leaving = true;
    } else if (parent.empty()) {
      return Climb::kTop;
    }
    // Asked before the lookup, so a parent id can be accepted even when no record carries it.
    if (accept(parent)) return Climb::kAccepted;
    const record::Record* up = nullptr;
    // The live file is tried first. Once there, the source changes too, so a later record without
    // a parent is a top and no longer needs `archived_parent`.
    if (leaving) {
      up = model_->RecordWithID(store::kSourceLive, parent);
      if (up != nullptr) {
        source = store::kSourceLive;
      } else {
        up = model_->RecordWithID(store::kSourceArchive, parent);
      }
    } else {
      up = model_->RecordWithID(source, parent);
    }
    if (up == nullptr) return Climb::kBroken;
    at = up;
  }
  return Climb::kBroken;
}

// Only parents' ids are offered to `accept`, so a section is not inside itself.
bool Queries::InSection(const store::Item& item, std::string_view section_id) {
  if (section_id.empty()) return false;
  return climb(item, [section_id](std::string_view id) {
           return id == section_id;
         }) == Climb::kAccepted;
}

bool Queries::Unplaceable(const store::Item& item) {
  if (item.Source != store::kSourceArchive) return false;
  // Refusing every id lets the climb run on to its natural end.
  const Climb result = climb(item, [](std::string_view) { return false; });
  return result == Climb::kNoOrigin || result == Climb::kBroken;
}

}  // namespace zorvil::taskquery
