#pragma once

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"

// The values every reminder part shares: how long before a moment an alert
// fires, which moments get alerts, and one library's reminder settings with
// their JSON form. Plain values and pure functions; any thread.
namespace orvanta::reminders {

// Raw values are minutes; muted (-1) is only a per-task override.
enum class ReminderLead {
  kMuted = -1,
  kAtTime = 0,
  kFive = 5,
  kTen = 10,
  kFifteen = 15,
  kThirty = 30,
  kHour = 60,
  kTwoHours = 120,
  kDay = 1440,
};

// Raw values "both", "starts", "deadlines".
enum class ReminderTiming { kBoth, kStarts, kDeadlines };

[[nodiscard]] int rawValue(ReminderLead lead);
// Exactly one of the nine raw values, else none.
[[nodiscard]] std::optional<ReminderLead> reminderLead(std::int64_t raw);
[[nodiscard]] std::string_view rawValue(ReminderTiming timing);
// Exact matches only, else none.
[[nodiscard]] std::optional<ReminderTiming> reminderTiming(
    std::string_view raw);

// The leads a user may choose as the default: every lead but muted, in
// declaration order.
[[nodiscard]] const std::array<ReminderLead, 8>& defaultLeadChoices();

// "Off for this task", "At the time", "15 minutes before", "1 hour before",
// "24 hours before"...
[[nodiscard]] std::string leadLabel(ReminderLead lead);
// The end of an alert title: "now", "in 15 minutes", "in 1 hour"...
[[nodiscard]] std::string leadPhrase(ReminderLead lead);
// How far the alert comes before its moment, zero or negative; muted
// answers zero.
[[nodiscard]] absl::Duration leadOffset(ReminderLead lead);

// The reminder settings of one library.
struct ReminderPreferences {
  bool enabled = false;
  bool showTitles = false;
  ReminderLead leadMinutes = ReminderLead::kAtTime;
  std::optional<std::string> summaryTime{};         // "HH:mm"; none: no summary
  std::map<std::string, ReminderLead> overrides{};  // task id -> lead
  ReminderTiming timing = ReminderTiming::kBoth;
  bool sound = true;

  // Reads the settings document: enabled, showTitles, leadMinutes and
  // overrides required; summaryTime absent or null is none; timing and sound
  // default when absent; unknown keys ignored. Throws core::DecodingError
  // for anything else, a lead or timing that is no raw value included. The
  // file's further checks are ReminderStore's.
  [[nodiscard]] static ReminderPreferences fromJson(
      const nlohmann::json& value);
  // Every key, summaryTime only when present, in field order.
  [[nodiscard]] nlohmann::ordered_json toJson() const;

  friend bool operator==(const ReminderPreferences&,
                         const ReminderPreferences&) = default;
};

// An hour and minute of a day.
struct SummaryTime {
  int hour = 0;
  int minute = 0;
  friend bool operator==(const SummaryTime&, const SummaryTime&) = default;
};

// "00:00" to "23:59", two digits each, nothing more; else none.
[[nodiscard]] std::optional<SummaryTime> parseSummaryTime(
    std::string_view text);

// When the daily summary of `day` ("YYYY-MM-DD", read as the engine's day
// keys are) fires at `time` in `zone`. A local time that a clock change
// skips or repeats resolves to the one the offset before the change gives.
// None when the day or time does not read.
[[nodiscard]] std::optional<absl::Time> summaryDate(std::string_view day,
                                                    std::string_view time,
                                                    const absl::TimeZone& zone);

}  // namespace orvanta::reminders
