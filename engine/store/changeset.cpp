// Changesets: ordering and validation before the lock, then the guarded
// plan on a working copy and one commit.
#include "store/changeset.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "journal/journal.h"
#include "json/quote.h"
#include "record/record.h"
#include "record/schema.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/lock.h"
#include "store/outline.h"
#include "store/read_memo.h"
#include "store/task_revision.h"
#include "store/write_frame.h"

namespace zorvil::store {
namespace internal {
namespace {

// Replaces the 0 that patchFieldOrder gives a field it has no place for; left at 0, such a field
// would sort ahead of every field with a positive rank.
constexpr int kUnknownFieldRank = 22;

int rankOf(std::string_view field) {
  const int order = patchFieldOrder(field);
  return order == 0 ? kUnknownFieldRank : order;
}

// Fields of equal rank go by name, so two unknown fields are reported in the same order however
// the caller listed them. The sort is stable, which keeps repeats of one field in the order given.
void sortChanges(std::vector<Change>& changes) {
  std::stable_sort(changes.begin(), changes.end(),
                   [](const Change& a, const Change& b) {
                     const int ra = rankOf(a.Field);
                     const int rb = rankOf(b.Field);
                     if (ra != rb) return ra < rb;
                     return a.Field < b.Field;
                   });
}

bool hasField(const std::vector<Change>& changes, std::string_view field) {
  return std::any_of(changes.begin(), changes.end(),
                     [field](const Change& c) { return c.Field == field; });
}

bool isPlacement(const PatchValue& value) {
  return value.Kind == ValueKind::kPlacement;
}

// A null location leaves for the enclosing section.
const PatchValue& dispatchValue(const Change& change,
                                const PatchValue& unnest) {
  // Returns a reference to one of its arguments, so `unnest` must outlive the use of the result;
  // planChanges keeps one for its whole loop.
  return change.Field == "location" && change.Value.IsNone() ? unnest
                                                             : change.Value;
}

// The placement guard and the targets it resolves; a result when the
// changeset stops here.
[[nodiscard]] std::optional<MutationResult> resolvePlacement(
    const Store& store, const Records& records, size_t index,
    const std::vector<Change>& changes, const journal::Snapshot& before,
    std::optional<PlacementTargets>& targets) {
  // Only a location given as a placement is resolved here. For a parent id or an unnest the loop
  // passes on and `targets` stays empty.
  for (const Change& change : changes) {
    if (change.Field != "location" || !isPlacement(change.Value)) continue;
    const Placement& placement = change.Value.Placement;
    // The revision is optional. When named, it must match the files as they are under the lock,
    // since the chosen parent and neighbour were picked from that state of the list.
    if (!placement.StoreRevision.empty() &&
        placement.StoreRevision != storeRevisionOf(store, before)) {
      return frameRefusal(MutationStatus::kStale);
    }
    PlacementTargets resolved =
        resolvePlacementTargets(records, placement.ParentID, placement.BeforeID,
                                placement.StoreRevision);
    if (resolved.Status != MutationStatus::kOK) {
      // The refusal repeats the move that was asked for, so the caller can tell which parent and
      // neighbour did not resolve.
      MutationResult result;
      result.Status = resolved.Status;
      result.Errors = std::move(resolved.Errors);
      result.FieldErrors = std::move(resolved.FieldErrors);
      result.Summary.From = records[index].String("parent");
      result.Summary.To = placement.ParentID;
      result.Summary.Before = placement.BeforeID;
      return result;
    }
    targets = std::move(resolved);
  }
  return std::nullopt;
}

// The revision of the task at `index`: a lookup when a read asked for the
// revisions of these very records, or the answer of the write that made
// them named it.
absl::StatusOr<std::string> revisionAt(const Store& store, const LiveRead& live,
                                       size_t index, std::string_view id) {
  const Records& records = *live.Records;
  // The sources are tried from cheapest to dearest, and the first that knows the revision answers.
  if (std::optional<std::string> named =
          store.Known().Reads().RevisionAt(records, index)) {
    return *std::move(named);
  }
  // The index is matched by the address of its records, not by their content: one built for an
  // earlier read is passed over even if that file looked the same.
  const std::shared_ptr<const EarlierIndex> asked =
      store.Known().Reads().AskedLiveRevisions();
  // One not made yet would cost a pass over every record under the lock;
  // the task's own revision costs its subtree and the parent fields.
  if (asked != nullptr && asked->Records.get() == &records &&
      asked->Index->Built()) {
    if (std::optional<std::string> found =
            asked->Index->ForKey(record::RawString(id))) {
      return *std::move(found);
    }
  }
  return taskRevisionAt(records, index);
}

// The position of the task in the working copy, which a move may change.
int64_t relocate(const Records& working, size_t last, std::string_view id) {
  // Tries the last known position before searching. The bound is checked because a change may have
  // shortened the copy. A negative result means that the id was not found.
  if (last < working.size() && working[last].String("id") == id) {
    return static_cast<int64_t>(last);
  }
  return locateStableIndex(working, id);
}

// The fields whose handlers read and change the task's own record alone:
// no other record, and neither its id nor its place.
bool ownFieldsOnly(const std::vector<Change>& changes) {
  // A field belongs here only if its handler gets by with a copy that holds this one task at
  // position 0. State and location are absent because they can reach other records. One field
  // outside the list is enough to send the whole changeset through the full copy.
  static constexpr std::string_view kOwn[] = {
      "title",       "priority", "links",      "checklist", "body",
      "body_append", "contexts", "tags",       "tag_delta", "deferred",
      "scheduled",   "deadline", "date_clear", "lead",      "activate"};
  return std::all_of(changes.begin(), changes.end(), [](const Change& c) {
    return std::find(std::begin(kOwn), std::end(kOwn), c.Field) !=
           std::end(kOwn);
  });
}

// What the changes made of the working copy.
struct Plan {
  // Each id once, in the order in which the changes first touched it.
  std::vector<std::string> Touched;
  MutationSummary Summary;
};

// Runs the changes over `working`, where the task is at `at`; `task` is the
// task as read. A result when the changeset stops here.
[[nodiscard]] std::optional<MutationResult> planChanges(
    Records& working, size_t at, const Changeset& changeset,
    const std::vector<Change>& changes, const record::Record& task,
    const PatchContext& context, Plan& plan) {
  // Made once, outside the loop, because dispatchValue hands out a reference to it.
  const PatchValue unnest = PatchValue::Unnest();
  absl::flat_hash_set<std::string> seen;
  std::vector<std::string> changed_fields;
  changed_fields.reserve(changes.size());
  bool dates_changed = false;
  for (const Change& change : changes) {
    // Looked up before each change, since the one before may have moved the task. If the id is
    // gone the changeset stops.
    const int64_t position = relocate(working, at, changeset.ID);
    if (position < 0) return frameRefusal(MutationStatus::kNotFound);
    at = static_cast<size_t>(position);
    PatchOutcome outcome = applyFieldPatch(
        working, at, change.Field, dispatchValue(change, unnest), context);
    // A refusal halfway leaves earlier changes in `working` only. The caller drops that copy, so
    // the changeset takes effect as a whole or not at all.
    if (!outcome.ok()) return outcomeRefusal(std::move(outcome));
    for (std::string& id : outcome.TouchedIDs) {
      if (seen.insert(id).second) plan.Touched.push_back(std::move(id));
    }
    // A single change passes on its summary whatever it holds. Among several, only a summary that
    // names an action counts, and a later one replaces an earlier one, so a plain title edit does
    // not wipe out the summary of a move.
    if (changes.size() == 1 || !outcome.Summary.Action.empty()) {
      plan.Summary = std::move(outcome.Summary);
    }
    changed_fields.push_back(change.Field);
    dates_changed = dates_changed || change.Field == "scheduled" ||
                    change.Field == "deadline" || change.Field == "date_clear";
  }

  // The last change may have moved the task too. If it can no longer be found, the closing steps
  // are skipped without a refusal.
  const int64_t after = relocate(working, at, changeset.ID);
  if (after >= 0) {
    record::Record& planned = working[static_cast<size_t>(after)];
    // Waits until all changes are in, so a changeset that removes one date and sets another is
    // judged by its result and not by the state in between.
    if (dates_changed) clearDatelessIntent(planned);
    // Compares the task as read with the finished plan, which is why the caller keeps the original
    // apart from the copy. A message refuses the whole changeset.
    if (std::string message =
            settleRecurrence(task, planned, changed_fields,
                             context.AnchorPatched, context.Today);
        !message.empty()) {
      return frameRefusal(MutationStatus::kInvalid, std::move(message));
    }
  }
  return std::nullopt;
}

// Expects changes already sorted and validated. The checks run from the store to the file, the
// task, the placement and the revision, and only then is anything planned; each early return comes
// before the commit.
MutationResult applyLocked(const Store& store, const ExclusiveLockHeld& lock,
                           const Changeset& changeset,
                           const std::vector<Change>& changes) {
  // Taken under the lock before the records are read. The placement guard compares revisions
  // against it, and the commit receives it as the state being replaced.
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  if (std::optional<MutationResult> refused = schemaRefusal(store)) {
    return *std::move(refused);
  }
  LiveRead live;
  if (std::optional<MutationResult> refused =
          readValidLive(store, lock, before, live)) {
    return *std::move(refused);
  }
  const Records& records = *live.Records;
  const int64_t found = locateStableIndex(records, changeset.ID);
  if (found < 0) return frameRefusal(MutationStatus::kNotFound);
  const size_t index = static_cast<size_t>(found);

  std::optional<PlacementTargets> targets;
  if (std::optional<MutationResult> refused =
          resolvePlacement(store, records, index, changes, before, targets)) {
    return *std::move(refused);
  }
  // Without an expected revision the check is skipped, and the changes apply to the task as it now
  // stands.
  if (!changeset.ExpectedRevision.empty()) {
    absl::StatusOr<std::string> current =
        revisionAt(store, live, index, changeset.ID);
    if (!current.ok()) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(current.status().message()));
    }
    const std::optional<MutationStatus> status =
        changesetRevisionError(*current, changeset.ExpectedRevision, changes);
    // Invalid means that one of the two revisions could not be split into its parts; a mere
    // difference comes back as stale and is passed on below.
    if (status == MutationStatus::kInvalid) {
      return frameRefusal(MutationStatus::kInvalid,
                          "malformed expected_revision");
    }
    if (status) return frameRefusal(*status);
  }
  if (absl::Status rendered = live.CanonicalStatus(); !rendered.ok()) {
    return frameRefusal(MutationStatus::kInvalid,
                        std::string(rendered.message()));
  }
  PatchRequest request;
  request.Today = changeset.Today;
  request.Context = changeset.Context;
  absl::StatusOr<PatchContext> context = patchContext(store, request);
  if (!context.ok()) {
    return frameRefusal(MutationStatus::kInvalid,
                        std::string(context.status().message()));
  }
  // Must be set before planning: settleRecurrence needs to know whether the anchor was changed by
  // the caller.
  context->AnchorPatched = hasField(changes, "recur_anchor");
  context->Targets = std::move(targets);

