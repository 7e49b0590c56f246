/*
 * Pins down how a city is shown, validated, read, written, compared and hashed. Most tests start
 * from one good place, berlin(), and change a single field, so a failure points at that field. The
 * byte escapes spell the same word in two Unicode forms, to show that names are compared by
 * canonical equivalence and not byte by byte.
 */
#include "weather/place.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "absl/container/flat_hash_set.h"
#include "core/errors.h"
#include "core/json.h"

namespace orvanta::weather {
namespace {

using Json = nlohmann::json;

// Every field is set, including the two optional ones, so the round trip below covers all seven
// keys.
WeatherPlace berlin() {
  return {.id = 2950159,
          .name = "Berlin",
          .admin1 = "Land Berlin",
          .country = "Germany",
          .latitude = 52.52437,
          .longitude = 13.41053,
          .timezone = "Europe/Berlin"};
}

TEST(WeatherPlace, DisplayNameSkipsOnlyAbsentPartsAndAnAdmin1ThatIsTheName) {
  // Equivalence does not ignore case, so "BERLIN" is shown beside "Berlin". An empty text counts
  // as present and leaves its separator behind, as in "Berlin, , Germany".
  const struct {
    std::optional<std::string> admin1, country;
    std::string shown;
  } cases[] = {
      {"Land Berlin", "Germany", "Berlin, Land Berlin, Germany"},
      {"Berlin", "Germany", "Berlin, Germany"},
      {"BERLIN", "Germany", "Berlin, BERLIN, Germany"},
      {std::nullopt, std::nullopt, "Berlin"},
      {"", "Germany", "Berlin, , Germany"},
      {std::nullopt, "", "Berlin, "},
      {"Land Berlin", std::nullopt, "Berlin, Land Berlin"},
  };
  for (const auto& c : cases) {
    WeatherPlace place = berlin();
    place.admin1 = c.admin1;
    place.country = c.country;
    EXPECT_EQ(place.displayName(), c.shown);
  }
  // The name and admin1 compare under canonical equivalence.
  WeatherPlace zurich{.id = 2657896,
                      .name = "Z\xC3\xBCrich",
                      .admin1 = "Zu\xCC\x88rich",
                      .country = "Switzerland",
                      .timezone = "Europe/Zurich"};
  // The name holds a single precomposed letter and admin1 a plain u followed by a combining mark.
  // They are the same text, so admin1 is skipped.
  EXPECT_EQ(zurich.displayName(), "Z\xC3\xBCrich, Switzerland");
}

TEST(WeatherPlace, IsValidOnlyWithIdNameCoordinatesInRangeAndAKnownZone) {
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(WeatherPlace&);
    bool valid;
  } cases[] = {
      {"as found", [](WeatherPlace&) {}, true},
      {"id 0", [](WeatherPlace& p) { p.id = 0; }, false},
      {"id -1", [](WeatherPlace& p) { p.id = -1; }, false},
      {"empty name", [](WeatherPlace& p) { p.name.clear(); }, false},
      {"name of spaces", [](WeatherPlace& p) { p.name = "  "; }, true},
      {"latitude 90", [](WeatherPlace& p) { p.latitude = 90; }, true},
      {"latitude -90", [](WeatherPlace& p) { p.latitude = -90; }, true},
      {"latitude 90.0001", [](WeatherPlace& p) { p.latitude = 90.0001; },
       false},
      {"longitude -180", [](WeatherPlace& p) { p.longitude = -180; }, true},
      {"longitude -180.5", [](WeatherPlace& p) { p.longitude = -180.5; },
       false},
      {"NaN latitude", [](WeatherPlace& p) { p.latitude = std::nan(""); },
       false},
      {"NaN longitude", [](WeatherPlace& p) { p.longitude = std::nan(""); },
       false},
      {"unknown zone", [](WeatherPlace& p) { p.timezone = "Mars/Olympus"; },
       false},
      {"zone path", [](WeatherPlace& p) { p.timezone = "/etc/localtime"; },
       false},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so one case's damage cannot reach the next. The limits
    // themselves, 90, -90 and -180, are valid; 90.0001 and -180.5 are not.
    WeatherPlace place = berlin();
    c.change(place);
    EXPECT_EQ(place.isValid(), c.valid) << c.what;
  }
}

TEST(WeatherPlace, ReadsStrictlyAndWritesAbsentPartsAsNoKey) {
  // "admin1" is null and "country" is missing, which must read alike; the two extra keys must be
  // ignored.
  const Json json = Json::parse(R"({"id":2950159,"name":"Berlin",
    "admin1":null,"latitude":52.5,"longitude":13,"timezone":"Europe/Berlin",
    "elevation":74,"feature_code":"PPLC"})");
  const WeatherPlace place = WeatherPlace::fromJson(json);
  EXPECT_EQ(place.id, 2950159);
  EXPECT_FALSE(place.admin1.has_value());
  EXPECT_FALSE(place.country.has_value());
  EXPECT_EQ(place.longitude, 13.0);
  // Both optional keys are left out instead of written as null. The whole longitude prints as 13
  // without a decimal, and the slash in the zone name is escaped.
  EXPECT_EQ(core::writeJson(place.toJson()),
            R"({"id":2950159,"name":"Berlin","latitude":52.5,)"
            R"("longitude":13,"timezone":"Europe\/Berlin"})");
  EXPECT_EQ(
      WeatherPlace::fromJson(Json::parse(core::writeJson(berlin().toJson()))),
      berlin());

