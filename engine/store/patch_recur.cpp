// The repeat rule of a task and its anchor, and the check after every write
// that the rule can still roll on from the task's dates to a date the
// library can store.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"
#include "store/handlers.h"
#include "store/patch.h"
#include "temporal/date.h"

namespace zorvil::store::internal {
namespace {

// Why the rule cannot roll on from the task's anchor date; "" when it can,
// or when the anchor holds no stored date.
std::string unreachableFromAnchor(const record::Record& task,
                                  std::string_view rule,
                                  const temporal::Date& today) {
  const std::optional<temporal::Date> anchor =
      storedDate(task, recurrenceAnchorField(task));
  if (!anchor) return "";
  return unreachableRecurrence(rule, *anchor, today);
}

}  // namespace

PatchOutcome patchRecurrence(Records& records, size_t index,
                             const PatchValue& value,
                             const PatchContext& context) {
  record::Record& task = records[index];
  if (!value.IsNone() && task.String("state") == kProposed) {
    return invalidOutcome("can't set recurrence on a PROPOSED task");
  }
  if (!task.Truthy("scheduled") && !task.Truthy("deadline")) {
    return invalidOutcome("recurrence requires a scheduled date or deadline");
  }
  if (value.IsNone()) {
    task.Delete("recur");
    task.Delete("recur_anchor");
    return okOutcome(task);
  }
  if (value.Kind != ValueKind::kText || !validStoredRule(value.TextValue)) {
    return invalidOutcome("invalid recurrence cookie");
  }
  // With the anchor changing in the same write, the anchor handler and the
  // settle step judge the final pair instead.
  if (!context.AnchorPatched) {
    if (std::string message =
            unreachableFromAnchor(task, value.TextValue, context.Today);
        !message.empty()) {
      return invalidOutcome(std::move(message));
    }
  }
  task.SetString("recur", value.TextValue);
  return okOutcome(task);
}

PatchOutcome patchRecurAnchor(Records& records, size_t index,
                              const PatchValue& value,
                              const PatchContext& context) {
  record::Record& task = records[index];
  if (!value.IsNone()) {
    if (value.Kind != ValueKind::kText || value.TextValue != "scheduled") {
      return invalidOutcome("recur_anchor must be scheduled or cleared");
    }
    if (!task.Truthy("recur")) {
      return invalidOutcome("recur_anchor requires recur");
    }
  }
  // Judged on a copy so that a refusal leaves the record as it was.
  record::Record changed = record::Clone(task);
  if (value.IsNone()) {
    changed.Delete("recur_anchor");
  } else {
    changed.SetString("recur_anchor", "scheduled");
  }
  const std::string rule = changed.String("recur");
  if (!rule.empty()) {
    if (std::string message =
            unreachableFromAnchor(changed, rule, context.Today);
        !message.empty()) {
      return invalidOutcome(std::move(message));
    }
  }
  task = std::move(changed);
  return okOutcome(task);
}

std::string settleRecurrence(const record::Record& before,
                             record::Record& after,
                             const std::vector<std::string>& changed_fields,
                             bool anchor_patched, const temporal::Date& today) {
  if (before.Has("recur_anchor") && !before.Truthy("recur") &&
      !anchor_patched) {
    after.Delete("recur_anchor");
  }
  static constexpr std::string_view kDateFields[] = {
      "scheduled",  "deadline",     "date_clear",
      "recurrence", "recur_anchor", "activate"};
  const bool touches_dates = std::any_of(
      changed_fields.begin(), changed_fields.end(),
      [](const std::string& field) {
        return std::find(std::begin(kDateFields), std::end(kDateFields),
                         field) != std::end(kDateFields);
      });
  const std::string rule = after.String("recur");
  if (!touches_dates || !validStoredRule(rule)) return "";
  const std::string_view anchor_before = recurrenceAnchorField(before);
  const std::string_view anchor_after = recurrenceAnchorField(after);
  if (anchor_before == anchor_after &&
      before.String(anchor_before) == after.String(anchor_after) &&
      before.String("recur") == rule) {
    return "";
  }
  return unreachableFromAnchor(after, rule, today);
}

}  // namespace zorvil::store::internal
