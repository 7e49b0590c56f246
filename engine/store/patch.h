// Editing one task field: the table of editable fields, the dispatch to
// their handlers, the baselines that guard a single-field write against a
// concurrent change, and the single-field write itself. Changesets reuse the
// dispatch and the handlers.
#ifndef ZORVIL_STORE_PATCH_H_
#define ZORVIL_STORE_PATCH_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "check/check.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/store.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::store {

// The name of an editable task field ("title", "scheduled", ...).
using PatchField = std::string;

// Whether the field is editable; names are case-sensitive.
bool PatchesField(std::string_view field);

// One field change of a changeset.
struct Change {
  PatchField Field;
  PatchValue Value;
};

// A single-field write.
struct PatchRequest {
  std::string ID;
  PatchField Field;
  PatchValue Value;
  std::string Expected;                      // the baseline the caller read
  std::string Label;                         // history label; "" derives one
  std::string Today;                         // YYYY-MM-DD
  std::optional<temporal::Context> Context;  // none: noon UTC of today
  std::string CoalesceKey;
};

// The current baseline of one field of a live task, under the shared lock;
// none when the lock cannot be taken, the live file has errors, no task has
// the id or the field has no baseline.
[[nodiscard]] std::optional<std::string> ExpectedFor(const Store& store,
                                                     std::string_view id,
                                                     std::string_view field);

// The write of one field given as text: "" clears the date, lead, priority,
// recurrence and anchor fields; any other text is a text value.
MutationResult PatchTask(const Store& store, std::string_view id,
                         std::string_view field, std::string_view value,
                         std::string_view expected, std::string_view label,
                         std::string_view today);
MutationResult PatchTaskCoalesced(
    const Store& store, std::string_view id, std::string_view field,
    std::string_view value, std::string_view expected, std::string_view label,
    std::string_view today, std::string_view coalesce_key);
MutationResult Patch(const Store& store, const PatchRequest& request);

namespace internal {

// An error whose message is exactly `text`.
absl::Status patchError(std::string_view text);

// The position at which a changeset applies the field (1 to 21); 0 for a
// name outside the table.
int patchFieldOrder(std::string_view field);

// What every handler of one write shares: today, the context, the stamp
// of the store clock and the depth limit.
absl::StatusOr<PatchContext> patchContext(const Store& store,
                                          const PatchRequest& request);

// Routes one change to its field's handler, on a private working copy.
PatchOutcome applyFieldPatch(Records& records, size_t index,
                             std::string_view field, const PatchValue& value,
                             const PatchContext& context);

// The text that stands for the current value of one field of
// records[index].
absl::StatusOr<std::string> fieldBaseline(const Records& records, size_t index,
                                          std::string_view field);
// "2025-03-01T09:30|Europe/Paris|0" for a timed date, the date alone for an
// all-day one, "" when the field holds no date.
std::string temporalExpectation(const record::Record& task,
                                std::string_view name);
// Whether every validation error sits on the line of the task with the id,
// so that a patch of that task may repair the file.
bool repairScope(const std::string& live_path,
                 const std::vector<check::Entry>& errors,
                 const std::vector<check::Entry>& warnings,
                 std::string_view id);

// What is wrong with the members of a placement, before any lock is taken.
std::vector<std::string> placementFindings(const Placement& placement);

// ---- Dates, lead, deferral and activation ----

struct DateWish {
  std::optional<temporal::Value> Value;  // none: clear
  bool Valid = false;
};
DateWish patchDateValue(const PatchValue& value);
// `name` is "scheduled" or "deadline".
PatchOutcome patchDate(Records& records, size_t index, std::string_view name,
                       const PatchValue& value);
PatchOutcome patchDateClear(Records& records, size_t index,
                            const PatchValue& value);
PatchOutcome patchDeferred(Records& records, size_t index,
                           const PatchValue& value);
PatchOutcome patchActivate(Records& records, size_t index,
                           const PatchValue& value,
                           const PatchContext& context);
PatchOutcome patchLead(Records& records, size_t index, const PatchValue& value);
// A task without dates keeps no repeat rule, anchor or lead.
void clearDatelessIntent(record::Record& task);

// ---- Repeat rules ----

PatchOutcome patchRecurrence(Records& records, size_t index,
                             const PatchValue& value,
                             const PatchContext& context);
PatchOutcome patchRecurAnchor(Records& records, size_t index,
                              const PatchValue& value,
                              const PatchContext& context);
// After the handlers of one write: drops an anchor left without a rule and
// answers why the rule could no longer roll on ("" when it can). `after` is
// changed.
std::string settleRecurrence(const record::Record& before,
                             record::Record& after,
                             const std::vector<std::string>& changed_fields,
                             bool anchor_patched, const temporal::Date& today);

// ---- Text, tags, links and checklist ----

PatchOutcome patchTitle(Records& records, size_t index,
                        const PatchValue& value);
PatchOutcome patchBody(Records& records, size_t index, const PatchValue& value);
PatchOutcome patchBodyAppend(Records& records, size_t index,
                             const PatchValue& value);
// `field` is "tags" or "contexts".
PatchOutcome patchTagSlice(Records& records, size_t index,
                           std::string_view field, const PatchValue& value);
// The wanted entries put in the places of the owned ones of `current`.
std::vector<std::string> mergeOwnedSlice(
    const std::vector<std::string>& current,
    const std::vector<std::string>& wanted, bool (*owns)(std::string_view));
bool ownsContext(std::string_view tag);
bool ownsPlainTag(std::string_view tag);
PatchOutcome patchTagDelta(Records& records, size_t index,
                           const PatchValue& value);
PatchOutcome patchLinks(Records& records, size_t index,
                        const PatchValue& value);
PatchOutcome patchChecklist(Records& records, size_t index,
                            const PatchValue& value);

}  // namespace internal
}  // namespace zorvil::store

#endif  // ZORVIL_STORE_PATCH_H_
