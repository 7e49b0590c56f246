#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::weather {

// The weather a rule or a follow-up waits for.
enum class WeatherCondition { clear, dry, rain, snow, frost };

inline constexpr std::array<WeatherCondition, 5> kAllConditions = {
    WeatherCondition::clear, WeatherCondition::dry, WeatherCondition::rain,
    WeatherCondition::snow, WeatherCondition::frost};

// "clear", "dry", "rain", "snow" or "frost".
[[nodiscard]] std::string_view rawValue(WeatherCondition condition);
// The condition of exactly that text (case-sensitive), else none.
[[nodiscard]] std::optional<WeatherCondition> conditionFromRaw(
    std::string_view raw);
// A condition in JSON: its raw value. Throws core::DecodingError for any
// other value.
[[nodiscard]] WeatherCondition conditionFromJson(const nlohmann::json& value);

// The daily block of a forecast answer: element i of each list belongs to
// day i of `time`. A list or an element the service left null is none.
struct WeatherForecast {
  template <typename T>
  using Daily = std::optional<std::vector<std::optional<T>>>;

  std::vector<std::string> time;    // "YYYY-MM-DD", local at the place
  Daily<std::int64_t> weatherCode;  // WMO weather interpretation code
  Daily<double> precipitation;      // mm
  Daily<double> rain;               // mm
  Daily<double> showers;            // mm
  Daily<double> snowfall;           // cm
  Daily<double> low;                // lowest temperature at 2 m, °C

  // "time" required, the other lists optional. Throws core::DecodingError.
  [[nodiscard]] static WeatherForecast fromJson(const nlohmann::json& value);

  // Whether `day` meets `condition`. Throws WeatherError forecastUnavailable
  // unless the forecast covers exactly that day and holds each value the
  // condition needs. A NaN value never matches.
  [[nodiscard]] bool matches(WeatherCondition condition,
                             std::string_view day) const;
};

}  // namespace orvanta::weather
