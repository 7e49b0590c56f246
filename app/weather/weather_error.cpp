/*
 * Maps a failure kind of the weather rules to the sentence the user reads. The constructor hands
 * that sentence to core::Error and keeps the kind beside it, while a caller that needs just the
 * text, such as WeatherRulesModel::addRule, calls message without building an error.
 */
#include "weather/weather_error.h"

namespace orvanta::weather {

WeatherError::WeatherError(Kind kind)
    : core::Error(message(kind)), kind_(kind) {}

QString WeatherError::message(Kind kind) {
  switch (kind) {
    case Kind::invalidRule:
      return QStringLiteral(
          "Give the rule a title, month, condition and city.");
    case Kind::invalidPlace:
      return QStringLiteral("Choose a city from the search results.");
    case Kind::forecastUnavailable:
      return QStringLiteral(
          "Today\u2019s forecast is incomplete. You can retry later.");
    case Kind::serviceUnavailable:
      return QStringLiteral(
          "Open-Meteo is unavailable. Check your connection and try again.");
    case Kind::busy:
      return QStringLiteral(
          "A weather check is in progress. Try again in a moment.");
    case Kind::duplicate:
      return QStringLiteral("That weather rule already exists.");
    case Kind::unknownRule:
      return QStringLiteral("This rule no longer exists. Refresh your list.");
    case Kind::cannotRetry:
      return QStringLiteral(
          "Retry is available for a failed check during the rule\u2019s "
          "month, after 7 a.m.");
    case Kind::storage:
      return QStringLiteral(
          "Orvanta couldn\u2019t read or save the weather rules on this "
          "computer.");
  }
  // Each kind returns inside the switch, so this is reached only by a value outside the
  // enumeration, which gets an empty text.
  return {};
}

}  // namespace orvanta::weather
