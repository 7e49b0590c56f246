/*
 * Implements place search, place lookup and the daily forecast as coroutines that share one path:
 * each builds a Query, fetchBody() sends it, and decodeBody() parses the answer on the thread
 * pool. A bad address, an incomplete exchange, a status other than 200 and an unreadable body all
 * end in unavailable(). The kind invalidPlace is kept for a search text that is too short and for
 * a looked-up place that does not fit.
 */
#include "weather/open_meteo.h"

#include <QTextBoundaryFinder>
#include <QUrl>
#include <QUrlQuery>
#include <charconv>
#include <utility>

#include "core/json.h"
#include "sync/web_exchange.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

using Query = std::vector<std::pair<QString, QString>>;

// These names must agree with the keys WeatherForecast::fromJson reads. Without one of them its
// list would stay none, and conditions that need it would fail as forecastUnavailable.
constexpr char kDailyValues[] =
    "weather_code,precipitation_sum,rain_sum,showers_sum,snowfall_sum,"
    "temperature_2m_min";

[[noreturn]] void unavailable() {
  throw WeatherError(WeatherError::Kind::serviceUnavailable);
}

QUrl requestUrl(const QString& address, const Query& query) {
  QUrl url(address, QUrl::StrictMode);
  // Scheme and host are tested separately because QUrl also accepts a relative address as valid.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    unavailable();
  }
  // Encoded here, since a query item keeps "+" as it is, which servers
  // read as a space.
  QUrlQuery items;
  for (const auto& [key, value] : query) {
    // A value "A+B" becomes "A%2BB" here and reaches the server as a plus.
    items.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                       QString::fromLatin1(QUrl::toPercentEncoding(value)));
  }
  url.setQuery(items);
  if (!url.isValid()) unavailable();
  return url;
}

// The body of a 200 answer to a GET of `address` with `query`.
QCoro::Task<QByteArray> fetchBody(core::Clock& clock, QString address,
                                  Query query, core::CancelToken token) {
  // Stops an already cancelled call before its request is built.
  token.throwIfCancelled();
  sync::WebRequest request{.url = requestUrl(address, query),
                           .timeLimit = OpenMeteo::kTimeLimit,
                           .bodyLimit = OpenMeteo::kBodyLimit};
  sync::WebAnswer answer =
      co_await sync::exchange(clock, std::move(request), token);
  // Both tests are needed: a 200 whose exchange did not end as complete is refused too.
  if (answer.ending != sync::WebAnswer::Ending::complete ||
      answer.status != 200) {
    unavailable();
  }
  co_return std::move(answer.body);
}

// Parses and reads `body` on the thread pool; a body that does not read is
// serviceUnavailable.
template <typename Read>
QCoro::Task<std::invoke_result_t<Read, const nlohmann::json&>> decodeBody(
    QByteArray body, Read read) {
  // Named, not a temporary of the co_await: GCC 12 would destroy the
  // lambda's captures twice.
  auto job = [body = std::move(body), read] {
    // The last argument turns parse exceptions off, so malformed JSON comes back as a discarded
    // value, tested next.
    const nlohmann::json document =
        nlohmann::json::parse(body.cbegin(), body.cend(), nullptr, false);
    if (document.is_discarded()) unavailable();
    try {
      // Only DecodingError is translated below. A WeatherError thrown by `read` itself, as
      // searchPlaces does for results that are no list, passes through unchanged.
      return read(document);
    } catch (const core::DecodingError&) {
      unavailable();
    }
  };
  co_return co_await core::runConcurrently(std::move(job));
}

// Whether `text` holds at least two user-perceived characters.
bool hasTwoCharacters(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  for (int characters = 0; characters < 2; ++characters) {
    // Each step moves to the end of one character and gives -1 when there is none left. An "e"
    // with a combining accent is two code points but one step, so it is too short, while "ab"
    // passes.
    if (finder.toNextBoundary() < 0) return false;
  }
  return true;
}

}  // namespace

