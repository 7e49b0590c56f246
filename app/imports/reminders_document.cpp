/*
 * Turns reminders as read into the text of one JSON import document. build takes them in order and
 * asks entry for one item each; entry hands date parts to when, rules to repeatRule and alarms to
 * bell. A missing value is dropped by not adding its key, and a rule or date that cannot be
 * written leaves the rest of the item standing. Moments are written in UTC; the zone passed down
 * from build matters just for the end day of a rule. Keys are added in any convenient order, since
 * the writer sorts them.
 */
#include "imports/reminders_document.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/json.h"

namespace orvanta::imports {
namespace {

constexpr char kFormat[] = "zorvil-import/1";
// The source the items come from, as the engine's importer names it.
constexpr char kApp[] = "Apple Reminders";

// Indexed by the store's frequency number, so the order must stay 0 daily to 3 yearly. repeatRule
// checks against 3 before it indexes; a longer table needs that bound changed too.
constexpr std::array<const char*, 4> kFrequencies = {"daily", "weekly",
                                                     "monthly", "yearly"};
constexpr std::array<const char*, 7> kWeekdays = {
    "sunday",   "monday", "tuesday", "wednesday",
    "thursday", "friday", "saturday"};

// Guards the table index, which is the weekday less one: 1 gives "sunday", 7 "saturday". 0, an
// unset first day, gives none, as does 9.
std::optional<std::string> weekdayName(int weekday) {
  if (weekday < 1 || weekday > 7) return std::nullopt;
  return kWeekdays[static_cast<std::size_t>(weekday - 1)];
}

// %S drops the fraction, so 08:30:00.7 is written 08:30:00Z. The Z is literal text and holds
// because the time is formatted in UTC.
std::string moment(absl::Time t) {
  return absl::FormatTime("%Y-%m-%dT%H:%M:%SZ", t, absl::UTCTimeZone());
}

// Year 2025, month 3, day 7 give "2025-03-07". The widest values take 20, 11 and 11 characters,
// which with two dashes and the terminator is 45 of the 48 bytes.
std::string dayText(std::int64_t year, int month, int day) {
  char out[48];
  std::snprintf(out, sizeof out, "%04lld-%02d-%02d",
                static_cast<long long>(year), month, day);
  return out;
}

void putList(nlohmann::ordered_json& out, const char* key,
             const std::vector<int>& values) {
  if (!values.empty()) out[key] = values;
}

void putText(nlohmann::ordered_json& out, const char* key,
             const std::optional<std::string>& value) {
  if (value && !value->empty()) out[key] = *value;
}

// Half-seconds away from zero; a value beyond the integers is held at
// their end, one that is no number counts as none.
std::int64_t wholeSeconds(double seconds) {
  if (std::isnan(seconds)) return 0;
  const double rounded = std::round(seconds);
  // As a double this literal is 2 to the 63rd, one above the largest integer. The comparisons
  // below must therefore include equality, because casting a double outside the range is
  // undefined.
  constexpr double kLimit = 9223372036854775807.0;
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<nlohmann::ordered_json> RemindersDocument::when(
    const DateParts& parts) {
  if (!parts.year || !parts.month || !parts.day) return std::nullopt;
  nlohmann::ordered_json out = {
      {"date", dayText(*parts.year, *parts.month, *parts.day)}};
  // An hour without a minute gives the day alone. The zone is written with a time and not
  // otherwise, so an all-day date loses its zone; seconds are never written.
  if (parts.hour && parts.minute) {
    char time[32];
    std::snprintf(time, sizeof time, "%02d:%02d", *parts.hour, *parts.minute);
    out["time"] = time;
    putText(out, "timezone", parts.timeZone);
  }
  return out;
}

std::optional<nlohmann::ordered_json> RemindersDocument::repeatRule(
    const SourceReminder::Rule& rule, const absl::TimeZone& zone) {
  // Must come before the table lookup below, which has no bounds check of its own.
  if (rule.frequency < 0 || rule.frequency > 3) return std::nullopt;
  nlohmann::ordered_json out = {
      {"frequency", kFrequencies[static_cast<std::size_t>(rule.frequency)]}};
  // An interval of 1 is left unsaid, and 0 or a negative one is treated the same way.
  if (rule.interval >= 2) out["interval"] = rule.interval;
  nlohmann::ordered_json days = nlohmann::ordered_json::array();
  for (const SourceReminder::Rule::Day& day : rule.daysOfTheWeek) {
    const std::optional<std::string> name = weekdayName(day.weekday);
    // One bad weekday costs itself and not the rule: 2, 6 and 9 give monday and friday.
    if (!name) continue;
    nlohmann::ordered_json weekday = {{"day", *name}};
    if (day.week != 0) weekday["week"] = day.week;
    days.push_back(std::move(weekday));
  }
  if (!days.empty()) out["days_of_week"] = std::move(days);
  putList(out, "days_of_month", rule.daysOfTheMonth);
  putList(out, "months_of_year", rule.monthsOfTheYear);
  putList(out, "set_positions", rule.setPositions);
  putList(out, "weeks_of_year", rule.weeksOfTheYear);
  putList(out, "days_of_year", rule.daysOfTheYear);
  if (const auto first = weekdayName(rule.firstDayOfTheWeek)) {
    out["first_day_of_week"] = *first;
  }
  // A count wins over a date when both are set. A count below 1 falls through to the date, if
  // there is one.
  if (rule.endCount && *rule.endCount >= 1) {
    out["end"] = {{"count", *rule.endCount}};
  } else if (rule.endDate) {
    // The day depends on the zone: 23:30 UTC on 30 June is already 1 July in Berlin.
    const absl::CivilDay day = absl::ToCivilDay(*rule.endDate, zone);
    out["end"] = {{"until", dayText(day.year(), day.month(), day.day())}};
  }
  return out;
}

nlohmann::ordered_json RemindersDocument::bell(
    const SourceReminder::Alarm& alarm) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const auto& place = alarm.place;
  // A place counts with a title or with both coordinates, and then hides the alarm's times. With
  // half a coordinate and no title the alarm is written as a timed one.
  if (place &&
      (!place->title.empty() || (place->latitude && place->longitude))) {
    nlohmann::ordered_json spot = nlohmann::ordered_json::object();
    if (!place->title.empty()) spot["title"] = place->title;
    if (place->latitude) spot["latitude"] = *place->latitude;
    if (place->longitude) spot["longitude"] = *place->longitude;
    if (place->radius && *place->radius > 0) spot["radius"] = *place->radius;
    out["location"] = std::move(spot);
    if (alarm.proximity == 1) out["proximity"] = "enter";
    if (alarm.proximity == 2) out["proximity"] = "leave";
  } else if (alarm.absoluteDate) {
    out["at"] = moment(*alarm.absoluteDate);
  } else {
    // The last resort, so an alarm with nothing set gives an offset of 0.
    out["offset_seconds"] = wholeSeconds(alarm.relativeOffset);
  }
  return out;
}

nlohmann::ordered_json RemindersDocument::entry(const SourceReminder& reminder,
                                                const absl::TimeZone& zone) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!reminder.externalID.empty()) out["id"] = reminder.externalID;
  // Written even when empty, so an item has a title whatever else is missing.
  out["title"] = reminder.title;
  putText(out, "notes", reminder.notes);
  putText(out, "url", reminder.url);
  if (!reminder.list.empty()) out["list"] = reminder.list;
  if (reminder.priority >= 1 && reminder.priority <= 9) {
    out["priority"] = reminder.priority;
  }
  if (reminder.start) {
    if (auto start = when(*reminder.start)) out["start"] = std::move(*start);
  }
  if (reminder.due) {
    if (auto due = when(*reminder.due)) out["due"] = std::move(*due);
  }
  if (reminder.completed) {
    out["completed"] = true;
    if (reminder.completionDate) {
      out["completed_at"] = moment(*reminder.completionDate);
    }
  }
  if (!reminder.rules.empty()) {
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    for (const SourceReminder::Rule& rule : reminder.rules) {
      if (auto written = repeatRule(rule, zone)) {
        rules.push_back(std::move(*written));
      }
    }
    // Stays in the item as an empty list when none of the rules could be written.
    out["recurrence"] = std::move(rules);
  }
  if (!reminder.alarms.empty()) {
    nlohmann::ordered_json alarms = nlohmann::ordered_json::array();
    for (const SourceReminder::Alarm& alarm : reminder.alarms) {
      alarms.push_back(bell(alarm));
    }
    out["alarms"] = std::move(alarms);
  }
  putText(out, "location", reminder.location);
  if (reminder.created) out["created_at"] = moment(*reminder.created);
  if (reminder.modified) out["modified_at"] = moment(*reminder.modified);
  return out;
}

RemindersDocument::Built RemindersDocument::build(
    const std::vector<SourceReminder>& reminders, absl::Time exportedAt,
    const absl::TimeZone& zone) {
  // Made an array up front so that no reminders give [] and not null.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  for (const SourceReminder& reminder : reminders) {
    items.push_back(entry(reminder, zone));
  }
  const nlohmann::ordered_json document = {
      {"format", kFormat},
      {"source", {{"app", kApp}, {"exported_at", moment(exportedAt)}}},
      {"items", std::move(items)}};
  Built built;
  built.text =
      core::writeJson(document, {.sortedKeys = true, .escapeSlashes = false});
  // Equals the number of items, because entry gives one for each reminder and skips none.
  built.count = static_cast<std::int64_t>(reminders.size());
  return built;
}

}  // namespace orvanta::imports
