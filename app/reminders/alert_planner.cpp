/*
 * Turns a library's items and the reminder settings into notifications, and reads such
 * notifications back from their identifiers. planAlerts filters the items with isRemindable, makes
 * up to two timed alerts for each, adds a summary for days with all-day tasks, then picks the
 * earliest future alerts up to kScheduledLimit. An identifier is the reminderPrefix, a "preview"
 * piece when titles are shown, a kind, and a task id or day; target, identifierKind and isOutdated
 * take that same layout apart, so a change to it must reach them all. No state is kept between
 * calls.
 */
#include "reminders/alert_planner.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "delegation/targets.h"
#include "engine/backend_error.h"
#include "engine/snapshot_clock.h"

namespace orvanta::reminders {
namespace {

// Used as the body while showTitles is off, so the task's own title stays out of the notification.
constexpr char kNeutralBody[] = "Open Orvanta to view the task.";

std::optional<absl::Time> instantOf(
    const core::Boxed<engine::ClockTime>& time) {
  // An absent time and a text that does not read both end as nullopt, so planAlerts has one case
  // to test.
  if (!time.has_value()) return std::nullopt;
  return engine::dateFromText(time->instant);
}

// The non-empty pieces between "."s.
std::vector<std::string_view> pieces(std::string_view text) {
  // The pieces are views into text and last only as long as its characters. For example "a..b."
  // gives "a" and "b".
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    if (!piece.empty()) out.push_back(piece);
    // The last piece has no dot after it. Without this stop npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return out;
}

}  // namespace

bool isTaskID(std::string_view text) {
  // checkTaskID reports a bad id by throwing. Only BackendError becomes false; another exception
  // passes through.
  try {
    (void)delegation::checkTaskID(text);
    return true;
  } catch (const engine::BackendError&) {
    return false;
  }
}

std::string reminderPrefix(std::string_view libraryNamespace) {
  std::string prefix = "orvanta.reminder.";
  prefix += libraryNamespace;
  // The closing dot keeps a namespace "ab" from matching the identifiers of a namespace "abc".
  prefix += '.';
  return prefix;
}

bool isRemindable(const engine::Item& item) {
  // This is a list of exclusions: a state or availability reason not named here leaves the item
  // remindable, and an item without a chain passes the chain test.
  return item.state != "DONE" && item.state != "CANCELLED" &&
         item.state != "PROPOSED" && !item.archived && !item.deferred &&
         item.availabilityReason != "on_hold" &&
         item.availabilityReason != "ancestor_on_hold" &&
         (!item.chain.has_value() || item.chain->active) &&
         !item.weatherHold.has_value();
}

bool hasAlertTimes(const engine::Item& item, ReminderTiming timing) {
  const bool starts = item.scheduledTime.has_value();
  const bool deadlines = item.deadlineTime.has_value();
  switch (timing) {
    case ReminderTiming::kStarts:
      return starts;
    case ReminderTiming::kDeadlines:
      return deadlines;
    case ReminderTiming::kBoth:
      break;
  }
  return starts || deadlines;
}

AlertPlan planAlerts(std::span<const engine::Item> items,
                     const ReminderPreferences& preferences,
                     std::string_view libraryNamespace, absl::Time now,
                     const absl::TimeZone& zone) {
  AlertPlan plan;
  if (!preferences.enabled) return plan;
  const std::string prefix = reminderPrefix(libraryNamespace);
  // The piece marks alerts whose body is the title, which is how isOutdated finds them once titles
  // are turned off.
  const std::string preview = preferences.showTitles ? "preview." : "";
  const bool summaries = preferences.summaryTime.has_value();
  // Day key -> the ids of the all-day tasks that start or are due then.
  absl::flat_hash_map<std::string_view, absl::flat_hash_set<std::string_view>>
      allDay;

  plan.alerts.reserve(2 * items.size());
  // The titles of the default lead, made once.
  const std::string defaultStart =
      "Task starts " + leadPhrase(preferences.leadMinutes);
  const std::string defaultDue =
      "Task due " + leadPhrase(preferences.leadMinutes);
  const auto add = [&plan](ReminderAlert alert) {
    // The key needs its own string, because the alert that holds the id is moved into the map by
    // the same call.
    std::string id = alert.id;
    plan.alerts.insert_or_assign(std::move(id), std::move(alert));
  };
  const auto taskAlert = [&](const engine::Item& item, bool start,
                             absl::Time moment, ReminderLead lead) {
    std::string title;
    if (lead == preferences.leadMinutes) {
      title = start ? defaultStart : defaultDue;
    } else {
      title = (start ? "Task starts " : "Task due ") + leadPhrase(lead);
    }
    // With titles shown, the start of task 1a2b3c4d in namespace "lib" gets
    // "orvanta.reminder.lib.preview.start.1a2b3c4d".
    add({.id = prefix + preview + (start ? "start." : "deadline.") + item.id,
         .fire = moment + leadOffset(lead),
         .title = std::move(title),
         .body = preferences.showTitles ? item.title : kNeutralBody,
         .sound = preferences.sound});
  };

  for (const engine::Item& item : items) {
    if (!isRemindable(item)) continue;
    const auto found = preferences.overrides.find(item.id);
    const ReminderLead lead = found != preferences.overrides.end()
                                  ? found->second
                                  : preferences.leadMinutes;
    // An override wins over the default in both directions, so it can mute one task or bring one
    // back. Muting also keeps the task out of the summaries, as the rest of the turn is skipped.
    if (lead == ReminderLead::kMuted) continue;
    const std::optional<absl::Time> start =
        preferences.timing == ReminderTiming::kDeadlines
            ? std::nullopt
            : instantOf(item.scheduledTime);
    const std::optional<absl::Time> deadline =
        preferences.timing == ReminderTiming::kStarts
            ? std::nullopt
            : instantOf(item.deadlineTime);
    // A start and a deadline at the same instant give only the deadline alert. Under kStarts the
    // deadline is already nullopt here, so the start is still planned.
    if (start.has_value() && start != deadline) {
      taskAlert(item, true, *start, lead);
    }
    if (deadline.has_value()) {
      taskAlert(item, false, *deadline, lead);
    }
    if (summaries) {
      // Summaries count dates without a time, whatever preferences.timing says. The set counts a
      // task once when it starts and is due on the same day.
      if (item.scheduled.has_value() && !item.scheduledTime.has_value()) {
        allDay[*item.scheduled].insert(item.id);
      }
      if (item.deadline.has_value() && !item.deadlineTime.has_value()) {
        allDay[*item.deadline].insert(item.id);
      }
    }
  }

  // allDay has entries only when a summary time is set, so the dereference below holds.
  for (const auto& [day, ids] : allDay) {
    const std::optional<absl::Time> moment =
        summaryDate(day, *preferences.summaryTime, zone);
    if (!moment.has_value()) continue;
    add({.id = prefix + "summary." + std::string(day),
         .fire = *moment,
         .title = "Today in Orvanta",
         .body = ids.size() == 1
                     ? std::string("1 all-day task starts or is due today.")
                     : std::to_string(ids.size()) +
                           " all-day tasks start or are due today.",
         .sound = preferences.sound});
  }

  std::vector<const ReminderAlert*> future;
  // The pointers stay good because plan.alerts is not changed from here on; an insertion could
  // move its values.
  for (const auto& [id, alert] : plan.alerts) {
    if (alert.fire > now) future.push_back(&alert);
  }
  const std::size_t kept = std::min(future.size(), kScheduledLimit);
  // The map has no fixed order, so the id breaks ties between equal fires. With 75 future alerts,
  // 60 are sorted to the front and later becomes 15.
  std::partial_sort(
      future.begin(), future.begin() + static_cast<std::ptrdiff_t>(kept),
      future.end(), [](const ReminderAlert* a, const ReminderAlert* b) {
        return std::tie(a->fire, a->id) < std::tie(b->fire, b->id);
      });
  plan.scheduled.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) plan.scheduled.push_back(*future[i]);
  plan.later = future.size() - kept;
  return plan;
}

