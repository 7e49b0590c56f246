#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"

// The reminders store as the Reminders import reads it, and the plain values
// that carry what was read: the store's own numbers, date parts and moments,
// unchanged (the document writer translates them). Values are safe to hand
// between threads.
namespace orvanta::imports {

enum class ReminderAccess {
  kNotDetermined,
  kAuthorized,
  kDenied,
  kRestricted,
  kWriteOnly,
};

// "notDetermined", "authorized", "denied", "restricted", "writeOnly".
[[nodiscard]] std::string_view accessName(ReminderAccess access);

struct ReminderList {
  std::string id;
  std::string title;
  std::optional<std::string> account;  // none when the list has no account

  friend bool operator==(const ReminderList&, const ReminderList&) = default;
};

// A day or a moment on a clock as the store gives it: any part may be
// missing; `timeZone` is a zone identifier, none for a floating time.
struct DateParts {
  std::optional<int> year;
  std::optional<int> month;
  std::optional<int> day;
  std::optional<int> hour;
  std::optional<int> minute;
  std::optional<int> second;
  std::optional<std::string> timeZone;

  friend bool operator==(const DateParts&, const DateParts&) = default;
};

struct SourceReminder {
  struct Rule {
    struct Day {
      int weekday = 0;  // 1 Sunday ... 7 Saturday
      int week = 0;     // 0 every week, else one week, negative from the end

      friend bool operator==(const Day&, const Day&) = default;
    };

    int frequency = 0;  // 0 daily, 1 weekly, 2 monthly, 3 yearly
    int interval = 1;
    std::vector<Day> daysOfTheWeek;
    std::vector<int> daysOfTheMonth;
    std::vector<int> monthsOfTheYear;
    std::vector<int> setPositions;
    std::vector<int> weeksOfTheYear;
    std::vector<int> daysOfTheYear;
    int firstDayOfTheWeek = 0;    // 1 Sunday ... 7 Saturday, 0 when unset
    std::optional<int> endCount;  // at least 1 when set
    std::optional<absl::Time> endDate;

    friend bool operator==(const Rule&, const Rule&) = default;
  };

  struct Place {
    std::string title;
    std::optional<double> latitude;
    std::optional<double> longitude;
    std::optional<double> radius;

    friend bool operator==(const Place&, const Place&) = default;
  };

  struct Alarm {
    double relativeOffset = 0;  // seconds, negative before the date
    std::optional<absl::Time> absoluteDate;
    std::optional<Place> place;
    int proximity = 0;  // 0 none, 1 enter, 2 leave

    friend bool operator==(const Alarm&, const Alarm&) = default;
  };

  std::string externalID;
  std::string title;
  std::string list;  // the list's title
  std::optional<std::string> notes;
  std::optional<std::string> url;
  int priority = 0;  // 0 none, 1 highest ... 9 lowest
  std::optional<DateParts> start;
  std::optional<DateParts> due;
  bool completed = false;
  std::optional<absl::Time> completionDate;
  std::vector<Rule> rules;
  std::vector<Alarm> alarms;
  std::optional<std::string> location;
  std::optional<absl::Time> created;
  std::optional<absl::Time> modified;

  friend bool operator==(const SourceReminder&,
                         const SourceReminder&) = default;
};

// Where the Reminders import reads from; it never writes. Main thread; the
// coroutines may do their work elsewhere and may run at the same time as
// each other. lists() and reminders() throw core::Error when they fail.
class ReminderSource {
 public:
  virtual ~ReminderSource() = default;

  // Access now, without asking anyone.
  [[nodiscard]] virtual ReminderAccess currentAccess() = 0;
  // What access, once denied, would have to reach, as the user names it
  // (a folder's path).
  [[nodiscard]] virtual QString deniedPlace() const = 0;
  // Asks for access where that is possible; answers the access afterwards.
  // Never fails.
  [[nodiscard]] virtual QCoro::Task<ReminderAccess> requestAccess() = 0;
  [[nodiscard]] virtual QCoro::Task<std::vector<ReminderList>> lists() = 0;
  // The reminders of the lists whose ids `ids` holds (other ids are
  // ignored), completed ones only with `completed`.
  [[nodiscard]] virtual QCoro::Task<std::vector<SourceReminder>> reminders(
      std::vector<std::string> ids, bool completed) = 0;
};

}  // namespace orvanta::imports
