// The small record functions every planner uses.
#include "store/outline.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "json/text.h"
#include "query/downcase.h"
#include "record/record.h"
#include "store/values.h"

namespace zorvil::store::internal {

using record::Record;

// The first record with the id wins. An empty id finds nothing, so it can't match a record that
// has none.
int64_t locateStableIndex(const std::vector<Record>& records,
                          std::string_view id) {
  if (id.empty()) return -1;
  for (size_t i = 0; i < records.size(); ++i) {
    if (stringFieldIs(records[i], "id", id)) return static_cast<int64_t>(i);
  }
  return -1;
}

// Keeps file order and duplicates but skips records without an id, so positions here need not
// match those in `records`.
std::vector<std::string> idsOf(const std::vector<Record>& records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const Record& r : records) {
    std::string id = stringField(r, "id");
    if (!id.empty()) ids.push_back(std::move(id));
  }
  return ids;
}

// The last record with an id wins. The pointers lead into `records`, which must outlive the map
// and not be resized meanwhile.
absl::flat_hash_map<std::string, const Record*> recordsByID(
    const std::vector<Record>& records) {
  absl::flat_hash_map<std::string, const Record*> by_id;
  for (const Record& r : records) {
    std::string id = stringField(r, "id");
    if (!id.empty()) by_id.insert_or_assign(std::move(id), &r);
  }
  return by_id;
}

// Counts the tasks from `record` upwards, itself included; other types are passed through
// uncounted. A task in a task in a section has depth 2. A parent that is not in `by_id` ends the
// climb.
int64_t taskDepth(const absl::flat_hash_map<std::string, const Record*>& by_id,
                  const Record& record) {
  int64_t depth = 0;
  const Record* at = &record;
  // A parent chain that loops back ends once it has visited every record.
  for (size_t steps = 0; at != nullptr && steps <= by_id.size(); ++steps) {
    if (stringField(*at, "type") == "task") ++depth;
    const std::string parent = stringField(*at, "parent");
    if (parent.empty()) break;
    auto it = by_id.find(parent);
    at = it == by_id.end() ? nullptr : it->second;
  }
  return depth;
}

// Gives the depth of every record with an id, climbing each stretch of a parent chain just once.
// With task B in task A in section S, a walk from B collects B, A, S and counts back S 0, A 1, B
// 2; A and S then need no walk of their own.
absl::flat_hash_map<std::string, int64_t> taskDepths(
    const std::vector<Record>& records) {
  const absl::flat_hash_map<std::string, const Record*> by_id =
      recordsByID(records);
  absl::flat_hash_map<std::string, int64_t> depths;
  depths.reserve(by_id.size());
  // Each walk climbs to a record already counted (or the top, or a record
  // of its own walk, which a loop reaches again) and counts its way back.
  std::vector<std::pair<std::string, bool>> walk;  // id, is a task
  absl::flat_hash_set<std::string> walking;
  for (const auto& [start, record] : by_id) {
    if (depths.contains(start)) continue;
    walk.clear();
    walking.clear();
    int64_t depth = 0;
    std::string id = start;
    for (;;) {
      const auto known = depths.find(id);
      if (known != depths.end()) {
        depth = known->second;
        break;
      }
      const auto it = by_id.find(id);
      // A missing parent or a loop leaves `depth` at 0, so the topmost record walked counts as the
      // top.
      if (it == by_id.end() || !walking.insert(id).second) break;
      const Record& at = *it->second;
      walk.emplace_back(id, stringField(at, "type") == "task");
      id = stringField(at, "parent");
      if (id.empty()) break;
    }
    // Backwards, because a record's depth builds on that of its parent, which was walked after it.
    for (auto step = walk.rbegin(); step != walk.rend(); ++step) {
      if (step->second) ++depth;
      depths.emplace(std::move(step->first), depth);
    }
  }
  return depths;
}

