/*
 * Checks the weather rules of one store at a given time and records what came of each. A run first
 * loads the rules without the lock and returns if none is due; otherwise, or on a retry, it takes
 * the lock, loads again and walks the list. Each due rule gets its city's forecast from the run's
 * own cache or the provider, and a match goes on to the capture. The file is saved whenever a
 * rule's last outcome changes, so a run that stops midway loses no earlier result.
 */
#include "weather/weather_engine.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <variant>

#include "absl/container/flat_hash_map.h"
#include "core/errors.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

using State = WeatherOutcome::State;
using Rules = std::vector<WeatherRule>;

// A city's forecast of this run, or the error fetching it ended with.
using Fetched = std::variant<WeatherForecast, std::exception_ptr>;

// An exception_ptr can only be sorted by type by rethrowing it. It must not be null, which check()
// ensures by testing it first.
bool isCancellation(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::Cancelled&) {
    return true;
  } catch (...) {
    return false;
  }
}

std::string describe(const std::exception_ptr& error) {
  return core::describe(error).toStdString();
}

}  // namespace

// The ordered type keeps "ruleId" ahead of "outcome"; a sorted object would swap them.
nlohmann::ordered_json WeatherEngine::Checked::toJson() const {
  return {{"ruleId", ruleId}, {"outcome", outcome.toJson()}};
}

WeatherEngine::WeatherEngine(WeatherStore store, WeatherProvider& provider,
                             Capture capture)
    : store_(std::move(store)),
      provider_(provider),
      capture_(std::move(capture)) {}

QCoro::Task<std::vector<WeatherEngine::Checked>> WeatherEngine::check(
    absl::Time now, std::optional<std::string> retry, core::CancelToken token) {
  // Copies for the pool's jobs, which a destroyed run may outlive.
  const WeatherStore store = store_;
  auto loadJob = [store] { return std::make_shared<Rules>(store.load()); };

  // The frequent runs that find nothing due neither lock nor write.
  if (!retry.has_value()) {
    const std::shared_ptr<Rules> rules =
        co_await core::runConcurrently(loadJob);
    if (std::none_of(rules->begin(), rules->end(), [now](const auto& rule) {
          return rule.dueDay(now, false).has_value();
        })) {
      co_return std::vector<Checked>{};
    }
  }

  auto lockJob = [store] { return store.acquireLock(); };
  // Held in this frame: every way out of the run releases it.
  const core::FileLock lock = co_await core::runConcurrently(lockJob);
  // Loaded anew under the lock: another run may have saved since the first load, and working from
  // the old list would overwrite its outcomes.
  const std::shared_ptr<Rules> rules = co_await core::runConcurrently(loadJob);
  // Writes the whole list. The job shares the list and has its own store, so it outlives this
  // frame if need be; each save is awaited before a rule changes again, so the job never reads a
  // list being edited.
  const auto save = [&store, &rules]() -> QCoro::Task<> {
    auto job = [store, rules] { store.save(*rules); };
    co_await core::runConcurrently(std::move(job));
  };

  if (retry.has_value()) {
    const auto found = std::find_if(
        rules->begin(), rules->end(),
        [&](const WeatherRule& rule) { return rule.id == *retry; });
    if (found == rules->end()) {
      throw WeatherError(WeatherError::Kind::unknownRule);
    }
    // Uses the same `now` as the loop below, so a rule that passes here is due there too.
    if (!found->dueDay(now, true).has_value()) {
      throw WeatherError(WeatherError::Kind::cannotRetry);
    }
  }

  // With rules a and b in one city and c in another, a fetches, b reuses the forecast or the
  // error, and c fetches: two requests.
  absl::flat_hash_map<WeatherPlace, Fetched> forecasts;
  std::vector<Checked> results;
  for (WeatherRule& rule : *rules) {
    if (retry.has_value() && rule.id != *retry) continue;
    token.throwIfCancelled();
    const std::optional<std::string> day = rule.dueDay(now, retry.has_value());
    if (!day.has_value()) continue;

    // One request per city and run, a failed one included.
    auto cached = forecasts.find(rule.place);
    if (cached == forecasts.end()) {
      Fetched fetched;
      try {
        fetched = co_await provider_.dailyForecast(rule.place, *day, token);
      } catch (...) {
        fetched = std::current_exception();
      }
      cached = forecasts.emplace(rule.place, std::move(fetched)).first;
    }
    std::exception_ptr error;
    bool matched = false;
    if (const auto* forecast = std::get_if<WeatherForecast>(&cached->second)) {
      try {
        matched = forecast->matches(rule.condition, *day);
      } catch (...) {
        error = std::current_exception();
      }
    } else {
      error = std::get<std::exception_ptr>(cached->second);
    }

    if (error) {
      // A cancelled fetch must end the run and not be recorded as the day's failure.
      token.throwIfCancelled();
      if (isCancellation(error)) std::rethrow_exception(error);
      const WeatherOutcome failed{
          .day = *day, .state = State::failed, .message = describe(error)};
      // A creation in doubt stays recorded as such.
      if (!rule.last.has_value() || rule.last->state != State::unconfirmed) {
        rule.last = failed;
        co_await save();
      }
      // Answers the new failure even where the file keeps an older unconfirmed outcome, so the two
      // can differ.
      results.push_back({rule.id, failed});
      continue;
    }

    // The last checkpoint for this rule: the capture is not given the token.
    token.throwIfCancelled();
    if (!matched) {
      rule.last = WeatherOutcome{.day = *day, .state = State::noMatch};
      co_await save();
      results.push_back({rule.id, *rule.last});
      continue;
    }

    // Recorded before the task is asked for, so that a run that never
    // learns the answer creates no second task.
    rule.last = WeatherOutcome{.day = *day, .state = State::unconfirmed};
    co_await save();
    std::string taskId;
    // A catch block cannot co_await, so the error is carried out of it and saved below.
    std::exception_ptr captureError;
    try {
      taskId = co_await capture_(rule, *day);
    } catch (...) {
      captureError = std::current_exception();
    }
    if (captureError) {
      rule.last = WeatherOutcome{.day = *day,
                                 .state = State::unconfirmed,
                                 .message = describe(captureError)};
    } else {
      rule.last = WeatherOutcome{
          .day = *day, .state = State::created, .taskId = std::move(taskId)};
    }
    co_await save();
    results.push_back({rule.id, *rule.last});
  }
  co_return results;
}

}  // namespace orvanta::weather
