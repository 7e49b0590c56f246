/*
 * Turns short English text into a date by passing one trimmed, lower-cased copy through a chain of
 * readers: keywords, relative offsets, weekdays, month names, then numeric dates. The first reader
 * to give a date wins, but the offset reader can also claim a text without giving a date, which
 * ends the search. Today is always passed in, so results depend only on the arguments. Worded
 * counts are built up from a word table through groups below a hundred, a thousand and a million.
 * Captures and words are views, so the text they point into must outlive them.
 */
#include "temporal/when.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/ascii.h"
#include "json/json.h"
#include "json/text.h"
#include "re2/re2.h"

namespace zorvil::temporal {
namespace {

// The index is the weekday number and must agree with Date::Weekday(), since the Weekday reader
// subtracts one from the other.
constexpr std::array<std::string_view, 7> kWeekdays = {
    "sunday",   "monday", "tuesday", "wednesday",
    "thursday", "friday", "saturday"};

constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

struct NumberWord {
  std::string_view Word;
  int Value;
};
// "hundred" and "thousand" are left out because they multiply; Group and Count handle them by
// position.
constexpr std::array<NumberWord, 28> kNumberWords = {{
    {"zero", 0},     {"one", 1},        {"two", 2},       {"three", 3},
    {"four", 4},     {"five", 5},       {"six", 6},       {"seven", 7},
    {"eight", 8},    {"nine", 9},       {"ten", 10},      {"eleven", 11},
    {"twelve", 12},  {"thirteen", 13},  {"fourteen", 14}, {"fifteen", 15},
    {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    {"twenty", 20},  {"thirty", 30},    {"forty", 40},    {"fifty", 50},
    {"sixty", 60},   {"seventy", 70},   {"eighty", 80},   {"ninety", 90},
}};

std::optional<int> NumberWordValue(std::string_view w) {
  for (const NumberWord& n : kNumberWords) {
    if (n.Word == w) return n.Value;
  }
  return std::nullopt;
}

std::string_view View(re2::StringPiece p) { return {p.data(), p.size()}; }

using json::AllDigits;
using json::ParseDigits;

// A number under a hundred: one table word, or a tens word and a unit word.
std::optional<int64_t> UnderHundred(const std::vector<std::string_view>& w) {
  if (w.size() == 1) return NumberWordValue(w[0]);
  if (w.size() != 2) return std::nullopt;
  auto tens = NumberWordValue(w[0]);
  auto unit = NumberWordValue(w[1]);
  // Only a tens word followed by one to nine may combine: "twenty one" is 21, while "ten ten" and
  // "twenty ten" are refused.
  if (!tens || !unit || *tens < 20 || *tens % 10 != 0 || *unit < 1 ||
      *unit > 9) {
    return std::nullopt;
  }
  return *tens + *unit;
}

std::vector<std::string_view> SkipAnd(std::vector<std::string_view> w) {
  if (!w.empty() && w[0] == "and") w.erase(w.begin());
  return w;
}

std::optional<int64_t> Group(const std::vector<std::string_view>& w) {
  // The digit before "hundred" must be a table word from one to nine, so "a hundred" fails. With
  // the tail below a hundred, the largest result is 999.
  if (w.size() >= 2 && w[1] == "hundred") {
    auto head = NumberWordValue(w[0]);
    if (!head || *head < 1 || *head > 9) return std::nullopt;
    auto rest = SkipAnd({w.begin() + 2, w.end()});
    // A trailing "and" is tolerated here: "five hundred and" leaves nothing after SkipAnd and
    // counts as 500.
    if (rest.empty()) return *head * 100;
    auto tail = UnderHundred(rest);
    if (!tail) return std::nullopt;
    return *head * 100 + *tail;
  }
  return UnderHundred(w);
}

std::optional<int64_t> NonZeroGroup(const std::vector<std::string_view>& w) {
  auto g = Group(w);
  // Used for both sides of "thousand", so "zero thousand" is refused instead of giving 0.
  if (!g || *g == 0) return std::nullopt;
  return g;
}

// The count of a worded span: digits, "a"/"an", or English number words up
// to 999,999.
std::optional<int64_t> Count(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (auto n = ParseDigits(digits)) return n;
  // Hyphens become blanks so that "twenty-one" splits into two words. The words are views into
  // this copy, which has to stay alive until the count is built.
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  const std::vector<std::string_view> words = internal::Fields(spaced);
  if (words.size() == 1 && (words[0] == "a" || words[0] == "an")) return 1;
  // The word count serves as the mark for "thousand" not found yet; a second "thousand", or one in
  // first place, is refused.
  size_t thousand = words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != "thousand") continue;
    if (thousand != words.size() || i == 0) return std::nullopt;
    thousand = i;
  }
  if (thousand == words.size()) return Group(words);
  auto high = NonZeroGroup({words.begin(), words.begin() + thousand});
  if (!high) return std::nullopt;
  if (thousand + 1 == words.size()) return *high * 1000;
  auto rest = SkipAnd({words.begin() + thousand + 1, words.end()});
  // Unlike after "hundred", an "and" with nothing behind it is refused: "two thousand and" has no
  // count.
  if (rest.empty()) return std::nullopt;
  auto low = NonZeroGroup(rest);
  if (!low) return std::nullopt;
  return *high * 1000 + *low;
}

bool InYears(const Date& d) { return d.Year >= 1 && d.Year <= 9999; }

// today moved on by count units, within the years dates are written with.
std::optional<Date> Offset(const Date& today, int64_t n, char unit) {
  // Limits n before any multiplication or date step, so that huge counts cannot overflow. From
  // 2025 the room is 366 * 7975 = 2918850 days, a deliberate overestimate, or 416978 weeks.
  const __int128 y = today.Year;
  const __int128 day_room = 366 * (10000 - y);
  switch (unit) {
    case 'd':
    case 'w': {
      const __int128 limit = unit == 'd' ? day_room : day_room / 7;
      if (n > limit) return std::nullopt;
      const Date d = today.AddDays(unit == 'd' ? n : 7 * n);
      // The limit above is coarse: 300 days from 1 June 9999 is under its 366 but runs past the
      // last year, and is caught here.
      if (!InYears(d)) return std::nullopt;
      return d;
    }
    case 'm':
      // December 9999 is month 12 * 9999 + 12 = 120000, counted from year 0. From June 9999 that
      // leaves 120000 - 119988 - 6 = 6 months, so 6 passes and 7 does not.
      if (n > 120000 - 12 * y - today.Month) return std::nullopt;
      return today.AddMonths(n);
    case 'y':
      if (n > 9999 - y) return std::nullopt;
      return today.AddMonths(12 * n);
  }
  return std::nullopt;
}

char UnitLetter(std::string_view unit) {
  if (unit == "day") return 'd';
  if (unit == "week") return 'w';
  if (unit == "month") return 'm';
  if (unit == "year") return 'y';
  return 0;  // second, minute, hour: no date
}

std::optional<Date> Keyword(std::string_view s, const Date& today) {
  if (s == "today") return today;
  if (s == "tomorrow") return today.AddDays(1);
  if (s == "next week") return today.AddDays(7);
  if (s == "next month") return today.AddMonths(1);
  if (s == "next year") return today.AddMonths(12);
  return std::nullopt;
}

// Whether the reader of relative offsets claims the text; *out is the date
// when it also names one.
bool RelativeOffset(std::string_view s, const Date& today,
                    std::optional<Date>* out) {
  static const RE2 kPlus(R"(\+(\d+))");
  static const RE2 kCompact(R"((?:in )?(\d+)([dwmy])(?: from now)?)");
  re2::StringPiece digits, unit;
  if (RE2::FullMatch(s, kPlus, &digits)) {
    // A number too long to parse leaves *out empty, yet the text still counts as claimed.
    if (auto n = ParseDigits(View(digits))) *out = Offset(today, *n, 'd');
    return true;
  }
  if (RE2::FullMatch(s, kCompact, &digits, &unit)) {
    if (auto n = ParseDigits(View(digits))) *out = Offset(today, *n, unit[0]);
    return true;
  }
  // A span in hours, minutes or seconds is claimed without a date. A span whose count cannot be
  // read is not claimed and goes on to the later readers.
  if (auto span = internal::ReadWordedSpan(s)) {
    if (char letter = UnitLetter(span->Unit)) {
      *out = Offset(today, span->Count, letter);
    }
    return true;
  }
  return false;
}

std::optional<Date> Weekday(std::string_view s, const Date& today) {
  // "next" changes nothing: "next friday" and "friday" both mean the first Friday after today.
  if (s.starts_with("next ")) s.remove_prefix(5);
  if (s.size() < 3) return std::nullopt;
  for (int wd = 0; wd < 7; ++wd) {
    if (!kWeekdays[wd].starts_with(s)) continue;
    // Adding 7 keeps the remainder from going negative: from Friday (5) to Sunday (0) it is (0 - 5
    // + 7) % 7 = 2 days. A result of 0 means today's own weekday and becomes a full week.
    const int ahead = (wd - today.Weekday() + 7) % 7;
    return today.AddDays(ahead == 0 ? 7 : ahead);
  }
  return std::nullopt;
}

// 1 to 12 for a month name or a beginning of one of at least three letters.
int MonthNumber(std::string_view word) {
  // Three letters are enough to tell all the months apart; "ma" or "ju" would fit more than one.
  if (word.size() < 3) return 0;
  for (int m = 0; m < 12; ++m) {
    if (kMonths[m].starts_with(word)) return m + 1;
  }
  return 0;
}

// A month and day without a year: this year's when it is still ahead (or
// today), else next year's.
std::optional<Date> RollForward(const Date& today, int month, int day) {
  // On 7 March 2025, "march 5" has passed and becomes 2026. A date missing from this year also
  // tries next year, but no further, so "feb 29" typed in 2025 gives nothing.
  if (auto d = NewDate(today.Year, month, day); d && !d->Before(today)) {
    return d;
  }
  return NewDate(today.Year + 1, month, day);
}

std::optional<Date> MonthDay(int month, std::string_view day,
                             std::string_view year, const Date& today) {
  if (month == 0) return std::nullopt;
  // The callers' patterns allow only one or two digits here, so the parse has a value and fits an
  // int.
  const int d = static_cast<int>(*ParseDigits(day));
  if (year.empty()) return RollForward(today, month, d);
  return NewDate(*ParseDigits(year), month, d);
}

std::optional<Date> MonthName(std::string_view s, const Date& today) {
  static const RE2 kMonthFirst(
      R"(([a-z]+)\.?\s+(\d{1,2})(?:st|nd|rd|th)?(?:\s+(\d{4}))?)");
  static const RE2 kDayFirst(
      R"((\d{1,2})(?:st|nd|rd|th)?\s+([a-z]+)\.?(?:\s+(\d{4}))?)");
  std::string text(s);
  // "march 5, 2026" becomes "march 5  2026", and the patterns accept the double blank.
  std::replace(text.begin(), text.end(), ',', ' ');
  re2::StringPiece word, day, year;
  if (RE2::FullMatch(text, kMonthFirst, &word, &day, &year) ||
      RE2::FullMatch(text, kDayFirst, &day, &word, &year)) {
    return MonthDay(MonthNumber(View(word)), View(day), View(year), today);
  }
  return std::nullopt;
}

std::optional<Date> Numeric(std::string_view s, const Date& today,
                            Order order) {
  static const RE2 kYearFirst(R"((\d{4})[-/](\d{1,2})[-/](\d{1,2}))");
  static const RE2 kYearLast(R"((\d{1,2})[-/](\d{1,2})[-/](\d{2}|\d{4}))");
  static const RE2 kNoYear(R"((\d{1,2})[-/](\d{1,2}))");
  re2::StringPiece a, b, c;
  if (RE2::FullMatch(s, kYearFirst, &a, &b, &c)) {
    return NewDate(*ParseDigits(View(a)),
                   static_cast<int>(*ParseDigits(View(b))),
                   static_cast<int>(*ParseDigits(View(c))));
  }
  const bool year_last = RE2::FullMatch(s, kYearLast, &a, &b, &c);
  // Only the year-last pattern fills c, so year_last must be checked before c is read.
  if (!year_last && !RE2::FullMatch(s, kNoYear, &a, &b)) return std::nullopt;
  int month = static_cast<int>(*ParseDigits(View(a)));
  int day = static_cast<int>(*ParseDigits(View(b)));
  // The first number was taken as the month. For "3/5" in day-first order the swap gives 3 May.
  if (order == Order::kDayMonthYear) std::swap(month, day);
  if (!year_last) return RollForward(today, month, day);
  int64_t year = *ParseDigits(View(c));
  // The test is on the value, not the digits typed: "26" and "0026" both become 2026, and "99"
  // becomes 2099.
  if (year < 100) year += 2000;
  return NewDate(year, month, day);
}

}  // namespace

