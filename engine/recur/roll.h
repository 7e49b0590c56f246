// Rolling a task's dated value (date, local time, zone, fold) to the next
// occurrence of its repeat rule on which that time really exists.
#ifndef ZORVIL_RECUR_ROLL_H_
#define ZORVIL_RECUR_ROLL_H_

#include <functional>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "recur/civil.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::recur {

// A caller's own check of a candidate date; may be empty.
using DateTest = std::function<bool(const temporal::Date&)>;

// The new date of `value`; the caller keeps its time, zone and fold.
// `use_instant` compares the value's instant with now (a rule anchored on
// the scheduled date), otherwise the end of its due day or its due time.
absl::StatusOr<temporal::Date> NextTemporalDate(
    std::string_view rule, bool use_instant, const DateTest& test,
    const temporal::Value& value, const temporal::Context& context);

// The civil date of a stored date.
[[nodiscard]] CivilDate ToCivil(const temporal::Date& date);

namespace internal {

// Where the walk starts, how it moves on, and whether candidates must lie
// after now.
struct rollPlan {
  std::function<absl::StatusOr<temporal::Date>(const temporal::Date&)> Step;
  temporal::Date First;
  bool MustBeAfterNow = false;
};
absl::StatusOr<rollPlan> temporalPlan(std::string_view rule,
                                      const temporal::Context& context,
                                      const temporal::Value& value);
bool acceptable(const temporal::Date& candidate, const temporal::Value& value,
                bool use_instant, const temporal::Context& context,
                bool must_be_after_now, const DateTest& test);
absl::StatusOr<absl::Time> boundaryOf(const temporal::Value& value,
                                      bool use_instant,
                                      const temporal::Context& context);
temporal::Date localToday(const temporal::Value& value,
                          const temporal::Context& context);
absl::StatusOr<temporal::Date> fromCivil(const CivilDate& date);

}  // namespace internal
}  // namespace zorvil::recur

#endif  // ZORVIL_RECUR_ROLL_H_
