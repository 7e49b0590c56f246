/*
 * Turns typed lead times into a short stored text, and that text back into words, durations and
 * dates. Parse tries clearing words, then the stored form, then free phrases, and Explain chains
 * it with Humanize and GateDate. Functions that need the number go through Split, which yields
 * nothing for malformed text or a count beyond 64 bits. GateDate resolves calendar units, Duration
 * and GateInstant resolve hours, and DateBound takes both.
 */
#include "lead/lead.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "json/quote.h"
#include "json/text.h"
#include "temporal/when.h"

namespace zorvil::lead {
namespace {

// Span() hands this pattern out, but matching is done by hand in StoredForm, so a change to one
// must be made in the other.
constexpr std::string_view kSpan = R"(\A([1-9]\d*)([dwmyh])\z)";

constexpr std::array<std::string_view, 6> kClearingWords = {
    "off", "none", "never", "clear", "no", "stop"};

constexpr std::array<std::string_view, 11> kFillerWords = {
    "a",     "an",    "the",     "in",    "of",     "before",
    "ahead", "early", "earlier", "prior", "advance"};

struct Words {
  std::string_view Word;
  int64_t Count;
  char Unit;
};

// Periods that may stand without a number. They are looked up after one final s is dropped, so
// singulars suffice: "quarters" gives 3 and 'm'. They are not units, so "2 fortnights" is refused.
constexpr std::array<Words, 6> kPeriodWords = {{{"day", 1, 'd'},
                                                {"week", 1, 'w'},
                                                {"fortnight", 2, 'w'},
                                                {"month", 1, 'm'},
                                                {"quarter", 3, 'm'},
                                                {"year", 1, 'y'}}};

// Matched exactly as typed, which is why plurals are listed. Count is not read from this table.
constexpr std::array<Words, 12> kUnitWords = {{{"day", 0, 'd'},
                                               {"days", 0, 'd'},
                                               {"week", 0, 'w'},
                                               {"weeks", 0, 'w'},
                                               {"month", 0, 'm'},
                                               {"months", 0, 'm'},
                                               {"year", 0, 'y'},
                                               {"years", 0, 'y'},
                                               {"d", 0, 'd'},
                                               {"w", 0, 'w'},
                                               {"m", 0, 'm'},
                                               {"y", 0, 'y'}}};

constexpr std::array<std::string_view, 5> kHourWords = {"h", "hr", "hrs",
                                                        "hour", "hours"};

constexpr std::array<Words, 6> kShortUnitWords = {{{"wk", 0, 'w'},
                                                   {"yr", 0, 'y'},
                                                   {"dy", 0, 'd'},
                                                   {"mo", 0, 'm'},
                                                   {"mon", 0, 'm'},
                                                   {"mth", 0, 'm'}}};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& table,
              std::string_view word) {
  for (std::string_view w : table) {
    if (w == word) return true;
  }
  return false;
}

template <size_t N>
const Words* Find(const std::array<Words, N>& table, std::string_view word) {
  for (const Words& w : table) {
    if (w.Word == word) return &w;
  }
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

using json::AllDigits;
using json::ParseDigits;

std::string_view UnitWord(char unit) {
  switch (unit) {
    case 'd':
      return "day";
    case 'w':
      return "week";
    case 'm':
      return "month";
    case 'y':
      return "year";
    default:
      return "hour";
  }
}

// Whether text is in the stored form: [1-9][0-9]* and one unit letter.
bool StoredForm(std::string_view s) {
  // The size check guards s[0] and leaves at least one digit before the unit. Refusing a leading
  // zero keeps every accepted count at 1 or more.
  if (s.size() < 2 || s[0] < '1' || s[0] > '9') return false;
  if (!AllDigits(s.substr(0, s.size() - 1))) return false;
  const char unit = s.back();
  return unit == 'd' || unit == 'w' || unit == 'm' || unit == 'y' ||
         unit == 'h';
}

// The count and unit of a stored lead whose count fits 64 bits.
struct Stored {
  int64_t Count;
  char Unit;
};

std::optional<Stored> Split(std::string_view s) {
  if (!StoredForm(s)) return std::nullopt;
  // StoredForm sets no upper limit on digits, so a count such as 12345678901234567890 passes it
  // and is dropped here.
  auto count = ParseDigits(s.substr(0, s.size() - 1));
  if (!count) return std::nullopt;
  return Stored{*count, s.back()};
}

std::string_view WithoutFinalS(std::string_view s) {
  if (!s.empty() && s.back() == 's') s.remove_suffix(1);
  return s;
}

struct Phrase {
  int64_t Count;
  char Unit;
};

std::optional<Phrase> ReadPhrase(std::string_view lower) {
  // The tokens below are views into this copy, so it must stay alive and unchanged once splitting
  // starts.
  std::string text(lower);
  for (char& c : text) {
    if (c == ',' || c == '-') c = ' ';
  }
  std::vector<std::string_view> tokens;
  for (absl::string_view piece : absl::StrSplit(
           text, absl::ByAnyChar(" \t\n\v\f\r"), absl::SkipEmpty())) {
    const std::string_view word(piece.data(), piece.size());
    if (Contains(kFillerWords, word)) continue;
    size_t digits = 0;
    while (digits < word.size() && IsDigit(word[digits])) ++digits;
    // Digits followed by nothing but letters make two tokens, "48hrs" giving "48" and "hrs"; a
    // mixed word like "3d2" stays whole.
    bool letters = digits > 0 && digits < word.size();
    for (size_t i = digits; letters && i < word.size(); ++i) {
      letters = word[i] >= 'a' && word[i] <= 'z';
    }
    if (letters) {
      tokens.push_back(word.substr(0, digits));
      tokens.push_back(word.substr(digits));
    } else {
      tokens.push_back(word);
    }
  }
  if (tokens.size() == 1) {
    const std::string_view word = WithoutFinalS(tokens[0]);
    if (const Words* period = Find(kPeriodWords, word)) {
      return Phrase{period->Count, period->Unit};
    }
    if (Contains(kHourWords, word)) return Phrase{1, 'h'};
    return std::nullopt;
  }
  if (tokens.size() != 2 || !AllDigits(tokens[0])) return std::nullopt;
  char unit = 0;
  if (const Words* w = Find(kUnitWords, tokens[1])) {
    unit = w->Unit;
  } else if (Contains(kHourWords, WithoutFinalS(tokens[1]))) {
    unit = 'h';
  } else if (const Words* s = Find(kShortUnitWords, WithoutFinalS(tokens[1]))) {
    unit = s->Unit;
  } else {
    return std::nullopt;
  }
  // Leading zeros vanish in the conversion, so "007d" becomes 7. Zero is returned as a phrase, for
  // Parse to refuse with the unit's name.
  auto count = ParseDigits(tokens[0]);
  if (!count) return std::nullopt;
  return Phrase{*count, unit};
}

// n * k, held at the limits of 64 bits.
int64_t SaturatingTimes(int64_t n, int64_t k) {
  // Needs n of zero or more and k above zero. Dividing first avoids signed overflow, which is
  // undefined: with k = 7, n up to 1317624576693539401 is multiplied and anything larger gives the
  // maximum.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  return n > kMax / k ? kMax : n * k;
}

}  // namespace

Result Parse(std::string_view text) {
  const std::string_view trimmed = json::TrimUnicodeSpace(text);
  if (trimmed.empty()) return {"", "no lead time given"};
  const std::string lower = json::Lower(trimmed);
  if (Contains(kClearingWords, lower)) return {"off", ""};
  // Tested before phrases so that a count too large for 64 bits is kept as typed; ReadPhrase would
  // reject it.
  if (StoredForm(lower)) return {lower, ""};
  if (auto phrase = ReadPhrase(lower)) {
    // Zero gets this far because StoredForm refuses a leading 0.
    if (phrase->Count == 0) {
      return {"", absl::StrFormat("a lead time must be at least 1 %s",
                                  UnitWord(phrase->Unit))};
    }
    return {absl::StrFormat("%d%c", phrase->Count, phrase->Unit), ""};
  }
  return {"", "unrecognized lead time: " + json::GoQuote(trimmed)};
}

std::optional<std::string> Humanize(std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  auto lead = Split(stored);
  if (!lead) return std::string(stored);
  return absl::StrFormat("%d %s%s", lead->Count, UnitWord(lead->Unit),
                         lead->Count == 1 ? "" : "s");
}

Explanation Explain(std::string_view text, const temporal::Date& anchor,
                    bool anchored) {
  Explanation out;
  out.Input = std::string(text);
  const Result parsed = Parse(text);
  // Fields not set before a return keep their defaults, so a failure leaves Read false and
  // Canonical and Human empty.
  if (!parsed.Message.empty()) {
    out.Error = parsed.Message;
    return out;
  }
  out.Read = true;
  if (parsed.IsOff()) {
    out.Human = "no lead time";
    return out;
  }
  out.Canonical = parsed.Stored;
  out.Human = Humanize(parsed.Stored).value_or("");
  if (anchored) {
    // Hour leads and oversized counts give no date, which leaves HasOpens false even with an
    // anchor.
    if (auto opens = GateDate(anchor, parsed.Stored)) {
      out.Opens = *opens;
      out.HasOpens = true;
    }
  }
  return out;
}

std::string_view Span() { return kSpan; }

bool Span(std::string_view text) { return StoredForm(text); }

std::optional<absl::Duration> Duration(std::string_view stored) {
  auto lead = Split(stored);
  if (!lead || lead->Unit != 'h') return std::nullopt;
  return absl::Hours(lead->Count);
}

// An hour count beyond 64 bits is true here though Duration gives nothing for it. StoredForm must
// run first, as back() needs non-empty text.
bool Clock(std::string_view stored) {
  return StoredForm(stored) && stored.back() == 'h';
}

std::optional<temporal::Date> GateDate(const temporal::Date& date,
                                       std::string_view stored) {
  auto lead = Split(stored);
  if (!lead) return std::nullopt;
  switch (lead->Unit) {
    case 'd':
      return date.AddDays(-lead->Count);
    case 'w':
      // The product is capped before it is negated, so the largest week counts move the date far
      // back instead of overflowing; years do the same with 12 months.
      return date.AddDays(-SaturatingTimes(lead->Count, 7));
    case 'm':
      return date.AddMonths(-lead->Count);
    case 'y':
      return date.AddMonths(-SaturatingTimes(lead->Count, 12));
  }
  return std::nullopt;
}

std::optional<temporal::Date> DateBound(const temporal::Date& date,
                                        std::string_view stored) {
  auto lead = Split(stored);
  // 25h gives 1 + 1 + 1 = 3 days back and 24h gives 1 + 0 + 1 = 2. Rounding by the remainder
  // avoids adding 23 to the count, which could overflow near the 64-bit limit.
  if (lead && lead->Unit == 'h') {
    // Whole days covering the hours, rounded up, and one more.
    return date.AddDays(-(lead->Count / 24 + (lead->Count % 24 != 0) + 1));
  }
  return GateDate(date, stored);
}

std::optional<absl::Time> GateInstant(const temporal::Value& value,
                                      std::string_view stored,
                                      const temporal::Context& context) {
  auto hours = Duration(stored);
  if (!hours) return std::nullopt;
  auto at = value.Instant(context);
  // A value with no instant in this context, such as a local time skipped by a clock change, gives
  // nothing rather than an error.
  if (!at.ok()) return std::nullopt;
  return *at - *hours;
}

std::optional<temporal::Date> AnchorDate(const temporal::Date& scheduled,
                                         const temporal::Date& deadline) {
  // A zero date means unset. The deadline wins even when it is later than the scheduled date.
  if (!deadline.Zero()) return deadline;
  if (!scheduled.Zero()) return scheduled;
  return std::nullopt;
}

}  // namespace zorvil::lead
