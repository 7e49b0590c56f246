/*
 * Checks the condition names, the reading of the daily block, the matching rules and the error
 * texts. For matching, dayOf() builds a forecast of one day and outcome() folds the answer or the
 * thrown kind into one variant, so a table row can expect true, false or a failure in the same
 * way.
 */
#include "weather/forecast.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/errors.h"
#include "core/json.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

using Json = nlohmann::json;
using Kind = WeatherError::Kind;

constexpr char kDay[] = "2025-03-01";

// Each condition must survive the way to its text and back. The refused texts show that neither
// case nor surrounding spaces are forgiven.
TEST(WeatherCondition, RawValuesAreExact) {
  for (const WeatherCondition condition : kAllConditions) {
    EXPECT_EQ(conditionFromRaw(rawValue(condition)), condition);
  }
  EXPECT_EQ(rawValue(WeatherCondition::frost), "frost");
  for (const char* raw : {"Rain", " rain", "rain ", "", "sunny"}) {
    EXPECT_FALSE(conditionFromRaw(raw).has_value()) << raw;
  }
  EXPECT_EQ(conditionFromJson(Json("snow")), WeatherCondition::snow);
  EXPECT_THROW((void)conditionFromJson(Json("Snow")), core::DecodingError);
  EXPECT_THROW((void)conditionFromJson(Json(3)), core::DecodingError);
}

TEST(WeatherForecast, ReadsTimeAndOptionalListsWithNullDays) {
  // Covers the three kinds of gap: showers_sum is missing and rain_sum is null, which both give no
  // list, while precipitation_sum gives a list whose one element is none. The unknown key
  // "sunrise" is ignored, and 3.0 is accepted as the integer 3.
  const WeatherForecast forecast = WeatherForecast::fromJson(Json::parse(
      R"({"time":["2025-03-01"],"weather_code":[3.0],"precipitation_sum":
          [null],"rain_sum":null,"snowfall_sum":[0.5],"temperature_2m_min":
          [-2.1],"sunrise":["06:58"]})"));
  EXPECT_EQ(forecast.time, std::vector<std::string>{kDay});
  ASSERT_TRUE(forecast.weatherCode.has_value());
  EXPECT_EQ(forecast.weatherCode->front(), 3);
  ASSERT_TRUE(forecast.precipitation.has_value());
  EXPECT_FALSE(forecast.precipitation->front().has_value());
  EXPECT_FALSE(forecast.rain.has_value());
  EXPECT_FALSE(forecast.showers.has_value());

  // The first three break the required "time". The others have an object for a list, a text for a
  // number, and 1.5, which is no integer.
  for (const char* bad :
       {R"({"weather_code":[1]})", R"({"time":null})", R"({"time":"x"})",
        R"({"time":[],"rain_sum":{}})", R"({"time":[],"rain_sum":["1"]})",
        R"({"time":[],"weather_code":[1.5]})"}) {
    EXPECT_THROW((void)WeatherForecast::fromJson(Json::parse(bad)),
                 core::DecodingError)
        << bad;
  }
}

// The result of matching, or the failure's kind.
std::variant<bool, Kind> outcome(const WeatherForecast& forecast,
                                 WeatherCondition condition,
                                 std::string_view day = kDay) {
  // Catches WeatherError alone; an exception of another type escapes and fails the test.
  try {
    return forecast.matches(condition, day);
  } catch (const WeatherError& e) {
    return e.kind();
  }
}

// Passing std::nullopt gives a list with one null element, not a missing list. For a missing list,
// a test has to reset the member itself.
WeatherForecast dayOf(std::optional<std::int64_t> code,
                      std::optional<double> precipitation,
                      std::optional<double> rain, std::optional<double> showers,
                      std::optional<double> snowfall,
                      std::optional<double> low) {
  WeatherForecast f;
  f.time = {kDay};
  f.weatherCode = {{code}};
  f.precipitation = {{precipitation}};
  f.rain = {{rain}};
  f.showers = {{showers}};
  f.snowfall = {{snowfall}};
  f.low = {{low}};
  return f;
}

