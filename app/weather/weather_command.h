#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

#include "engine/location.h"
#include "engine/pair_transport.h"
#include "system/background_agent.h"
#include "weather/weather_engine.h"
#include "weather/weather_rule.h"

namespace orvanta::weather {

// `Orvanta --cli weather ...`: lists, adds, switches, removes and runs the
// weather rules of the command's library, searches cities, switches the
// follow-up release and the weather agent, and answers one JSON object.
// Runs on the main thread.
class WeatherCommand {
 public:
  // The reply object; a member without a value is left out.
  struct Reply {
    std::map<std::string, std::string> attribution;
    std::optional<std::vector<std::string>> usage{};
    std::optional<std::vector<WeatherPlace>> places{};
    std::optional<std::vector<WeatherRule>> rules{};
    std::optional<std::vector<WeatherEngine::Checked>> checked{};
    std::optional<system::WeatherBackground::Report> background{};

    // One line: keys snake case and sorted at every level, "/" as it is.
    [[nodiscard]] QByteArray encoded() const;
  };

  // The words after "weather", answered without a newline. The follow-up
  // switch is read from the settings file of `location`'s environment. Refusals
  // of the words are engine::BackendError(text, 0), WeatherError or the help
  // failure (a core::Error of the help lines joined by "\n"); the stores',
  // the service's and the engine's failures pass on.
  [[nodiscard]] static QCoro::Task<QByteArray> run(
      QStringList arguments, const engine::LibraryLocation& location,
      engine::PairTransport& backend);

  // Every subcommand but "followups", over `engine`'s store and provider.
  [[nodiscard]] static QCoro::Task<QByteArray> respond(
      QStringList arguments, WeatherEngine& engine,
      const system::WeatherBackground& background);

  // The 14 help lines, and the three credits every reply carries.
  [[nodiscard]] static const std::vector<std::string>& usage();
  [[nodiscard]] static const std::map<std::string, std::string>& attribution();
};

}  // namespace orvanta::weather
