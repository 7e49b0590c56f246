// The priority and state of a task: the task state machine with its
// proposal rules, completion (closing the open work beneath, settling
// delegations, rolling a repeating task on instead), and reopening.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "json/json.h"
#include "record/record.h"
#include "store/chain.h"
#include "store/handlers.h"
#include "store/outline.h"

namespace zorvil::store::internal {
namespace {

bool isTask(const record::Record& r) { return r.String("type") == "task"; }

// Any task under records[index] that is not a proposal.
bool acceptedDescendant(const Records& records, size_t index) {
  // The scan relies on a task's descendants standing in one run straight after it, from index + 1
  // up to end. A task with nothing beneath it gives an empty loop and false.
  const size_t end = subtreeEnd(records, index);
  for (size_t i = index + 1; i < end; ++i) {
    if (isTask(records[i]) && records[i].String("state") != kProposed) {
      return true;
    }
  }
  return false;
}

// Closing a task: no hold marker, the closed date, no unclaimed agent pool
// delegation.
void closeTask(record::Record& task, std::string_view closed,
               bool keep_closed) {
  removeDeferTags(task);
  // patchState passes true for the task itself, so a stored 2024-12-01 survives, while a null date
  // is not truthy and gets replaced. Descendants are closed with false, so whatever date they
  // carry gives way to the completion's.
  if (!keep_closed || !task.Truthy("closed")) task.SetString("closed", closed);
  settleDelegationOnClose(task);
}

}  // namespace

PatchOutcome invalidOutcome(std::string message) {
  PatchOutcome out;
  out.Status = MutationStatus::kInvalid;
  out.Errors.push_back(std::move(message));
  return out;
}

// The task's own id goes in first; patchState appends the ids of closed descendants after it.
PatchOutcome okOutcome(const record::Record& task) {
  PatchOutcome out;
  out.Status = MutationStatus::kOK;
  out.TouchedIDs.push_back(task.String("id"));
  return out;
}

// Works on the raw JSON text of each element, so the tags that stay are written back exactly as
// they were stored.
void removeDeferTags(record::Record& task) {
  const std::optional<std::string_view> raw = task.Get("tags");
  if (!raw) return;
  absl::StatusOr<std::vector<std::string>> elements = json::ArrayElements(*raw);
  // Tags that do not parse as an array are left as they are.
  if (!elements.ok()) return;
  std::vector<std::string> kept;
  kept.reserve(elements->size());
  for (std::string& element : *elements) {
    // Only strings are decoded and compared, so a number or object in the list is kept. Decoding
    // first also catches a "defer" spelled with JSON escapes.
    if (!element.empty() && element.front() == '"') {
      absl::StatusOr<std::string> text = json::DecodeString(element);
      if (text.ok() && *text == "defer") continue;
    }
    kept.push_back(std::move(element));
  }
  // With nothing removed the field is not rewritten, which keeps its stored text, spacing
  // included.
  if (kept.size() == elements->size()) return;
  // A list that held only "defer" loses the whole field instead of leaving an empty array.
  if (kept.empty()) {
    task.Delete("tags");
    return;
  }
  std::string out = "[";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += kept[i];
  }
  out.push_back(']');
  task.Set("tags", std::move(out));
}

PatchOutcome patchPriority(Records& records, size_t index,
                           const PatchValue& value) {
  record::Record& task = records[index];
  if (value.Kind == ValueKind::kNone) {
    task.Delete("priority");
    return okOutcome(task);
  }
  // The match is exact, so "a" and the empty string are refused, and the check comes before any
  // write.
  if (value.Kind != ValueKind::kText ||
      (value.TextValue != "A" && value.TextValue != "B" &&
       value.TextValue != "C")) {
    return invalidOutcome("priority must be A, B, C, or nil");
  }
  task.SetString("priority", value.TextValue);
  return okOutcome(task);
}

