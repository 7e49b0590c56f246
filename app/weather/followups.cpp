/*
 * Finds the tasks held for weather in the engine's outline, asks for each city's forecast and
 * tells the engine which tasks are ready. release drives the rest: heldTasks picks the tasks due
 * by the engine's day, groupByCity sorts them under cityKey, and each city is then handled by
 * itself. The switch in the defaults is read again after awaits, since it can change while the
 * coroutine is suspended. A city's check time is written only once its tasks have been gone
 * through, so a city that drops out earlier is tried again on the next run.
 */
#include "weather/followups.h"

#include <charconv>
#include <exception>
#include <optional>
#include <utility>

#include "absl/time/civil_time.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/time_zone.h"
#include "engine/backend_error.h"
#include "engine/day_keys.h"
#include "weather/forecast.h"

namespace orvanta::weather {
namespace {

// "~" sorts after every day key, so an unscheduled task is never due.
std::string_view scheduledOrLast(const engine::Item& task) {
  // The view points into `task` and is good only while that task lives.
  return task.scheduled.has_value() ? std::string_view(*task.scheduled)
                                    : std::string_view("~");
}

void appendIds(std::vector<std::string>& to,
               const std::vector<engine::Item>& tasks) {
  for (const auto& task : tasks) to.push_back(task.id);
}

}  // namespace

nlohmann::ordered_json WeatherFollowups::Result::toJson() const {
  return {{"enabled", enabled}, {"released", released}, {"failures", failures}};
}

WeatherFollowups::WeatherFollowups(QString libraryNamespace,
                                   WeatherProvider& provider,
                                   core::Defaults& defaults)
    : namespace_(std::move(libraryNamespace)),
      provider_(provider),
      defaults_(defaults) {}

QString WeatherFollowups::switchKey(const QString& libraryNamespace) {
  return QStringLiteral("orvanta.followup.weather.") + libraryNamespace;
}

QString WeatherFollowups::checkedKey(const QString& libraryNamespace,
                                     std::int64_t city) {
  // Library "ab" and city 12 give "orvanta.lastWeatherCity.ab.12".
  return QStringLiteral("orvanta.lastWeatherCity.%1.%2")
      .arg(libraryNamespace)
      .arg(city);
}

QString WeatherFollowups::cityNameKey(const QString& libraryNamespace,
                                      std::string_view city) {
  return QStringLiteral("Orvanta.flow.city.") + libraryNamespace +
         QLatin1Char('.') +
         QString::fromUtf8(city.data(), static_cast<qsizetype>(city.size()));
}

bool WeatherFollowups::switchedOn() const {
  return defaults_.boolValue(switchKey(namespace_)).value_or(false);
}

std::vector<engine::Item> WeatherFollowups::heldTasks(
    std::string_view today, const nlohmann::json& nodes) {
  if (!nodes.is_array()) core::wrongKind("an array");
  std::vector<engine::Item> held;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The index goes into the error's path, so a bad third node is reported under "[2]".
    const std::string member = "[" + std::to_string(i) + "]";
    const auto task = core::withinMember<std::optional<engine::Item>>(
        member, [&] { return core::optional<engine::Item>(nodes[i], "task"); });
    if (!task.has_value() || !task->weatherHold.has_value()) continue;
    // Day keys compare as text: "2025-05-31" and "2025-06-01" are both due on "2025-06-01",
    // "2025-06-02" is not.
    if (scheduledOrLast(*task) <= today) held.push_back(std::move(*task));
  }
  return held;
}

std::map<std::int64_t, std::vector<engine::Item>> WeatherFollowups::groupByCity(
    std::vector<engine::Item> tasks) {
  std::map<std::int64_t, std::vector<engine::Item>> cities;
  for (auto& task : tasks) {
    // The key is read before the move, which may empty the task's text.
    const std::int64_t key = cityKey(task);
    cities[key].push_back(std::move(task));
  }
  return cities;
}

