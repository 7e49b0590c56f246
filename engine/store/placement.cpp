// Moving a task with everything nested under it: under another parent (as
// its last child), or to an exact place before a sibling. A subtree is one
// contiguous run of records, so a move cuts the run out and puts it back
// whole elsewhere.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/outline.h"

namespace zorvil::store::internal {
namespace {

using ByID = absl::flat_hash_map<std::string, const record::Record*>;

PatchOutcome outcome(MutationStatus status) {
  PatchOutcome out;
  out.Status = status;
  return out;
}

std::string typeOf(const record::Record& r) { return r.String("type"); }

bool sectionOrTask(const record::Record& r) {
  const std::string type = typeOf(r);
  return type == "section" || type == "task";
}

void notFound(PlacementTargets& targets, const std::string& field,
              std::string message) {
  targets.Status = MutationStatus::kNotFound;
  targets.FieldErrors[field].push_back(message);
  targets.Errors.push_back(std::move(message));
}

// The remaining records with the subtree put in at `at`.
Records rebuild(Records remaining, size_t at, Records subtree) {
  remaining.insert(remaining.begin() + static_cast<std::ptrdiff_t>(at),
                   std::make_move_iterator(subtree.begin()),
                   std::make_move_iterator(subtree.end()));
  return remaining;
}

// Tests start <= position < end. The sign is checked before the cast, because -1, meaning no
// record, would turn into a huge size_t.
bool within(int64_t position, size_t start, size_t end) {
  return position >= 0 && static_cast<size_t>(position) >= start &&
         static_cast<size_t>(position) < end;
}

}  // namespace

// Turns the ids into record indexes without changing anything. The parent is checked first, so
// when both ids are bad only "parent_id" is reported. "root" leaves ParentIndex at its default and
// an empty before_id does the same for BeforeIndex; patchPlacement reads a negative index as no
// such record. Whether the sibling really sits under that parent is left to patchPlacement.
PlacementTargets resolvePlacementTargets(const Records& records,
                                         std::string_view parent_id,
                                         std::string_view before_id,
                                         std::string_view store_revision) {
  PlacementTargets targets;
  targets.Status = MutationStatus::kOK;
  if (parent_id != "root") {
    const int64_t parent = locateStableIndex(records, parent_id);
    if (parent < 0 || !sectionOrTask(records[parent])) {
      notFound(targets, "parent_id",
               "parent_id does not identify a live task or section");
      return targets;
    }
    targets.ParentIndex = parent;
  }
  if (!before_id.empty()) {
    const int64_t before = locateStableIndex(records, before_id);
    if (before < 0 || typeOf(records[before]) != "task") {
      notFound(targets, "before_id", "before_id does not identify a live task");
      return targets;
    }
    targets.BeforeIndex = before;
  }
  return targets;
}

// Looks at the direct parent and the moved task, not at the task's descendants. A proposed task
// may go under a proposed one, and a section takes either.
std::optional<PatchOutcome> proposedParentRefusal(const record::Record& parent,
                                                  const record::Record& task) {
  if (typeOf(parent) == "task" && parent.String("state") == kProposed &&
      task.String("state") != kProposed) {
    return invalidOutcome(
        "accepted work cannot be moved under a proposed task");
  }
  return std::nullopt;
}

// Height is the largest taskDepth within the run, measured against a map that holds just the run.
// Parents above `index` are absent from it and so add nothing: a task three levels down with one
// child has height 2.
int64_t subtreeHeight(const Records& records, size_t index) {
  const size_t end = subtreeEnd(records, index);
  ByID by_id;
  for (size_t i = index; i < end; ++i) {
    std::string id = records[i].String("id");
    if (!id.empty()) by_id[std::move(id)] = &records[i];
  }
  int64_t height = 0;
  for (size_t i = index; i < end; ++i) {
    height = std::max(height, taskDepth(by_id, records[i]));
  }
  return height;
}

// The deepest moved task would end at the parent's depth plus the subtree's height. With a limit
// of 4, a parent at depth 2 takes a subtree of height 2 but not 3. A parent that is not a task is
// not measured, so this check passes any height under a section.
bool depthExceeded(const Records& records, size_t index, size_t parent_index,
                   int64_t max_depth) {
  const record::Record& parent = records[parent_index];
  if (typeOf(parent) != "task") return false;
  return max_depth < taskDepth(recordsByID(records), parent) +
                         subtreeHeight(records, index);
}

// Walks up the parent ids to the nearest section. Gives "" when the chain ends first, be it at the
// top level or at an id with no record.
std::string enclosingSectionID(const Records& records,
                               const record::Record& task) {
  const ByID by_id = recordsByID(records);
  std::string parent = task.String("parent");
  // A parent loop in a damaged file must not hold the walk forever.
  for (size_t steps = 0; steps <= records.size(); ++steps) {
    auto it = by_id.find(parent);
    if (parent.empty() || it == by_id.end()) return "";
    const record::Record& r = *it->second;
    if (typeOf(r) == "section") return parent;
    parent = r.String("parent");
  }
  return "";
}

// `records` is taken by value so the caller can move its list in; the caller's list must then be
// rebuilt from the two parts. ParentIndex is looked up after the erase, because the records behind
// the cut have shifted. With the run 2 to 5 cut out, a parent that was at 8 is found at 4.
Detached detachSubtree(Records records, size_t start, size_t end,
                       std::string_view new_parent_id) {
  Detached out;
  out.Subtree.assign(std::make_move_iterator(
                         records.begin() + static_cast<std::ptrdiff_t>(start)),
                     std::make_move_iterator(records.begin() +
                                             static_cast<std::ptrdiff_t>(end)));
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(start),
                records.begin() + static_cast<std::ptrdiff_t>(end));
  out.Remaining = std::move(records);
  out.ParentIndex = locateStableIndex(out.Remaining, new_parent_id);
  return out;
}

