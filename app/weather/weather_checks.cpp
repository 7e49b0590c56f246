/*
 * Wires the weather rules to a library: where the rules are stored, who supplies forecasts and how
 * a matched rule becomes a task. The engine receives a callback that, for a matched rule and day,
 * builds the task body, posts it through the library's transport and returns the new id. A further
 * function turns the outcomes of a check into the sentence shown to the user.
 */
#include "weather/weather_checks.h"

#include <utility>

#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/paths.h"
#include "reminders/reminder_store.h"
#include "weather/weather_error.h"

namespace orvanta::weather {
namespace {

int reminderLead(const engine::LibraryLocation& location) {
  try {
    const reminders::ReminderPreferences preferences =
        reminders::ReminderStore::forLibrary(location.libraryNamespace,
                                             location.environment)
            .read();
    // 0 means no lead, whether reminders are off or their settings could not be read.
    return preferences.enabled ? reminders::rawValue(preferences.leadMinutes)
                               : 0;
  } catch (...) {
    // Unreadable settings only cost the lead; the task is still made.
    return 0;
  }
}

}  // namespace

WeatherProvider& defaultProvider() {
  // The clock is declared first because the provider is built on it; statics are destroyed in
  // reverse order, so it also outlives the provider.
  static core::SystemClock clock;
  static OpenMeteo provider(clock);
  return provider;
}

WeatherEngine defaultEngine(const engine::LibraryLocation& location,
                            engine::PairTransport& transport) {
  return defaultEngine(location, transport, defaultProvider());
}

WeatherEngine defaultEngine(const engine::LibraryLocation& location,
                            engine::PairTransport& transport,
                            WeatherProvider& provider) {
  WeatherStore store(
      location.libraryNamespace,
      core::appDataDir(location.environment) + QStringLiteral("/Weather"));
  // The callback keeps its own copy of the location but only a reference to the transport. The
  // caller's location may therefore go away while the engine lives.
  return WeatherEngine(
      std::move(store), provider,
      [&transport, location](WeatherRule rule,
                             std::string day) -> QCoro::Task<std::string> {
        co_return co_await captureWeatherTask(std::move(rule), std::move(day),
                                              transport, location);
      });
}

QCoro::Task<std::string> captureWeatherTask(WeatherRule rule, std::string day,
                                            engine::PairTransport& transport,
                                            engine::LibraryLocation location) {
  // The lead is read anew for each task, so a changed setting applies from the next task on.
  const int lead = reminderLead(location);
  nlohmann::ordered_json body =
      rule.taskBody(day, core::SystemClock().now(), lead);
  const engine::Packet packet = co_await transport.sendRequest(
      QStringLiteral("/tasks"), QStringLiteral("POST"), std::move(body));
  // A reply without a text "id" throws instead of yielding an empty id.
  co_return core::required<std::string>(packet.data, "id");
}

std::optional<std::string> addedNotice(
    const std::vector<WeatherEngine::Checked>& checked) {
  std::size_t created = 0;
  for (const auto& c : checked) {
    // Outcomes in other states are not announced.
    if (c.outcome.state == WeatherOutcome::State::created) ++created;
  }
  if (created == 0) return std::nullopt;
  if (created == 1) return "Weather rule added a task.";
  return "Weather rules added " + std::to_string(created) + " tasks.";
}

}  // namespace orvanta::weather