std::string_view OrderString(Order order) {
  return order == Order::kDayMonthYear ? "dmy" : "mdy";
}

Order OrderNamed(std::string_view text) {
  // Unknown or empty text falls back to month first without an error.
  return internal::EqualsIgnoreCase(json::TrimUnicodeSpace(text), "dmy")
             ? Order::kDayMonthYear
             : Order::kMonthDayYear;
}

std::optional<Date> ParseWhen(std::string_view text, const Date& today,
                              Order order) {
  const std::string s = json::Lower(json::TrimUnicodeSpace(text));
  if (s.empty()) return std::nullopt;
  if (auto d = Keyword(s, today)) return d;
  std::optional<Date> offset;
  // Returns even when offset is empty, so "2 hours" gives no date and is not offered to the
  // readers below.
  if (RelativeOffset(s, today, &offset)) return offset;
  if (auto d = Weekday(s, today)) return d;
  if (auto d = MonthName(s, today)) return d;
  return Numeric(s, today, order);
}

namespace internal {

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  const int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0, start = -1;
  while (i < len) {
    const int32_t at = i;
    UChar32 c;
    // Steps over one whole code point. Malformed bytes give a negative c and are kept as part of a
    // word.
    U8_NEXT(s.data(), i, len, c);
    const bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space && start >= 0) {
      out.push_back(s.substr(start, at - start));
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.push_back(s.substr(start));
  return out;
}

std::optional<WordedSpan> ReadWordedSpan(std::string_view lower) {
  // The count may run over line breaks ("twenty\none").
  static const RE2 kWorded(
      R"((?s)(?:in )?(.+?) (second|minute|hour|day|week|month|year)s?(?: from now)?)");
  re2::StringPiece count_text, unit;
  if (!RE2::FullMatch(re2::StringPiece(lower.data(), lower.size()), kWorded,
                      &count_text, &unit)) {
    return std::nullopt;
  }
  auto count = Count(View(count_text));
  if (!count) return std::nullopt;
  // The unit as one of the table's own words, not a view into the caller's
  // text.
  for (std::string_view u :
       {"second", "minute", "hour", "day", "week", "month", "year"}) {
    if (u == View(unit)) return WordedSpan{*count, u};
  }
  return std::nullopt;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return absl::ascii_tolower(x) == absl::ascii_tolower(y);
         });
}

std::optional<std::pair<int, int>> SplitClock(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view s) -> std::optional<int> {
    const bool negative = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      s.remove_prefix(1);
    }
    // Only one sign is removed, so "+-5" fails here, as does the second part of "1:2:3". Ranges
    // are not checked: "25:-5" gives 25 and -5.
    if (!AllDigits(s)) return std::nullopt;
    auto n = ParseDigits(s);
    // Bounding the magnitude by INT_MAX makes the cast fit for either sign.
    if (!n || *n > INT_MAX) return std::nullopt;
    return static_cast<int>(negative ? -*n : *n);
  };
  auto h = number(text.substr(0, colon));
  auto m = number(text.substr(colon + 1));
  if (!h || !m) return std::nullopt;
  return std::make_pair(*h, *m);
}

}  // namespace internal
}  // namespace zorvil::temporal