TEST(WeatherForecast, MatchesEachConditionOnItsOwnValues) {
  using C = WeatherCondition;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Kind unavailable = Kind::forecastUnavailable;
  const WeatherForecast calm = dayOf(0, 0, 0, 0, 0, 5);
  // The values meet each condition except rain (code 1, no precipitation, snowfall 0.2, low -1),
  // so its rows show that null showers spoil rain and nothing else.
  WeatherForecast noShowers = dayOf(1, 0, 0, std::nullopt, 0.2, -1);
  WeatherForecast twoDays = calm;
  // The wanted day comes first, yet the forecast must still be refused, since it covers more than
  // that day.
  twoDays.time = {"2025-03-01", "2025-03-02"};
  WeatherForecast otherDay = calm;
  otherDay.time = {"2025-03-02"};
  WeatherForecast listOfTwo = calm;
  // `time` still holds one day, so the day check passes and it is the length of this list that is
  // refused.
  listOfTwo.precipitation = {{0.0, 0.0}};
  WeatherForecast noList = calm;
  noList.snowfall.reset();

  // The rows sit on the limits: 0 and -0.0 count as dry and as frost, 0.1 as neither. A list of
  // two fails for dry, which reads it, while frost never looks at it and is plainly false at a low
  // of 5.
  const struct {
    const char* what;
    WeatherForecast forecast;
    C condition;
    std::variant<bool, Kind> expected;
  } cases[] = {
      {"showers null: rain", noShowers, C::rain, unavailable},
      {"showers null: snow", noShowers, C::snow, true},
      {"showers null: dry", noShowers, C::dry, true},
      {"showers null: clear", noShowers, C::clear, true},
      {"showers null: frost", noShowers, C::frost, true},
      {"dry at 0", calm, C::dry, true},
      {"dry at -0.0", dayOf(0, -0.0, 0, 0, 0, 5), C::dry, true},
      {"dry at 0.1", dayOf(0, 0.1, 0, 0, 0, 5), C::dry, false},
      {"rain 0 + 0", calm, C::rain, false},
      {"rain 0 + showers 0.2", dayOf(0, 0.2, 0, 0.2, 0, 5), C::rain, true},
      {"snow 0", calm, C::snow, false},
      {"frost at 0", dayOf(0, 0, 0, 0, 0, 0), C::frost, true},
      {"frost at -0.0", dayOf(0, 0, 0, 0, 0, -0.0), C::frost, true},
      {"frost at 0.1", dayOf(0, 0, 0, 0, 0, 0.1), C::frost, false},
      {"clear code 0", dayOf(0, 0, 0, 0, 0, 5), C::clear, true},
      {"clear code 1", dayOf(1, 0, 0, 0, 0, 5), C::clear, true},
      {"clear code 2", dayOf(2, 0, 0, 0, 0, 5), C::clear, false},
      {"clear code -1", dayOf(-1, 0, 0, 0, 0, 5), C::clear, false},
      {"NaN dry", dayOf(0, nan, 0, 0, 0, 5), C::dry, false},
      {"NaN rain", dayOf(0, 0, nan, 1, 0, 5), C::rain, false},
      {"NaN snow", dayOf(0, 0, 0, 0, nan, 5), C::snow, false},
      {"NaN frost", dayOf(0, 0, 0, 0, 0, nan), C::frost, false},
      {"list of two", listOfTwo, C::dry, unavailable},
      {"list of two, other condition", listOfTwo, C::frost, false},
      {"no list", noList, C::snow, unavailable},
      {"no list, other condition", noList, C::dry, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.forecast, c.condition), c.expected) << c.what;
  }
  // The day is checked before the values, so even conditions that the calm values would meet, such
  // as dry, have to fail here.
  for (const C condition : kAllConditions) {
    // Wrapped in the variant type that outcome() returns, so that the two can be compared.
    const std::variant<bool, Kind> failed = unavailable;
    EXPECT_EQ(outcome(twoDays, condition), failed) << rawValue(condition);
    EXPECT_EQ(outcome(otherDay, condition), failed) << rawValue(condition);
  }
}

TEST(WeatherError, CarriesTheFixedTexts) {
  EXPECT_EQ(WeatherError(Kind::forecastUnavailable).description(),
            QString::fromUtf8(
                "Today\xE2\x80\x99s forecast is incomplete. You can retry "
                "later."));
  EXPECT_EQ(WeatherError(Kind::storage).description(),
            QString::fromUtf8("Orvanta couldn\xE2\x80\x99t read or save the "
                              "weather rules on this computer."));
  // Errors are equal when their kinds are equal, even as separate objects.
  EXPECT_EQ(WeatherError(Kind::busy), WeatherError(Kind::busy));
  EXPECT_FALSE(WeatherError(Kind::busy) == WeatherError(Kind::duplicate));
  // Goes through an exception_ptr to show that core::describe arrives at the error's own text.
  EXPECT_EQ(core::describe(std::make_exception_ptr(
                WeatherError(Kind::serviceUnavailable))),
            QStringLiteral("Open-Meteo is unavailable. Check your connection "
                           "and try again."));
}

}  // namespace
}  // namespace orvanta::weather
