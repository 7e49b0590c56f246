#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "weather/forecast.h"
#include "weather/place.h"

namespace orvanta::weather {

// The services every weather feature uses, and the addresses credited
// wherever their data is shown.
inline constexpr char kGeocoderAddress[] =
    "https://geocoding-api.open-meteo.com/v1/";
inline constexpr char kForecastAddress[] =
    "https://api.open-meteo.com/v1/forecast";
inline constexpr char kOpenMeteoSite[] = "https://open-meteo.com/";
inline constexpr char kGeoNamesSite[] = "https://www.geonames.org/";
inline constexpr char kCcBy4Licence[] =
    "https://creativecommons.org/licenses/by/4.0/";

// Place search and one-day forecasts. Each operation fails with a
// WeatherError or, once `token` is cancelled, with core::Cancelled.
class WeatherProvider {
 public:
  virtual ~WeatherProvider() = default;

  // Valid places for a search text, in the service's order (at most 8).
  // A text of fewer than 2 characters after trimming is invalidPlace.
  [[nodiscard]] virtual QCoro::Task<std::vector<WeatherPlace>> searchPlaces(
      QString text, core::CancelToken token) = 0;
  // The valid place of that GeoNames id, else invalidPlace.
  [[nodiscard]] virtual QCoro::Task<WeatherPlace> lookupPlace(
      std::int64_t id, core::CancelToken token) = 0;
  // The daily forecast of `day` ("YYYY-MM-DD", local at the place),
  // unchecked: matches() decides whether it covers the day.
  [[nodiscard]] virtual QCoro::Task<WeatherForecast> dailyForecast(
      WeatherPlace place, std::string day, core::CancelToken token) = 0;
};

// The Open-Meteo client: one GET per call over a network manager of its own
// (no cookies, no cache, no redirects followed), at most 14 seconds on
// `clock` for the whole request, only a 200 whose body reads as the answer
// accepted; any other failure is serviceUnavailable. Calls share nothing
// and may overlap; call and resume on the main thread, which the client
// only waits on (bodies are decoded on the thread pool). `clock` must
// outlive every call.
class OpenMeteo final : public WeatherProvider {
 public:
  // `geocoder` ends in "/v1/" ("search" and "get" are appended); `weather`
  // is the forecast's full address.
  explicit OpenMeteo(core::Clock& clock,
                     QString geocoder = QString::fromLatin1(kGeocoderAddress),
                     QString weather = QString::fromLatin1(kForecastAddress));

  [[nodiscard]] QCoro::Task<std::vector<WeatherPlace>> searchPlaces(
      QString text, core::CancelToken token) override;
  [[nodiscard]] QCoro::Task<WeatherPlace> lookupPlace(
      std::int64_t id, core::CancelToken token) override;
  [[nodiscard]] QCoro::Task<WeatherForecast> dailyForecast(
      WeatherPlace place, std::string day, core::CancelToken token) override;

  // The longest a whole request may take, and the largest body read.
  static constexpr absl::Duration kTimeLimit = absl::Seconds(14);
  static constexpr qsizetype kBodyLimit = 4 * 1024 * 1024;

 private:
  core::Clock& clock_;
  QString geocoder_;
  QString weather_;
};

// A coordinate as the shortest decimal that reads back as the same double,
// never in exponent form, a whole number with ".0": "10.0", "-3.5".
[[nodiscard]] std::string coordinateText(double degrees);

}  // namespace orvanta::weather
