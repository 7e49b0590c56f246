#pragma once

#include <QCoroTask>
#include <QString>
#include <set>

#include "core/async.h"
#include "weather/open_meteo.h"
#include "workspace/workspace.h"

namespace orvanta::weather {

// The libraries whose weather failure is on show: one notice until a run
// gets through its rule check. Main thread.
[[nodiscard]] std::set<QString>& reportedWeatherFailures();

// The window's periodic run: the follow-up release, then the due rules,
// with a refresh after each that changed tasks and at most one notice per
// step. Skipped while the workspace is saving; never throws. The
// workspace must outlive the task. Main thread.
[[nodiscard]] QCoro::Task<> runWeatherChecks(workspace::Workspace& workspace,
                                             core::CancelToken token = {});
// The same run asking `provider` for places and forecasts; the provider
// must outlive the task.
[[nodiscard]] QCoro::Task<> runWeatherChecks(workspace::Workspace& workspace,
                                             WeatherProvider& provider,
                                             core::CancelToken token = {});

}  // namespace orvanta::weather
