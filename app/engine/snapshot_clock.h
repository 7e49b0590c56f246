#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "engine/snapshot.h"

namespace orvanta::engine {

// When the snapshot on show goes stale by time alone: the day it was read on
// and the next moment at which the engine would answer differently.
struct SnapshotClock {
  std::string day;                     // "YYYY-MM-DD" of the read in `calendar`
  std::optional<absl::Time> boundary;  // a task becomes available or opens
  absl::TimeZone calendar;

  // The clock of `snapshot`, read from `start` on: the calendar of its time
  // zone (the system's when that names no zone), the day of `start` there,
  // and the earliest availableAt or leadOpensAt of its live tasks after
  // `start`.
  [[nodiscard]] static SnapshotClock make(const LibrarySnapshot& snapshot,
                                          absl::Time start);

  // Whether a snapshot read under this clock is out of date at `now`.
  [[nodiscard]] bool hasRolledOver(absl::Time now) const;

  friend bool operator==(const SnapshotClock&, const SnapshotClock&) = default;
};

// The zone named `identifier`, or the system's own zone (TZ, else
// /etc/localtime) when it names none.
[[nodiscard]] absl::TimeZone calendarFor(std::string_view identifier);

// The moment an internet date-time names ("2026-12-16T10:00:00Z" or with an
// offset such as "+01:00"; whole seconds only). None without a text or for
// any other text.
[[nodiscard]] std::optional<absl::Time> dateFromText(
    const std::optional<std::string>& text);

}  // namespace orvanta::engine
