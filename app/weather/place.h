#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/unicode.h"

namespace orvanta::weather {

// A city as the place search reports it; identified by its GeoNames id.
// Texts are UTF-8.
struct WeatherPlace {
  std::int64_t id = 0;
  std::string name{};
  std::optional<std::string> admin1{};  // state, province or region
  std::optional<std::string> country{};
  double latitude = 0;     // degrees, north positive
  double longitude = 0;    // degrees, east positive
  std::string timezone{};  // IANA zone name

  // Reads an object: id, name, latitude, longitude and timezone required,
  // admin1 and country absent when missing or null, other keys ignored.
  // Throws core::DecodingError.
  [[nodiscard]] static WeatherPlace fromJson(const nlohmann::json& value);
  // The seven keys; an absent admin1 or country is left out.
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  // "name, admin1, country": an absent part is skipped, and so is an admin1
  // that is the name itself.
  [[nodiscard]] std::string displayName() const;

  // Whether forecasts may be asked for the place: a positive id, a name,
  // coordinates in range and a zone the system knows.
  [[nodiscard]] bool isValid() const;

  // Texts compare under canonical equivalence, numbers by value.
  friend bool operator==(const WeatherPlace& a, const WeatherPlace& b);

  template <typename H>
  friend H AbslHashValue(H h, const WeatherPlace& p) {
    return H::combine(std::move(h), p.id, core::canonicalForm(p.name),
                      canonical(p.admin1), canonical(p.country),
                      numeric(p.latitude), numeric(p.longitude),
                      core::canonicalForm(p.timezone));
  }

 private:
  static std::optional<std::string> canonical(
      const std::optional<std::string>& text) {
    if (!text.has_value()) return std::nullopt;
    return core::canonicalForm(*text);
  }
  // 0.0 and -0.0 are equal, so they hash alike.
  static double numeric(double d) { return d == 0 ? 0.0 : d; }
};

}  // namespace orvanta::weather
