// Completing a repeating task: its dates roll to the next occurrence of its
// rule, and it comes back open for that occurrence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "checklist/checklist.h"
#include "json/json.h"
#include "record/chain.h"
#include "record/delegation.h"
#include "record/record.h"
#include "recur/civil.h"
#include "recur/next.h"
#include "recur/roll.h"
#include "recur/rule.h"
#include "store/handlers.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::store::internal {
namespace {

std::string timeKey(std::string_view name) {
  std::string key(name);
  key += "_time";
  return key;
}

// Done and cancelled marks cleared; the field is left alone when nothing
// was marked.
void reopenChecklist(record::Record& task) {
  const std::optional<std::string_view> raw = task.Get("checklist");
  if (!raw) return;
  checklist::Parsed parsed = checklist::Parse(*raw);
  bool changed = false;
  for (checklist::Item& item : parsed.Items) {
    if (item.Done || item.Cancelled) {
      item.Done = false;
      item.Cancelled = false;
      changed = true;
    }
  }
  if (changed) task.Set("checklist", checklist::Encode(parsed.Items));
}

}  // namespace

// Stored dates have four-digit years, so year 10000 is refused here before it can be written to a
// record.
bool storableYear(const temporal::Date& date) {
  return date.Year >= 0 && date.Year <= 9999;
}

// Surrounding blanks are a reason to refuse, not something to trim: " +1d" fails although "+1d"
// passes. The rule must be unchanged by both trims, since each has its own idea of a blank.
bool validStoredRule(std::string_view rule) {
  return !rule.empty() && recur::TrimBlank(rule) == rule &&
         json::TrimUnicodeSpace(rule) == rule && recur::Cookie(rule);
}

std::optional<temporal::Date> storedDate(const record::Record& task,
                                         std::string_view name) {
  return temporal::ParseDate(task.String(name));
}

// This never reports an error. Empty, malformed or non-object input gives a default TimeObject,
// and a member of the wrong type leaves just that member at its default, so a caller cannot tell a
// damaged part from an absent one.
TimeObject decodeTimeObject(std::string_view raw) {
  TimeObject out;
  if (raw.empty()) return out;
  absl::StatusOr<json::Decoded> value = json::Decode(raw);
  if (!value.ok() || value->Kind != json::ValueKind::kMap) return out;
  using Kind = json::ValueKind;
  if (const json::Decoded* local = json::Member(*value, "local");
      local != nullptr && local->Kind == Kind::kString) {
    out.Local = local->Text;
  }
  if (const json::Decoded* zone = json::Member(*value, "timezone");
      zone != nullptr && zone->Kind == Kind::kString) {
    out.Timezone = zone->Text;
  }
  if (const json::Decoded* fold = json::Member(*value, "fold");
      fold != nullptr) {
    if (std::optional<int64_t> n = json::DecodedInt(*fold)) {
      out.Fold = *n;
    }
  }
  return out;
}

// Nothing comes back for an empty date. A good date with a damaged time, such as a local time of
// "25:00", still gives a value, with the date kept and the local time empty.
std::optional<temporal::Value> temporalFromRecord(const record::Record& task,
                                                  std::string_view name) {
  const std::string date = task.String(name);
  if (date.empty()) return std::nullopt;
  const TimeObject time =
      decodeTimeObject(task.Get(timeKey(name)).value_or(""));
  // A fold outside 0 and 1 is refused like any damaged time part.
  const int fold = time.Fold == 0 || time.Fold == 1 ? int(time.Fold) : 2;
  return temporal::FromRecord(date, time.Local, time.Timezone, fold, false);
}

// Asks whether the time stored beside the named date could also stand on another day. The record's
// own date in that field is not read; the candidate comes in as the date argument.
bool temporalCandidateValid(const record::Record& task, std::string_view name,
                            const temporal::Date& date,
                            const temporal::Context& context) {
  const std::string key = timeKey(name);
  // The last field of that key counts, should a record hold several.
  std::optional<std::string_view> raw;
  for (const json::Field& field : task.Fields) {
    if (field.Key == key) raw = field.Value;
  }
  // Without a time part the value is a plain date, and no clock change can rule it out.
  if (!raw || *raw == "null") return true;
  const TimeObject time = decodeTimeObject(*raw);
  // The range is tested before the cast to int, because a wide value such as 4294967296 could
  // otherwise narrow to 0 and pass.
  if (time.Fold != 0 && time.Fold != 1) return false;
  absl::StatusOr<temporal::Value> value = temporal::NewValue(
      date, time.Local, time.Timezone, int(time.Fold), false);
  if (!value.ok()) return false;
  return value->Instant(context).ok();
}

