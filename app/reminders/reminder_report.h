#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "core/json.h"
#include "reminders/alert_planner.h"
#include "reminders/reminder_settings.h"

// The records a reminder action answers with: the permission state, the
// system's delivery settings, the library's test notification and the
// report. Written as JSON only (toJson: camel-case keys in field order,
// absent optionals left out, moments as UTC "YYYY-MM-DDTHH:MM:SSZ"), never
// read back. Plain values; any thread.
namespace orvanta::reminders {

// Raw values "unavailable", "notDetermined", "denied", "authorized".
enum class ReminderAuthorization {
  kUnavailable,
  kNotDetermined,
  kDenied,
  kAuthorized
};

[[nodiscard]] std::string_view rawValue(ReminderAuthorization authorization);

// The system's notification settings for the app.
struct ReminderDelivery {
  bool banners = false;
  bool sounds = false;
  bool notificationCenter = false;
  bool lockScreen = false;
  bool scheduledDelivery = false;
  bool provisional = false;

  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const ReminderDelivery&,
                         const ReminderDelivery&) = default;
};

// Where the library's test notification stands.
struct ReminderTestReceipt {
  enum class State { kScheduled, kDelivered };  // "scheduled", "delivered"
  State state = State::kScheduled;
  absl::Time fire{};

  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const ReminderTestReceipt&,
                         const ReminderTestReceipt&) = default;
};

struct ReminderReport {
  // One scheduled reminder as users and callers see it.
  struct Entry {
    std::string id{};
    absl::Time fire{};
    std::string kind{};
    bool sound = true;
    std::optional<std::string> taskID{};

    [[nodiscard]] nlohmann::ordered_json toJson() const;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  ReminderPreferences settings{};
  ReminderAuthorization authorization = ReminderAuthorization::kUnavailable;
  std::vector<Entry> upcoming{};
  std::optional<std::int64_t> later{};
  std::optional<ReminderDelivery> delivery{};
  std::optional<ReminderTestReceipt> test{};

  [[nodiscard]] nlohmann::ordered_json toJson() const;
  friend bool operator==(const ReminderReport&,
                         const ReminderReport&) = default;
};

// The entry of an alert: its kind is identifierKind, its task the text
// after the identifier's last "." (none for a summary).
[[nodiscard]] ReminderReport::Entry entry(const ReminderAlert& alert);

// "orvanta.check." + namespace.
[[nodiscard]] std::string testIdentifier(std::string_view libraryNamespace);

// The library's test notification among all of the app's pending and
// delivered alerts: the first pending one is scheduled, else the first
// delivered one delivered, else none.
[[nodiscard]] std::optional<ReminderTestReceipt> testReceipt(
    std::string_view libraryNamespace, std::span<const ReminderAlert> pending,
    std::span<const ReminderAlert> delivered);

// A moment as the reminder records write it: UTC, whole seconds, "Z".
[[nodiscard]] std::string utcMomentText(absl::Time moment);

using core::snakeCaseKey;

// How the reminders command prints a record: one line, every key in snake
// case and sorted, "/" as it is. Values are unchanged.
[[nodiscard]] std::string printedRecord(const nlohmann::ordered_json& record);

}  // namespace orvanta::reminders
