/*
 * Chooses the provider for this process and joins it with the saved settings into one context. The
 * workspace reaches it through the factory that registerCalendarFactory installs, so registration
 * has to come before the first workspace asks for a calendar.
 */
#include "calendar/calendar_factory.h"

#include "calendar/installed_app.h"
#include "calendar/system_calendar_provider.h"
#include "core/paths.h"

namespace orvanta::calendar {

QString calendarsFolder(const QProcessEnvironment& env) {
  return core::appDataDir(env) + QStringLiteral("/Calendars");
}

std::unique_ptr<CalendarContext> makeCalendarContext(
    core::Defaults& defaults, const QProcessEnvironment& env) {
  const QString folder = calendarsFolder(env);
  std::unique_ptr<CalendarProvider> provider;
  if (runsAsInstalledApp()) {
    provider = std::make_unique<SystemCalendarProvider>(folder);
  } else {
    provider = std::make_unique<NoCalendarProvider>();
  }
  // The settings store keeps a reference to `defaults`, which must therefore outlive the context.
  return std::make_unique<CalendarContext>(
      std::move(provider), std::make_unique<CalendarDefaults>(defaults),
      folder);
}

void registerCalendarFactory() {
  workspace::ControllerFactories::shared().calendar =
      [](core::Defaults& defaults)
      -> std::unique_ptr<workspace::CalendarContext> {
    return makeCalendarContext(defaults);
  };
}

}  // namespace orvanta::calendar
