#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "engine/location.h"
#include "engine/pair_transport.h"
#include "weather/open_meteo.h"
#include "weather/weather_engine.h"

namespace orvanta::weather {

// The Open-Meteo client at the program's fixed addresses on the system
// clock, shared by every weather run of the process. Main thread.
[[nodiscard]] WeatherProvider& defaultProvider();

// The rule checks of the library at `location`: its rules file under
// appDataDir/Weather of its environment, defaultProvider() and
// captureWeatherTask over `transport`, which must outlive the engine. Touches
// no file; throws WeatherError storage for a namespace that names no file.
[[nodiscard]] WeatherEngine defaultEngine(
    const engine::LibraryLocation& location, engine::PairTransport& transport);
// The same with `provider` in place of defaultProvider(); it must outlive
// the engine.
[[nodiscard]] WeatherEngine defaultEngine(
    const engine::LibraryLocation& location, engine::PairTransport& transport,
    WeatherProvider& provider);

// Creates the task of `rule` matched on `day` with POST "/tasks" and
// answers its id. The start time keeps the library's default reminder lead
// when reminders are on for it, else (or when its settings do not read) 0.
// Throws what the request and its reply's decoding throw.
[[nodiscard]] QCoro::Task<std::string> captureWeatherTask(
    WeatherRule rule, std::string day, engine::PairTransport& transport,
    engine::LibraryLocation location);

// "Weather rule added a task." or "Weather rules added N tasks." for the
// created outcomes among `checked`, none without one.
[[nodiscard]] std::optional<std::string> addedNotice(
    const std::vector<WeatherEngine::Checked>& checked);

}  // namespace orvanta::weather
