#include "weather/open_meteo.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <algorithm>

#include "core/clock.h"
#include "core/errors.h"
#include "testing/http_stand_in.h"
#include "testing/run_task.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

using testing::HttpStandIn;
using Kind = WeatherError::Kind;
using Items = QList<std::pair<QString, QString>>;

// A complete answer for one day. Failure cases reuse it as their body, so that only the status or
// the delivery can be the cause of the failure.
constexpr char kForecast[] = R"({"latitude":10,"daily_units":{},"daily":{
  "time":["2025-06-01"],"weather_code":[3],"precipitation_sum":[0.0],
  "rain_sum":[0.0],"showers_sum":[0.0],"snowfall_sum":[0.0],
  "temperature_2m_min":[21.4]}})";

// The whole-number latitude shows up in the query as "10.0", which the request test relies on.
WeatherPlace abidjanArea() {
  return {.id = 2293538,
          .name = "Abidjan",
          .country = "Ivory Coast",
          .latitude = 10,
          .longitude = -3.5,
          .timezone = "Africa/Abidjan"};
}

// The order of query items does not matter to these tests. Sorting both sides ignores it but still
// reveals a missing, extra or doubled item.
Items sorted(Items items) {
  std::sort(items.begin(), items.end());
  return items;
}

class OpenMeteoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(standIn_.listening()); }

  // The kind of WeatherError the task ends with; fails the test otherwise.
  template <typename T>
  Kind failure(QCoro::Task<T> task) {
    try {
      (void)testing::runTask(std::move(task));
    } catch (const WeatherError& e) {
      return e.kind();
    }
    // A function that returns a value cannot use a fatal assertion, so the failure is recorded and
    // a kind that no test here expects is returned.
    ADD_FAILURE() << "no WeatherError";
    return Kind::invalidRule;
  }

  QCoro::Task<WeatherForecast> forecast(core::CancelToken token = {}) {
    return client_.dailyForecast(abidjanArea(), "2025-06-01", token);
  }

  HttpStandIn standIn_;
  core::FakeClock clock_;
  // The first address is a prefix ending in a slash, to which "search" and "get" are added; the
  // second is the full forecast address.
  OpenMeteo client_{clock_, standIn_.base() + QStringLiteral("/v1/"),
                    standIn_.base() + QStringLiteral("/v1/forecast")};
};