// Finds the deepest task over the limit that is also deeper than before, the first in file order
// on a tie. With a limit of 3, a task going from 3 to 4 is reported, but one going from 5 to 4 is
// not, so a library already too deep can still be edited. A limit below 1 counts as 1.
std::optional<TooDeep> newlyTooDeep(const std::vector<Record>& before,
                                    const std::vector<Record>& after,
                                    int64_t max_depth) {
  const int64_t allowed = std::max<int64_t>(max_depth, 1);
  const absl::flat_hash_map<std::string, int64_t> now = taskDepths(after);
  std::optional<TooDeep> deepest;
  std::optional<absl::flat_hash_map<std::string, int64_t>> was;
  for (const Record& r : after) {
    if (stringField(r, "type") != "task") continue;
    std::string id = stringField(r, "id");
    const auto it = now.find(id);
    if (it == now.end() || it->second <= allowed) continue;
    if (deepest && it->second <= deepest->Depth) continue;
    // The old depths are worked out only once some task is over the limit, which spares the usual
    // write a second pass.
    if (!was) was = taskDepths(before);
    const auto held = was->find(id);
    if (held != was->end() && held->second >= it->second) continue;
    deepest = TooDeep{std::move(id), it->second};
  }
  return deepest;
}

namespace {

// stringField(r, "type") == "section", mostly without decoding: a string
// that reads so is written in at least its nine bytes.
bool isSection(const Record& r) {
  Raw type = rawField(r, "type");
  if (!type || type->size() < 9) return false;
  // Only a type not spelled plainly is decoded, which still recognizes one written with escapes.
  return *type == "\"section\"" || decodeString(type).value_or("") == "section";
}

}  // namespace

// Returns an index into `records`, or -1. Case is ignored, and space around `name` but not around
// titles.
int64_t findSection(const std::vector<Record>& records, std::string_view name) {
  const std::string key = query::Downcase(json::TrimUnicodeSpace(name));
  struct Section {
    int64_t Index;
    std::string Title;
    bool Top;
  };
  std::vector<Section> sections;
  for (size_t i = 0; i < records.size(); ++i) {
    if (!isSection(records[i])) continue;
    Section section{static_cast<int64_t>(i),
                    query::Downcase(stringField(records[i], "title")),
                    stringField(records[i], "parent").empty()};
    // The first top section of exactly that title is what the first pass
    // below would find: the rest of the file need not be read.
    if (section.Top && section.Title == key) return section.Index;
    sections.push_back(std::move(section));
  }
  // The passes go: exact title at the top, exact anywhere, part of a title at the top, part
  // anywhere. So "gar" picks a nested "Gar" before a top "Garden". An empty name is part of every
  // title and, if no title is empty, gives the first top section, or else the first section.
  for (int pass = 0; pass < 4; ++pass) {
    const bool exact = pass < 2;
    const bool top_only = pass % 2 == 0;
    for (const Section& s : sections) {
      if (top_only && !s.Top) continue;
      if (exact ? s.Title == key : s.Title.find(key) != std::string::npos) {
        return s.Index;
      }
    }
  }
  return -1;
}

// Returns the index just past the record and the descendants directly following it. For A, B in A,
// C in B, then D without a parent, index 0 gives 3. Descendants further down, after an unrelated
// record, are not included. `index` must be in range.
size_t subtreeEnd(const std::vector<record::Record>& records, size_t index) {
  absl::flat_hash_set<std::string> inside;
  if (absl::StatusOr<std::string> own =
          canonical(rawField(records[index], "id"));
      own.ok()) {
    inside.insert(*std::move(own));
  }
  size_t j = index + 1;
  for (; j < records.size(); ++j) {
    Raw parent = rawField(records[j], "parent");
    if (unset(parent)) break;
    absl::StatusOr<std::string> parent_key = canonical(parent);
    if (!parent_key.ok() || !inside.contains(*parent_key)) break;
    if (absl::StatusOr<std::string> id = canonical(rawField(records[j], "id"));
        id.ok()) {
      // Lets the children of this record count as inside too.
      inside.insert(*std::move(id));
    }
  }
  return j;
}

}  // namespace zorvil::store::internal
