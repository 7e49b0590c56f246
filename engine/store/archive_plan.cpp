/*
 * Plans which closed task subtrees leave the live records for the archive, and tells whether an
 * earlier run already put the same records there. archivePlanFor clones every record into Keep or
 * Move, marks the moved roots and hashes the moved lines into the preview's fingerprint.
 * archiveRetryState pairs a Move list with archive records by id and has archiveRetryRecord judge
 * each pair by its comparison texts. Planning and comparing work on clones, so the caller's
 * records stay as they were.
 */
#include "store/archive_plan.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "pool/pool.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/outline.h"
#include "store/sha256.h"
#include "store/values.h"

namespace zorvil::store {

std::vector<std::string> ArchivePreview::BlockedRoots() const {
  std::vector<std::string> ids;
  ids.reserve(Blocks.size());
  for (const ArchiveBlock& block : Blocks) ids.push_back(block.RootID);
  return ids;
}

int64_t ArchivePreview::OpenDescendants() const {
  int64_t open = 0;
  for (const ArchiveBlock& block : Blocks) {
    open += static_cast<int64_t>(block.OpenIDs.size());
  }
  return open;
}

namespace internal {
namespace {

bool isTaskRecord(const record::Record& r) {
  return r.String("type") == "task";
}

bool closedTask(const record::Record& r) {
  return isTaskRecord(r) && IsClosedState(r.String("state"));
}

// Nested objects compare by their canonical text, key order aside.
bool nestedKey(std::string_view key) {
  return key == "scheduled_time" || key == "deadline_time" ||
         key == "delegation" || key == "chain" || key == "proposed_by";
}

}  // namespace

void detachForArchive(record::Record& root, std::string_view date) {
  // Read before the delete below, because the old parent survives only as `archived_parent`.
  std::string parent = root.String("parent");
  if (parent.empty()) parent = "root";
  root.SetString("archived_parent", parent);
  root.Delete("parent");  // a repeated key too
  root.SetString("archived", date);
}

ArchivePlan archivePlanFor(const std::vector<record::Record>& records,
                           std::string_view date) {
  ArchivePlan plan;
  ArchivePreview& preview = plan.Preview;
  // A plan copies the whole file, so the records are read and copied on
  // the pool; only the walk over the subtrees is in file order.
  std::vector<char> closed(records.size());
  // One char per record, not vector<bool>, whose packed bits would make workers writing
  // neighbouring entries race.
  pool::ParallelFor(records.size(),
                    [&](size_t k) { closed[k] = closedTask(records[k]); });
  std::vector<size_t> keep;
  std::vector<size_t> move;
  std::vector<size_t> roots;  // where each subtree starts in `move`
  size_t i = 0;
  while (i < records.size()) {
    if (!closed[i]) {
      keep.push_back(i);
      ++i;
      continue;
    }
    // The whole subtree follows its closed root, and `i` then jumps to `end`, so a closed task
    // below a closed root never becomes a root itself.
    const size_t end = subtreeEnd(records, i);
    ArchiveBlock block;
    int64_t tasks = 0;
    for (size_t j = i; j < end; ++j) {
      const record::Record& r = records[j];
      if (!isTaskRecord(r)) continue;
      ++tasks;
      // The root is known to be closed, so only records after it can block. Records that aren't
      // tasks still move but count neither as open nor as descendants.
      if (j > i && !IsClosedState(r.String("state"))) {
        block.OpenIDs.push_back(r.String("id"));
        block.OpenTitles.push_back(r.String("title"));
      }
    }
    if (!block.OpenIDs.empty()) {
      block.RootID = records[i].String("id");
      block.RootTitle = records[i].String("title");
      preview.Blocks.push_back(std::move(block));
    }
    // Taken before the subtree is appended, so it is the root's own position in `plan.Move`.
    roots.push_back(move.size());
    for (size_t j = i; j < end; ++j) move.push_back(j);
    // `tasks` includes the root: a closed task with two tasks below gives 3 - 1 = 2 descendants.
    preview.Descendants += tasks - 1;
    ++preview.Roots;
    i = end;
  }
  plan.Keep.resize(keep.size());
  plan.Move.resize(move.size());
  pool::ParallelFor(keep.size(), [&](size_t k) {
    plan.Keep[k] = record::Clone(records[keep[k]]);
  });
  pool::ParallelFor(move.size(), [&](size_t k) {
    plan.Move[k] = record::Clone(records[move[k]]);
  });
  // Must come before the hashing, so that the date and the former parent are part of the
  // fingerprint. Inner records keep their `parent`, which still points into the moved subtree.
  for (size_t root : roots) detachForArchive(plan.Move[root], date);
  Sha256 digest;
  bool written = true;
  for (const record::Record& r : plan.Move) {
    if (std::string id = r.String("id"); !id.empty()) {
      preview.CandidateIDs.push_back(std::move(id));
    }
    // After one record fails to dump, hashing stops and no fingerprint is set, but the remaining
    // ids are still collected.
    if (!written) continue;
    absl::StatusOr<std::string> line = record::DumpRecord(r);
    written = line.ok();
    if (!written) continue;
    digest.Update(*line);
    digest.Update("\n");
  }
  if (written) preview.Fingerprint = digest.Hex();
  return plan;
}

RetryAnswer archiveRetryState(const std::vector<record::Record>& archive,
                              const std::vector<record::Record>& move) {
  // Only the archive's records with a moved id are looked at again: the
  // moved ids are few, the archive's many.
  absl::flat_hash_map<std::string, std::vector<const record::Record*>> by_id;
  for (const record::Record& r : move) {
    // Creates an empty list per moved id, so the lookup in the last loop can't miss and an id
    // absent from the archive shows up as size 0.
    if (std::string id = r.String("id"); !id.empty()) by_id[std::move(id)];
  }
  bool any = false;
  for (const record::Record& r : archive) {
    auto found = by_id.find(r.String("id"));
    if (found == by_id.end()) continue;
    found->second.push_back(&r);
    any = true;
  }
  RetryAnswer answer;
  if (!any) return answer;
  absl::flat_hash_set<std::string> seen;
  absl::flat_hash_set<std::string> conflicting;
  for (const record::Record& r : move) {
    std::string id = r.String("id");
    if (id.empty() || !seen.insert(id).second) continue;
    auto found = by_id.find(id);
    // Needs exactly one equal copy. Once any moved id is in the archive, another that is missing
    // or held twice is a conflict: with two moved and one archived, the other is reported.
    const bool same = found->second.size() == 1 &&
                      archiveRetryRecord(r, *found->second.front());
    if (!same && conflicting.insert(id).second) {
      answer.ConflictIDs.push_back(std::move(id));
    }
  }
  answer.State = answer.ConflictIDs.empty() ? RetryState::kAllArchived
                                            : RetryState::kConflict;
  return answer;
}

bool archiveRetryRecord(const record::Record& record,
                        const record::Record& copy) {
  record::Record a = record::Clone(record);
  record::Record b = record::Clone(copy);
  a.Delete("line");
  b.Delete("line");
  // Two archive dates may differ, so a run on 2025-03-02 accepts a copy marked 2025-03-01. If only
  // one side has the mark, the field maps differ and the answer is no.
  if (a.Has("archived") && b.Has("archived")) {
    if (!b.Has("archived_parent")) {
      a.Delete("archived_parent");
    }
    a.Set("archived", std::string(*b.Get("archived")));
  }
  if (std::optional<std::string_view> updated = b.Get("updated")) {
    a.Set("updated", std::string(*updated));
  }
  const ComparableFields left = comparableFields(a);
  const ComparableFields right = comparableFields(b);
  // Both flags are needed: a record that can't be compared yields an empty map, and two of those
  // would otherwise count as equal.
  return left.Comparable && right.Comparable && left.Fields == right.Fields;
}

std::optional<std::string> comparableValue(std::string_view key,
                                           std::string_view raw) {
  if (nestedKey(key)) {
    // If the nested form can't be made, the value falls through to the plain canonical text below.
    absl::StatusOr<std::string> nested = record::NestedCanonical(key, raw);
    if (nested.ok()) return *std::move(nested);
  }
  absl::StatusOr<std::string> text = canonical(Raw(raw));
  if (!text.ok()) return std::nullopt;
  return *std::move(text);
}

ComparableFields comparableFields(const record::Record& record) {
  ComparableFields out;
  for (const record::Field& f : record.Fields) {
    if (out.Fields.contains(f.Key)) continue;
    std::optional<std::string> value = comparableValue(f.Key, f.Value);
    if (!value) return ComparableFields{};
    out.Fields.emplace(f.Key, *std::move(value));
  }
  out.Comparable = true;
  return out;
}

}  // namespace internal
}  // namespace zorvil::store
