/*
 * Fills two hooks that other parts call later: one feeds the calendar's activity on each update,
 * the other opens the settings. Both look up what they need when they run, not when they are
 * installed.
 */
#include "main/calendar_hook.h"

#include <QString>
#include <string>

#include "calendar/calendar_activity.h"
#include "calendar/calendar_context.h"
#include "core/app_events.h"
#include "core/clock.h"
#include "main/root_hooks.h"
#include "ui/calendar/view_hooks.h"
#include "ui/welcome/welcome.h"

namespace orvanta::main {

void installCalendarActivity() {
  core::AppEvents::shared().watchDay();
  core::AppEvents::shared().watchTimeZone();
  RootHooks::shared().calendarActivity =
      [](workspace::CalendarContext& base, const std::string& today,
         const std::string& last, const std::string& timezone, bool active) {
        // A context of another type is left alone.
        auto* context = dynamic_cast<calendar::CalendarContext*>(&base);
        if (context == nullptr) return;
        // Static, so the clock is still there for the activity after this call returns.
        static core::SystemClock clock;
        // The context keeps its activity.
        auto* activity = context->findChild<calendar::CalendarActivity*>(
            QString(), Qt::FindDirectChildrenOnly);
        if (activity == nullptr) {
          // The context becomes the parent, which lets the next call find this activity instead of
          // making a second one, and ends it with the context.
          activity = new calendar::CalendarActivity(*context, clock, context);
        }
        activity->update(today, last, timezone, active);
      };
  // The settings window fills the welcome's seam; the calendar line uses
  // the same one.
  ui::calendar::CalendarViewHooks::shared().openSettings = [] {
    if (const auto& open = ui::welcome::WelcomeHooks::shared().openSettings) {
      open();
    }
  };
}

}  // namespace orvanta::main
