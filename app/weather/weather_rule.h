#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "weather/forecast.h"
#include "weather/place.h"

namespace orvanta::weather {

// What the latest check of a rule found.
struct WeatherOutcome {
  enum class State { noMatch, failed, unconfirmed, created };

  std::string day;  // "YYYY-MM-DD", local at the rule's place
  State state = State::noMatch;
  std::optional<std::string> taskId{};   // with created only
  std::optional<std::string> message{};  // with failed, and unconfirmed

  // Reads an object: "day" and "state" required. Throws
  // core::DecodingError, also for an unknown state.
  [[nodiscard]] static WeatherOutcome fromJson(const nlohmann::json& value);
  // Absent members are left out.
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  friend bool operator==(const WeatherOutcome&,
                         const WeatherOutcome&) = default;
};

// "noMatch", "failed", "unconfirmed" or "created".
[[nodiscard]] std::string_view rawValue(WeatherOutcome::State state);
// The line a list shows for an outcome.
[[nodiscard]] std::string summary(const WeatherOutcome& outcome);
// Whether the user should look at a rule in this state.
[[nodiscard]] bool needsAttention(WeatherOutcome::State state);

// A condition as a list names it: "Clear day", "Dry day", "Rainy day",
// "Snowy day", "Freezing day".
[[nodiscard]] std::string_view conditionText(WeatherCondition condition);

// A rule adding one task a year on the first day of `month` whose forecast
// at `place` meets `condition`.
struct WeatherRule {
  std::string id;
  std::string title;
  int month = 1;  // 1-12
  WeatherCondition condition = WeatherCondition::clear;
  WeatherPlace place{};
  bool enabled = true;
  std::optional<WeatherOutcome> last{};

  // Every member required but "last". Throws core::DecodingError.
  [[nodiscard]] static WeatherRule fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  // "First rainy day in March", the month in the process locale.
  [[nodiscard]] std::string phrase() const;

  // The local day at the place on which the rule is due at `now`, or none:
  // during its month from 07:00, once a day until this year's task exists.
  // A retry is due only after a failed or unconfirmed check this year.
  [[nodiscard]] std::optional<std::string> dueDay(absl::Time now,
                                                  bool retry) const;

  // The task's local start "HH:MM" on `day`: the first five-minute mark
  // from `now` + lead (0-60 minutes) + 2 minutes, from 07:00 to 23:55, and
  // "07:00" when that moment is not on `day`.
  [[nodiscard]] std::string scheduledTime(std::string_view day, absl::Time now,
                                          int leadMinutes) const;

  // The body of the task-creation request for a match on `day`.
  [[nodiscard]] nlohmann::ordered_json taskBody(std::string_view day,
                                                absl::Time now,
                                                int leadMinutes) const;

  friend bool operator==(const WeatherRule&, const WeatherRule&) = default;
};

}  // namespace orvanta::weather
