/*
 * Turns the to-dos of iCalendar files into the importer's own lists and reminders. The coroutines
 * lists() and reminders() wrap the blocking statics readLists and readReminders in a closure and
 * await it through core::runConcurrently. Both statics call ICalCollections::read for themselves;
 * the object keeps only a folder and a zone, no parsed data. reminderOf converts one to-do, using
 * the helpers above it for single properties, rules and alarms. A missing or out-of-range value
 * becomes an empty optional or a default, not an error. Times take two forms: partsOf keeps the
 * written fields, momentOf fixes an instant.
 */
#include "imports/system_reminder_source.h"

#include <libical/ical.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "absl/time/civil_time.h"
#include "core/async.h"
#include "core/time_zone.h"
#include "platform/ical_collections.h"

namespace orvanta::imports {
namespace {

using platform::ICalCollections;
using platform::ICalFolderState;

// Copies the characters, so the result outlives libical's own buffer. Null gives no value, while
// an empty string stays a present, empty value.
std::optional<std::string> text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The TZID a time value names, when the zone database knows it.
std::optional<std::string> knownZone(icalproperty* p) {
  icalparameter* tzid =
      icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER);
  if (tzid == nullptr) return std::nullopt;
  const char* name = icalparameter_get_tzid(tzid);
  // The load is a test here: momentOf dereferences the result of loading the same name without
  // checking it, so a name that fails to load must not get past this line.
  if (name == nullptr || !core::loadTimeZone(name)) return std::nullopt;
  return std::string(name);
}

// Range check only: the day is held to 31, not to the length of its month, and second 60 is let
// through for leap seconds. absl::CivilSecond in momentOf carries such values over, so 23:59:60
// becomes 00:00:00 of the next day. A date without a clock part skips the clock checks.
bool sane(const icaltimetype& t) {
  return !icaltime_is_null_time(t) && t.year >= 1 && t.year <= 9999 &&
         t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
         (t.is_date || (t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
                        t.minute <= 59 && t.second >= 0 && t.second <= 60));
}

std::optional<DateParts> partsOf(icalproperty* p) {
  if (p == nullptr) return std::nullopt;
  const icaltimetype t = icalvalue_get_datetime(icalproperty_get_value(p));
  if (!sane(t)) return std::nullopt;
  // An all-day value leaves hour, minute, second and timeZone at these empty initialisers; only
  // the branch below fills them.
  DateParts parts{t.year, t.month, t.day, {}, {}, {}, {}};
  if (!t.is_date) {
    parts.hour = t.hour;
    parts.minute = t.minute;
    parts.second = t.second;
    if (icaltime_is_utc(t)) {
      parts.timeZone = "UTC";
    } else {
      // A floating time and one with an unknown TZID both end with no zone here, so the two can't
      // be told apart afterwards.
      parts.timeZone = knownZone(p);
    }
  }
  return parts;
}

// A time value as a moment: "Z" in UTC, a known TZID in that zone, others
// (floating, all-day, unknown zones) in `zone`.
std::optional<absl::Time> momentOf(const icaltimetype& t, icalproperty* p,
                                   const absl::TimeZone& zone) {
  if (!sane(t)) return std::nullopt;
  // An all-day value counts as midnight at the start of its day.
  const absl::CivilSecond civil(t.year, t.month, t.day, t.is_date ? 0 : t.hour,
                                t.is_date ? 0 : t.minute,
                                t.is_date ? 0 : t.second);
  if (!t.is_date && icaltime_is_utc(t)) {
    return absl::FromCivil(civil, absl::UTCTimeZone());
  }
  // Callers pass a null property when the value has no TZID of its own, as ruleOf does for UNTIL.
  // All-day values skip the lookup too, so a TZID on them has no effect.
  if (!t.is_date && p != nullptr) {
    if (auto name = knownZone(p)) {
      return absl::FromCivil(civil, *core::loadTimeZone(*name));
    }
  }
  // FromCivil settles clock changes: a repeated local time gives the earlier instant, a skipped
  // one the moment of the change.
  return absl::FromCivil(civil, zone);
}

std::optional<absl::Time> momentOf(icalproperty* p,
                                   const absl::TimeZone& zone) {
  if (p == nullptr) return std::nullopt;
  return momentOf(icalvalue_get_datetime(icalproperty_get_value(p)), p, zone);
}

int frequencyOf(icalrecurrencetype_frequency f) {
  switch (f) {
    case ICAL_DAILY_RECURRENCE:
      return 0;
    case ICAL_WEEKLY_RECURRENCE:
      return 1;
    case ICAL_MONTHLY_RECURRENCE:
      return 2;
    case ICAL_YEARLY_RECURRENCE:
      return 3;
    // Hourly, minutely and secondly rules, and a rule without a usable frequency, share -1; the
    // rest of the rule is still filled in.
    default:
      return -1;
  }
}

template <std::size_t N>
std::vector<int> numbers(const short (&values)[N]) {
  std::vector<int> out;
  // libical ends a shorter list with the marker value. A completely full array has no marker, so
  // the bound N has to stop the loop then.
  for (std::size_t i = 0; i < N && values[i] != ICAL_RECURRENCE_ARRAY_MAX;
       ++i) {
    out.push_back(values[i]);
  }
  return out;
}

SourceReminder::Rule ruleOf(icalproperty* p, const absl::TimeZone& zone) {
  const icalrecurrencetype r = icalproperty_get_rrule(p);
  SourceReminder::Rule rule;
  rule.frequency = frequencyOf(r.freq);
  rule.interval = r.interval;
  for (std::size_t i = 0;
       i < ICAL_BY_DAY_SIZE && r.by_day[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i) {
    // libical packs weekday and position into one number. With Sunday as 1, "2MO" gives {2, 2},
    // "-1FR" gives {6, -1} and a plain "MO" gives {2, 0}, where 0 means every such weekday.
    rule.daysOfTheWeek.push_back(
        {static_cast<int>(icalrecurrencetype_day_day_of_week(r.by_day[i])),
         icalrecurrencetype_day_position(r.by_day[i])});
  }
  rule.daysOfTheMonth = numbers(r.by_month_day);
  for (std::size_t i = 0;
       i < ICAL_BY_MONTH_SIZE && r.by_month[i] != ICAL_RECURRENCE_ARRAY_MAX;
       ++i) {
    // The month is unpacked because libical can store a leap-month flag in the same number.
    rule.monthsOfTheYear.push_back(
        icalrecurrencetype_month_month(r.by_month[i]));
  }
  rule.setPositions = numbers(r.by_set_pos);
  rule.weeksOfTheYear = numbers(r.by_week_no);
  rule.daysOfTheYear = numbers(r.by_year_day);
  // The parser fills in Monday when the rule names no first day.
  const char* written = icalproperty_get_value_as_string(p);
  // week_start alone can't show whether the rule named a day, so the rule's text is searched for
  // the part itself.
  if (written != nullptr && strcasestr(written, "WKST=") != nullptr) {
    rule.firstDayOfTheWeek = static_cast<int>(r.week_start);
  }
  // libical leaves count at 0 when the rule has no COUNT, so endCount is set from 1 upwards only.
  if (r.count >= 1) rule.endCount = r.count;
  // Without UNTIL this is a null time, which sane() rejects, so endDate stays empty.
  rule.endDate = momentOf(r.until, nullptr, zone);
  return rule;
}

// The value of the parameter `name` of an X- property.
std::optional<std::string> xParameter(icalproperty* p, const char* name) {
  for (icalparameter* q =
           icalproperty_get_first_parameter(p, ICAL_ANY_PARAMETER);
       q != nullptr;
       q = icalproperty_get_next_parameter(p, ICAL_ANY_PARAMETER)) {
    const char* xname = icalparameter_get_xname(q);
    // Names compare without regard to case, and the first match wins even when it has no value.
    if (xname != nullptr && strcasecmp(xname, name) == 0) {
      return text(icalparameter_get_xvalue(q));
    }
  }
  return std::nullopt;
}

icalproperty* xProperty(icalcomponent* c, const char* name) {
  for (icalproperty* p = icalcomponent_get_first_property(c, ICAL_X_PROPERTY);
       p != nullptr; p = icalcomponent_get_next_property(c, ICAL_X_PROPERTY)) {
    const char* xname = icalproperty_get_x_name(p);
    if (xname != nullptr && strcasecmp(xname, name) == 0) return p;
  }
  return nullptr;
}

std::optional<double> finite(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  // strtod reports overflow only through errno and never clears it, so an older error would
  // otherwise reject a good number. "1e999" fails on errno, "inf" and "nan" on isfinite. Text
  // after the number is ignored: "100m" gives 100.
  errno = 0;
  const double value = std::strtod(text, &end);
  if (end == text || errno != 0 || !std::isfinite(value)) return std::nullopt;
  return value;
}

// "geo:52.5,13.4" as its two coordinates.
void readGeo(const char* value, SourceReminder::Place& place) {
  if (value == nullptr || strncasecmp(value, "geo:", 4) != 0) return;
  const std::string rest(value + 4);
  const std::size_t comma = rest.find(',');
  if (comma == std::string::npos) return;
  const std::optional<double> latitude = finite(rest.substr(0, comma).c_str());
  std::string second = rest.substr(comma + 1);
  // Drops an altitude and any parameters: from "geo:52.5,13.4,30;u=10" the second part is
  // "13.4,30;u=10" and becomes "13.4".
  second = second.substr(0, second.find_first_of(",;"));
  const std::optional<double> longitude = finite(second.c_str());
  // Both coordinates are set or neither, so a place never gets half a position from here.
  if (latitude && longitude) {
    place.latitude = latitude;
    place.longitude = longitude;
  }
}

SourceReminder::Alarm alarmOf(icalcomponent* valarm) {
  SourceReminder::Alarm alarm;
  if (icalproperty* p =
          icalcomponent_get_first_property(valarm, ICAL_TRIGGER_PROPERTY)) {
    const icaltriggertype trigger = icalproperty_get_trigger(p);
    // A trigger is either a moment or a duration, and libical leaves the time null for a duration.
    // The time must be tested first, as the duration is only meaningful without it.
    if (!icaltime_is_null_time(trigger.time)) {
      alarm.absoluteDate = momentOf(trigger.time, p, absl::UTCTimeZone());
    } else if (!icaldurationtype_is_bad_duration(trigger.duration)) {
      // Whole seconds, negative before the reference time: "-PT15M" gives -900.
      alarm.relativeOffset = icaldurationtype_as_int(trigger.duration);
    }
  }
  if (icalproperty* p = xProperty(valarm, "X-APPLE-STRUCTURED-LOCATION")) {
    SourceReminder::Place place;
    place.title = xParameter(p, "X-TITLE").value_or("");
    // The temporary string lives until the end of the full expression, so its c_str() is valid
    // while finite() reads it. A missing or unreadable radius becomes 0.
    place.radius = finite(xParameter(p, "X-APPLE-RADIUS").value_or("").c_str())
                       .value_or(0);
    readGeo(icalproperty_get_value_as_string(p), place);
    alarm.place = std::move(place);
  }
  if (icalproperty* p = xProperty(valarm, "X-APPLE-PROXIMITY")) {
    const char* value = icalproperty_get_value_as_string(p);
    // Arriving is 1 and departing 2; any other text leaves the field's default.
    if (value != nullptr && strcasecmp(value, "ARRIVE") == 0)
      alarm.proximity = 1;
    if (value != nullptr && strcasecmp(value, "DEPART") == 0)
      alarm.proximity = 2;
  }
  return alarm;
}

std::optional<std::string> property(icalcomponent* c, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(c, kind);
  if (p == nullptr) return std::nullopt;
  return text(icalproperty_get_value_as_string(p));
}

}  // namespace

SystemReminderSource::SystemReminderSource(QString folder, absl::TimeZone zone)
    : folder_(std::move(folder)), zone_(zone) {}

ReminderAccess SystemReminderSource::currentAccess() {
  return ICalCollections::stateOf(folder_) == ICalFolderState::kUnreadable
             ? ReminderAccess::kDenied
             : ReminderAccess::kAuthorized;
}

QCoro::Task<ReminderAccess> SystemReminderSource::requestAccess() {
  co_return currentAccess();
}

// The readers are named before they are awaited: GCC 12 mishandles a
// capturing lambda made inside the awaited expression.
QCoro::Task<std::vector<ReminderList>> SystemReminderSource::lists() {
  // The folder is copied into the closure, so the work on the other thread doesn't touch this
  // object.
  auto read = [folder = folder_] { return readLists(folder); };
  std::vector<ReminderList> out =
      co_await core::runConcurrently(std::move(read));
  co_return out;
}

QCoro::Task<std::vector<SourceReminder>> SystemReminderSource::reminders(
    std::vector<std::string> ids, bool completed) {
  std::vector<SourceReminder> out;
  // No ids means no reminders, answered without reading the folder.
  if (ids.empty()) co_return out;
  auto read = [folder = folder_, ids = std::move(ids), completed,
               zone = zone_] {
    return readReminders(folder, ids, completed, zone);
  };
  out = co_await core::runConcurrently(std::move(read));
  co_return out;
}

std::vector<ReminderList> SystemReminderSource::readLists(
    const QString& folder) {
  const ICalCollections collections = ICalCollections::read(folder);
  // Runs parallel to collections(): the position forEachTodo hands out indexes both. Collections
  // never visited stay false and are skipped below.
  std::vector<bool> holds(collections.collections().size(), false);
  collections.forEachTodo([&holds](std::size_t position, icalcomponent*) {
    holds[position] = true;
  });
  std::vector<ReminderList> out;
  for (std::size_t i = 0; i < holds.size(); ++i) {
    if (!holds[i]) continue;
    const platform::ICalCollection& c = collections.collections()[i];
    out.push_back({c.id, c.title, std::nullopt});
  }
  // No list has an account, so the order is the titles'.
  std::stable_sort(out.begin(), out.end(),
                   [](const ReminderList& a, const ReminderList& b) {
                     // Compares bytes, so "Zoo" sorts before "apple". The stable sort keeps equal
                     // titles in collection order.
                     return a.title < b.title;
                   });
  return out;
}

std::vector<SourceReminder> SystemReminderSource::readReminders(
    const QString& folder, const std::vector<std::string>& ids, bool completed,
    const absl::TimeZone& zone) {
  // As a set, an id given twice selects its collection once.
  const std::set<std::string> only(ids.begin(), ids.end());
  const ICalCollections collections = ICalCollections::read(folder, only);
  std::vector<SourceReminder> out;
  collections.forEachTodo([&](std::size_t position, icalcomponent* todo) {
    SourceReminder reminder =
        reminderOf(todo, collections.collections()[position].title, zone);
    // With `completed` true finished to-dos are added to the open ones, not returned alone.
    if (completed || !reminder.completed) out.push_back(std::move(reminder));
  });
  return out;
}

SourceReminder SystemReminderSource::reminderOf(icalcomponent* todo,
                                                const std::string& list,
                                                const absl::TimeZone& zone) {
  SourceReminder r;
  r.externalID = text(icalcomponent_get_uid(todo)).value_or("");
  r.title = property(todo, ICAL_SUMMARY_PROPERTY).value_or("");
  r.list = list;
  r.notes = property(todo, ICAL_DESCRIPTION_PROPERTY);
  r.url = property(todo, ICAL_URL_PROPERTY);
  if (icalproperty* p =
          icalcomponent_get_first_property(todo, ICAL_PRIORITY_PROPERTY)) {
    r.priority = icalproperty_get_priority(p);
  }
  r.start =
      partsOf(icalcomponent_get_first_property(todo, ICAL_DTSTART_PROPERTY));
  r.due = partsOf(icalcomponent_get_first_property(todo, ICAL_DUE_PROPERTY));
  icalproperty* done =
      icalcomponent_get_first_property(todo, ICAL_COMPLETED_PROPERTY);
  // Either sign is enough. With only the status set, `done` is null, momentOf returns nothing and
  // the reminder is completed without a date.
  r.completed = done != nullptr ||
                icalcomponent_get_status(todo) == ICAL_STATUS_COMPLETED;
  if (r.completed) r.completionDate = momentOf(done, zone);
  for (icalproperty* p =
           icalcomponent_get_first_property(todo, ICAL_RRULE_PROPERTY);
       p != nullptr;
       p = icalcomponent_get_next_property(todo, ICAL_RRULE_PROPERTY)) {
    r.rules.push_back(ruleOf(p, zone));
  }
  for (icalcomponent* a =
           icalcomponent_get_first_component(todo, ICAL_VALARM_COMPONENT);
       a != nullptr;
       a = icalcomponent_get_next_component(todo, ICAL_VALARM_COMPONENT)) {
    // alarmOf searches the alarm's own properties, which leaves this walk over the to-do's
    // components undisturbed.
    r.alarms.push_back(alarmOf(a));
  }
  r.location = property(todo, ICAL_LOCATION_PROPERTY);
  r.created = momentOf(
      icalcomponent_get_first_property(todo, ICAL_CREATED_PROPERTY), zone);
  r.modified = momentOf(
      icalcomponent_get_first_property(todo, ICAL_LASTMODIFIED_PROPERTY), zone);
  return r;
}

}  // namespace orvanta::imports
