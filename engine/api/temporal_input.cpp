// Dates, time objects, repeat rules and lead times of task write bodies.
#include <string>
#include <utility>

#include "api/validate.h"
#include "json/text.h"
#include "lead/lead.h"
#include "recur/rule.h"
#include "temporal/date.h"
#include "timezones/timezones.h"

namespace zorvil::api::internal {
namespace {

// True for empty text too; isoShape's length check keeps its slices from being empty.
bool digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Exactly YYYY-MM-DD in ASCII digits.
bool isoShape(std::string_view text) {
  // The length is tested first, so the fixed indexes and slices below stay in range. "2024-3-10"
  // has 9 characters and stops here.
  return text.size() == 10 && text[4] == '-' && text[7] == '-' &&
         digits(text.substr(0, 4)) && digits(text.substr(5, 2)) &&
         digits(text.substr(8, 2));
}

// The shape check must come first: it leaves only short runs of digits, on which std::stoi cannot
// throw. "2024-02-30" has the right shape, so NewDate has to refuse it.
std::optional<temporal::Date> calendarDate(std::string_view text) {
  if (!isoShape(text)) return std::nullopt;
  return temporal::NewDate(std::stoi(std::string(text.substr(0, 4))),
                           std::stoi(std::string(text.substr(5, 2))),
                           std::stoi(std::string(text.substr(8, 2))));
}

// The value of a time on a date, checked as the body's time is checked; a
// floating time must exist in the context's zone on that date.
absl::StatusOr<temporal::Value> timeOnDate(const temporal::Date& date,
                                           std::string_view local,
                                           std::string_view zone, int fold,
                                           const temporal::Context& context) {
  absl::StatusOr<temporal::Value> value =
      temporal::NewValue(date, local, zone, fold, true);
  if (!value.ok()) return value.status();
  if (value->Floating()) {
    // Only the status counts; the instant is dropped and the value is returned still floating.
    absl::StatusOr<absl::Time> at = value->Instant(context);
    if (!at.ok()) return at.status();
  }
  return value;
}

}  // namespace

// Returns nullopt when the field is acceptable. The two messages tell a wrong form from an
// impossible day: "2024-3-10" gets the first, "2024-02-30" the second.
std::optional<httpError> validateISODate(const jsonObject& body,
                                         std::string_view name) {
  if (body.isNull(name)) return std::nullopt;
  const std::optional<std::string> text = body.text(name);
  if (!text || !isoShape(*text)) {
    return invalidField(std::string(name),
                        "must be an ISO YYYY-MM-DD date or null");
  }
  if (!calendarDate(*text)) {
    return invalidField(std::string(name), "must be a real calendar date");
  }
  return std::nullopt;
}

// Compares the raw JSON text, so only a bare 0 or 1 counts; 1.0 and a quoted "1" do not. A missing
// fold and a bad one both give nullopt, so a caller that must tell them apart asks has("fold") as
// well.
std::optional<int> foldValue(const jsonObject& time) {
  const auto it = time.Values.find("fold");
  if (it == time.Values.end()) return std::nullopt;
  const std::string_view raw = json::TrimJSONSpace(it->second);
  if (raw == "0") return 0;
  if (raw == "1") return 1;
  return std::nullopt;
}

// Checks the time object by itself, without a date; whether the time exists on a certain day is
// settled later by timeOnDate. The first failing check decides the answer: unknown keys, then
// local, timezone and fold.
std::optional<httpError> validateTimeInput(const jsonObject& body,
                                           std::string_view name) {
  if (body.isNull(name)) return std::nullopt;
  const std::string field(name);
  const std::optional<jsonObject> time = body.object(name);
  if (!time) return invalidField(field, "must be an object or null");
  std::string unknown;
  // Gathers the unknown keys before refusing, so one answer names them together: keys "a" and "b"
  // give "contains unknown fields: a, b".
  for (const std::string& key : time->Keys) {
    if (key == "local" || key == "timezone" || key == "fold") continue;
    if (!unknown.empty()) unknown += ", ";
    unknown += key;
  }
  if (!unknown.empty()) {
    return invalidField(field, "contains unknown fields: " + unknown);
  }
  if (!time->has("local")) return invalidField(field + ".local", "is required");
  const std::optional<std::string> local = time->text("local");
  if (time->isNull("local") || !local || !temporal::ValidLocal(*local)) {
    return invalidField(field + ".local", "must use HH:MM minute precision");
  }
  if (time->has("timezone") && !time->isNull("timezone")) {
    const std::optional<std::string> zone = time->text("timezone");
    if (!zone) {
      return invalidField(field + ".timezone",
                          "must be a time zone identifier");
    }
    // Loaded only to learn whether the zone can be used; the zone is dropped and the loader's
    // message becomes the field's error.
    absl::StatusOr<timezones::Zone> loaded = timezones::Load(*zone);
    if (!loaded.ok()) {
      return invalidField(field + ".timezone",
                          std::string(loaded.status().message()));
    }
  }
  if (time->has("fold") && !foldValue(*time)) {
    return invalidField(field + ".fold", "must be 0 or 1");
  }
  return std::nullopt;
}

// Expects a body that validateTimeInput has accepted, since wrong texts would turn into defaults
// here instead of errors. The name is that of the date field: "scheduled" reads "scheduled_time".
// A missing fold counts as 0.
checked<temporal::Value> temporalInput(const jsonObject& body,
                                       std::string_view name,
                                       const temporal::Date& date,
                                       const temporal::Context& context) {
  const std::string field = std::string(name) + "_time";
  const std::optional<jsonObject> time = body.object(field);
  if (!time) return invalidField(field, "must be an object or null");
  absl::StatusOr<temporal::Value> value =
      timeOnDate(date, time->text("local").value_or(""),
                 time->text("timezone").value_or(""),
                 foldValue(*time).value_or(0), context);
  if (!value.ok()) {
    return invalidField(field, std::string(value.status().message()));
  }
  return *std::move(value);
}

// Works out the value a task would have after the patch, taking from the stored task whatever the
// body leaves out. An empty optional means no date. With 2024-03-10 at 09:00 stored, a body with
// only the date 2024-03-11 gives 09:00 on 2024-03-11.
checked<std::optional<temporal::Value>> temporalPatchValue(
    const jsonObject& body, std::string_view name, const store::Item& task,
    const temporal::Context& context) {
  const std::string field(name);
  const std::string time_field = field + "_time";
  std::string text;
  if (body.has(name)) {
    // A null date becomes empty text, which the check below turns into no value.
    text = body.isNull(name) ? "" : body.text(name).value_or("");
  } else {
    // Any name other than "scheduled" reads the deadline.
    text = name == "scheduled" ? task.Scheduled : task.Deadline;
  }
  // Without a date there is nothing to put a time on, so the time field is not looked at.
  if (text.empty()) return std::optional<temporal::Value>();
  const std::optional<temporal::Date> date = calendarDate(text);
  if (!date) return invalidField(field, "must be a real calendar date");
  const temporal::Value all_day{*date, "", "", 0};
  if (body.has(time_field)) {
    // A null time keeps the date and drops the time of day. It must be caught before
    // temporalInput, which expects an object.
    if (body.isNull(time_field)) return std::optional(all_day);
    checked<temporal::Value> value = temporalInput(body, name, *date, context);
    if (httpError* e = std::get_if<httpError>(&value)) return std::move(*e);
    return std::optional(std::get<temporal::Value>(std::move(value)));
  }
  const std::optional<temporal::Value> stored =
      taskquery::TemporalValue(name, task);
  if (!stored || stored->LocalTime.empty()) return std::optional(all_day);
  // The stored time is checked again because it may not exist on the new date, as when clocks go
  // forward. The error names the date field, as the body holds no time field.
  absl::StatusOr<temporal::Value> moved = timeOnDate(
      *date, stored->LocalTime, stored->Timezone, stored->Fold, context);
  if (!moved.ok()) {
    return invalidField(field, std::string(moved.status().message()));
  }
  return std::optional(*std::move(moved));
}

// Returns the parser's canonical form, so different spellings of one rule can be stored alike.
// "off" becomes empty text when clearing is allowed and is refused otherwise. A missing text is
// parsed as "".
checked<std::string> normalizeRecurrence(const jsonObject& body,
                                         bool clearing) {
  const recur::ParseResult r =
      recur::Parse(body.text("recurrence").value_or(""), ".+");
  if (!r.Message.empty()) return invalidField("recurrence", r.Message);
  if (r.Canonical == "off") {
    if (clearing) return std::string();
    return invalidField("recurrence", "must name a schedule, not \"off\"");
  }
  return r.Canonical;
}

// Follows the same pattern as normalizeRecurrence: the parser's message comes first, then "off"
// either clears or is refused, and otherwise the parser's stored form is returned.
checked<std::string> normalizeLead(const jsonObject& body, bool clearing) {
  const lead::Result r = lead::Parse(body.text("lead").value_or(""));
  if (!r.Message.empty()) return invalidField("lead", r.Message);
  if (r.IsOff()) {
    if (clearing) return std::string();
    return invalidField("lead", "must name a span, not \"off\"");
  }
  return r.Stored;
}

}  // namespace zorvil::api::internal
