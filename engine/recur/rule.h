// Repeat rules as stored in a task's `recur` field: repeater cookies
// (+1w, .+2d, ++1m) and calendar schedules (w:mon,fri; m:1,15,last;
// y:11:4thu). Parse turns typed text, stored forms in any case and English
// phrases into the one canonical text, or into a message.
#ifndef ZORVIL_RECUR_RULE_H_
#define ZORVIL_RECUR_RULE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "recur/bigint.h"

namespace zorvil::recur {

// Exactly one of the two is non-empty. Canonical "off" asks the caller to
// remove the rule.
struct ParseResult {
  std::string Canonical;
  std::string Message;
};

// Reads a rule as typed. `prefix` (".+", "++", "+" or "") goes in front of
// a phrase that names only an interval ("every 2 weeks").
ParseResult Parse(std::string_view input, std::string_view prefix);

// The trimmed text is a repeater cookie or a canonical calendar schedule.
bool Cookie(std::string_view text);
// The trimmed text is a canonical calendar schedule.
bool Calendar(std::string_view text);

// Without NUL, tab, line feed, vertical tab, form feed, carriage return and
// space at both ends.
[[nodiscard]] std::string_view TrimBlank(std::string_view text);

namespace internal {

enum class scheduleKind { weekly = 0, monthly = 1, yearly = 2 };

// One monthly rule: a day (day 1-31), the last day (last), or an ordinal
// weekday (ordinal 1-5 or -1 for last, weekday "mon".."sun", ordinalY).
struct monthSpec {
  int64_t Day = 0;
  bool Last = false;
  int64_t Ordinal = 0;
  std::string Weekday;
  bool OrdinalY = false;
  friend bool operator==(const monthSpec&, const monthSpec&) = default;
};

// One yearly rule: a date (month, day) or an ordinal weekday of a month.
struct yearRule {
  int64_t Month = 0;
  int64_t Day = 0;
  std::optional<monthSpec> Ordinal;
  friend bool operator==(const yearRule&, const yearRule&) = default;
};

struct schedule {
  std::string Prefix;  // "" or "+"
  int64_t Interval = 1;
  scheduleKind Kind = scheduleKind::weekly;
  std::vector<std::string> Days;  // weekly
  std::vector<monthSpec> Specs;   // monthly
  std::vector<yearRule> Years;    // yearly
};

// A repeater cookie split into its parts.
struct cookieParts {
  std::string Prefix;  // "+", "++" or ".+"
  BigInt Count;
  char Unit = 0;  // d, w, m, y
};
// Matches the whole text against the cookie pattern (case kept).
std::optional<cookieParts> matchCookie(std::string_view text);

// A canonical calendar schedule, or nothing (no message).
std::optional<schedule> parseSchedule(std::string_view text);
// Reads `text`; messages quote `typed`.
absl::StatusOr<schedule> canonicalCalendar(std::string_view text,
                                           std::string_view typed);
absl::StatusOr<schedule> canonicalWeekly(std::string_view prefix,
                                         int64_t interval,
                                         std::string_view rules);
absl::StatusOr<schedule> canonicalMonthly(std::string_view prefix,
                                          int64_t interval,
                                          std::string_view rules);
absl::StatusOr<schedule> canonicalYearly(std::string_view prefix,
                                         int64_t interval,
                                         std::string_view rules);
absl::StatusOr<yearRule> yearlyRule(std::string_view piece);
bool validDate(int64_t year, int64_t month, int64_t day);

std::string canonicalString(const schedule& s);
std::string specString(const monthSpec& spec);

std::vector<std::string> uniqueSortedDays(const std::vector<std::string>& in);
std::vector<monthSpec> uniqueSortedSpecs(const std::vector<monthSpec>& in);
std::vector<yearRule> uniqueSortedYears(const std::vector<yearRule>& in);

// The string form of the message value notation.
std::string quoteText(std::string_view text);
// U+0130 to "i" + U+0307, then the simple lower-case mapping.
std::string lowerText(std::string_view text);

// mon 0 .. sun 6, or -1 for anything else.
int weekdayIndex(std::string_view day);
// The three-letter name a weekday word stands for ("thurs" -> "thu").
std::optional<std::string_view> weekdayWord(std::string_view word);
// "Monday" and "Mon" for an index 0..6.
std::string_view weekdayFullName(int index);
std::string_view weekdayShortName(int index);
// "January" for 1.
std::string_view monthName(int64_t month);
// 1st, 2nd, 3rd, 4th, 11th, 21st; "last" for -1.
std::string ordinalWord(int64_t n);

// A day-of-month rule, or the last-day rule for day 0.
monthSpec dayOrLastSpec(int64_t day);
monthSpec ordinalWeekdaySpec(int64_t ordinal, std::string_view weekday);

// ASCII digits as a 64-bit number; nothing when empty, not digits or too big.
std::optional<int64_t> parseDigits(std::string_view digits);
// The text opens like a calendar schedule ("w:", "2m:", "+y:").
bool calendarOpening(std::string_view text);

// The refusal of an interval beyond the 64-bit range.
std::string intervalRangeMessage(std::string_view digits);

// English phrases ("every 2 weeks on monday"), already trimmed and
// lower-cased; messages quote `typed`.
ParseResult parseNatural(std::string_view phrase, std::string_view prefix,
                         std::string_view typed);

}  // namespace internal
}  // namespace zorvil::recur

#endif  // ZORVIL_RECUR_RULE_H_