// "+12" gives 12, "-5" gives -5 and "1a" gives 0. release passes over keys below 1, so 0 serves as
// the mark for unusable text.
std::int64_t WeatherFollowups::cityKey(const engine::Item& task) {
  if (!task.weatherHold.has_value()) return 0;
  std::string_view text = task.weatherHold->city;
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  // Digits only from here, so from_chars sees no sign of its own; a
  // negative value is read with its sign so that INT64_MIN fits.
  const std::string digits = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

// Sends the revision the task had in the outline, so the engine can refuse if the task has changed
// since.
QCoro::Task<> WeatherFollowups::sendWeatherReady(
    engine::PairTransport& transport, const engine::Item& task) {
  (void)co_await transport.sendRequest(QStringLiteral("/tasks/") +
                                           QString::fromStdString(task.id) +
                                           QStringLiteral("/weather_ready"),
                                       QStringLiteral("POST"), std::nullopt,
                                       QString::fromStdString(task.revision));
}

QCoro::Task<WeatherFollowups::Result> WeatherFollowups::release(
    engine::PairTransport& transport, absl::Time now, bool force,
    core::CancelToken token) {
  if (!switchedOn()) co_return Result{};

  const engine::Packet outline = co_await transport.sendRequest(
      QStringLiteral("/views/outline"), QStringLiteral("GET"));
  const nlohmann::json& data = outline.data;
  const auto today = core::required<std::string>(data, "today");
  const auto* nodes = core::findMember(data, "nodes");
  // A null list is treated like an absent one; an empty array is fine and simply yields no cities.
  if (nodes == nullptr || nodes->is_null()) {
    throw core::DecodingError("nodes", core::DecodingError::Problem::kMissing);
  }
  std::vector<engine::Item> held =
      core::withinMember<std::vector<engine::Item>>(
          "nodes", [&] { return heldTasks(today, *nodes); });

  Result result;
  result.enabled = switchedOn();
  if (!result.enabled) co_return result;

  const double nowSeconds = absl::ToDoubleSeconds(now - absl::UnixEpoch());
  const auto cities = groupByCity(std::move(held));
  for (const auto& [city, tasks] : cities) {
    if (city < 1) continue;
    token.throwIfCancelled();
    if (!switchedOn()) co_return result;

    const QString checked = checkedKey(namespace_, city);
    // 1800 seconds are half an hour: a city checked at 10:00 is skipped at 10:29 and taken at
    // 10:30. A city without a stored time reads as 0 and is due.
    if (!force &&
        nowSeconds - defaults_.doubleValue(checked).value_or(0) < 1800) {
      continue;
    }

    std::optional<WeatherPlace> place;
    try {
      place = co_await provider_.lookupPlace(city, token);
    } catch (...) {
      // Cancellation must leave the run; another lookup error just leaves `place` empty, which is
      // counted as a failure below.
      token.throwIfCancelled();
    }
    const std::optional<absl::TimeZone> zone =
        place.has_value() ? core::loadTimeZone(place->timezone) : std::nullopt;
    if (!zone.has_value()) {
      appendIds(result.failures, tasks);
      continue;
    }

    const absl::CivilHour local = absl::ToCivilHour(now, *zone);
    // Before seven in the city nothing is checked. No check time is written either, so the first
    // run after seven is not held back by the interval.
    if (local.hour() < 7) continue;
    const std::string day = engine::dayKey(now, *zone);
    std::vector<const engine::Item*> due;
    for (const auto& task : tasks) {
      // The second filter uses the city's own day. If the engine is at 2025-06-01 and the city
      // still at 2025-05-31, a task for 2025-06-01 waits. The pointers stay valid because `cities`
      // is not changed.
      if (scheduledOrLast(task) <= day) due.push_back(&task);
    }
    if (due.empty() || !switchedOn()) continue;

    std::optional<WeatherForecast> forecast;
    try {
      forecast = co_await provider_.dailyForecast(*place, day, token);
    } catch (...) {
      token.throwIfCancelled();
    }
    if (!forecast.has_value()) {
      // Without a forecast the whole city counts as failed, including its tasks that are not due
      // yet.
      appendIds(result.failures, tasks);
      continue;
    }

    const std::string placeId = std::to_string(place->id);
    const bool named = place->isValid();
    bool matchFailed = false;
    for (const engine::Item* task : due) {
      const auto condition = conditionFromRaw(task->weatherHold->condition);
      if (!condition.has_value()) continue;
      // Compares the text and not the number: "+5" has the city key 5 but differs from "5", so it
      // stores no name.
      if (named && task->weatherHold->city == placeId) {
        defaults_.setText(cityNameKey(namespace_, placeId),
                          QString::fromStdString(place->displayName()));
      }
      token.throwIfCancelled();
      if (!switchedOn()) continue;
      bool matches = false;
      try {
        matches = forecast->matches(*condition, day);
      } catch (...) {
        token.throwIfCancelled();
        // The flag carries the failure out of the loop, as a `continue` here would only go on to
        // the next task and not the next city.
        matchFailed = true;
        break;
      }
      if (!matches) continue;
      try {
        co_await sendWeatherReady(transport, *task);
        result.released.push_back(task->id);
      } catch (const engine::BackendError& e) {
        // 404 and 412 mean the task is gone or has changed since the outline was read. That is no
        // failure; a later run sees the new state.
        if (e.status() != 404 && e.status() != 412) {
          result.failures.push_back(task->id);
        }
      } catch (...) {
        result.failures.push_back(task->id);
      }
    }
    if (matchFailed) {
      appendIds(result.failures, tasks);
      continue;
    }
    // Written also when no task matched or a release failed, so the city then rests for half an
    // hour unless `force` is set.
    defaults_.setDouble(checked, nowSeconds);
  }
  co_return result;
}

}  // namespace orvanta::weather
