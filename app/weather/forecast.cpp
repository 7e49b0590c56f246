/*
 * Reads the daily block of a forecast and decides whether a day meets a weather condition.
 * fromJson keeps missing lists and null elements as none and throws for values of the wrong kind;
 * matches() later turns a gap into forecastUnavailable, but just for the values its condition
 * reads. A forecast without rain data can therefore still answer for frost.
 */
#include "weather/forecast.h"

#include "core/json.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

// Indexed by the enumerator's value, so the order must stay that of WeatherCondition: frost is 4
// and finds "frost".
constexpr std::array<std::string_view, 5> kRawValues = {"clear", "dry", "rain",
                                                        "snow", "frost"};

// A daily list: absent when missing or null, its null elements none.
template <typename T>
WeatherForecast::Daily<T> dailyList(const nlohmann::json& block,
                                    const std::string& key) {
  const auto list = core::optional<nlohmann::json>(block, key);
  if (!list.has_value()) return std::nullopt;
  if (!list->is_array()) {
    throw core::DecodingError(key, core::DecodingError::Problem::kWrongKind,
                              "a list");
  }
  std::vector<std::optional<T>> out;
  out.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const nlohmann::json& element = (*list)[i];
    if (element.is_null()) {
      out.emplace_back();
      continue;
    }
    try {
      out.emplace_back(core::decodeJson<T>(element));
    } catch (const core::DecodingError& e) {
      // The inner call adds the index and the outer one the key, so a text in second place of
      // rain_sum is reported with both "[1]" and "rain_sum".
      throw e.within("[" + std::to_string(i) + "]").within(key);
    }
  }
  return out;
}

// The one value of a list that must hold exactly one present element.
template <typename T>
T dayValue(const WeatherForecast::Daily<T>& list) {
  // The size is tested before front(), which must not be called on an empty list.
  if (!list.has_value() || list->size() != 1 || !list->front().has_value()) {
    throw WeatherError(WeatherError::Kind::forecastUnavailable);
  }
  return *list->front();
}

}  // namespace

std::string_view rawValue(WeatherCondition condition) {
  return kRawValues[static_cast<std::size_t>(condition)];
}

std::optional<WeatherCondition> conditionFromRaw(std::string_view raw) {
  // Searches kAllConditions, so a new condition needs an entry there as well as in kRawValues.
  for (const WeatherCondition condition : kAllConditions) {
    if (rawValue(condition) == raw) return condition;
  }
  return std::nullopt;
}

WeatherCondition conditionFromJson(const nlohmann::json& value) {
  if (!value.is_string()) {
    throw core::DecodingError("", core::DecodingError::Problem::kWrongKind,
                              "a text");
  }
  const auto condition = conditionFromRaw(value.get_ref<const std::string&>());
  if (!condition.has_value()) {
    throw core::DecodingError("", core::DecodingError::Problem::kInvalidValue);
  }
  return *condition;
}

WeatherForecast WeatherForecast::fromJson(const nlohmann::json& value) {
  WeatherForecast forecast;
  forecast.time = core::required<std::vector<std::string>>(value, "time");
  forecast.weatherCode = dailyList<std::int64_t>(value, "weather_code");
  forecast.precipitation = dailyList<double>(value, "precipitation_sum");
  forecast.rain = dailyList<double>(value, "rain_sum");
  forecast.showers = dailyList<double>(value, "showers_sum");
  forecast.snowfall = dailyList<double>(value, "snowfall_sum");
  forecast.low = dailyList<double>(value, "temperature_2m_min");
  return forecast;
}

bool WeatherForecast::matches(WeatherCondition condition,
                              std::string_view day) const {
  // Checked before the switch, so a forecast for another day or for several days fails for each
  // condition, whatever its values.
  if (time.size() != 1 || time.front() != day) {
    throw WeatherError(WeatherError::Kind::forecastUnavailable);
  }
  // IEEE comparisons throughout: NaN matches nothing, -0.0 is zero.
  switch (condition) {
    case WeatherCondition::clear: {
      const std::int64_t code = dayValue(weatherCode);
      return code == 0 || code == 1;
    }
    case WeatherCondition::dry:
      return dayValue(precipitation) == 0.0;
    case WeatherCondition::rain: {
      // Both values are required: rain of 0.3 with showers null throws instead of matching. A NaN
      // in either makes the sum NaN, and the comparison false.
      const double total = dayValue(rain) + dayValue(showers);
      return total > 0.0;
    }
    case WeatherCondition::snow:
      return dayValue(snowfall) > 0.0;
    case WeatherCondition::frost:
      return dayValue(low) <= 0.0;
  }
  // Reached only by a value that is none of the five enumerators.
  return false;
}

}  // namespace orvanta::weather
