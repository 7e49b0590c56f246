// The service's answers come from outside: damaged ones must end in a result
// or in serviceUnavailable (and a lookup in invalidPlace), never in anything
// else.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/clock.h"
#include "testing/http_stand_in.h"
#include "testing/json_damage.h"
#include "testing/run_task.h"
#include "weather/open_meteo.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

using Json = nlohmann::json;
using Kind = WeatherError::Kind;

// The first city is a full record and the second leaves out keys such as elevation and country_id,
// so the damage falls on both a dense and a sparse entry, and on keys a place ignores as well as
// on those it reads.
constexpr char kSearch[] = R"({"results":[
  {"id":2950159,"name":"Berlin","latitude":52.52437,"longitude":13.41053,
   "elevation":74.0,"feature_code":"PPLC","country_code":"DE",
   "admin1_id":2950157,"timezone":"Europe/Berlin","population":3426354,
   "postcodes":["10967","13347"],"country_id":2921044,"country":"Germany",
   "admin1":"Land Berlin"},
  {"id":5083330,"name":"Berlin","latitude":44.46867,"longitude":-71.18508,
   "timezone":"America/New_York","country":"United States",
   "admin1":"New Hampshire"}],"generationtime_ms":0.9})";
constexpr char kLookup[] = R"({"id":2950159,"name":"Berlin",
  "latitude":52.52437,"longitude":13.41053,"timezone":"Europe/Berlin",
  "country":"Germany","admin1":"Land Berlin"})";
// Each daily list has one entry for the one day in "time", so damage to a single list is enough to
// put the lists out of step.
constexpr char kForecast[] = R"({"latitude":52.52,"longitude":13.419998,
  "timezone":"Europe/Berlin","daily_units":{"time":"iso8601"},"daily":{
  "time":["2025-06-01"],"weather_code":[61],"precipitation_sum":[1.2],
  "rain_sum":[1.0],"showers_sum":[0.2],"snowfall_sum":[0.0],
  "temperature_2m_min":[11.3]}})";

// Near misses of the service's own values.
const std::vector<Json>& nearMisses() {
  // Each value fits in one spot and not in another: -95.5 is a possible longitude but no latitude,
  // the path is a string where a zone name belongs, and the array mixes a null, a number and a
  // date.
  static const std::vector<Json> kValues = {
      -95.5, "../../etc/localtime", Json::array({nullptr, 1, "2025-06-01"})};
  return kValues;
}

// One to three JSON-level changes.
std::string damagedJson(const char* text, std::mt19937& random) {
  Json document = Json::parse(text);
  // random() % 3 is 0 to 2, hence one to three rounds. They work on the same document, so a later
  // change can strike what an earlier one put in.
  for (int changes = 1 + random() % 3; changes > 0; --changes) {
    testing::damageJson(document, random, nearMisses());
  }
  return document.dump();
}

// One byte-level change: cut short, bytes flipped or inserted, or a text
// that no JSON reader should take calmly.
std::string damagedBytes(const char* text, std::mt19937& random) {
  std::string body = text;
  switch (random() % 5) {
    case 0:
      // The new length is 0 to size - 1, so at least one byte goes and the body may end up empty.
      body.resize(random() % body.size());
      break;
    case 1:
      for (int i = 0; i < 4; ++i) {
        // The four positions are drawn independently and may coincide, and a drawn byte may equal
        // the old one, so the text can survive this case.
        body[random() % body.size()] = static_cast<char>(random() % 256);
      }
      break;
    case 2:
      // One to three NUL bytes go in front of an existing byte, never after the last one.
      body.insert(random() % body.size(), std::string(1 + random() % 3, '\0'));
      break;
    case 3:
      // The brackets balance, so the syntax is right and only the depth is a strain: a reader that
      // recurses once per level would need 50,000 stack frames.
      body = std::string(50'000, '[') + std::string(50'000, ']');
      break;
    default:
      // 0xC3 opens a two-byte sequence that 0x28 cannot continue. The string also lands before the
      // first value with no comma between them, so the syntax breaks too.
      body.insert(body.find(':') + 1, "\"\xC3\x28\"");  // not UTF-8
      break;
  }
  return body;
}

TEST(OpenMeteoDamage, DamagedAnswersEndInAResultOrServiceUnavailable) {
  testing::HttpStandIn standIn;
  ASSERT_TRUE(standIn.listening());
  // Nothing advances this clock, so no round can end through the client's time limit; what is seen
  // comes from the body alone.
  core::FakeClock clock;
  OpenMeteo client(clock, standIn.base() + QStringLiteral("/v1/"),
                   standIn.base() + QStringLiteral("/v1/forecast"));
  const WeatherPlace place{.id = 2950159,
                           .name = "Berlin",
                           .latitude = 52.52437,
                           .longitude = 13.41053,
                           .timezone = "Europe/Berlin"};
  // The fixed seed makes a rerun of the same build meet the same bodies, so a failing round can be
  // repeated.
  std::mt19937 random(103);
  int results = 0;
  // 240 rounds over three operations give 80 to each.
  for (int round = 0; round < 240; ++round) {
    const int operation = round % 3;
    const char* original = operation == 0   ? kSearch
                           : operation == 1 ? kLookup
                                            : kForecast;
    const std::string body = random() % 2 == 0 ? damagedJson(original, random)
                                               : damagedBytes(original, random);
    const QByteArray bytes = QByteArray::fromStdString(body);
    // The trace is cut to 300 bytes because the nested case alone is 100,000 bytes long.
    SCOPED_TRACE(body.substr(0, 300));
    try {
      if (operation == 0) {
        standIn.answer("/v1/search", {.body = bytes});
        for (const WeatherPlace& found :
             testing::runTask(client.searchPlaces("Berlin", {}))) {
          EXPECT_TRUE(found.isValid());
        }
      } else if (operation == 1) {
        standIn.answer("/v1/get", {.body = bytes});
        const WeatherPlace found =
            testing::runTask(client.lookupPlace(2950159, {}));
        EXPECT_TRUE(found.isValid());
        // A damaged id must not pass as a different place.
        EXPECT_EQ(found.id, 2950159);
      } else {
        standIn.answer("/v1/forecast", {.body = bytes});
        const WeatherForecast forecast =
            testing::runTask(client.dailyForecast(place, "2025-06-01", {}));
        for (const WeatherCondition condition : kAllConditions) {
          try {
            (void)forecast.matches(condition, "2025-06-01");
          } catch (const WeatherError& e) {
            // A readable forecast may still lack the values a condition needs. That error is
            // caught here because the outer handler would reject its kind.
            EXPECT_EQ(e.kind(), Kind::forecastUnavailable);
          }
        }
      }
      ++results;
    } catch (const WeatherError& e) {
      // An exception of another type is not caught at all and fails the test by itself.
      EXPECT_TRUE(e.kind() == Kind::serviceUnavailable ||
                  (operation == 1 && e.kind() == Kind::invalidPlace))
          << e.what();
    }
  }
  // The damage leaves some answers readable.
  EXPECT_GT(results, 0);
  // One request per round: the client neither repeats a call after a bad answer nor skips one.
  EXPECT_EQ(standIn.requests().size(), 240u);
}

}  // namespace
}  // namespace orvanta::weather
