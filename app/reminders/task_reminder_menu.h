#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/item.h"
#include "reminders/reminder_report.h"
#include "reminders/reminder_settings.h"

// What one task's reminder control shows under a reminder report: nothing,
// a way into the Reminders settings, or the menu of the task's own lead
// with its rows. Pure functions of their arguments; any thread.
namespace orvanta::reminders {

struct TaskReminderMenu {
  enum class Kind {
    kNothing,
    // "Reminders in Settings…", "Deadline alerts off" or "Start alerts off":
    // the button opens the Reminders settings.
    kSettings,
    kMenu,
  };
  // One row of the menu: what choosing it stores for the task (none: the
  // task's override goes).
  struct Row {
    std::string label;
    std::optional<ReminderLead> lead;
  };

  Kind kind = Kind::kNothing;
  // The settings button's text, or the menu's title.
  std::string title;
  // "bell" or "bell.slash".
  std::string symbol;
  // The task's own lead as the menu selects it; none: the default row.
  std::optional<ReminderLead> choice;
  std::vector<Row> rows;
  // The menu is followed by the task's reminder times.
  bool times = false;
};

// The task's start or deadline has a time of day.
[[nodiscard]] bool hasClockTime(const engine::Item& item);

[[nodiscard]] TaskReminderMenu taskReminderMenu(const engine::Item& item,
                                                const ReminderReport& report);

}  // namespace orvanta::reminders
