/*
 * Runs one weather pass over a workspace: held follow-up tasks are released first, then the
 * weather rules are checked, and the results become refreshes and notices. An exception from
 * either step is caught, handed to reportFailure and ends the run. The set behind
 * reportedWeatherFailures is shared by all runs in the process: reportFailure adds the library to
 * it, and a rule check that gets through takes it out again.
 */
#include "weather/app_checks.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "weather/followups.h"
#include "weather/weather_checks.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

// Shows a run's failure once per library; busy and cancelled runs are
// quiet.
void reportFailure(workspace::Workspace& workspace, std::exception_ptr error) {
  // An exception_ptr can only be told apart by rethrowing it. The quiet kinds return before the
  // set is touched, so they do not use up the library's one notice.
  try {
    std::rethrow_exception(error);
  } catch (const WeatherError& e) {
    if (e.kind() == WeatherError::Kind::busy) return;
  } catch (const core::Cancelled&) {
    return;
  } catch (...) {
  }
  // insert() reports false in `second` when the library was already in the set, which means its
  // notice was shown before.
  const bool shown = !reportedWeatherFailures()
                          .insert(workspace.location().libraryNamespace)
                          .second;
  if (!shown) {
    workspace.showNotice(core::describe(error).toStdString(), std::nullopt);
  }
}

}  // namespace

std::set<QString>& reportedWeatherFailures() {
  static std::set<QString> namespaces;
  return namespaces;
}

QCoro::Task<> runWeatherChecks(workspace::Workspace& workspace,
                               core::CancelToken token) {
  return runWeatherChecks(workspace, defaultProvider(), std::move(token));
}

QCoro::Task<> runWeatherChecks(workspace::Workspace& workspace,
                               WeatherProvider& provider,
                               core::CancelToken token) {
  if (workspace.busy()) co_return;
  const QString& libraryNamespace = workspace.location().libraryNamespace;
  core::Clock& clock = workspace.clockSource();

  std::exception_ptr failure;
  WeatherFollowups::Result released;
  try {
    WeatherFollowups followups(libraryNamespace, provider,
                               workspace.defaults());
    // `false` keeps the per-city interval in force, so frequent runs do not ask for the same
    // forecast again.
    released = co_await followups.release(workspace.transport(), clock.now(),
                                          false, token);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportFailure(workspace, failure);
    co_return;
  }
  if (!released.released.empty()) {
    (void)co_await workspace.refresh(false, false);
    workspace.showNotice("Weather matched · " +
                             std::to_string(released.released.size()) +
                             " ready",
                         std::nullopt);
  }

  std::vector<WeatherEngine::Checked> checked;
  try {
    WeatherEngine engine =
        defaultEngine(workspace.location(), workspace.transport(), provider);
    checked = co_await engine.check(clock.now(), std::nullopt, token);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    reportFailure(workspace, failure);
    co_return;
  }
  // Reached only when neither step threw, so the next failure counts as new and is shown.
  reportedWeatherFailures().erase(libraryNamespace);

  bool created = false;
  for (const auto& c : checked) {
    created = created || c.outcome.state == WeatherOutcome::State::created;
  }
  if (created) (void)co_await workspace.refresh(false, false);
  // A failed or unconfirmed rule takes precedence over the news of added tasks: with one created
  // and one failed outcome the workspace is refreshed, but only this notice appears.
  for (const auto& c : checked) {
    if (c.outcome.state == WeatherOutcome::State::failed ||
        c.outcome.state == WeatherOutcome::State::unconfirmed) {
      workspace.showNotice("Open Weather Rules to review a failed check.",
                           std::nullopt);
      co_return;
    }
  }
  if (auto notice = addedNotice(checked)) {
    workspace.showNotice(std::move(*notice), std::nullopt);
  }
}

}  // namespace orvanta::weather
