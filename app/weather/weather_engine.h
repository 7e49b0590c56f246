#pragma once

#include <QCoroTask>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "core/async.h"
#include "weather/open_meteo.h"
#include "weather/weather_rule.h"
#include "weather/weather_store.h"

namespace orvanta::weather {

// Runs the weather rules of one library: finds the due rules, fetches each
// city's forecast once, and on a match creates the task through `capture`,
// recording every outcome in the rules file so that a rule adds at most one
// task a year and never a second one while the first is in doubt.
// Runs on the main thread; the file work goes to the thread pool, and the
// provider and the capture are awaited, so no thread waits. `provider`
// must outlive the engine.
class WeatherEngine {
 public:
  // Creates the task of a matched rule for its day and answers the task's
  // id; any error means the task may or may not exist.
  using Capture = std::function<QCoro::Task<std::string>(WeatherRule rule,
                                                         std::string day)>;

  struct Checked {
    std::string ruleId;
    WeatherOutcome outcome;

    // {"ruleId": ..., "outcome": {...}}.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Checked&, const Checked&) = default;
  };

  WeatherEngine(WeatherStore store, WeatherProvider& provider, Capture capture);

  [[nodiscard]] const WeatherStore& store() const { return store_; }
  [[nodiscard]] WeatherProvider& provider() const { return provider_; }

  // Checks every rule due at `now`, or retries the rule `retry` only, and
  // answers one result per rule checked, in file order. Holds the rules'
  // lock from its second load to its end (busy when held elsewhere); takes
  // no lock and writes nothing when no rule is due. A retry of an unknown id
  // is unknownRule, of a rule not retryable now cannotRetry; a failed save
  // is storage. Ends with core::Cancelled at its checkpoints once `token` is
  // cancelled; outcomes saved before stay.
  [[nodiscard]] QCoro::Task<std::vector<Checked>> check(
      absl::Time now, std::optional<std::string> retry,
      core::CancelToken token = {});

 private:
  WeatherStore store_;
  WeatherProvider& provider_;
  Capture capture_;
};

}  // namespace orvanta::weather
