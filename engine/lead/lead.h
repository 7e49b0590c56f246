// Lead times: how long before its date a task surfaces. Stored as a count
// and one unit letter ("3d", "12h", "2w", "1m", "1y").
#ifndef ZORVIL_LEAD_LEAD_H_
#define ZORVIL_LEAD_LEAD_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/time/time.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::lead {

// What Parse gives: the stored form (or "off") or a message, never both.
struct Result {
  std::string Stored;
  std::string Message;
  bool IsOff() const { return Stored == "off"; }
};

// Reads typed text: the stored form, a clearing word ("off") or a phrase
// such as "a fortnight before".
Result Parse(std::string_view text);

// "3 days", "1 hour"; text not in the stored form comes back unchanged;
// nothing for empty text.
std::optional<std::string> Humanize(std::string_view stored);

struct Explanation {
  std::string Input;
  std::string Canonical;  // empty for "off" and on failure
  bool Read = false;
  std::string Human;
  temporal::Date Opens;
  bool HasOpens = false;
  std::string Error;
};
Explanation Explain(std::string_view text, const temporal::Date& anchor,
                    bool anchored);

// The stored-form pattern, and whether a text matches it.
std::string_view Span();
bool Span(std::string_view text);

// The length of an hour lead.
std::optional<absl::Duration> Duration(std::string_view stored);

// Whether the stored text is an hour lead.
bool Clock(std::string_view stored);

// The date a day, week, month or year lead opens on.
std::optional<temporal::Date> GateDate(const temporal::Date& date,
                                       std::string_view stored);

// The earliest date the lead can open a task due on date.
std::optional<temporal::Date> DateBound(const temporal::Date& date,
                                        std::string_view stored);

// The instant an hour lead opens at.
std::optional<absl::Time> GateInstant(const temporal::Value& value,
                                      std::string_view stored,
                                      const temporal::Context& context);

// The deadline when set, else the scheduled date.
std::optional<temporal::Date> AnchorDate(const temporal::Date& scheduled,
                                         const temporal::Date& deadline);

}  // namespace zorvil::lead

#endif  // ZORVIL_LEAD_LEAD_H_
