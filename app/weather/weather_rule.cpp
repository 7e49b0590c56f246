/*
 * Turns weather rules and their latest outcomes into JSON and back, words them for the user and
 * decides when a rule may be checked. dueDay converts an instant to the clock of the rule's place
 * and gives a day key or nothing; for a match on that day taskBody builds the request and asks
 * scheduledTime for the start. Nothing here changes the rule: a new outcome has to be put in last
 * from outside, where the next dueDay reads it.
 */
#include "weather/weather_rule.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "absl/time/civil_time.h"
#include "core/json.h"
#include "core/time_zone.h"
#include "core/unicode.h"
#include "weather/open_meteo.h"

namespace orvanta::weather {
namespace {

using State = WeatherOutcome::State;

// Must keep the order of State: rawValue indexes it by the enumerator and fromJson turns a found
// position back into one, so "unconfirmed" at index 2 is State::unconfirmed.
constexpr std::array<std::string_view, 4> kStates = {"noMatch", "failed",
                                                     "unconfirmed", "created"};
// Indexed by the numeric value of WeatherCondition, so a new or moved condition needs the same
// change here.
constexpr std::array<std::string_view, 5> kConditionTexts = {
    "Clear day", "Dry day", "Rainy day", "Snowy day", "Freezing day"};

// The zero padding makes text order equal date order, which the comparisons in dueDay rely on.
std::string dayText(const absl::CivilDay& day) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d",
                static_cast<int>(day.year()), day.month(), day.day());
  return text;
}

// The view points into the argument, which must outlive it. A text shorter than four characters
// comes back whole.
std::string_view yearOf(std::string_view day) { return day.substr(0, 4); }

}  // namespace

std::string_view rawValue(State state) {
  return kStates[static_cast<std::size_t>(state)];
}

// The day is taken as any string; its format is not checked here.
WeatherOutcome WeatherOutcome::fromJson(const nlohmann::json& value) {
  WeatherOutcome outcome;
  outcome.day = core::required<std::string>(value, "day");
  const std::string state = core::required<std::string>(value, "state");
  const auto found = std::find(kStates.begin(), kStates.end(), state);
  if (found == kStates.end()) {
    throw core::DecodingError("state",
                              core::DecodingError::Problem::kInvalidValue);
  }
  outcome.state = static_cast<State>(found - kStates.begin());
  outcome.taskId = core::optional<std::string>(value, "taskId");
  outcome.message = core::optional<std::string>(value, "message");
  return outcome;
}

// ordered_json keeps insertion order, so adding the keys alphabetically is what sorts them in the
// output.
nlohmann::ordered_json WeatherOutcome::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["day"] = day;
  if (message.has_value()) out["message"] = *message;
  out["state"] = std::string(rawValue(state));
  if (taskId.has_value()) out["taskId"] = *taskId;
  return out;
}

std::string summary(const WeatherOutcome& outcome) {
  switch (outcome.state) {
    case State::noMatch:
      return "Checked " + outcome.day + " \xC2\xB7 No match";
    case State::failed:
      return outcome.message.value_or(
          "Couldn\xE2\x80\x99t check the forecast.");
    case State::unconfirmed:
      return "Check Zorvil before retrying. The last save couldn\xE2\x80\x99t "
             "be confirmed.";
    case State::created:
      return "Task added \xC2\xB7 " + outcome.day;
  }
  return {};
}

bool needsAttention(State state) {
  return state == State::failed || state == State::unconfirmed;
}

std::string_view conditionText(WeatherCondition condition) {
  return kConditionTexts[static_cast<std::size_t>(condition)];
}

WeatherRule WeatherRule::fromJson(const nlohmann::json& value) {
  WeatherRule rule;
  rule.id = core::required<std::string>(value, "id");
  rule.title = core::required<std::string>(value, "title");
  rule.month = core::required<int>(value, "month");
  const auto condition = core::required<nlohmann::json>(value, "condition");
  // Rethrown with the member name, so the error tells where in the rule the bad value sits.
  try {
    rule.condition = conditionFromJson(condition);
  } catch (const core::DecodingError& e) {
    throw e.within("condition");
  }
  rule.place = core::required<WeatherPlace>(value, "place");
  rule.enabled = core::required<bool>(value, "enabled");
  rule.last = core::optional<WeatherOutcome>(value, "last");
  return rule;
}

