#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/defaults.h"
#include "engine/item.h"
#include "engine/pair_transport.h"
#include "weather/open_meteo.h"

namespace orvanta::weather {

// Releases the follow-up tasks of one library that wait for the weather:
// each due city's local day is forecast once, and every held task whose
// condition that day meets is released with its own engine request. Built
// for one run; keeps nothing between runs but the defaults it writes.
// Runs on the main thread (the provider and `defaults` belong to it);
// `provider` and `defaults` must outlive every run.
class WeatherFollowups {
 public:
  struct Result {
    bool enabled = false;
    std::vector<std::string> released{};  // in the order of release
    std::vector<std::string> failures{};  // in the order they happened

    // {"enabled", "released", "failures"}, in that order.
    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Result&, const Result&) = default;
  };

  WeatherFollowups(QString libraryNamespace, WeatherProvider& provider,
                   core::Defaults& defaults);

  // The switch of the library's follow-up checks (absent reads as off).
  [[nodiscard]] static QString switchKey(const QString& libraryNamespace);
  // When `city` was last checked, in seconds since 1970.
  [[nodiscard]] static QString checkedKey(const QString& libraryNamespace,
                                          std::int64_t city);
  // The city's display name, for the flow editor.
  [[nodiscard]] static QString cityNameKey(const QString& libraryNamespace,
                                           std::string_view city);

  // One run at `now`; `force` lifts the per-city interval. Throws what
  // reading or decoding the outline throws, and core::Cancelled once
  // `token` is cancelled; a place, forecast or release failure only lands
  // in the result.
  [[nodiscard]] QCoro::Task<Result> release(engine::PairTransport& transport,
                                            absl::Time now, bool force,
                                            core::CancelToken token = {});

  // The outline's tasks with a weather hold scheduled by `today`, in order.
  // Throws core::DecodingError for a node or task that does not decode.
  [[nodiscard]] static std::vector<engine::Item> heldTasks(
      std::string_view today, const nlohmann::json& nodes);
  // The tasks under their city key, each list in the given order.
  [[nodiscard]] static std::map<std::int64_t, std::vector<engine::Item>>
  groupByCity(std::vector<engine::Item> tasks);
  // The hold's city read as a signed decimal ("+" allowed); 0 for empty
  // text, any other character or a value out of range.
  [[nodiscard]] static std::int64_t cityKey(const engine::Item& task);
  // POST "/tasks/<id>/weather_ready" at the task's revision.
  [[nodiscard]] static QCoro::Task<> sendWeatherReady(
      engine::PairTransport& transport, const engine::Item& task);

 private:
  [[nodiscard]] bool switchedOn() const;

  QString namespace_;
  WeatherProvider& provider_;
  core::Defaults& defaults_;
};

}  // namespace orvanta::weather
