#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

#include "absl/time/time.h"

// The values that carry calendar data from a provider to the lists: one
// event, one day's entry of an event, one calendar and the state of access.
// Immutable plain values, any thread. They describe themselves only by fixed
// texts, so no title, place, id or time reaches a log through them.
namespace orvanta::calendar {

// A calendar day as "YYYY-MM-DD"; text order is date order.
using DayKey = std::string;

// An event's time.
struct AllDay {
  DayKey first;  // both inclusive; equal for a one-day event
  DayKey last;
  friend bool operator==(const AllDay&, const AllDay&) = default;
};
struct Timed {
  absl::Time start;
  absl::Time end;  // never before start
  friend bool operator==(const Timed&, const Timed&) = default;
};
using When = std::variant<AllDay, Timed>;

struct CalendarEvent {
  std::string id;        // unique per occurrence
  std::string calendar;  // the CalendarSource id; empty when none
  std::string title;     // never empty
  std::optional<std::string> location;  // trimmed, never empty
  When when;
  bool declined = false;
  bool cancelled = false;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

// What part of one day an event takes, in this order.
namespace span {
struct Timed {  // starts and ends on the day
  absl::Time start;
  absl::Time end;
  friend bool operator==(const Timed&, const Timed&) = default;
};
struct From {  // starts on the day, goes on past midnight
  absl::Time start;
  friend bool operator==(const From&, const From&) = default;
};
struct Until {  // began earlier, ends on the day
  absl::Time end;
  friend bool operator==(const Until&, const Until&) = default;
};
struct AllDay {  // fills the day
  friend bool operator==(const AllDay&, const AllDay&) = default;
};
}  // namespace span
using Span = std::variant<span::Timed, span::From, span::Until, span::AllDay>;

// One event as shown on one day.
struct DayEvent {
  CalendarEvent event;
  DayKey day;
  Span span;
  friend bool operator==(const DayEvent&, const DayEvent&) = default;

  // The day, "/", the event's id: one distinct id per event and day.
  [[nodiscard]] std::string id() const { return day + "/" + event.id; }
};

// sRGB components from 0 to 1, drawn opaque.
struct CalendarTint {
  double red = 0;
  double green = 0;
  double blue = 0;
  friend bool operator==(const CalendarTint&, const CalendarTint&) = default;
};

// The tint of a calendar whose colour is unknown.
inline constexpr CalendarTint kGreyTint{0.56, 0.56, 0.58};

// One calendar offered for choice.
struct CalendarSource {
  std::string id;
  std::string title;
  std::string account;  // the settings group it is listed under
  CalendarTint tint;
  friend bool operator==(const CalendarSource&,
                         const CalendarSource&) = default;
};

enum class CalendarAccess : std::uint8_t {
  kNotDetermined,
  kGranted,
  kDenied,
  kRestricted,
  kWriteOnly,
  kUnavailable,
};

// "CalendarSource(private)", "CalendarEvent(private)", "DayEvent(private)".
[[nodiscard]] std::string_view describe(const CalendarSource&);
[[nodiscard]] std::string_view describe(const CalendarEvent&);
[[nodiscard]] std::string_view describe(const DayEvent&);

// Test output and logs get the fixed texts too.
inline std::ostream& operator<<(std::ostream& out, const CalendarSource& v) {
  return out << describe(v);
}
inline std::ostream& operator<<(std::ostream& out, const CalendarEvent& v) {
  return out << describe(v);
}
inline std::ostream& operator<<(std::ostream& out, const DayEvent& v) {
  return out << describe(v);
}

}  // namespace orvanta::calendar
