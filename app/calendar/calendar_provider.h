#pragma once

#include <QCoroTask>
#include <QObject>
#include <set>
#include <string>
#include <vector>

#include "absl/time/time.h"
#include "calendar/calendar_values.h"

// The one road between the app and calendar data, read only. No operation
// fails: missing access, a missing store or an unusable range answer an
// access value or empty lists. Main thread; the operations are coroutines
// that may do their work elsewhere.
namespace orvanta::calendar {

class CalendarProvider : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  // Access now, without asking the user; cheap enough for every refresh.
  [[nodiscard]] virtual QCoro::Task<CalendarAccess> access() = 0;
  // Asks the user at most when access is undecided; answers the state that
  // holds afterwards.
  [[nodiscard]] virtual QCoro::Task<CalendarAccess> requestAccess() = 0;
  // The calendars, in the store's order; empty without access.
  [[nodiscard]] virtual QCoro::Task<std::vector<CalendarSource>>
  calendars() = 0;
  // The events of the calendars in `calendars` that the range from `start`
  // to `end` touches; empty without access, for an empty set or when `start`
  // is not before `end`.
  [[nodiscard]] virtual QCoro::Task<std::vector<CalendarEvent>> events(
      absl::Time start, absl::Time end, std::set<std::string> calendars) = 0;
  // Drops what the provider holds of the store; harmless at any time.
  [[nodiscard]] virtual QCoro::Task<> reset() = 0;

 signals:
  // The store's data changed.
  void changed();
};

// No calendar store: access `kUnavailable`, nothing to read, never changes.
class NoCalendarProvider final : public CalendarProvider {
  Q_OBJECT

 public:
  using CalendarProvider::CalendarProvider;

  [[nodiscard]] QCoro::Task<CalendarAccess> access() override;
  [[nodiscard]] QCoro::Task<CalendarAccess> requestAccess() override;
  [[nodiscard]] QCoro::Task<std::vector<CalendarSource>> calendars() override;
  [[nodiscard]] QCoro::Task<std::vector<CalendarEvent>> events(
      absl::Time start, absl::Time end,
      std::set<std::string> calendars) override;
  [[nodiscard]] QCoro::Task<> reset() override;
};

}  // namespace orvanta::calendar
