/*
 * Decides which of three forms a task's reminder control takes. taskReminderMenu() returns early
 * for the nothing and settings forms, then picks the selected lead and derives the title, symbol
 * and rows from it. The order of its tests matters, since the later ones assume that reminders are
 * on and authorized.
 */
#include "reminders/task_reminder_menu.h"

#include "list/ordering.h"
#include "reminders/alert_planner.h"

namespace orvanta::reminders {

bool hasClockTime(const engine::Item& item) {
  return item.scheduledTime.has_value() || item.deadlineTime.has_value();
}

TaskReminderMenu taskReminderMenu(const engine::Item& item,
                                  const ReminderReport& report) {
  using Kind = TaskReminderMenu::Kind;
  TaskReminderMenu menu;
  if (!isRemindable(item) || !list::earliestDay(item).has_value()) return menu;
  const ReminderPreferences& settings = report.settings;
  const bool timed = hasClockTime(item);
  if (!settings.enabled ||
      report.authorization != ReminderAuthorization::kAuthorized) {
    if (timed) {
      menu.kind = Kind::kSettings;
      menu.title = "Reminders in Settings…";
      menu.symbol = "bell";
    }
    return menu;
  }
  // Reached when the timing setting covers none of the task's clock times; under kStarts that
  // leaves a deadline time as the uncovered one.
  if (timed && !hasAlertTimes(item, settings.timing)) {
    menu.kind = Kind::kSettings;
    menu.title = settings.timing == ReminderTiming::kStarts
                     ? "Deadline alerts off"
                     : "Start alerts off";
    menu.symbol = "bell.slash";
    return menu;
  }

  // A day without a time is reminded only by the summary: of its own
  // leads, only muted counts.
  if (const auto found = settings.overrides.find(item.id);
      found != settings.overrides.end() &&
      (timed || found->second == ReminderLead::kMuted)) {
    menu.choice = found->second;
  }
  // With no summary and no muted override there is nothing to show or undo; a muted one keeps the
  // menu so that it can be lifted.
  if (!timed && !settings.summaryTime.has_value() && !menu.choice) return menu;

  // An empty choice compares unequal to kMuted, so a muted general lead does not count as the
  // task's own.
  const bool muted = menu.choice == ReminderLead::kMuted;
  menu.kind = Kind::kMenu;
  menu.symbol = muted ? "bell.slash" : "bell";
  if (muted) {
    menu.title = "Reminders off";
  } else if (timed) {
    menu.title = leadLabel(menu.choice.value_or(settings.leadMinutes));
  } else {
    menu.title =
        settings.summaryTime.has_value() ? "In daily summary" : "Summary off";
  }
  if (timed) {
    menu.rows.push_back(
        {"Default · " + leadLabel(settings.leadMinutes), std::nullopt});
    for (ReminderLead lead : defaultLeadChoices()) {
      menu.rows.push_back({leadLabel(lead), lead});
    }
  } else {
    menu.rows.push_back({"Use summary settings", std::nullopt});
  }
  menu.rows.push_back({"Off for this task", ReminderLead::kMuted});
  menu.times = timed && !muted;
  return menu;
}

}  // namespace orvanta::reminders
