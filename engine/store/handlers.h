// The field operations a write applies to the task records it holds in
// memory (priority, state, location), the values they take and the outcome
// they answer, and the helpers around them: delegation objects, repeating
// tasks, and the pieces of a new task. Nothing here reads or writes files:
// the writes that call these work on a copy of the records read under their
// lock and commit it afterwards.
#ifndef ZORVIL_STORE_HANDLERS_H_
#define ZORVIL_STORE_HANDLERS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "checklist/checklist.h"
#include "json/json.h"
#include "links/links.h"
#include "record/record.h"
#include "record/schema.h"
#include "store/store.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::store {

// Where a moved task goes: a parent id or "root" (the top level of the
// file), optionally before a sibling, guarded by a store revision.
struct Placement {
  std::string ParentID;
  std::string BeforeID;
  std::string StoreRevision;
};

// The kind of value a patch carries, and the member of PatchValue that
// carries it.
enum class ValueKind {
  kNone,       // clear the field
  kText,       // TextValue
  kBool,       // Boolean
  kList,       // List
  kDelta,      // Add and Remove
  kTemporal,   // Value
  kPlacement,  // Placement
  kUnnest,     // the location: the section enclosing the task
  kLinks,      // Links
  kChecklist,  // Checklist
};

// The new value of one task field.
struct PatchValue {
  ValueKind Kind = ValueKind::kNone;
  std::string TextValue;  // the value of a kText
  bool Boolean = false;
  std::vector<std::string> List;
  std::vector<std::string> Add;
  std::vector<std::string> Remove;
  temporal::Value Value;
  store::Placement Placement;
  std::vector<links::FormalLink> Links;
  std::vector<checklist::Item> Checklist;

  bool IsNone() const { return Kind == ValueKind::kNone; }
  // The text of a text value, "" for every other kind.
  std::string Text() const { return Kind == ValueKind::kText ? TextValue : ""; }

  static PatchValue None() { return PatchValue(); }
  static PatchValue OfText(std::string text) {
    PatchValue value;
    value.Kind = ValueKind::kText;
    value.TextValue = std::move(text);
    return value;
  }
  static PatchValue OfPlacement(store::Placement placement) {
    PatchValue value;
    value.Kind = ValueKind::kPlacement;
    value.Placement = std::move(placement);
    return value;
  }
  static PatchValue Unnest() {
    PatchValue value;
    value.Kind = ValueKind::kUnnest;
    return value;
  }
};

namespace internal {

// The positions a placement resolved to, on the records as they stood.
struct [[nodiscard]] PlacementTargets {
  MutationStatus Status = MutationStatus::kNotFound;  // or kOK
  std::vector<std::string> Errors;
  std::map<std::string, std::vector<std::string>> FieldErrors;
  int64_t ParentIndex = -1;  // -1 for "root"
  int64_t BeforeIndex = -1;  // -1 when no before task is given
};

// What every field operation of one write shares.
struct PatchContext {
  temporal::Date Today;
  temporal::Context Context;
  std::string Stamp;  // the delegation stamp of now
  bool ContextGiven = false;
  bool AnchorPatched = false;  // the same write changes recur_anchor
  bool Approving = false;      // the write approves a proposal
  int64_t MaxDepth = 4;
  std::optional<PlacementTargets> Targets;
  // The library of the write, for the handlers that mint ids or read the
  // archive; set by patchContext.
  const store::Store* Store = nullptr;
};

// What a field operation answers; only "ok" lets the write go on.
struct [[nodiscard]] PatchOutcome {
  MutationStatus Status = MutationStatus::kInvalid;  // every handler sets it
  std::vector<std::string> Errors;
  std::vector<std::string> TouchedIDs;
  MutationSummary Summary;
  std::map<std::string, std::vector<std::string>> FieldErrors;