  // Uses the title as read, so renaming "Wash" to "Rinse" is recorded as "edit title: Wash".
  const std::string label =
      !changeset.HistoryLabel.empty()
          ? changeset.HistoryLabel
          : changesetLabel(changes, records[index].String("title"));
  Plan plan;
  // A change of the task's own fields is planned on a copy of that task
  // alone; the other records stay shared with the read.
  if (ownFieldsOnly(changes)) {
    // The copy holds one record, so the task is at 0 here while `index` remains its place in the
    // file; the commit needs the latter.
    Records task;
    task.push_back(record::Clone(records[index]));
    if (std::optional<MutationResult> stop = planChanges(
            task, 0, changeset, changes, records[index], *context, plan)) {
      return *std::move(stop);
    }
    // Ends the changeset when the result cannot be written or equals what was read; only this one
    // record has to be compared.
    if (std::optional<MutationResult> stop = unwritableOrUnchanged(
            store, lock, records[index], task.front(), plan.Summary)) {
      return *std::move(stop);
    }
    // Moving the pointer leaves the records where they are, so the reference `records` passed in
    // the same call still refers to them.
    MutationResult result = commitRepair(
        store, lock, before, records, label, false, changeset.CoalesceKey,
        Replaced{index, std::move(task[0]), std::move(live.Records)});
    // Touched ids and summary describe a change that was made, so they are added only after a
    // successful commit; another answer keeps its own.
    if (result.Status == MutationStatus::kOK) {
      result.TouchedIDs = std::move(plan.Touched);
      result.Summary = std::move(plan.Summary);
    }
    return result;
  }
  // Here a change may reach other records, so all of them are copied. The originals stay untouched
  // for the comparison and for the commit.
  Records working = record::CloneAll(records);
  if (std::optional<MutationResult> stop = planChanges(
          working, index, changeset, changes, records[index], *context, plan)) {
    return *std::move(stop);
  }
  // Filled by the comparison and handed on to the commit, so it is valid only for this pair of
  // `records` and `working`.
  KeptInPlace kept;
  if (std::optional<MutationResult> stop = unwritableOrUnchanged(
          store, lock, records, working, plan.Summary, &kept.Same)) {
    return *std::move(stop);
  }
  // `records` is the live file as read under this lock, the same bytes as
  // `before`.
  MutationResult result =
      commitRepair(store, lock, before, records, std::move(working), label,
                   false, changeset.CoalesceKey, std::move(kept));
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = std::move(plan.Touched);
    result.Summary = std::move(plan.Summary);
  }
  return result;
}

}  // namespace

