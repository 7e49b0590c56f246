#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/defaults.h"

namespace orvanta::engine {

// A weather condition: a GeoNames city id in decimal digits and one of
// "clear", "dry", "rain", "snow", "frost" (other texts are kept as they are).
struct FlowWeather {
  std::string city;
  std::string condition;

  [[nodiscard]] static FlowWeather fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  // The name remembered under "Orvanta.flow.city." + `scope` (the library
  // namespace) + "." + `city`, else "GeoNames #" and the city id.
  [[nodiscard]] static std::string cityName(std::string_view city,
                                            std::string_view scope,
                                            const core::Defaults& defaults);

  // "Clear day", "Dry day", "Rainy day", "Snowy day" or "Freezing day" (the
  // condition word itself for any other), " in " and the city's name.
  [[nodiscard]] std::string label(std::string_view scope,
                                  const core::Defaults& defaults) const;

  friend bool operator==(const FlowWeather&, const FlowWeather&) = default;
};

// The follow-up flow a task carries: the step the task stands for and every
// step of the graph. Read and written with the keys "current_id", "steps",
// "id", "title", "max_open", "checklist", "next", "delay_days" and
// "weather"; absent optionals are left out when written.
struct TaskFlow {
  struct Link {
    std::string id;  // the target step
    std::int64_t delayDays = 0;
    std::optional<FlowWeather> weather;

    [[nodiscard]] static Link fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    friend bool operator==(const Link&, const Link&) = default;
  };

  struct Step {
    std::string id;
    std::string title;
    std::optional<std::int64_t> maxOpen;
    std::optional<std::vector<std::string>> checklist;
    std::vector<Link> next;

    [[nodiscard]] static Step fromJson(const nlohmann::json& value);
    [[nodiscard]] nlohmann::ordered_json toJson() const;

    friend bool operator==(const Step&, const Step&) = default;
  };

  std::string currentId;
  std::vector<Step> steps;

  // The first step with `id`, or null.
  [[nodiscard]] const Step* step(std::string_view id) const;

  [[nodiscard]] static TaskFlow fromJson(const nlohmann::json& value);
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  friend bool operator==(const TaskFlow&, const TaskFlow&) = default;
};

}  // namespace orvanta::engine