  bool ok() const { return Status == MutationStatus::kOK; }
};

// "invalid" with the one message.
PatchOutcome invalidOutcome(std::string message);
// "ok" with the task's id as the touched id.
PatchOutcome okOutcome(const record::Record& task);

// A year a stored date can have: 0000 to 9999.
bool storableYear(const temporal::Date& date);
// The tail of the messages about dates past year 9999 or before year 0.
inline constexpr std::string_view kOutsideStoredYears =
    ", outside the four-digit years dates are stored with";

using Records = std::vector<record::Record>;

// ---- Task states ----

// The names and predicates of the record vocabulary; the three states the
// handlers name most, under short names.
inline constexpr std::string_view kProposed =
    record::StateName(record::State::kProposed);
inline constexpr std::string_view kDone =
    record::StateName(record::State::kDone);
inline constexpr std::string_view kCancelled =
    record::StateName(record::State::kCancelled);
using record::IsClosedState;  // DONE, CANCELLED
using record::IsOpenState;    // INBOX, TODO, NEXT, WAITING
using record::IsTaskState;

// Removes every "defer" entry of `tags`; the key goes when nothing remains.
void removeDeferTags(record::Record& record);

// ---- Priority and state ----

PatchOutcome patchPriority(Records& records, size_t index,
                           const PatchValue& value);
PatchOutcome patchState(Records& records, size_t index, const PatchValue& value,
                        const PatchContext& context);
// Whether some task above the record is a proposal.
bool proposedTaskAncestor(const Records& records, const record::Record& task);
// Closes the open tasks under records[index]; their ids in file order.
std::vector<std::string> closeOpenDescendants(Records& records, size_t index,
                                              std::string_view closed);
// The same, closing them in `state` ("DONE" or "CANCELLED").
std::vector<std::string> closeOpenDescendantsWithState(Records& records,
                                                       size_t index,
                                                       std::string_view closed,
                                                       std::string_view state);
// "scheduled" or "deadline": the date a repeat rule is measured from.
std::string_view recurrenceAnchorField(const record::Record& task);
std::string recurrenceAnchor(const record::Record& task);
// Moves the delegation of a repeating task on to its next occurrence.
void rollDelegationForward(record::Record& task, const PatchContext& context);

// ---- Repeating tasks ----

// A repeat rule exactly as a task stores it.
bool validStoredRule(std::string_view rule);
// The field's date when it is a YYYY-MM-DD day with a four-digit year.
std::optional<temporal::Date> storedDate(const record::Record& task,
                                         std::string_view name);
// The field's date with its time object; a damaged time gives the date alone.
std::optional<temporal::Value> temporalFromRecord(const record::Record& task,
                                                  std::string_view name);
struct TimeObject {
  std::string Local;
  std::string Timezone;
  int64_t Fold = 0;
};
TimeObject decodeTimeObject(std::string_view raw);
bool temporalCandidateValid(const record::Record& task, std::string_view name,
                            const temporal::Date& date,
                            const temporal::Context& context);
// Unchecks "- [x] " lines of a body.
std::string uncheckChecklist(std::string_view body);
// Rolls a repeating task to its next occurrence.
PatchOutcome advanceRecurrence(Records& records, size_t index,
                               const PatchContext& context);
// Why the rule cannot roll on from the anchor; "" when it can.
std::string unreachableRecurrence(std::string_view rule,
                                  const temporal::Date& anchor,
                                  const temporal::Date& today);

// ---- Placement ----

PlacementTargets resolvePlacementTargets(const Records& records,
                                         std::string_view parent_id,
                                         std::string_view before_id,
                                         std::string_view store_revision);
PatchOutcome patchLocation(Records& records, size_t index,
                           const std::optional<PlacementTargets>& targets,
                           const PatchValue& value,
                           const PatchContext& context);
PatchOutcome patchPlacement(Records& records, size_t index,
                            const std::optional<PlacementTargets>& targets,
                            const Placement& placement,
                            const PatchContext& context);
[[nodiscard]] std::optional<PatchOutcome> proposedParentRefusal(
    const record::Record& parent, const record::Record& task);
bool depthExceeded(const Records& records, size_t index, size_t parent_index,
                   int64_t max_depth);
int64_t subtreeHeight(const Records& records, size_t index);
std::string enclosingSectionID(const Records& records,
                               const record::Record& task);
struct Detached {
  Records Subtree;
  Records Remaining;
  int64_t ParentIndex = -1;  // of the new parent among `remaining`
};
// Cuts records [start, end) out; `records` is consumed.
Detached detachSubtree(Records records, size_t start, size_t end,
                       std::string_view new_parent_id);

// ---- Delegation objects ----

// The delegation object's members as texts: strings decoded, null as "",
// anything else as its raw JSON.
using DelegationMarker = std::map<std::string, std::string, std::less<>>;
std::optional<DelegationMarker> delegationMarker(const record::Record& task);
// The keys of the stored object in their order.
std::vector<std::string> markerOrder(const record::Record& task);
// The object with the known keys in canonical order, then the other keys of
// `order`; empty values are left out.
std::string orderedDelegation(const DelegationMarker& marker,
                              const std::vector<std::string>& order);
std::optional<json::Decoded> decodeAny(std::string_view bytes);
// Drops an agent delegation nobody has claimed.
void settleDelegationOnClose(record::Record& task);

// ---- Pieces of a new task ----

// A title as it is stored: without spaces, tabs, line breaks, vertical tabs,
// form feeds and NULs at either end.
std::string_view trimStoredTitle(std::string_view title);

// The first problem of a list of formal links, "" when there is none.
std::string validateFormalLinks(const std::vector<links::FormalLink>& links);
// The JSON array of {url, label} objects, label left out when empty.
std::string encodeFormalLinks(const std::vector<links::FormalLink>& links);
// Writes the date and its time object (removed for an all-day value).
void writeTemporal(record::Record& task, std::string_view name,
                   const temporal::Value& value);
std::string leadGateConflictMessage(std::string_view lead);
// "" when the day a lead opens before `gate` is storable, else the refusal.
std::string leadOpeningProblem(const temporal::Date& gate,
                               std::string_view lead);

}  // namespace internal
}  // namespace zorvil::store

#endif  // ZORVIL_STORE_HANDLERS_H_