// Makes a task the last child of another parent. The refusals come before the records are moved
// from, so a refused call leaves them as they were. A plain id or an unnest is handled here; a
// placement goes to patchPlacement.
PatchOutcome patchLocation(Records& records, size_t index,
                           const std::optional<PlacementTargets>& targets,
                           const PatchValue& value,
                           const PatchContext& context) {
  if (value.Kind == ValueKind::kPlacement) {
    return patchPlacement(records, index, targets, value.Placement, context);
  }
  const record::Record& task = records[index];
  std::string to;
  if (value.Kind == ValueKind::kText) {
    to = value.TextValue;
  } else if (value.Kind == ValueKind::kUnnest) {
    to = enclosingSectionID(records, task);
    if (to.empty()) return invalidOutcome("location must be a parent id");
  } else {
    return invalidOutcome("location must be a parent id");
  }
  // Copied, not referenced: the summary is still filled in after the records have been moved away.
  const std::string from = task.String("parent");
  auto with_summary = [&](PatchOutcome out) {
    out.Summary.From = from;
    out.Summary.To = to;
    return out;
  };
  // The parent stays the same, so it is not checked. The task counts as touched here but not as
  // moved.
  if (to == from) {
    PatchOutcome out = with_summary(outcome(MutationStatus::kOK));
    out.TouchedIDs.push_back(task.String("id"));
    return out;
  }
  const int64_t parent = locateStableIndex(records, to);
  if (parent < 0) return invalidOutcome("location parent does not exist");
  if (!sectionOrTask(records[parent])) {
    return invalidOutcome("location parent must be a section or task");
  }
  if (std::optional<PatchOutcome> refused =
          proposedParentRefusal(records[parent], task)) {
    return *std::move(refused);
  }
  const size_t end = subtreeEnd(records, index);
  // Covers the task itself as well as its descendants, since the range starts at `index`. It must
  // come before the cut: a parent inside the run would be gone from the remaining records.
  if (within(parent, index, end)) {
    return with_summary(outcome(MutationStatus::kCycle));
  }
  if (depthExceeded(records, index, parent, context.MaxDepth)) {
    return with_summary(outcome(MutationStatus::kTooDeep));
  }

  Detached cut = detachSubtree(std::move(records), index, end, to);
  std::vector<std::string> moved;
  for (const record::Record& r : cut.Subtree) {
    std::string id = r.String("id");
    if (!id.empty()) moved.push_back(std::move(id));
  }
  // Only the root of the run changes its parent; the records below still name theirs. The insert
  // position is the end of the new parent's run in the remaining records, which makes the task the
  // last child.
  cut.Subtree.front().SetString("parent", to);
  const size_t at = subtreeEnd(cut.Remaining, cut.ParentIndex);
  records = rebuild(std::move(cut.Remaining), at, std::move(cut.Subtree));

  PatchOutcome out = with_summary(outcome(MutationStatus::kOK));
  out.TouchedIDs = moved;
  out.Summary.MovedIDs = std::move(moved);
  return out;
}