// Only marks at the very start of a line are cleared. An indented "  - [X] nested" keeps its mark.
std::string uncheckChecklist(std::string_view body) {
  if (body.find("- [x] ") == std::string_view::npos &&
      body.find("- [X] ") == std::string_view::npos) {
    return std::string(body);
  }
  std::string out(body);
  size_t line = 0;
  // A body ending in a newline leaves line equal to the size, which ends the loop before the
  // compare.
  while (line < out.size()) {
    if (out.compare(line, 6, "- [x] ") == 0 ||
        out.compare(line, 6, "- [X] ") == 0) {
      // Index 3 is the mark inside "- [x] ". One byte replaces one byte, so the offsets found so
      // far stay valid.
      out[line + 3] = ' ';
    }
    const size_t newline = out.find('\n', line);
    if (newline == std::string::npos) break;
    line = newline + 1;
  }
  return out;
}

// An empty result means the next date can be stored; otherwise the result is the message to show.
// Only dates are weighed here, without the times stored beside them.
std::string unreachableRecurrence(std::string_view rule,
                                  const temporal::Date& anchor,
                                  const temporal::Date& today) {
  absl::StatusOr<recur::CivilDate> next =
      recur::NextDate(rule, recur::ToCivil(anchor), recur::ToCivil(today));
  if (!next.ok()) return std::string(next.status().message());
  const std::string text = next->String();
  // The date parser serves as the test of storability: "10000-01-06" does not parse and is named
  // in the message.
  if (temporal::ParseDate(text)) return "";
  return "recurrence would roll to " + text + std::string(kOutsideStoredYears);
}

// Every refusal returns before the first write, so an invalid outcome leaves the record as it was;
// keep new checks above the writes. The index must name an existing record. The state field is not
// set here.
PatchOutcome advanceRecurrence(Records& records, size_t index,
                               const PatchContext& context) {
  record::Record& task = records[index];
  const std::string rule = task.String("recur");
  if (!validStoredRule(rule))
    return invalidOutcome("invalid recurrence cookie");
  const std::optional<temporal::Date> scheduled = storedDate(task, "scheduled");
  const std::optional<temporal::Date> deadline = storedDate(task, "deadline");
  if (!scheduled && !deadline) {
    return invalidOutcome("recurrence requires a valid date");
  }
  const std::string_view anchor_field = recurrenceAnchorField(task);
  const std::string_view other_field =
      anchor_field == "scheduled" ? "deadline" : "scheduled";
  const std::optional<temporal::Value> anchor =
      temporalFromRecord(task, anchor_field);
  // One readable date is not enough if the anchor is the damaged one: scheduled 2025-01-01 with
  // deadline 2025-02-30 is refused when the deadline anchors.
  if (!anchor) return invalidOutcome("recurrence requires a valid date");
  const std::optional<temporal::Date> other =
      anchor_field == "scheduled" ? deadline : scheduled;
  // Signed days from the anchor to the other date. With scheduled 2025-03-03 and an anchoring
  // deadline 2025-03-05 it is -2, so a next deadline of 2025-03-12 puts scheduled on 2025-03-10.
  const int64_t offset = other ? other->Sub(anchor->Date) : 0;

  // The filter speaks for the other date alone; it stays empty when there is none. The anchor's
  // own time reaches the search through the anchor value.
  recur::DateTest filter;
  if (other) {
    filter = [&](const temporal::Date& candidate) {
      const temporal::Date moved = candidate.AddDays(offset);
      return storableYear(moved) &&
             temporalCandidateValid(task, other_field, moved, context.Context);
    };
  }
  absl::StatusOr<temporal::Date> next = recur::NextTemporalDate(
      rule, anchor_field == "scheduled", filter, *anchor, context.Context);
  if (!next.ok()) return invalidOutcome(std::string(next.status().message()));

  // An other date that could not be read is left exactly as written.
  if (other) task.SetString(other_field, next->AddDays(offset).ISO());
  task.SetString(anchor_field, next->ISO());
  removeDeferTags(task);
  task.Delete("lead_skip");

  std::string body = task.String("body");
  // A checklist field takes over from the marks in the body, which then stay as history while
  // reopenChecklist clears the items.
  if (!task.Has("checklist")) body = uncheckChecklist(body);
  // The newline separates the log line from earlier text; an empty body gets the log line alone,
  // without a blank line first.
  if (!body.empty()) body.push_back('\n');
  body += "- Did [" + context.Today.ISO() + "].";
  task.SetString("body", body);
  reopenChecklist(task);
  rollDelegationForward(task, context);

  return okOutcome(task);
}

}  // namespace zorvil::store::internal