std::optional<AlertTarget> target(std::string_view identifier,
                                  std::string_view libraryNamespace) {
  const std::string prefix = reminderPrefix(libraryNamespace);
  if (!identifier.starts_with(prefix)) return std::nullopt;
  std::vector<std::string_view> rest = pieces(identifier.substr(prefix.size()));
  if (!rest.empty() && rest.front() == "preview") rest.erase(rest.begin());
  if (rest.size() != 2) return std::nullopt;
  // The day piece is not checked, since each summary opens the same target.
  if (rest[0] == "summary") return TodayTarget{};
  if ((rest[0] == "start" || rest[0] == "deadline") && isTaskID(rest[1])) {
    return TaskTarget{std::string(rest[1])};
  }
  return std::nullopt;
}

std::string_view identifierKind(std::string_view identifier) {
  const std::vector<std::string_view> all = pieces(identifier);
  if (all.size() < 2) return {};
  // Counting from the end gives the kind with or without a "preview" piece.
  return all[all.size() - 2];
}

bool isOutdated(std::string_view identifier,
                const ReminderPreferences& preferences) {
  if (!preferences.showTitles &&
      identifier.find(".preview.") != std::string_view::npos) {
    return true;
  }
  const std::string_view kind = identifierKind(identifier);
  if (kind == "start") return preferences.timing == ReminderTiming::kDeadlines;
  if (kind == "deadline") return preferences.timing == ReminderTiming::kStarts;
  if (kind == "summary") return !preferences.summaryTime.has_value();
  // An unknown kind is kept, and so is an alert without "preview" while titles are on.
  return false;
}

}  // namespace orvanta::reminders
