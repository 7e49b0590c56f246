#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/time/time.h"
#include "engine/item.h"
#include "reminders/reminder_settings.h"

// The alert planner: which notifications a library's open tasks and its
// reminder settings call for, and the identifiers of those notifications.
// Pure functions over values; any thread.
namespace orvanta::reminders {

// One planned notification.
struct ReminderAlert {
  std::string id{};
  absl::Time fire{};
  std::string title{};
  std::string body{};
  bool sound = true;
  friend bool operator==(const ReminderAlert&, const ReminderAlert&) = default;
};

// What a reminder notification opens: one task, or the day's summary.
struct TaskTarget {
  std::string id{};
  friend bool operator==(const TaskTarget&, const TaskTarget&) = default;
};
struct TodayTarget {
  friend bool operator==(const TodayTarget&, const TodayTarget&) = default;
};
using AlertTarget = std::variant<TaskTarget, TodayTarget>;

// At most this many alerts are handed to the system at a time.
inline constexpr std::size_t kScheduledLimit = 60;

struct AlertPlan {
  // Every planned alert by identifier, passed ones included.
  absl::flat_hash_map<std::string, ReminderAlert> alerts{};
  // The earliest future alerts (fire after now), by fire, then identifier;
  // at most kScheduledLimit.
  std::vector<ReminderAlert> scheduled{};
  // Future alerts beyond the limit.
  std::size_t later = 0;
};

// Whether `text` is a task id: eight lowercase hex digits.
[[nodiscard]] bool isTaskID(std::string_view text);

// "orvanta.reminder." + namespace + ".".
[[nodiscard]] std::string reminderPrefix(std::string_view libraryNamespace);

// The plan of `items` under `preferences` at `now`; summary times are read
// in `zone`. Instants that do not read count as absent. Never fails.
[[nodiscard]] AlertPlan planAlerts(std::span<const engine::Item> items,
                                   const ReminderPreferences& preferences,
                                   std::string_view libraryNamespace,
                                   absl::Time now, const absl::TimeZone& zone);

// Open, not archived or deferred, not on hold (itself or through an
// ancestor), no inactive chain step and no weather hold.
[[nodiscard]] bool isRemindable(const engine::Item& item);

// Whether the item has a timed start or deadline that `timing` covers
// (presence only).
[[nodiscard]] bool hasAlertTimes(const engine::Item& item,
                                 ReminderTiming timing);

// What the identifier of this library's reminder opens; none for any other
// identifier, a task id that is not eight lowercase hex digits included.
[[nodiscard]] std::optional<AlertTarget> target(
    std::string_view identifier, std::string_view libraryNamespace);

// The second-to-last non-empty "."-separated piece ("start", "deadline",
// "summary"); empty with fewer than two pieces.
[[nodiscard]] std::string_view identifierKind(std::string_view identifier);

// Whether a pending notification no longer fits `preferences`: a titles-
// shown one while titles are off, a start under deadlines only, a deadline
// under starts only, a summary without a summary time.
[[nodiscard]] bool isOutdated(std::string_view identifier,
                              const ReminderPreferences& preferences);

}  // namespace orvanta::reminders
