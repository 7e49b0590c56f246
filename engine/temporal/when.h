// English date words: "tomorrow", "in two weeks", "fri", "March 5", "5/3".
#ifndef ZORVIL_TEMPORAL_WHEN_H_
#define ZORVIL_TEMPORAL_WHEN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "temporal/date.h"

namespace zorvil::temporal {

// The order of numeric dates without a leading year.
enum class Order { kMonthDayYear = 0, kDayMonthYear = 1 };

// "mdy" or "dmy".
std::string_view OrderString(Order order);

// Day-month-year for "dmy" in any case (trimmed); month-day-year otherwise.
Order OrderNamed(std::string_view text);

// The date the text names relative to today; nothing when it names none.
std::optional<Date> ParseWhen(std::string_view text, const Date& today,
                              Order order);

namespace internal {

// A worded span "[in ]COUNT UNIT[s][ from now]" of lower-case text; Unit is
// "second", "minute", "hour", "day", "week", "month" or "year".
struct WordedSpan {
  int64_t Count = 0;
  std::string_view Unit;
};
std::optional<WordedSpan> ReadWordedSpan(std::string_view lower);

// The words of text, split at white space of any script.
std::vector<std::string_view> Fields(std::string_view text);

// ASCII case-insensitive equality.
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// "H:M" split at the first ":" into two decimal integers.
std::optional<std::pair<int, int>> SplitClock(std::string_view text);

}  // namespace internal

}  // namespace zorvil::temporal

#endif  // ZORVIL_TEMPORAL_WHEN_H_