TEST(CoordinateText, ShortestRoundTripInFixedNotation) {
  // A whole number keeps one decimal, so 10 becomes "10.0", and minus zero keeps its sign. 1e-7 is
  // written out without an exponent, and 0.1 + 0.2 needs 17 digits to read back as the same
  // double.
  const struct {
    double degrees;
    const char* text;
  } cases[] = {{10, "10.0"},
               {-3.5, "-3.5"},
               {0, "0.0"},
               {-0.0, "-0.0"},
               {52.52437, "52.52437"},
               {1e-7, "0.0000001"},
               {-180, "-180.0"},
               {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(coordinateText(c.degrees), c.text);
}

TEST_F(OpenMeteoTest, ForecastIsOneGetWithTheSixQueryItems) {
  standIn_.answer("/v1/forecast", {.body = kForecast});
  const WeatherForecast result = testing::runTask(forecast());
  EXPECT_EQ(result.time, std::vector<std::string>{"2025-06-01"});
  // "low" is filled from temperature_2m_min.
  EXPECT_EQ(result.low->front(), 21.4);

  // Fatal, because front() on an empty list is undefined.
  ASSERT_EQ(standIn_.requests().size(), 1u);
  const HttpStandIn::Request& request = standIn_.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1/forecast");
  // The start and end dates are the same because one day is asked for, and the six daily series
  // travel as one comma-separated item.
  EXPECT_EQ(sorted(request.query),
            sorted({{"latitude", "10.0"},
                    {"longitude", "-3.5"},
                    {"timezone", "Africa/Abidjan"},
                    {"start_date", "2025-06-01"},
                    {"end_date", "2025-06-01"},
                    {"daily",
                     "weather_code,precipitation_sum,rain_sum,showers_sum,"
                     "snowfall_sum,temperature_2m_min"}}));
  EXPECT_FALSE(request.header("cookie").has_value());
  EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(OpenMeteoTest, EveryAnswerButAReadable200IsServiceUnavailable) {
  // Each case breaks one thing. The 404 and 500 carry a perfectly good forecast, so a client that
  // read the body without looking at the status would be caught.
  const struct {
    const char* what;
    HttpStandIn::Answer answer;
  } cases[] = {
      {"204", {.status = 204}},
      {"404", {.status = 404, .body = kForecast}},
      {"500", {.status = 500, .body = kForecast}},
      {"redirect", {.status = 301, .headers = {{"Location", "/v1/moved"}}}},
      {"HTML",
       {.body = "<!DOCTYPE html><html><body>Hi</body></html>",
        .headers = {{"Content-Type", "text/html"}}}},
      {"no daily", {.body = R"({"latitude":10})"}},
      {"daily without time", {.body = R"({"daily":{"rain_sum":[1]}})"}},
      {"not an object", {.body = R"([1,2])"}},
      {"body cut short",
       {.body = kForecast, .delivery = HttpStandIn::Delivery::cutShort}},
  };
  // The redirect's target holds a good forecast, so following it would end in a result and be
  // reported as "no failure".
  standIn_.answer("/v1/moved", {.body = kForecast});
  for (const auto& c : cases) {
    standIn_.answer("/v1/forecast", c.answer);
    try {
      (void)testing::runTask(forecast());
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const WeatherError& e) {
      EXPECT_EQ(e.kind(), Kind::serviceUnavailable) << c.what;
      // The user sees the same sentence whatever went wrong.
      EXPECT_EQ(e.description(),
                "Open-Meteo is unavailable. Check your connection and try "
                "again.")
          << c.what;
    }
  }
  // The redirect is not followed.
  for (const auto& request : standIn_.requests()) {
    EXPECT_EQ(request.path, "/v1/forecast");
  }
}

TEST_F(OpenMeteoTest, ABodyOverTheLimitIsServiceUnavailable) {
  // Valid JSON padded past 4 MiB with white space.
  QByteArray big(OpenMeteo::kBodyLimit, ' ');
  // The body is now kBodyLimit plus the length of the forecast. White space after a JSON value is
  // legal, so only the size can be the reason for refusing it.
  big.prepend(kForecast);
  standIn_.answer("/v1/forecast", {.body = big});
  EXPECT_EQ(failure(forecast()), Kind::serviceUnavailable);
  // Just under the limit is read.
  big.truncate(OpenMeteo::kBodyLimit);
  // Truncating removed padding only and left exactly kBodyLimit bytes, so a body of the limit
  // itself is still accepted.
  standIn_.answer("/v1/forecast", {.body = big});
  EXPECT_EQ(testing::runTask(forecast()).time.size(), 1u);
}

TEST_F(OpenMeteoTest, ASearchTextUnderTwoCharactersSendsNothing) {
  // The text is trimmed before it is counted, so " b " has one character. The last entry is three
  // bytes and two code points but one character to a reader, so neither bytes nor code points may
  // be counted.
  for (const char* text :
       {" b ", "b", "\n b \t", "", "   ",
        "e\xCC\x81" /* one character of two code points */}) {
    EXPECT_EQ(failure(client_.searchPlaces(QString::fromUtf8(text), {})),
              Kind::invalidPlace)
        << text;
  }
  // The refusal comes before any network use.
  EXPECT_TRUE(standIn_.requests().empty());
  // The loop above has already shown that this text throws, so this block only reads the message.
  try {
    (void)testing::runTask(client_.searchPlaces(" b ", {}));
  } catch (const WeatherError& e) {
    EXPECT_EQ(e.description(), "Choose a city from the search results.");
  }
}

TEST_F(OpenMeteoTest, ASearchIsSentTrimmedWithItsTextEncoded) {
  // An answer without "results" is a search with no hits, which keeps this test about the request
  // alone.
  standIn_.answer("/v1/search", {.body = R"({"generationtime_ms":0.5})"});
  for (const char* text :
       {" ab ", "\tNew York\n", "a+b & c=d %20", "Z\xC3\xBCrich"}) {
    EXPECT_TRUE(
        testing::runTask(client_.searchPlaces(QString::fromUtf8(text), {}))
            .empty());
  }
  ASSERT_EQ(standIn_.requests().size(), 4u);
  // Only the outer white space goes. Without encoding, "&" would begin a new query item, "+" could
  // be read as a space, and the typed "%20" would turn into one.
  const char* sent[] = {"ab", "New York", "a+b & c=d %20", "Z\xC3\xBCrich"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& request = standIn_.requests()[i];
    EXPECT_EQ(request.path, "/v1/search");
    EXPECT_EQ(sorted(request.query),
              sorted({{"name", QString::fromUtf8(sent[i])},
                      {"count", "8"},
                      {"language", "en"}}));
  }
}

TEST_F(OpenMeteoTest, SearchKeepsTheValidPlacesInTheServicesOrder) {
  // Five entries each fail for their own reason: no zone, latitude 95, id 0, an unknown zone, and
  // a string in place of an object. Each must drop out alone without spoiling the rest of the
  // list.
  standIn_.answer("/v1/search", {.body = R"({"results":[
    {"id":1,"name":"First","latitude":1,"longitude":2,"timezone":"UTC",
     "admin1":null},
    {"id":2,"name":"No zone","latitude":1,"longitude":2},
    {"id":3,"name":"North","latitude":95,"longitude":2,"timezone":"UTC"},
    {"id":4,"name":"Fourth","latitude":-1,"longitude":-2,
     "timezone":"Europe/Berlin","country":"Germany"},
    {"id":0,"name":"Zero","latitude":1,"longitude":2,"timezone":"UTC"},
    {"id":6,"name":"Mars","latitude":1,"longitude":2,
     "timezone":"Mars/Olympus"},
    "not a place",
    {"id":8,"name":"Last","latitude":1,"longitude":2,"timezone":"UTC"}]})"});
  const std::vector<WeatherPlace> places =
      testing::runTask(client_.searchPlaces("Somewhere", {}));
  std::vector<std::int64_t> ids;
  for (const auto& place : places) ids.push_back(place.id);
  // Ids 1, 4 and 8 remain in the order in which the answer listed them.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4, 8}));
  EXPECT_EQ(places[1].country, "Germany");

  // A missing key, a null and an empty list all mean that nothing was found.
  for (const char* empty :
       {R"({})", R"({"results":null})", R"({"results":[]})"}) {
    standIn_.answer("/v1/search", {.body = empty});
    EXPECT_TRUE(testing::runTask(client_.searchPlaces("Somewhere", {})).empty())
        << empty;
  }
  // "results" of another type is an answer the client cannot read, not an empty search.
  standIn_.answer("/v1/search", {.body = R"({"results":{"id":1}})"});
  EXPECT_EQ(failure(client_.searchPlaces("Somewhere", {})),
            Kind::serviceUnavailable);
}

TEST_F(OpenMeteoTest, LookupGivesOnlyTheValidPlaceOfTheIdAskedFor) {
  constexpr char kPlace[] =
      R"({"id":%1,"name":"Berlin","latitude":%2,"longitude":13.4,)"
      R"("timezone":"Europe/Berlin"})";
  // Both placeholders are filled as text, so a case can choose the id and the latitude separately.
  auto answer = [&](const char* id, const char* latitude) {
    standIn_.answer(
        "/v1/get",
        {.body = QString::fromLatin1(kPlace).arg(id, latitude).toUtf8()});
  };
  answer("2950159", "52.5");
  const WeatherPlace place = testing::runTask(client_.lookupPlace(2950159, {}));
  EXPECT_EQ(place.name, "Berlin");
  ASSERT_EQ(standIn_.requests().size(), 1u);
  EXPECT_EQ(standIn_.requests()[0].path, "/v1/get");
  EXPECT_EQ(standIn_.requests()[0].query, (Items{{"id", "2950159"}}));

  // The answer is readable but describes a different id, so it is the place that is refused, not
  // the service.
  answer("2950158", "52.5");
  EXPECT_EQ(failure(client_.lookupPlace(2950159, {})), Kind::invalidPlace);
  answer("2950159", "95");
  EXPECT_EQ(failure(client_.lookupPlace(2950159, {})), Kind::invalidPlace);
  // Required keys are missing here, so the answer cannot be decoded and the service is to blame.
  // Compare latitude 95 above, which decodes and then fails as a place.
  standIn_.answer("/v1/get", {.body = R"({"id":2950159})"});
  EXPECT_EQ(failure(client_.lookupPlace(2950159, {})),
            Kind::serviceUnavailable);
}

TEST_F(OpenMeteoTest, CancellingAbortsTheRequestWithTheCancellation) {
  standIn_.answer("/v1/forecast",
                  {.body = kForecast, .delivery = HttpStandIn::Delivery::held});
  core::CancelToken token;
  auto call = testing::startTask(forecast(token));
  ASSERT_TRUE(testing::waitUntil([&] { return standIn_.heldAnswers() == 1; }));
  token.cancel();
  ASSERT_TRUE(testing::waitUntil([&] { return call.done(); }));
  // Cancellation keeps its own type and is not turned into a WeatherError, so callers can tell it
  // from a failed service.
  EXPECT_THROW(call.result(), core::Cancelled);
  // The closed connection proves that the transfer was stopped and not merely forgotten.
  EXPECT_TRUE(
      testing::waitUntil([&] { return standIn_.connectionsClosed() == 1; }));

  // A token cancelled before the call sends nothing.
  EXPECT_THROW(testing::runTask(forecast(token)), core::Cancelled);
  // Still the one request from before the cancellation.
  EXPECT_EQ(standIn_.requests().size(), 1u);
}

TEST_F(OpenMeteoTest, TheWholeRequestEndsAfterFourteenSeconds) {
  // The first delivery sends nothing, the second sends headers and then stalls. Both must end at
  // the same moment, so arriving headers do not restart the limit.
  for (const auto delivery : {HttpStandIn::Delivery::held,
                              HttpStandIn::Delivery::stallAfterHeaders}) {
    standIn_.answer("/v1/forecast", {.body = kForecast, .delivery = delivery});
    const int closed = standIn_.connectionsClosed();
    const std::size_t sent = standIn_.requests().size();
    auto call = testing::startTask(forecast());
    // The clock moves only after the request has arrived, so the limit is seen ending a transfer
    // in progress.
    ASSERT_TRUE(testing::waitUntil(
        [&] { return standIn_.requests().size() == sent + 1; }));
    clock_.advance(absl::Seconds(13));
    // These 100 real milliseconds give a limit that fires too early the chance to show itself at
    // 13 seconds.
    EXPECT_FALSE(testing::waitUntil([&] { return call.done(); },
                                    std::chrono::milliseconds(100)));
    // 13 + 1 reaches the limit of 14 seconds exactly.
    clock_.advance(absl::Seconds(1));
    ASSERT_TRUE(testing::waitUntil([&] { return call.done(); }));
    try {
      (void)call.result();
      ADD_FAILURE() << "no failure";
    } catch (const WeatherError& e) {
      EXPECT_EQ(e.kind(), Kind::serviceUnavailable);
    }
    EXPECT_TRUE(testing::waitUntil(
        [&] { return standIn_.connectionsClosed() == closed + 1; }));
  }
  // A call that ends in time leaves no sleeper behind.
  standIn_.answer("/v1/forecast", {.body = kForecast});
  (void)testing::runTask(forecast());
  // A sleeper left here would mean that the limit's timer outlived the request it guarded.
  EXPECT_EQ(clock_.sleepers(), 0u);
}

TEST_F(OpenMeteoTest, AnAddressThatDoesNotParseIsServiceUnavailable) {
  // The second address has an IPv6 bracket that is never closed. Both calls must end in the
  // ordinary service error, not in one of another type.
  OpenMeteo broken(clock_, QStringLiteral("not an address"),
                   QStringLiteral("http://[::1"));
  EXPECT_EQ(failure(broken.searchPlaces("Berlin", {})),
            Kind::serviceUnavailable);
  EXPECT_EQ(failure(broken.dailyForecast(abidjanArea(), "2025-06-01", {})),
            Kind::serviceUnavailable);
}

}  // namespace
}  // namespace orvanta::weather