nlohmann::ordered_json WeatherRule::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["condition"] = std::string(rawValue(condition));
  out["enabled"] = enabled;
  out["id"] = id;
  if (last.has_value()) out["last"] = last->toJson();
  out["month"] = month;
  out["place"] = place.toJson();
  out["title"] = title;
  return out;
}

std::string WeatherRule::phrase() const {
  std::string text(conditionText(condition));
  // The texts are ASCII.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return "First " + text + " in " + core::monthName(month);
}

// Works through the refusals first: disabled, unknown time zone, wrong month, before 07:00 at the
// place. What remains depends on the last outcome and on whether the user asked for a retry.
std::optional<std::string> WeatherRule::dueDay(absl::Time now,
                                               bool retry) const {
  if (!enabled) return std::nullopt;
  const std::optional<absl::TimeZone> zone = core::loadTimeZone(place.timezone);
  if (!zone.has_value()) return std::nullopt;
  const absl::CivilSecond local = absl::ToCivilSecond(now, *zone);
  if (local.month() != month || local.hour() < 7) return std::nullopt;
  std::string candidate = dayText(absl::CivilDay(local));
  if (retry) {
    // A retry yields today, not the day that failed: unconfirmed on 2025-03-02 and retried on
    // 2025-03-05 gives "2025-03-05".
    if (last.has_value() && needsAttention(last->state) &&
        yearOf(last->day) == yearOf(candidate)) {
      return candidate;
    }
    return std::nullopt;
  }
  if (!last.has_value()) return candidate;
  // Day keys compare as text in date order.
  if (last->day >= candidate) return std::nullopt;
  // Any outcome from an earlier year no longer counts, so a task created on 2024-03-05 leaves the
  // rule due on 2025-03-05.
  if (yearOf(last->day) != yearOf(candidate)) return candidate;
  // After no match or a failure the rule tries again on a later day. A created or unconfirmed task
  // stops it for the year, since another check could add the task twice.
  if (last->state == State::noMatch || last->state == State::failed) {
    return candidate;
  }
  return std::nullopt;
}

std::string WeatherRule::scheduledTime(std::string_view day, absl::Time now,
                                       int leadMinutes) const {
  static constexpr std::string_view kEarliest = "07:00";
  const std::optional<absl::TimeZone> zone = core::loadTimeZone(place.timezone);
  if (!zone.has_value()) return std::string(kEarliest);
  // A lead of 120 counts as 60 and one of -5 as 0.
  const int lead = std::clamp(leadMinutes, 0, 60);
  // At 07:12 with a lead of 15 this is 07:29, which the rounding below lifts to 07:30.
  const absl::CivilSecond start =
      absl::ToCivilSecond(now + absl::Minutes(lead) + absl::Minutes(2), *zone);
  // The added minutes can cross midnight: 23:58 becomes 00:00 of the next day, which is no longer
  // the due day.
  if (dayText(absl::CivilDay(start)) != day) return std::string(kEarliest);
  // Rounds up to a multiple of five and stops at 1435, which is 23:55. Without the cap 23:59 would
  // round to 1440 and print as "24:00".
  const int minutes =
      std::min(start.hour() * 60 + (start.minute() + 4) / 5 * 5, 1435);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", minutes / 60, minutes % 60);
  // Both texts are zero-padded "HH:MM", so the greater text is the later time; "06:05" becomes
  // "07:00".
  return std::max(std::string(text), std::string(kEarliest));
}

nlohmann::ordered_json WeatherRule::taskBody(std::string_view day,
                                             absl::Time now,
                                             int leadMinutes) const {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["title"] = title;
  body["state"] = "TODO";
  body["scheduled"] = std::string(day);
  body["scheduled_time"] = {{"local", scheduledTime(day, now, leadMinutes)},
                            {"timezone", place.timezone}};
  body["body"] = "Orvanta \xC2\xB7 " + phrase() + " \xC2\xB7 " +
                 place.displayName() + "\nForecast by Open-Meteo \xC2\xB7 " +
                 kOpenMeteoSite;
  return body;
}

}  // namespace orvanta::weather
