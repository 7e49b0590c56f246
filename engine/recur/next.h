// The dates a repeat rule comes back on, on civil dates of any year.
#ifndef ZORVIL_RECUR_NEXT_H_
#define ZORVIL_RECUR_NEXT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "recur/bigint.h"
#include "recur/civil.h"
#include "recur/rule.h"

namespace zorvil::recur {

// The next date of `rule` for a task anchored on `anchor`; `reference` is
// today, or the completion date for rules counted from completion.
absl::StatusOr<CivilDate> NextDate(std::string_view rule,
                                   const CivilDate& anchor,
                                   const CivilDate& reference);

// The next n dates, each strictly after the one before; the first error
// ends the call with no dates.
absl::StatusOr<std::vector<CivilDate>> Occurrences(std::string_view rule,
                                                   const CivilDate& anchor,
                                                   const CivilDate& reference,
                                                   int64_t n);

// The date moved by count units ("d", "w", "m", "y"); months and years clamp
// the day. Any other unit gives the zero date.
CivilDate Step(const CivilDate& date, const BigInt& count, char unit);

namespace internal {

// The first date of anchor + k * step (k >= 1) that is not before
// `reference`, computed without walking the periods one by one.
CivilDate catchUp(const CivilDate& anchor, const BigInt& count, char unit,
                  const CivilDate& reference);

// The first occurrence strictly after `after`, with periods aligned to
// `start`.
absl::StatusOr<CivilDate> occurrenceAfter(const CivilDate& start,
                                          const CivilDate& after,
                                          const schedule& s);
absl::StatusOr<CivilDate> weeklyAfter(const CivilDate& start,
                                      const CivilDate& after,
                                      const schedule& s);
absl::StatusOr<CivilDate> monthlyAfter(const CivilDate& start,
                                       const CivilDate& after,
                                       const schedule& s);
absl::StatusOr<CivilDate> yearlyAfter(const CivilDate& start,
                                      const CivilDate& after,
                                      const schedule& s);

// The date a monthly rule names in a month; nothing when it has none there.
std::optional<CivilDate> monthSpecDate(const monthSpec& spec,
                                       const BigInt& year, int month);
CivilDate clampedDay(const BigInt& year, int month, int64_t day);
CivilDate lastDayOf(const BigInt& year, int month);
std::optional<CivilDate> nthWeekday(const BigInt& year, int month,
                                    int64_t ordinal, std::string_view weekday);
absl::Status noOccurrence(const CivilDate& start, std::string_view span,
                          const schedule& s);

// A stored "YYYY-MM-DD" naming a real date of the historical calendar.
std::optional<CivilDate> parseStoredDate(std::string_view text);

}  // namespace internal
}  // namespace zorvil::recur

#endif  // ZORVIL_RECUR_NEXT_H_
