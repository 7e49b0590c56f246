#pragma once

#include <QString>

#include "core/errors.h"

namespace orvanta::weather {

// Every failure of the weather rules, each with one fixed text for the user.
class WeatherError : public core::Error {
 public:
  enum class Kind {
    invalidRule,
    invalidPlace,
    forecastUnavailable,
    serviceUnavailable,
    busy,
    duplicate,
    unknownRule,
    cannotRetry,
    storage,
  };

  explicit WeatherError(Kind kind);

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] static QString message(Kind kind);

  friend bool operator==(const WeatherError& a, const WeatherError& b) {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
};

}  // namespace orvanta::weather