std::vector<Change> orderedChanges(std::vector<Change> changes) {
  sortChanges(changes);
  return changes;
}

// For a parent id this checks the form alone; whether such a record exists is settled later, under
// the lock. No value and unnest are both accepted, and planning treats them alike.
std::vector<std::string> locationValueErrors(const PatchValue& value) {
  switch (value.Kind) {
    case ValueKind::kNone:
    case ValueKind::kUnnest:
      return {};
    case ValueKind::kPlacement:
      return placementFindings(value.Placement);
    case ValueKind::kText:
      if (record::IsRecordID(value.TextValue)) return {};
      break;
    default:
      break;
  }
  return {
      "location must be a stable parent id, UNNEST, or "
      "Zorvil::TaskPlacement"};
}

// Gathers the messages instead of stopping at the first, so the caller can correct everything at
// once. Only an empty list returns early, as the remaining checks have nothing to look at.
std::vector<std::string> validateChangeset(const std::vector<Change>& ordered,
                                           const Changeset& changeset) {
  std::vector<std::string> messages;
  if (changeset.ID.empty()) messages.push_back("task id is required");
  if (ordered.empty()) {
    messages.push_back("changes must be a non-empty mapping");
    return messages;
  }
  // Holds views into the field names of `ordered`, which outlives it. Each occurrence after the
  // first adds the name again, so a field given three times is listed twice.
  absl::flat_hash_set<std::string_view> seen;
  std::string repeats;
  for (const Change& change : ordered) {
    if (seen.insert(change.Field).second) continue;
    if (!repeats.empty()) repeats += ", ";
    repeats += json::RecordQuoteString(change.Field);
  }
  if (!repeats.empty()) messages.push_back("changes repeat " + repeats);
  for (const Change& change : ordered) {
    if (!PatchesField(change.Field)) {
      messages.push_back("unknown editable field " +
                         json::RecordQuoteString(change.Field));
    }
  }
  auto has = [&seen](std::string_view field) { return seen.contains(field); };
  // The pairs refused from here on would set the same data in two ways, and the fixed order of the
  // fields would silently decide which one wins.
  if (has("tag_delta") && (has("contexts") || has("tags") || has("deferred"))) {
    messages.push_back("tag_delta cannot be combined with tag slice changes");
  }
  if (has("date_clear") && (has("scheduled") || has("deadline"))) {
    messages.push_back(
        "date_clear cannot be combined with scheduled or deadline");
  }
  if (has("body_append") && has("body")) {
    messages.push_back("body_append cannot be combined with body");
  }
  if (has("activate") && (has("deferred") || has("scheduled"))) {
    messages.push_back(
        "activate cannot be combined with deferred or scheduled");
  }
  for (const Change& change : ordered) {
    if (change.Field != "location") continue;
    for (std::string& message : locationValueErrors(change.Value)) {
      messages.push_back(std::move(message));
    }
  }
  return messages;
}

