// Whole typed date expressions (a date with an optional time, zone and fold)
// and the short labels values are shown with.
#ifndef ZORVIL_TEMPORAL_EXPRESSION_H_
#define ZORVIL_TEMPORAL_EXPRESSION_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "temporal/date.h"
#include "temporal/temporal.h"
#include "temporal/when.h"

namespace zorvil::temporal {

struct ParseOptions {
  Date Today;
  temporal::Order Order = temporal::Order::kMonthDayYear;
  std::string Timezone;  // zone the typed time belongs to; empty for none
  bool Floating = false;
  int Fold = 0;
  bool FoldGiven = false;
  // Reference now and zone: needed for clock-relative input, and used to
  // check that a typed time exists.
  std::optional<temporal::Context> Context;
};

struct DateExplanation {
  std::string Input;
  temporal::Value Value;
  bool OK = false;
  std::string Label;
  std::string Error;
};

// The shared "could not understand that date" error.
bool IsNotUnderstood(const absl::Status& status);

absl::StatusOr<Value> ParseExpression(std::string_view text,
                                      const ParseOptions& options);

// ParseExpression after taking trailing zone ("Europe/Paris", "UTC",
// "floating") and fold ("fold=earlier", "fold=later") words off the text.
absl::StatusOr<Value> ParseText(std::string_view text,
                                const ParseOptions& options);

DateExplanation Explain(std::string_view text, const Context& context,
                        const ParseOptions& options);

// "5pm", "9:30", "noon" and the like to "HH:MM".
absl::StatusOr<std::string> NormalizeTime(std::string_view text);

// "09:05" with time_format 24, "9:05a" otherwise.
std::string ClockLabel(int hour, int minute, int time_format);

}  // namespace zorvil::temporal

#endif  // ZORVIL_TEMPORAL_EXPRESSION_H_
