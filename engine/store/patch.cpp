// The editable fields, the dispatch of one change to its handler, field
// baselines and the single-field write from lock to commit.
#include "store/patch.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "record/delegation.h"
#include "record/record.h"
#include "record/schema.h"
#include "store/commit.h"
#include "store/file_texts.h"
#include "store/flow.h"
#include "store/handlers.h"
#include "store/ids.h"
#include "store/known.h"
#include "store/library_lock.h"
#include "store/lock.h"
#include "store/outline.h"
#include "store/read_frame.h"
#include "store/task_revision.h"
#include "store/values.h"
#include "store/write_frame.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::store {
namespace internal {
namespace {

// The editable fields in the order a changeset applies them.
constexpr std::array<std::string_view, 21> kPatchFields = {
    "title",        "priority",  "links",    "checklist",  "body",
    "body_append",  "contexts",  "tags",     "deferred",   "tag_delta",
    "activate",     "scheduled", "deadline", "date_clear", "recurrence",
    "recur_anchor", "lead",      "location", "flow",       "weather_ready",
    "state"};

// Fields whose text "" means clearing them on the text road.
constexpr std::array<std::string_view, 7> kClearedByEmptyText = {
    "lead",       "deadline",   "priority",    "scheduled",
    "date_clear", "recurrence", "recur_anchor"};

template <size_t N>
bool among(const std::array<std::string_view, N>& names,
           std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Both the "deferred" and the "activate" baselines use this text, so its spelling is part of what
// a caller sends back as the expected value.
std::string deferredText(const std::vector<std::string>& tags) {
  return std::find(tags.begin(), tags.end(), "defer") != tags.end() ? "true"
                                                                    : "false";
}

// A key that is not set reads as "[]", so a task without links or checklist still has a baseline
// that a caller can match.
absl::StatusOr<std::string> canonicalOrEmptyList(const record::Record& task,
                                                 std::string_view key) {
  const Raw raw = task.Get(key);
  if (!raw) return std::string("[]");
  return canonical(raw);
}

// The write after the lock is taken.
MutationResult patchLocked(const Store& store, const ExclusiveLockHeld& lock,
                           const PatchRequest& request) {
  // The checks below run from the cheapest refusal to the costliest: schema, store revision,
  // validation, the task itself, its baseline, then the handler. `before` refers into the snapshot
  // that `files` keeps alive, and the commit later receives the same snapshot.
  const std::shared_ptr<const journal::Snapshot> files =
      sharedFileSnapshot(store, lock);
  const journal::Snapshot& before = *files;
  if (std::string schema = store.UnsupportedSchemaError(); !schema.empty()) {
    return frameRefusal(MutationStatus::kUnsupportedSchema, std::move(schema));
  }
  const bool placement = request.Field == "location" &&
                         request.Value.Kind == ValueKind::kPlacement;
  // The store revision is optional in a placement. When one is given it must equal the revision of
  // the snapshot just read, so a move planned against an older store ends as stale before the task
  // is even looked up.
  if (placement && !request.Value.Placement.StoreRevision.empty() &&
      request.Value.Placement.StoreRevision != storeRevisionOf(store, before)) {
    return frameRefusal(MutationStatus::kStale);
  }
  // The live file as read above: its findings, and its records.
  LiveRead live;
  std::vector<check::Entry> errors;
  std::vector<check::Entry> warnings;
  if (before.Org.has_value()) {
    // `live.Known` owns the validation result that `found` refers to, which is why it is stored in
    // `live` before its findings are copied out.
    live.Known = store.Known().Of(*before.Org);
    const check::Result& found = live.Known->Validation(store.Modes());
    errors = found.Errors;
    warnings = found.Warnings;
    live.Records = live.Known->Records();
  } else {
    // With no text in the snapshot the live path is read directly. A failure of this read is
    // reported as an invalid store, with the reader's own message.
    absl::StatusOr<ReadSource> read =
        captureReadSource(store.Org(), false, true, store.Modes());
    if (!read.ok()) {
      return frameRefusal(MutationStatus::kStoreInvalid,
                          std::string(read.status().message()));
    }
    if (read->Errors) errors = *std::move(read->Errors);
    if (read->Warnings) warnings = *std::move(read->Warnings);
    if (read->Records) {
      live.Records = std::make_shared<const Records>(*std::move(read->Records));
    }
  }
  // Neither branch has to deliver records. An empty list makes the lookup below answer -1 and the
  // write end as not found, where a null pointer would be dereferenced.
  if (!live.Records) live.Records = std::make_shared<const Records>();
  bool repair = false;
  if (!errors.empty()) {
    // A file with errors refuses edits, with one exception: when all errors sit on the line of the
    // task being patched, the edit may be what mends them. Otherwise the caller gets the message
    // of each error.
    repair = repairScope(store.Org(), errors, warnings, request.ID);
    if (!repair) {
      MutationResult result = frameRefusal(MutationStatus::kStoreInvalid);
      for (const check::Entry& entry : errors) {
        result.Errors.push_back(entry.Message);
      }
      return result;
    }
  }
  const Records& records = *live.Records;
  const int64_t found = locateStableIndex(records, request.ID);
  if (found < 0) return frameRefusal(MutationStatus::kNotFound);
  const size_t index = static_cast<size_t>(found);
  // ExpectedFor gives no baseline for a file with errors, so a repairing write has nothing to
  // compare, and request.Expected is ignored.
  if (!repair) {
    absl::StatusOr<std::string> baseline =
        fieldBaseline(records, index, request.Field);
    if (!baseline.ok()) {
      return frameRefusal(MutationStatus::kInvalid,
                          std::string(baseline.status().message()));
    }
    // The comparison is by exact text. If the caller read "2025-03-01" and the deadline has since
    // become "2025-03-01T09:30|Europe/Paris|0", the write ends as a conflict and changes nothing.
    if (*baseline != request.Expected) {
      return frameRefusal(MutationStatus::kConflict);
    }
  }
  if (absl::Status rendered = live.CanonicalStatus(); !rendered.ok()) {
    return frameRefusal(MutationStatus::kInvalid,
                        std::string(rendered.message()));
  }
  // Handlers change this copy alone. `records` must stay as it was read, because the repeat rule
  // check, the comparison for unchanged content, the label and the commit all need the state
  // before the edit.
  Records working = record::CloneAll(records);
  absl::StatusOr<PatchContext> context = patchContext(store, request);
  if (!context.ok()) {
    return frameRefusal(MutationStatus::kInvalid,
                        std::string(context.status().message()));
  }
  PatchOutcome outcome =
      applyFieldPatch(working, index, request.Field, request.Value, *context);
  if (!outcome.ok()) return outcomeRefusal(std::move(outcome));
  // A move changes the task's position in the working copy.
  if (const int64_t moved = locateStableIndex(working, request.ID);
      moved >= 0) {
    // `index` stays valid for `records`, while `moved` is the position in `working`; mixing them
    // up after a move would settle the wrong task.
    record::Record& patched = working[static_cast<size_t>(moved)];
    if (request.Field == "scheduled" || request.Field == "deadline" ||
        request.Field == "date_clear") {
      // This comes before settleRecurrence, so a rule that goes away with the last date is already
      // gone when the remaining rule is judged.
      clearDatelessIntent(patched);
    }
    if (std::string message =
            settleRecurrence(records[index], patched, {request.Field},
                             request.Field == "recur_anchor", context->Today);
        !message.empty()) {
      return frameRefusal(MutationStatus::kInvalid, std::move(message));
    }
  }
  KeptInPlace kept;
  // A result here ends the write without a commit. The call also receives kept.Same to fill, and
  // `kept` is moved into the commit below, so the order of the two matters.
  if (std::optional<MutationResult> stop = unwritableOrUnchanged(
          store, lock, records, working, outcome.Summary, &kept.Same)) {
    return *std::move(stop);
  }
  // The derived label takes the title from `records`, so renaming "Buy milk" to "Buy bread" is
  // labelled "edit title: Buy milk".
  const std::string label =
      !request.Label.empty()
          ? request.Label
          : "edit " + request.Field + ": " + records[index].String("title");
  MutationResult result =
      commitRepair(store, lock, before, records, std::move(working), label,
                   repair, request.CoalesceKey, std::move(kept));
  // The ids and the summary describe a change that took place, so they are attached only once the
  // commit has succeeded; any other status is passed on as the commit returned it.
  if (result.Status == MutationStatus::kOK) {
    result.TouchedIDs = std::move(outcome.TouchedIDs);
    result.Summary = std::move(outcome.Summary);
  }
  return result;
}

}  // namespace

// The message is built from pointer and length, so the view needs no terminating zero.
absl::Status patchError(std::string_view text) {
  return absl::InvalidArgumentError(
      absl::string_view(text.data(), text.size()));
}

// Positions start at 1 to leave 0 free for an unknown name: "title" gives 1 and "state" gives 21.
// PatchesField relies on this, and reordering the table changes the order in which a changeset
// applies its fields.
int patchFieldOrder(std::string_view field) {
  auto it = std::find(kPatchFields.begin(), kPatchFields.end(), field);
  return it == kPatchFields.end() ? 0 : int(it - kPatchFields.begin()) + 1;
}

// Findings are gathered rather than stopping at the first, so a caller sees them together. "root"
// is accepted as a parent besides record ids, and an empty before_id or store_revision counts as
// not given.
std::vector<std::string> placementFindings(const Placement& placement) {
  std::vector<std::string> findings;
  if (placement.ParentID != "root" && !record::IsRecordID(placement.ParentID)) {
    findings.push_back("parent_id must be a stable id");
  }
  if (!placement.BeforeID.empty() && !record::IsRecordID(placement.BeforeID)) {
    findings.push_back("before_id must be a stable id or nil");
  }
  const std::string& revision = placement.StoreRevision;
  // The test for empty has to come first: all_of is true for an empty range, so without it a
  // revision that was left out would be reported as blank.
  if (!revision.empty() &&
      std::all_of(revision.begin(), revision.end(), [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
               c == '\r';
      })) {
    findings.push_back("store_revision must be a non-empty revision");
  }
  return findings;
}

absl::StatusOr<PatchContext> patchContext(const Store& store,
                                          const PatchRequest& request) {
  const std::optional<temporal::Date> today =
      temporal::ParseDate(request.Today);
  if (!today) return patchError("today must be an ISO date");
  PatchContext context;
  context.Today = *today;
  // A given context counts only when it has a time zone. ContextGiven is set in this branch alone,
  // and scheduledInFuture reads it to decide whether clock times may be compared or just dates.
  if (request.Context && request.Context->Timezone) {
    context.Context = *request.Context;
    context.ContextGiven = true;
  } else {
    // Noon of the request's day stands in for the current time: "2025-03-01" becomes 12:00 UTC on
    // that day.
    const absl::Time noon = absl::FromCivil(
        absl::CivilSecond(today->Year, today->Month, today->Day, 12, 0, 0),
        absl::UTCTimeZone());
    absl::StatusOr<temporal::Context> built =
        temporal::NewContext(noon, "Etc/UTC", 24);
    if (!built.ok()) return built.status();
    context.Context = *std::move(built);
  }
  // The stamp follows the store clock and not request.Today, so the two may name different days.
  context.Stamp = absl::FormatTime("%E4Y-%m-%dT%H:%M:%SZ", storeNow(store),
                                   absl::UTCTimeZone());
  context.MaxDepth = store.options().MaxDepth;
  // The context borrows the store by pointer, so the store must outlive it.
  context.Store = &store;
  return context;
}

// The handler changes `records` in place, and `index` must be in range. A name added to
// kPatchFields also needs a branch here and one in fieldBaseline; without them PatchesField
// accepts the field but the write ends with "unknown editable field".
PatchOutcome applyFieldPatch(Records& records, size_t index,
                             std::string_view field, const PatchValue& value,
                             const PatchContext& context) {
  if (field == "title") return patchTitle(records, index, value);
  if (field == "priority") return patchPriority(records, index, value);
  if (field == "links") return patchLinks(records, index, value);
  if (field == "checklist") return patchChecklist(records, index, value);
  if (field == "body") return patchBody(records, index, value);
  if (field == "body_append") return patchBodyAppend(records, index, value);
  if (field == "contexts" || field == "tags") {
    return patchTagSlice(records, index, field, value);
  }
  if (field == "deferred") return patchDeferred(records, index, value);
  if (field == "tag_delta") return patchTagDelta(records, index, value);
  if (field == "activate") {
    return patchActivate(records, index, value, context);
  }
  if (field == "scheduled" || field == "deadline") {
    return patchDate(records, index, field, value);
  }
  if (field == "date_clear") return patchDateClear(records, index, value);
  if (field == "recurrence") {
    return patchRecurrence(records, index, value, context);
  }
  if (field == "recur_anchor") {
    return patchRecurAnchor(records, index, value, context);
  }
  if (field == "lead") return patchLead(records, index, value);
  if (field == "location") {
    return patchLocation(records, index, context.Targets, value, context);
  }
  if (field == "flow") return patchFlow(records, index, value, context);
  // The value is not handed on, so whatever the caller sent with this field has no effect on the
  // release.
  if (field == "weather_ready") return releaseWeather(records, index);
  if (field == "state") {
    // Completing a task has its own order. A weather hold refuses first, even when the task also
    // has a flow; next, a flow takes over the completion; only a task with neither reaches
    // patchState with the done value. Other states go straight there.
    if (value.Kind == ValueKind::kText && value.TextValue == kDone) {
      if (records[index].Has("weather_hold")) {
        return invalidOutcome(
            "confirm the weather condition before completing this task");
      }
      if (records[index].Has("flow")) {
        return finishFlow(records, index, context);
      }
    }
    return patchState(records, index, value, context);
  }
  return invalidOutcome("unknown editable field");
}

// Zone and fold are part of the text, so a change to just one of them is also seen as a conflict,
// even though date and clock time read the same.
std::string temporalExpectation(const record::Record& task,
                                std::string_view name) {
  const std::optional<temporal::Value> value = temporalFromRecord(task, name);
  if (!value) return "";
  std::string out = value->Date.ISO();
  if (value->LocalTime.empty()) return out;
  out += "T" + value->LocalTime + "|" + value->Timezone + "|" +
         std::to_string(value->Fold);
  return out;
}

// ExpectedFor hands this text out and patchLocked computes it again to compare. Both go through
// this one function, so an untouched field yields the same text on both sides; any change of
// format must keep that. `index` must be in range.
absl::StatusOr<std::string> fieldBaseline(const Records& records, size_t index,
                                          std::string_view field) {
  const record::Record& task = records[index];
  if (field == "title" || field == "priority" || field == "lead" ||
      field == "recur_anchor") {
    return task.String(field);
  }
  // The field name and the stored key differ here: "recurrence" lives under "recur".
  if (field == "recurrence") return task.String("recur");
  // Appending is guarded by the whole body, so an append conflicts with any other edit of the body
  // since it was read.
  if (field == "body" || field == "body_append") return task.String("body");
  if (field == "scheduled" || field == "deadline") {
    return temporalExpectation(task, field);
  }
  if (field == "links" || field == "checklist") {
    return canonicalOrEmptyList(task, field);
  }
  if (field == "location") {
    return locationFingerprint(records, index, siblingIDsByParent(records));
  }
  if (field == "state") return lifecycleFingerprint(records, index);
  if (field == "flow" || field == "weather_ready") {
    return taskRevisionAt(records, index);
  }
  // Clearing the last date also drops the repeat rule and its anchor, so the baseline covers these
  // along with both dates.
  if (field == "date_clear") {
    return record::RawStrings({temporalExpectation(task, "scheduled"),
                               temporalExpectation(task, "deadline"),
                               task.String("recur"),
                               task.String("recur_anchor")});
  }
  const std::vector<std::string> tags = semanticTags(task);
  if (field == "deferred") return deferredText(tags);
  if (field == "activate") {
    // Activation removes the defer tag and may remove the scheduled date, so a change to either
    // since the read must conflict.
    return record::RawStrings(
        {deferredText(tags), temporalExpectation(task, "scheduled")});
  }
  if (field == "tag_delta") return record::RawStrings(tags);
  if (field == "contexts" || field == "tags") {
    // Only the tags this field owns enter the baseline, so a change among the remaining tags does
    // not block the write.
    bool (*owns)(std::string_view) =
        field == "contexts" ? ownsContext : ownsPlainTag;
    std::vector<std::string> owned;
    for (const std::string& tag : tags) {
      if (owns(tag)) owned.push_back(tag);
    }
    return record::RawStrings(owned);
  }
  return patchError("unknown editable field");
}

// The file is read and parsed again from its path to learn the task's line. An empty id, a missing
// file, invalid UTF-8 or a failed parse all answer false, and the store then stays refused.
bool repairScope(const std::string& live_path,
                 const std::vector<check::Entry>& errors,
                 const std::vector<check::Entry>& /*warnings*/,
                 std::string_view id) {
  if (id.empty()) return false;
  const std::optional<std::string> text = readOptional(live_path);
  if (!text || !json::ValidUTF8(*text)) return false;
  const record::Result parsed = record::Parse(*text);
  if (!parsed.OK()) return false;
  int64_t line = 0;
  for (const record::Record& r : parsed.Records) {
    // Sections do not qualify, and with a repeated id the first task gives the line.
    if (r.String("type") == "task" && r.String("id") == id) {
      line = r.Line;
      break;
    }
  }
  if (line <= 1) return false;
  return std::all_of(errors.begin(), errors.end(),
                     [line](const check::Entry& e) { return e.Line == line; });
}

}  // namespace internal

bool PatchesField(std::string_view field) {
  return internal::patchFieldOrder(field) > 0;
}

std::optional<std::string> ExpectedFor(const Store& store, std::string_view id,
                                       std::string_view field) {
  std::optional<std::string> out;
  // The callback answers OK in every case, so `locked` reports trouble with the lock itself. A
  // missing baseline shows as `out` left empty.
  const absl::Status locked = internal::withFileLock<LockKind::kShared>(
      store, [&](const internal::LockHeld&) -> absl::Status {
        absl::StatusOr<internal::ReadSource> live = internal::captureReadSource(
            store.Org(), false, true, store.Modes());
        if (!live.ok() || (live->Errors && !live->Errors->empty()) ||
            !live->Records) {
          return absl::OkStatus();
        }
        const int64_t index = internal::locateStableIndex(*live->Records, id);
        if (index < 0) return absl::OkStatus();
        absl::StatusOr<std::string> baseline = internal::fieldBaseline(
            *live->Records, static_cast<size_t>(index), field);
        if (baseline.ok()) out = *std::move(baseline);
        return absl::OkStatus();
      });
  if (!locked.ok()) return std::nullopt;
  return out;
}

MutationResult PatchTask(const Store& store, std::string_view id,
                         std::string_view field, std::string_view value,
                         std::string_view expected, std::string_view label,
                         std::string_view today) {
  return PatchTaskCoalesced(store, id, field, value, expected, label, today,
                            "");
}

MutationResult PatchTaskCoalesced(
    const Store& store, std::string_view id, std::string_view field,
    std::string_view value, std::string_view expected, std::string_view label,
    std::string_view today, std::string_view coalesce_key) {
  PatchRequest request;
  request.ID = std::string(id);
  request.Field = std::string(field);
  // For a field in the list, "" leaves the request's value at its default: "" for "deadline" is
  // passed on as no value, while "" for "title" is passed on as an empty text.
  if (!value.empty() ||
      !internal::among(internal::kClearedByEmptyText, field)) {
    request.Value = PatchValue::OfText(std::string(value));
  }
  request.Expected = std::string(expected);
  request.Label = std::string(label);
  request.Today = std::string(today);
  request.CoalesceKey = std::string(coalesce_key);
  return Patch(store, request);
}

MutationResult Patch(const Store& store, const PatchRequest& request) {
  // A malformed placement is turned away before the lock is taken, so it never holds up other
  // writers.
  if (request.Field == "location" &&
      request.Value.Kind == ValueKind::kPlacement) {
    if (std::vector<std::string> findings =
            internal::placementFindings(request.Value.Placement);
        !findings.empty()) {
      MutationResult result = internal::frameRefusal(MutationStatus::kInvalid);
      result.Errors = std::move(findings);
      return result;
    }
  }
  // Reading, comparing the baseline and committing share one hold of the exclusive lock, so no
  // other holder can change the field between the comparison and the write.
  return internal::underWriteLock(
      store, [&](const internal::ExclusiveLockHeld& lock) {
        return internal::patchLocked(store, lock, request);
      });
}

}  // namespace zorvil::store