// The refusals come first and write nothing. After them a chain or a repeating rule takes over a
// completion, and only what is left reaches the plain state change at the end.
PatchOutcome patchState(Records& records, size_t index, const PatchValue& value,
                        const PatchContext& context) {
  if (value.Kind != ValueKind::kText || !IsTaskState(value.TextValue)) {
    return invalidOutcome("invalid task state");
  }
  const std::string& next = value.TextValue;
  // A copy, because the state is overwritten below and the closing and reopening tests still need
  // the old one.
  const std::string current = records[index].String("state");

  if (next == kProposed) {
    const record::Record& task = records[index];
    if (task.Truthy("recur")) {
      return invalidOutcome("remove recurrence before setting PROPOSED");
    }
    if (delegationMarker(task)) {
      return invalidOutcome("undelegate before setting PROPOSED");
    }
    // A task that is already PROPOSED skips this test, so setting the same state again is not
    // refused for what lies beneath.
    if (current != kProposed && acceptedDescendant(records, index)) {
      return invalidOutcome(
          "cannot set PROPOSED while accepted descendants remain");
    }
  }
  // Only completion is barred here; a proposal may still go to CANCELLED, which is how it is
  // rejected.
  if (current == kProposed && next == kDone) {
    return invalidOutcome("approve the proposal before completing it");
  }
  if (IsOpenState(next) && !context.Approving &&
      proposedTaskAncestor(records, records[index])) {
    return invalidOutcome("accepted work cannot remain under a proposed task");
  }
  // Tested before the recurrence, so a task with both a chain and a rule advances its chain. A
  // recur value that is not a valid rule falls through to a plain completion.
  if (next == kDone && records[index].Has("chain")) {
    return advanceChain(records, index, context);
  }
  if (next == kDone && validStoredRule(records[index].String("recur"))) {
    // Read before the advance moves the date: a weekly task gives From 2025-01-01 and To
    // 2025-01-08.
    const std::string from = recurrenceAnchor(records[index]);
    PatchOutcome rolled = advanceRecurrence(records, index, context);
    if (!rolled.ok()) return rolled;
    rolled.Summary.Action = "recurrence_advanced";
    rolled.Summary.TaskID = records[index].String("id");
    rolled.Summary.From = from;
    rolled.Summary.To = recurrenceAnchor(records[index]);
    return rolled;
  }

  record::Record& task = records[index];
  task.SetString("state", next);
  // A rejection date only has meaning on a cancelled task, so a move to any other state drops it.
  if (next != kCancelled) task.Delete("rejected");
  PatchOutcome out = okOutcome(task);
  // Only crossing between closed and not closed touches the date. DONE to CANCELLED crosses
  // nothing and keeps the old one.
  if (IsClosedState(next) && !IsClosedState(current)) {
    const std::string today = context.Today.ISO();
    closeTask(task, today, true);
    if (next == kDone) {
      std::vector<std::string> closed =
          closeOpenDescendants(records, index, today);
      out.TouchedIDs.insert(out.TouchedIDs.end(),
                            std::make_move_iterator(closed.begin()),
                            std::make_move_iterator(closed.end()));
    }
  } else if (IsClosedState(current) && !IsClosedState(next)) {
    task.Delete("closed");
  }
  return out;
}

// Follows parent ids, not record order, and starts at the parent, so the task's own state plays no
// part. Sections on the way are passed through.
bool proposedTaskAncestor(const Records& records, const record::Record& task) {
  const absl::flat_hash_map<std::string, const record::Record*> by_id =
      recordsByID(records);
  std::string parent = task.String("parent");
  // A parent loop in a damaged file must not hold the walk forever.
  for (size_t steps = 0; steps <= records.size(); ++steps) {
    auto it = by_id.find(parent);
    if (parent.empty() || it == by_id.end()) return false;
    const record::Record& r = *it->second;
    if (isTask(r) && r.String("state") == kProposed) return true;
    parent = r.String("parent");
  }
  return false;
}

std::vector<std::string> closeOpenDescendants(Records& records, size_t index,
                                              std::string_view closed) {
  return closeOpenDescendantsWithState(records, index, closed, kDone);
}

std::vector<std::string> closeOpenDescendantsWithState(Records& records,
                                                       size_t index,
                                                       std::string_view closed,
                                                       std::string_view state) {
  std::vector<std::string> ids;
  const size_t end = subtreeEnd(records, index);
  for (size_t i = index + 1; i < end; ++i) {
    record::Record& r = records[i];
    // A proposal is skipped but the loop goes on into its subtree, so an open task beneath it is
    // closed all the same.
    if (!isTask(r) || !IsOpenState(r.String("state"))) continue;
    r.SetString("state", state);
    closeTask(r, closed, false);
    // Without its rule the task is a single one: reopened and completed again, it closes instead
    // of rolling on.
    r.Delete("recur");
    r.Delete("recur_anchor");
    ids.push_back(r.String("id"));
  }
  return ids;
}

// The scheduled date is the anchor only when asked for and present. Otherwise a deadline wins, and
// "scheduled" is the answer even when neither date is set.
std::string_view recurrenceAnchorField(const record::Record& task) {
  if (task.String("recur_anchor") == "scheduled" && task.Truthy("scheduled")) {
    return "scheduled";
  }
  if (task.Truthy("deadline")) return "deadline";
  return "scheduled";
}

std::string recurrenceAnchor(const record::Record& task) {
  return task.String(recurrenceAnchorField(task));
}

void rollDelegationForward(record::Record& task, const PatchContext& context) {
  std::optional<DelegationMarker> marker = delegationMarker(task);
  if (!marker) return;
  const std::string kind = (*marker)["kind"];
  if (kind == "agent") {
    (*marker)["status"] = "ready";
    (*marker)["assignee"] = "";
  } else if (kind == "human") {
    (*marker)["status"] = "delegated";
  } else {
    // A kind other than agent or human, or none at all, has no state to roll to, so the delegation
    // goes.
    task.Delete("delegation");
    return;
  }
  (*marker)["at"] = context.Stamp;
  (*marker)["work_ref"] = "";
  // Fields blanked above do not appear in the stored object. A human delegation keeps its
  // assignee, since only the agent branch clears it.
  task.Set("delegation", orderedDelegation(*marker, markerOrder(task)));
}

}  // namespace zorvil::store::internal
