// Repeat rules in plain English, and the explanation of a rule being typed.
#ifndef ZORVIL_RECUR_HUMANIZE_H_
#define ZORVIL_RECUR_HUMANIZE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recur/civil.h"
#include "recur/rule.h"

namespace zorvil::recur {

// "every 2 weeks from completion", "every Mon, Wed, Fri", "monthly on the
// 2nd Thursday". Nothing for a blank text; a text that is no canonical rule
// comes back unchanged.
std::optional<std::string> Humanize(std::string_view text);

// Fields are written under the keys input, canonical, human, next, error.
struct RuleExplanation {
  std::string Input;
  // Absent when the input or the stamp was refused; empty for a cleared rule.
  std::optional<std::string> Canonical;
  std::optional<std::string> Human;
  std::optional<std::vector<CivilDate>> Next;
  std::string Error;
};

// Parses `input` as the request API does and lists up to `count` (0..50)
// dates from `stamp` (a stored date, or today when empty).
RuleExplanation Explain(std::string_view input, const CivilDate& today,
                        int64_t count, std::string_view stamp);

namespace internal {

std::string humanizeCalendar(const schedule& s);
std::string humanizeWeekly(const schedule& s);
std::string humanizeMonthly(const schedule& s);
std::string humanizeYearly(const schedule& s);
std::string humanizeSpec(const monthSpec& spec);
// "a", "a and b", "a, b and c".
std::string joinWords(const std::vector<std::string>& words);

}  // namespace internal
}  // namespace zorvil::recur

#endif  // ZORVIL_RECUR_HUMANIZE_H_
