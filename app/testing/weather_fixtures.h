#pragma once

// Places, moments, held tasks and an Open-Meteo stand-in the weather tests
// share.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "core/clock.h"
#include "list/list_test_snapshot.h"
#include "testing/http_stand_in.h"
#include "weather/open_meteo.h"
#include "weather/place.h"

namespace orvanta::testing::weather_fixtures {

using weather::OpenMeteo;
using weather::WeatherPlace;
using weather::WeatherProvider;

// The geocoder's answer for Berlin, as berlin() reads.
inline constexpr char kBerlinAnswer[] =
    R"({"id":2950159,"name":"Berlin","latitude":52.5,"longitude":13.4,)"
    R"("country":"Germany","timezone":"Europe/Berlin"})";

// 1 June 2025 without a drop of rain, and no low: frost cannot be told.
inline constexpr char kDryDay[] =
    R"({"daily":{"time":["2025-06-01"],"weather_code":[3],)"
    R"("precipitation_sum":[0.0],"rain_sum":[0.0],"showers_sum":[0.0],)"
    R"("snowfall_sum":[0.0]}})";

// 2025-06-01 10:00 in Berlin.
inline const absl::Time kJuneMorning = absl::FromUnixSeconds(1748764800);

inline WeatherPlace berlin(std::int64_t id = 2950159) {
  return {.id = id,
          .name = "Berlin",
          .country = "Germany",
          .latitude = 52.5,
          .longitude = 13.4,
          .timezone = "Europe/Berlin"};
}

// An outline task tagged "defer" and held for `condition` at `city`.
inline nlohmann::json heldTask(
    const std::string& id, const std::string& city,
    const std::string& condition = "dry",
    std::optional<std::string> scheduled = "2025-06-01") {
  nlohmann::json members = {
      {"revision", "rev-" + id},
      {"weather_hold", {{"city", city}, {"condition", condition}}},
      {"tags", {"defer"}}};
  if (scheduled.has_value()) members["scheduled"] = *scheduled;
  return list::testing::taskJson(id, members);
}

// The Open-Meteo client over a loopback stand-in that answers the places in
// `places` and `forecast` for every forecast (none: the service fails), so
// no test reaches the network. Main thread.
class StandInWeather {
 public:
  StandInWeather()
      : client_(clock_, standIn_.base() + QStringLiteral("/v1/"),
                standIn_.base() + QStringLiteral("/v1/forecast")) {
    using Answer = HttpStandIn::Answer;
    standIn_.setHandler(
        [this](const HttpStandIn::Request& request) -> std::optional<Answer> {
          if (request.path == QStringLiteral("/v1/get")) {
            const auto id = request.queryValue(QStringLiteral("id"));
            const auto found = places.find(id ? id->toLongLong() : 0);
            if (found == places.end()) return Answer{.status = 404};
            return Answer{.body = QByteArray::fromStdString(
                              found->second.toJson().dump())};
          }
          if (request.path == QStringLiteral("/v1/search")) {
            return Answer{.body = search};
          }
          if (request.path == QStringLiteral("/v1/forecast")) {
            if (!forecast.has_value()) return Answer{.status = 503};
            return Answer{.body = *forecast};
          }
          return std::nullopt;
        });
  }

  [[nodiscard]] bool listening() const { return standIn_.listening(); }
  [[nodiscard]] WeatherProvider& provider() { return client_; }
  // The city ids looked up, in order.
  [[nodiscard]] std::vector<std::int64_t> lookups() const {
    std::vector<std::int64_t> ids;
    for (const auto& r : standIn_.requests()) {
      if (r.path == QStringLiteral("/v1/get")) {
        ids.push_back(
            r.queryValue(QStringLiteral("id")).value_or("").toLongLong());
      }
    }
    return ids;
  }
  // The day of each forecast asked for, in order.
  [[nodiscard]] std::vector<std::string> forecasts() const {
    std::vector<std::string> days;
    for (const auto& r : standIn_.requests()) {
      if (r.path == QStringLiteral("/v1/forecast")) {
        days.push_back(r.queryValue(QStringLiteral("start_date"))
                           .value_or("")
                           .toStdString());
      }
    }
    return days;
  }

  std::map<std::int64_t, WeatherPlace> places{{2950159, berlin()},
                                              {1234, berlin(1234)}};
  std::optional<QByteArray> forecast = QByteArray(kDryDay);
  // The answer to every place search: by default, no place.
  QByteArray search = QByteArray("{}");

 private:
  core::FakeClock clock_;
  HttpStandIn standIn_;
  OpenMeteo client_;
};

}  // namespace orvanta::testing::weather_fixtures
