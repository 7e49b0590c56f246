#pragma once

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "engine/item.h"
#include "reminders/reminder_report.h"

// One task's alerts as the reminder settings plan them now, each matched
// against what the last report found scheduled, and the texts that show
// them. Pure functions over values; any thread, except where noted.
namespace orvanta::reminders {

struct TaskReminderPreview {
  struct Event {
    // "scheduled", "elapsed", "unconfirmed".
    enum class Status { kScheduled, kElapsed, kUnconfirmed };

    std::string kind{};  // "start" or "deadline"
    absl::Time fire{};
    Status status = Status::kUnconfirmed;

    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Event&, const Event&) = default;
  };

  std::string taskID{};
  bool enabled = false;
  ReminderAuthorization authorization = ReminderAuthorization::kUnavailable;
  int leadMinutes = 0;  // the raw value of the lead in force; -1 muted
  std::vector<Event> events{};

  // Camel-case keys in field order, as the other records.
  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const TaskReminderPreview&,
                         const TaskReminderPreview&) = default;
};

[[nodiscard]] std::string_view rawValue(TaskReminderPreview::Event::Status s);

// The alerts of `item` under `report`'s settings at `now`, ordered by fire,
// then planner identifier; summaries and alerts whose task moment is not
// after `now` left out. One is elapsed when it fires at or before `now`,
// scheduled when report.upcoming holds its task, kind and fire. No events
// when the lead is muted, reminders are off or not authorized. Summary days
// are read in the system's zone.
[[nodiscard]] TaskReminderPreview preview(const engine::Item& item,
                                          const ReminderReport& report,
                                          absl::Time now);

// What the per-task times show of a preview: a row per scheduled event, the
// passed-alert text (none when none passed) and the text of alerts beyond
// the scheduled ones (only with `later` at least 1). Moments as
// alertMomentText gives them. Empty rows and no texts: nothing to show.
struct TaskReminderTexts {
  std::vector<QString> scheduled{};
  std::optional<QString> elapsed{};
  std::optional<QString> beyond{};

  [[nodiscard]] bool empty() const {
    return scheduled.empty() && !elapsed.has_value() && !beyond.has_value();
  }
  friend bool operator==(const TaskReminderTexts&,
                         const TaskReminderTexts&) = default;
};

[[nodiscard]] TaskReminderTexts reminderTexts(
    const TaskReminderPreview& preview, std::optional<std::int64_t> later,
    std::string_view zone = {});

// `moment` with the abbreviated month, day, hour (with the day period where
// the locale has one), minutes and the short zone name, in ICU's default
// locale and in `zone` (an ICU zone id; empty: the process's zone), e.g.
// "Mar 9, 2:30 PM PDT".
[[nodiscard]] QString alertMomentText(absl::Time moment,
                                      std::string_view zone = {});

}  // namespace orvanta::reminders
