#pragma once

// Places, moments and held tasks the weather tests share.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "absl/time/time.h"
#include "list/list_test_snapshot.h"
#include "weather/place.h"

namespace orvanta::weather::fixtures {

// The geocoder's answer for Berlin, as berlin() reads.
inline constexpr char kBerlinAnswer[] =
    R"({"id":2950159,"name":"Berlin","latitude":52.5,"longitude":13.4,)"
    R"("country":"Germany","timezone":"Europe/Berlin"})";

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

}  // namespace orvanta::weather::fixtures
