#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "imports/reminder_source.h"

// The interchange import document "zorvil-import/1" made from reminders as
// read: one item per reminder, in the order given. Members without a value
// are left out; values outside the store's ranges drop what they would fill,
// never the document. Pure functions of their inputs; any thread.
namespace orvanta::imports {

struct RemindersDocument {
  struct Built {
    std::string text;        // one line of UTF-8 JSON, keys sorted
    std::int64_t count = 0;  // items, one per reminder

    friend bool operator==(const Built&, const Built&) = default;
  };

  // Moments in UTC with whole seconds, a rule's end day in `zone`. Throws
  // core::Error only when the writer fails (a coordinate that is not a
  // finite number).
  [[nodiscard]] static Built build(const std::vector<SourceReminder>& reminders,
                                   absl::Time exportedAt,
                                   const absl::TimeZone& zone);

  // The parts of one item, each an object of the document.
  [[nodiscard]] static nlohmann::ordered_json entry(
      const SourceReminder& reminder, const absl::TimeZone& zone);
  // None without a year, a month and a day.
  [[nodiscard]] static std::optional<nlohmann::ordered_json> when(
      const DateParts& parts);
  // None for a frequency the document has no name for.
  [[nodiscard]] static std::optional<nlohmann::ordered_json> repeatRule(
      const SourceReminder::Rule& rule, const absl::TimeZone& zone);
  [[nodiscard]] static nlohmann::ordered_json bell(
      const SourceReminder::Alarm& alarm);
};

}  // namespace orvanta::imports