// The semantic part must match for every changeset; location and lifecycle count only when the
// changes depend on them. A title edit therefore still passes after the task was moved elsewhere,
// if its semantic part is the same, while a state change is stale once the lifecycle differs.
std::optional<MutationStatus> changesetRevisionError(
    std::string_view current, std::string_view expected,
    const std::vector<Change>& changes) {
  const std::optional<RevisionParts> want = revisionParts(expected);
  if (!want) return MutationStatus::kInvalid;
  const std::optional<RevisionParts> have = revisionParts(current);
  if (!have) return MutationStatus::kInvalid;
  const bool moves =
      std::any_of(changes.begin(), changes.end(), [](const Change& c) {
        // A placement is left out because resolvePlacement compares the store revision that it may
        // carry.
        return c.Field == "location" && !isPlacement(c.Value);
      });
  const bool states = hasField(changes, "state");
  if (have->Semantic != want->Semantic ||
      (moves && have->Location != want->Location) ||
      (states && have->Lifecycle != want->Lifecycle)) {
    return MutationStatus::kStale;
  }
  return std::nullopt;
}

// Examples for the title "Wash": a lone date_clear with the text "deadline" gives "remove
// deadline: Wash", and without text "remove dates: Wash". A title change followed by body_append
// gives "edit title, note: Wash".
std::string changesetLabel(const std::vector<Change>& changes,
                           std::string_view title) {
  const std::string suffix = ": " + std::string(title);
  if (changes.size() == 1) {
    const Change& only = changes.front();
    if (only.Field == "activate") return "activate" + suffix;
    if (only.Field == "tag_delta") return "tags" + suffix;
    if (only.Field == "body_append") return "note" + suffix;
    if (only.Field == "date_clear") {
      const std::string text = only.Value.Text();
      return text.empty() ? "remove dates" + suffix : "remove " + text + suffix;
    }
  }
  // Reached by several changes, and also by a single one that has no wording of its own above.
  std::string names;
  for (const Change& change : changes) {
    if (!names.empty()) names += ", ";
    if (change.Field == "date_clear") {
      names += "dates";
    } else if (change.Field == "body_append") {
      names += "note";
    } else if (change.Field == "tag_delta") {
      names += "tags";
    } else {
      names += change.Field;
    }
  }
  return "edit " + names + suffix;
}

}  // namespace internal

// Sorting and validation need no file, so a malformed changeset is refused before the lock is
// taken.
MutationResult ApplyChangeset(const Store& store, const Changeset& changeset) {
  std::vector<Change> changes = internal::orderedChanges(changeset.Changes);
  bool renamed = false;
  for (Change& change : changes) {
    // The short name is replaced before validation, so a changeset that gives both "recur" and
    // "recurrence" is refused as a repeat.
    if (change.Field == "recur") {
      change.Field = "recurrence";
      renamed = true;
    }
  }
  // The new name may have another rank, and the handlers run in list order, so the list is sorted
  // again.
  if (renamed) changes = internal::orderedChanges(std::move(changes));
  if (std::vector<std::string> messages =
          internal::validateChangeset(changes, changeset);
      !messages.empty()) {
    MutationResult result = internal::frameRefusal(MutationStatus::kInvalid);
    result.Errors = std::move(messages);
    return result;
  }
  return internal::underWriteLock(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        return internal::applyLocked(store, lock, changeset, changes);
      });
}

}  // namespace zorvil::store