  // A required key must be there and must not be null, so each one is tried both ways.
  for (const char* key : {"id", "name", "latitude", "longitude", "timezone"}) {
    Json missing = json;
    missing.erase(key);
    EXPECT_THROW((void)WeatherPlace::fromJson(missing), core::DecodingError)
        << key;
    Json null = json;
    null[key] = nullptr;
    EXPECT_THROW((void)WeatherPlace::fromJson(null), core::DecodingError)
        << key;
  }
  // Nothing is converted: the string "1" is no id and no latitude. An optional key of the wrong
  // type throws as well and is not taken as absent.
  for (const char* bad : {R"({"id":"1","name":"B","latitude":1,"longitude":1,
                              "timezone":"UTC"})",
                          R"({"id":1,"name":"B","latitude":"1","longitude":1,
                              "timezone":"UTC"})",
                          R"({"id":1,"name":"B","latitude":1,"longitude":1,
                              "timezone":"UTC","country":7})",
                          R"(["not an object"])"}) {
    EXPECT_THROW((void)WeatherPlace::fromJson(Json::parse(bad)),
                 core::DecodingError)
        << bad;
  }
}

TEST(WeatherPlace, EqualAndHashedAlikeUnderCanonicalEquivalence) {
  WeatherPlace composed = berlin();
  composed.name = "Z\xC3\xBCrich";
  WeatherPlace decomposed = composed;
  decomposed.name = "Zu\xCC\x88rich";
  EXPECT_EQ(composed, decomposed);

  // These two places differ from each other only in the sign of a zero longitude.
  WeatherPlace negativeZero = composed;
  negativeZero.longitude = 0;
  WeatherPlace positiveZero = composed;
  positiveZero.longitude = -0.0;

  const absl::flat_hash_set<WeatherPlace> places = {composed, decomposed,
                                                    negativeZero, positiveZero};
  // Four places collapse into two: the two spellings of the name are one entry and the two zeros
  // the other. This needs the hash to agree with ==, since the set finds equal elements through
  // equal hashes.
  EXPECT_EQ(places.size(), 2u);

  WeatherPlace other = composed;
  // Absent differs from any present text.
  other.admin1.reset();
  EXPECT_NE(other, composed);
  other = composed;
  // A difference in case alone makes another place.
  other.name = "z\xC3\xBCrich";
  EXPECT_NE(other, composed);
  other = composed;
  // Even a billionth of a degree counts, because coordinates compare exactly.
  other.latitude += 1e-9;
  EXPECT_NE(other, composed);
}

}  // namespace
}  // namespace orvanta::weather