// Refusals follow a fixed order: missing target, proposed parent, cycle, sibling under another
// parent, depth. The first that applies is returned, and they all come before the cut, so the
// records stay whole.
PatchOutcome patchPlacement(Records& records, size_t index,
                            const std::optional<PlacementTargets>& targets,
                            const Placement& placement,
                            const PatchContext& context) {
  const std::string from = records[index].String("parent");
  MutationSummary summary;
  summary.From = from;
  summary.To = placement.ParentID;
  summary.Before = placement.BeforeID;
  auto with_summary = [&](PatchOutcome out) {
    out.Summary = summary;
    return out;
  };

  // Targets resolved earlier stand for these records; any that do not fit
  // them are resolved again.
  const auto fits = [&](int64_t position) {
    return position < static_cast<int64_t>(records.size());
  };
  PlacementTargets resolved =
      targets && fits(targets->ParentIndex) && fits(targets->BeforeIndex)
          ? *targets
          : resolvePlacementTargets(records, placement.ParentID,
                                    placement.BeforeID,
                                    placement.StoreRevision);
  if (resolved.Status != MutationStatus::kOK) {
    PatchOutcome out = with_summary(outcome(resolved.Status));
    out.Errors = std::move(resolved.Errors);
    out.FieldErrors = std::move(resolved.FieldErrors);
    return out;
  }
  const bool root = placement.ParentID == "root";
  // The summary keeps the word "root", while `to` uses the empty string, which is what
  // String("parent") is compared with for a top-level task.
  const std::string to = root ? "" : placement.ParentID;
  const int64_t parent = resolved.ParentIndex;
  const int64_t before = resolved.BeforeIndex;
  if (parent >= 0) {
    if (std::optional<PatchOutcome> refused =
            proposedParentRefusal(records[parent], records[index])) {
      return *std::move(refused);
    }
  }
  const size_t end = subtreeEnd(records, index);
  if (within(parent, index, end)) {
    return with_summary(outcome(MutationStatus::kCycle));
  }
  if (before >= 0) {
    if (within(before, index, end)) {
      return with_summary(outcome(MutationStatus::kCycle));
    }
    // The sibling must already be a direct child of the target parent. CurrentParentID tells the
    // caller where it is instead.
    const std::string before_parent = records[before].String("parent");
    if (before_parent != to) {
      PatchOutcome out = with_summary(outcome(MutationStatus::kConflict));
      out.Summary.CurrentParentID = before_parent;
      return out;
    }
  }
  if (parent >= 0 && depthExceeded(records, index, parent, context.MaxDepth)) {
    return with_summary(outcome(MutationStatus::kTooDeep));
  }

  std::vector<std::string> moved;
  for (size_t i = index; i < end; ++i) {
    if (typeOf(records[i]) != "task") continue;
    std::string id = records[i].String("id");
    if (!id.empty()) moved.push_back(std::move(id));
  }
  Detached cut = detachSubtree(std::move(records), index, end, to);
  size_t at;
  if (before >= 0) {
    // `before` is an index into the full list. A sibling ahead of the run keeps its index; one
    // behind it shifts down by the run's length. Moving the single record at 8 before the one at
    // 13 gives 13 - 1 = 12.
    const size_t b = static_cast<size_t>(before);
    at = b < index ? b : b - (end - index);
  } else if (root) {
    at = cut.Remaining.size();
  } else if (cut.ParentIndex >= 0) {
    at = subtreeEnd(cut.Remaining, cut.ParentIndex);
  } else {
    at = cut.Remaining.size();
  }
  // The list has been moved into the cut by now, so even a move to the same spot has to rebuild
  // it. Nothing is reported as touched or moved.
  if (from == to && at == index) {
    // Back where it was: put the records back untouched.
    records = rebuild(std::move(cut.Remaining), at, std::move(cut.Subtree));
    return with_summary(outcome(MutationStatus::kOK));
  }
  if (root) {
    cut.Subtree.front().Delete("parent");
  } else {
    cut.Subtree.front().SetString("parent", to);
  }
  records = rebuild(std::move(cut.Remaining), at, std::move(cut.Subtree));
  PatchOutcome out = with_summary(outcome(MutationStatus::kOK));
  out.TouchedIDs = moved;
  out.Summary.MovedIDs = std::move(moved);
  return out;
}

}  // namespace zorvil::store::internal
