// The two dates of a task, clearing them, deferral, activation and the lead
// time. A lead hides a task until a span before one date, so a task with a
// lead may carry only one of the two dates.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "json/quote.h"
#include "lead/lead.h"
#include "record/record.h"
#include "store/handlers.h"
#include "store/patch.h"
#include "store/values.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::store::internal {
namespace {

// patchDate and patchActivate treat a stored lead that is no valid span as if the task had none.
bool validLead(std::string_view text) { return lead::Span(text); }

// The clock time has a key of its own, such as "scheduled_time". Both must go together, or a time
// without a date would stay behind.
void removeDate(record::Record& task, std::string_view name) {
  task.Delete(name);
  task.Delete(std::string(name) + "_time");
}

void writeTags(record::Record& task, const std::vector<std::string>& tags) {
  task.SetOptional("tags", record::RawStrings(tags));
}

// The date a lead hides the task before: the deadline, else scheduled.
std::optional<temporal::Date> gateDate(const record::Record& task) {
  if (std::optional<temporal::Date> deadline = storedDate(task, "deadline")) {
    return deadline;
  }
  return storedDate(task, "scheduled");
}

bool scheduledInFuture(const record::Record& task,
                       const PatchContext& context) {
  const std::optional<temporal::Value> scheduled =
      temporalFromRecord(task, "scheduled");
  if (!scheduled) return false;
  // With a given context a timed date is compared by instant: at 10:00, a task scheduled for 15:00
  // today is in the future. Without one only the dates count, and today is not. An instant that
  // cannot be computed counts as not in the future.
  if (!scheduled->AllDay() && context.ContextGiven) {
    absl::StatusOr<absl::Time> at = scheduled->Instant(context.Context);
    return at.ok() && *at > context.Context.Now;
  }
  return context.Today.Before(scheduled->Date);
}

}  // namespace

// There are three answers: valid with a value means set, valid without one means clear, and not
// valid means refuse. Text "2025-03-01" sets an all-day date, "" clears, and text that does not
// parse leaves Valid false.
DateWish patchDateValue(const PatchValue& value) {
  DateWish wish;
  switch (value.Kind) {
    case ValueKind::kNone:
      wish.Valid = true;
      break;
    case ValueKind::kText:
      if (value.TextValue.empty()) {
        wish.Valid = true;
      } else if (std::optional<temporal::Date> date =
                     temporal::ParseDate(value.TextValue)) {
        wish.Valid = true;
        wish.Value = temporal::Value{.Date = *date};
      }
      break;
    case ValueKind::kTemporal:
      wish.Valid = true;
      wish.Value = value.Value;
      break;
    default:
      break;
  }
  return wish;
}

PatchOutcome patchDate(Records& records, size_t index, std::string_view name,
                       const PatchValue& value) {
  record::Record& task = records[index];
  const DateWish wish = patchDateValue(value);
  if (!wish.Valid) {
    return invalidOutcome(std::string(name) + " must be a date/time or nil");
  }
  if (wish.Value) {
    const std::string_view other =
        name == "scheduled" ? "deadline" : "scheduled";
    const std::string lead = task.String("lead");
    // Only the other date is tested, so a task with a lead may still have its one date moved.
    // patchLead keeps the same rule from its side.
    if (validLead(lead) && task.Truthy(other)) {
      return invalidOutcome(leadGateConflictMessage(lead));
    }
    writeTemporal(task, name, *wish.Value);
    if (task.String("state") == "INBOX") task.SetString("state", "TODO");
  } else {
    removeDate(task, name);
  }
  // patchActivate stores the gate date here, so the mark would be outdated once a date changes.
  task.Delete("lead_skip");
  return okOutcome(task);
}

