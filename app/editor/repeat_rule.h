#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/clock.h"

// The repeat rules the repeat controls can build, in the five shapes of the
// engine's grammar they can show: ".+Nd", ".+Ny", weekly days, days of the
// month and ordinal weekdays of the month. Each rule has one canonical text,
// and only canonical texts parse. Plain values: no I/O, any thread.
namespace orvanta::editor {

// Monday first, whatever the user's calendar says. Raw values 0-6.
enum class RepeatWeekday {
  kMonday,
  kTuesday,
  kWednesday,
  kThursday,
  kFriday,
  kSaturday,
  kSunday
};

// Raw values 1-5.
enum class RepeatOrdinal { kFirst = 1, kSecond, kThird, kFourth, kLast };

// Raw values "daily", "weekly", "monthly" and "yearly".
enum class RepeatChoice { kDaily, kWeekly, kMonthly, kYearly };

inline constexpr std::array<RepeatWeekday, 7> kRepeatWeekdays = {
    RepeatWeekday::kMonday,    RepeatWeekday::kTuesday,
    RepeatWeekday::kWednesday, RepeatWeekday::kThursday,
    RepeatWeekday::kFriday,    RepeatWeekday::kSaturday,
    RepeatWeekday::kSunday};

[[nodiscard]] int rawValue(RepeatWeekday day);
// None outside 0-6.
[[nodiscard]] std::optional<RepeatWeekday> repeatWeekday(int raw);
// "mon" ... "sun".
[[nodiscard]] std::string_view code(RepeatWeekday day);
// "Monday" ... "Sunday".
[[nodiscard]] std::string_view displayText(RepeatWeekday day);

[[nodiscard]] int rawValue(RepeatOrdinal ordinal);
// None outside 1-5.
[[nodiscard]] std::optional<RepeatOrdinal> repeatOrdinal(int raw);
// "1" ... "4", "last".
[[nodiscard]] std::string_view code(RepeatOrdinal ordinal);
// "1st" ... "4th", "Last".
[[nodiscard]] std::string_view displayText(RepeatOrdinal ordinal);

[[nodiscard]] std::string_view rawValue(RepeatChoice choice);
// The exact raw value's case, else none.
[[nodiscard]] std::optional<RepeatChoice> repeatChoice(std::string_view raw);
// The unit word: "day", "week", "month", "year".
[[nodiscard]] std::string_view displayText(RepeatChoice choice);

// One ordinal weekday of a month, ordered by ordinal, then weekday.
struct RepeatOrdinalDay {
  RepeatOrdinal ordinal = RepeatOrdinal::kFirst;
  RepeatWeekday weekday = RepeatWeekday::kMonday;

  friend auto operator<=>(const RepeatOrdinalDay&,
                          const RepeatOrdinalDay&) = default;
};

// The weekday whose code is exactly `code`.
[[nodiscard]] std::optional<RepeatWeekday> weekdayForCode(
    std::string_view code);

// The weekdays of `codes`, none when any of them is not a weekday code.
[[nodiscard]] std::optional<std::set<RepeatWeekday>> weekdaysFromCodes(
    const std::vector<std::string_view>& codes);

// The anchor's weekday and day of the month (1-31). The anchor is
// "YYYY-MM-DD", read as three numbers between "-"s in the Gregorian calendar
// at UTC, out-of-range parts carrying over; any other anchor stands for
// `clock`'s now, read at UTC.
struct AnchorParts {
  RepeatWeekday weekday;
  int day;

  friend bool operator==(const AnchorParts&, const AnchorParts&) = default;
};
[[nodiscard]] AnchorParts anchorParts(std::string_view anchor,
                                      const core::Clock& clock);

struct RepeatRule {
  struct Weekly {
    std::set<RepeatWeekday> days;  // never empty
    friend bool operator==(const Weekly&, const Weekly&) = default;
  };
  // At least one day or the last day.
  struct MonthDays {
    std::set<int> days;  // 1-31
    bool lastDay = false;
    friend bool operator==(const MonthDays&, const MonthDays&) = default;
  };
  struct MonthWeekdays {
    std::set<RepeatOrdinalDay> days;  // never empty
    friend bool operator==(const MonthWeekdays&,
                           const MonthWeekdays&) = default;
  };
  struct Daily {
    friend bool operator==(const Daily&, const Daily&) = default;
  };
  struct Yearly {
    friend bool operator==(const Yearly&, const Yearly&) = default;
  };
  using Pattern = std::variant<Weekly, MonthDays, MonthWeekdays, Daily, Yearly>;

  std::int64_t interval = 1;  // at least 1 in every rule built here
  Pattern pattern = Daily{};

  // The one text of the rule: ".+Nd", ".+Ny", or the calendar forms
  // "[N]w:mon,wed", "[N]m:1,15,last", "[N]m:1mon,lastfri" with N left out
  // when it is 1 and the items in ascending order. Does not check the
  // invariants above.
  [[nodiscard]] std::string canonicalText() const;

  // The rule whose canonical text is `text` without white space and line
  // breaks at its ends; none for every other text.
  [[nodiscard]] static std::optional<RepeatRule> parse(std::string_view text);

  // A new rule of `choice` every `interval` (1 when below 1): a weekly one
  // on the anchor's weekday, a monthly one on its day of the month.
  [[nodiscard]] static RepeatRule defaultRule(RepeatChoice choice,
                                              std::string_view anchor,
                                              std::int64_t interval,
                                              const core::Clock& clock);

  [[nodiscard]] RepeatChoice choice() const;

  // Switches a monthly rule between days of the month and ordinal weekdays,
  // starting again from the anchor's day; any other rule stays as it is.
  void setMonthMode(bool byWeekday, std::string_view anchor,
                    const core::Clock& clock);

  [[nodiscard]] bool containsMonthDay(int day) const;

  // Each adds or removes one item of a rule of its own shape and leaves
  // every other rule, and a change that would empty the rule, undone.
  void toggleWeekday(RepeatWeekday day);
  void toggleMonthDay(int day);
  void toggleLastDay();
  void toggleOrdinalDay(RepeatOrdinalDay day);

  friend bool operator==(const RepeatRule&, const RepeatRule&) = default;
};

// A month pattern from the items of "m:" ("last", a day 1-31, or an ordinal
// 1-4 or "last" followed by a weekday code); none when an item is none of
// these, when days mix with ordinal weekdays, or when there is no item.
[[nodiscard]] std::optional<RepeatRule::Pattern> monthPattern(
    const std::vector<std::string_view>& items);

// "day", "week", "month" or "year", with "s" unless `interval` is 1.
[[nodiscard]] std::string unitWord(RepeatChoice choice, std::int64_t interval);

// The seven weekdays from the calendar's first weekday on (1 = Sunday to
// 7 = Saturday).
[[nodiscard]] std::array<RepeatWeekday, 7> orderedWeekdays(int firstWeekday);

}  // namespace orvanta::editor