std::string coordinateText(double degrees) {
  // The longest texts are those of tiny values: 5e-324 takes 326 characters in fixed form. The
  // conversion therefore fits, and result.ec is not consulted.
  char buffer[400];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, degrees,
                                    std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  // The shortest form of 10.0 is "10", which gets ".0" here; -3.5 already has its point. Infinity
  // and NaN are left as to_chars writes them.
  if (std::isfinite(degrees) && text.find('.') == std::string::npos) {
    text += ".0";
  }
  return text;
}

OpenMeteo::OpenMeteo(core::Clock& clock, QString geocoder, QString weather)
    : clock_(clock),
      geocoder_(std::move(geocoder)),
      weather_(std::move(weather)) {}

QCoro::Task<std::vector<WeatherPlace>> OpenMeteo::searchPlaces(
    QString text, core::CancelToken token) {
  const QString name = text.trimmed();
  // Tested after trimming and before a request is made, so "a " fails without any network use.
  if (!hasTwoCharacters(name)) {
    throw WeatherError(WeatherError::Kind::invalidPlace);
  }
  // Named, not a temporary of the co_await: GCC 12 cannot build the list
  // in a coroutine's argument.
  Query query = {{QStringLiteral("name"), name},
                 {QStringLiteral("count"), QStringLiteral("8")},
                 {QStringLiteral("language"), QStringLiteral("en")}};
  QByteArray body = co_await fetchBody(
      clock_, geocoder_ + QStringLiteral("search"), std::move(query), token);
  co_return co_await decodeBody(std::move(body), [](const nlohmann::json& d) {
    std::vector<WeatherPlace> places;
    const auto results = core::optional<nlohmann::json>(d, "results");
    // An answer without "results" means no matches and gives an empty list, not a failure.
    if (!results.has_value()) return places;
    if (!results->is_array()) unavailable();
    for (const nlohmann::json& match : *results) {
      // A result that is no valid place is left out, not a failure.
      try {
        WeatherPlace place = WeatherPlace::fromJson(match);
        if (place.isValid()) places.push_back(std::move(place));
      } catch (const core::DecodingError&) {
      }
    }
    return places;
  });
}

QCoro::Task<WeatherPlace> OpenMeteo::lookupPlace(std::int64_t id,
                                                 core::CancelToken token) {
  Query query = {{QStringLiteral("id"), QString::number(id)}};
  QByteArray body = co_await fetchBody(
      clock_, geocoder_ + QStringLiteral("get"), std::move(query), token);
  WeatherPlace place = co_await decodeBody(
      std::move(body),
      [](const nlohmann::json& d) { return WeatherPlace::fromJson(d); });
  // The answer must carry the id that was asked for; another place is refused even if it is valid
  // in itself.
  if (place.id != id || !place.isValid()) {
    throw WeatherError(WeatherError::Kind::invalidPlace);
  }
  co_return place;
}

QCoro::Task<WeatherForecast> OpenMeteo::dailyForecast(WeatherPlace place,
                                                      std::string day,
                                                      core::CancelToken token) {
  const QString date = QString::fromStdString(day);
  // Start and end are the same date, since matches() accepts only a forecast of exactly one day.
  Query query = {
      {QStringLiteral("latitude"),
       QString::fromStdString(coordinateText(place.latitude))},
      {QStringLiteral("longitude"),
       QString::fromStdString(coordinateText(place.longitude))},
      {QStringLiteral("timezone"), QString::fromStdString(place.timezone)},
      {QStringLiteral("start_date"), date},
      {QStringLiteral("end_date"), date},
      {QStringLiteral("daily"), QString::fromLatin1(kDailyValues)}};
  QByteArray body =
      co_await fetchBody(clock_, weather_, std::move(query), token);
  co_return co_await decodeBody(std::move(body), [](const nlohmann::json& d) {
    // A missing "daily" block throws DecodingError, which decodeBody() turns into
    // serviceUnavailable. Gaps inside the block are kept and left for matches() to judge.
    return core::required<WeatherForecast>(d, "daily");
  });
}

}  // namespace orvanta::weather
