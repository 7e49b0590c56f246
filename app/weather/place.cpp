/*
 * Converts a city to and from JSON, builds the name shown for it and decides validity and
 * equality. Reading checks only that fields are present and of the right type, so a decoded place
 * may still have latitude 95 or an unknown zone; isValid() is the separate test for that. Names
 * are compared by canonical equivalence, so two encodings of one text count as the same.
 */
#include "weather/place.h"

#include "core/json.h"
#include "core/time_zone.h"

namespace orvanta::weather {
namespace {

// Two absent texts are equal, but an absent one differs from an empty one.
bool sameText(const std::optional<std::string>& a,
              const std::optional<std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || core::canonicallyEqual(*a, *b);
}

}  // namespace

WeatherPlace WeatherPlace::fromJson(const nlohmann::json& value) {
  WeatherPlace place;
  place.id = core::required<std::int64_t>(value, "id");
  place.name = core::required<std::string>(value, "name");
  place.admin1 = core::optional<std::string>(value, "admin1");
  place.country = core::optional<std::string>(value, "country");
  place.latitude = core::required<double>(value, "latitude");
  place.longitude = core::required<double>(value, "longitude");
  place.timezone = core::required<std::string>(value, "timezone");
  return place;
}

nlohmann::ordered_json WeatherPlace::toJson() const {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // written text.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = id;
  out["name"] = name;
  if (admin1.has_value()) out["admin1"] = *admin1;
  if (country.has_value()) out["country"] = *country;
  out["latitude"] = latitude;
  out["longitude"] = longitude;
  out["timezone"] = timezone;
  return out;
}

std::string WeatherPlace::displayName() const {
  std::string out = name;
  // An empty admin1 is present and differs from the name, so it still adds its comma.
  if (admin1.has_value() && !core::canonicallyEqual(*admin1, name)) {
    out += ", ";
    out += *admin1;
  }
  if (country.has_value()) {
    out += ", ";
    out += *country;
  }
  return out;
}

bool WeatherPlace::isValid() const {
  // Written so that a NaN coordinate fails.
  return id >= 1 && !name.empty() && std::fabs(latitude) <= 90.0 &&
         std::fabs(longitude) <= 180.0 &&
         core::loadTimeZone(timezone).has_value();
}

bool operator==(const WeatherPlace& a, const WeatherPlace& b) {
  // Coordinates compare exactly, with no tolerance. 0.0 equals -0.0, which the hash has to
  // respect.
  return a.id == b.id && a.latitude == b.latitude &&
         a.longitude == b.longitude && core::canonicallyEqual(a.name, b.name) &&
         sameText(a.admin1, b.admin1) && sameText(a.country, b.country) &&
         core::canonicallyEqual(a.timezone, b.timezone);
}

}  // namespace orvanta::weather