PatchOutcome patchDateClear(Records& records, size_t index,
                            const PatchValue& value) {
  record::Record& task = records[index];
  const std::string kind = value.Text();
  const bool accepted =
      value.IsNone() ||
      (value.Kind == ValueKind::kText &&
       (kind.empty() || kind == "scheduled" || kind == "deadline"));
  if (!accepted) {
    return invalidOutcome(
        "date clear kind must be deadline, scheduled, or nil");
  }
  // An empty kind stands for both dates. The views may point into `kind`, which has to outlive
  // them.
  std::vector<std::string_view> keys;
  if (kind.empty()) {
    keys = {"scheduled", "deadline"};
  } else {
    keys = {kind};
  }
  bool any = false;
  // One match is enough: a task with just a deadline passes for an empty kind but is refused for
  // "scheduled".
  for (std::string_view key : keys) any = any || task.Truthy(key);
  if (!any) return invalidOutcome("no matching date stamp");
  for (std::string_view key : keys) removeDate(task, key);
  task.Delete("lead_skip");
  return okOutcome(task);
}

// Runs after the date handlers, which have already dropped lead_skip. One remaining date keeps the
// rule, the anchor and the lead.
void clearDatelessIntent(record::Record& task) {
  if (task.Truthy("scheduled") || task.Truthy("deadline")) return;
  task.Delete("recur");
  task.Delete("recur_anchor");
  task.Delete("lead");
}

PatchOutcome patchDeferred(Records& records, size_t index,
                           const PatchValue& value) {
  record::Record& task = records[index];
  if (value.Kind != ValueKind::kBool) {
    return invalidOutcome("deferred must be true or false");
  }
  std::vector<std::string> tags = semanticTags(task);
  bool deferred = false;
  for (const std::string& tag : tags) deferred = deferred || tag == "defer";
  // When the wish is already met the tags are left unwritten, which also avoids a second "defer".
  if (deferred == value.Boolean) return okOutcome(task);
  if (value.Boolean) {
    tags.push_back("defer");
  } else {
    std::erase(tags, "defer");
  }
  writeTags(task, tags);
  return okOutcome(task);
}

PatchOutcome patchActivate(Records& records, size_t index,
                           const PatchValue& value,
                           const PatchContext& context) {
  record::Record& task = records[index];
  // False is refused because deferring goes through patchDeferred.
  if (value.Kind != ValueKind::kBool || !value.Boolean) {
    return invalidOutcome("activate must be true");
  }
  std::vector<std::string> tags = semanticTags(task);
  std::erase(tags, "defer");
  writeTags(task, tags);
  const bool future = scheduledInFuture(task, context);
  const std::optional<temporal::Date> gate = gateDate(task);
  // With a valid lead the date stays and the mark records which date was skipped: a deadline of
  // 2025-03-20 with lead "2w" gets lead_skip "2025-03-20". Without one, a future scheduled date is
  // removed, as it would keep the task waiting; a deadline is not touched.
  if (gate && validLead(task.String("lead"))) {
    task.SetString("lead_skip", gate->ISO());
  } else if (future) {
    removeDate(task, "scheduled");
  }
  return okOutcome(task);
}

PatchOutcome patchLead(Records& records, size_t index,
                       const PatchValue& value) {
  record::Record& task = records[index];
  if (value.IsNone()) {
    task.Delete("lead");
    task.Delete("lead_skip");
    return okOutcome(task);
  }
  const std::string text = value.Text();
  if (!validLead(text)) {
    return invalidOutcome("invalid lead time " + json::RecordQuoteString(text) +
                          " (expected a span like 3w, 2d, 1m, 1y)");
  }
  // The gate is needed twice: a lead without a date has nothing to count back from, and
  // leadOpeningProblem below is given this date.
  const std::optional<temporal::Date> gate = gateDate(task);
  if (!gate) {
    return invalidOutcome(
        "a lead time needs a date to hide before — add a deadline or an "
        "available-from date first");
  }
  if (task.Truthy("deadline") && task.Truthy("scheduled")) {
    return invalidOutcome(leadGateConflictMessage(text));
  }
  if (std::string problem = leadOpeningProblem(*gate, text); !problem.empty()) {
    return invalidOutcome(std::move(problem));
  }
  task.SetString("lead", text);
  // A skip belongs to the lead it was made under, so a new lead starts without one.
  task.Delete("lead_skip");
  return okOutcome(task);
}

}  // namespace zorvil::store::internal
