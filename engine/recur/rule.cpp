/*
 * Reads repeat rules and writes them in one canonical spelling. Parse takes typed text: it trims
 * and lower-cases it, then tries the words for "off", interval cookies such as "+1w" and calendar
 * schedules such as "w:mon", and hands the rest to parseNatural. The canonical functions turn each
 * comma-separated piece into a typed rule, sort them and drop duplicates, and canonicalString
 * prints the result. Stored rules take the stricter path through parseSchedule, which accepts a
 * schedule just when it is already spelled that way.
 */
#include "recur/rule.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "json/json.h"
#include "json/quote.h"
#include "re2/re2.h"

namespace zorvil::recur {
namespace internal {
namespace {

// These are the canonical spellings. The position, Monday as 0, is the day's index throughout and
// sets the order in which days are sorted.
constexpr std::array<std::string_view, 7> kDayNames = {
    "mon", "tue", "wed", "thu", "fri", "sat", "sun"};
constexpr std::array<std::string_view, 7> kFullNames = {
    "Monday", "Tuesday",  "Wednesday", "Thursday",
    "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 7> kShortNames = {
    "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

const absl::flat_hash_map<std::string_view, int>& weekdayWords() {
  static const auto* words = [] {
    auto* m = new absl::flat_hash_map<std::string_view, int>();
    const std::array<std::string_view, 7> full = {
        "monday", "tuesday",  "wednesday", "thursday",
        "friday", "saturday", "sunday"};
    // The map's keys are views, so the plural strings they point into must live as long as the
    // map; hence static here and for the short plurals.
    static const std::array<std::string, 7> fullPlural = [&] {
      std::array<std::string, 7> out;
      for (int i = 0; i < 7; ++i) out[i] = std::string(full[i]) + "s";
      return out;
    }();
    static const std::array<std::string, 7> shortPlural = [] {
      std::array<std::string, 7> out;
      for (int i = 0; i < 7; ++i) out[i] = std::string(kDayNames[i]) + "s";
      return out;
    }();
    for (int i = 0; i < 7; ++i) {
      (*m)[full[i]] = i;
      (*m)[fullPlural[i]] = i;
      (*m)[kDayNames[i]] = i;
      (*m)[shortPlural[i]] = i;
    }
    (*m)["tues"] = 1;
    (*m)["thur"] = 3;
    (*m)["thurs"] = 3;
    (*m)["weds"] = 2;
    return m;
  }();
  return *words;
}

// The count may not start with 0, so a matching cookie moves by at least one unit.
const RE2& cookiePattern() {
  static const RE2* re = new RE2(R"(^(\.\+|\+\+|\+)([1-9][0-9]*)([dwmy])$)");
  return *re;
}

const RE2& calendarPattern() {
  // Read byte by byte so that "." also takes a byte that is no valid UTF-8
  // (the rule reader then names it); every literal here is ASCII.
  static const RE2* re = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return new RE2(R"(\A(\.\+|\+\+|\+)?(\d+)?([wmy]):(.+)\z)", options);
  }();
  return *re;
}

absl::Status refuse(std::string message) {
  return absl::InvalidArgumentError(std::move(message));
}

// Empty pieces are kept, so "mon,,tue" gives three and the callers can refuse the middle one. The
// result has at least one piece, and the pieces are views into the input.
std::vector<std::string_view> splitPieces(std::string_view rules) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    size_t comma = rules.find(',', start);
    if (comma == std::string_view::npos) {
      pieces.push_back(rules.substr(start));
      return pieces;
    }
    pieces.push_back(rules.substr(start, comma - start));
    start = comma + 1;
  }
}

// The ordinal of an ordinal weekday rule: "last" or digits naming 1 to 5.
std::optional<int64_t> ruleOrdinal(std::string_view text) {
  // "last" is stored as -1, a value that digits cannot produce.
  if (text == "last") return -1;
  std::optional<int64_t> n = parseDigits(text);
  if (!n || *n < 1 || *n > 5) return std::nullopt;
  return n;
}

std::string ordinalMessage(std::string_view piece) {
  return "ordinal weekdays run from 1 to 5 or \"last\": " + quoteText(piece);
}

std::string unknownDay(std::string_view word) {
  return "unknown day of week: " + quoteText(word);
}

// Plain days come first, then the last day, then ordinal weekdays. "last" ranks as 6, behind the
// fifth, so "m:lastfri,last,1mon,15" is put in the order 15, last, 1mon, lastfri. Equal keys mean
// equal rules, which is what lets duplicates be dropped.
std::tuple<int, int64_t, int64_t> specKey(const monthSpec& s) {
  if (s.OrdinalY) {
    return {2, s.Ordinal == -1 ? 6 : s.Ordinal, weekdayIndex(s.Weekday)};
  }
  if (s.Last) return {1, 0, 0};
  return {0, s.Day, 0};
}

// The month leads, and within a month dates come before ordinal weekdays: 11:3thu, 11-05, 02-01
// becomes 02-01, 11-05, 11:3thu.
std::tuple<int64_t, int, int64_t, int64_t> yearKey(const yearRule& r) {
  if (r.Ordinal) {
    return {r.Month, 1, r.Ordinal->Ordinal == -1 ? 6 : r.Ordinal->Ordinal,
            weekdayIndex(r.Ordinal->Weekday)};
  }
  return {r.Month, 0, r.Day, 0};
}

// Stable sort by key, then every rule whose key equals an earlier one goes.
template <typename T, typename KeyFn>
std::vector<T> uniqueSortedBy(const std::vector<T>& in, KeyFn key) {
  std::vector<T> out = in;
  std::stable_sort(out.begin(), out.end(),
                   [&](const T& a, const T& b) { return key(a) < key(b); });
  // std::unique compares neighbours, so it finds all duplicates only because the sort has brought
  // equal keys together.
  auto last = std::unique(out.begin(), out.end(), [&](const T& a, const T& b) {
    return key(a) == key(b);
  });
  out.erase(last, out.end());
  return out;
}

}  // namespace

// Empty text, a sign or any other non-digit, and a number beyond int64 all give nullopt. Leading
// zeros are accepted, so "07" is 7.
std::optional<int64_t> parseDigits(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(v, 10, &v) ||
        __builtin_add_overflow(v, c - '0', &v)) {
      return std::nullopt;
    }
  }
  return v;
}

// Knows the canonical short names and returns -1 for anything else; longer words must go through
// weekdayWord first.
int weekdayIndex(std::string_view day) {
  for (int i = 0; i < 7; ++i) {
    if (kDayNames[i] == day) return i;
  }
  return -1;
}

// Maps spellings such as "tues" or "tuesdays" to "tue". The lookup is case-sensitive, so typed
// text has to be lower-cased beforehand.
std::optional<std::string_view> weekdayWord(std::string_view word) {
  const auto& words = weekdayWords();
  auto it = words.find(word);
  if (it == words.end()) return std::nullopt;
  return kDayNames[it->second];
}

// The index must be 0 (Monday) to 6 (Sunday), here and in the short form.
std::string_view weekdayFullName(int index) { return kFullNames[index]; }
std::string_view weekdayShortName(int index) { return kShortNames[index]; }
// Months count from 1, so the argument must lie between 1 and 12.
std::string_view monthName(int64_t month) { return kMonthNames[month - 1]; }

std::string ordinalWord(int64_t n) {
  if (n == -1) return "last";
  int64_t hundreds = n % 100;
  const char* suffix = "th";
  // Numbers ending in 11, 12 or 13 keep "th": 111 leaves 11 and gives "111th", while 21 goes on to
  // the switch and gives "21st".
  if (hundreds < 11 || hundreds > 13) {
    switch (n % 10) {
      case 1:
        suffix = "st";
        break;
      case 2:
        suffix = "nd";
        break;
      case 3:
        suffix = "rd";
        break;
      default:
        break;
    }
  }
  return std::to_string(n) + suffix;
}

std::string intervalRangeMessage(std::string_view digits) {
  return "recurrence interval is out of range: " + quoteText(digits);
}

std::string quoteText(std::string_view text) { return json::StringQuote(text); }

std::string lowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* s = text.data();
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32)
                                         : static_cast<char>(b));
      ++i;
      continue;
    }
    int32_t start = i;
    UChar32 c;
    // U8_NEXT moves i past the character or the malformed bytes and sets c negative for the
    // latter, so the loop advances either way.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Not a character: the bytes stay as they are.
      out.append(s + start, i - start);
      continue;
    }
    // U+0130 lower-cases to two characters, "i" and a combining dot above, but u_tolower can
    // return just one. Writing both keeps the result distinct from a plain "i".
    if (c == 0x130) {
      out.append("i\xCC\x87");
      continue;
    }
    json::AppendUTF8(out, u_tolower(c));
  }
  return out;
}

bool validDate(int64_t year, int64_t month, int64_t day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30,
                                  31, 31, 30, 31, 30, 31};
  int64_t limit = kDays[month - 1];
  // The Gregorian leap rule: 2024 and 2000 have a 29 February, 1900 does not.
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) {
    limit = 29;
  }
  return day <= limit;
}

// The check of the first character spares most other text the regular expression. The count is a
// BigInt, so no number of digits is too long; the pattern lets nothing but digits through to
// FromDecimal.
std::optional<cookieParts> matchCookie(std::string_view text) {
  if (text.empty() || (text.front() != '+' && text.front() != '.')) {
    return std::nullopt;
  }
  re2::StringPiece prefix, count, unit;
  if (!RE2::PartialMatch(text, cookiePattern(), &prefix, &count, &unit)) {
    return std::nullopt;
  }
  return cookieParts{std::string(prefix), *BigInt::FromDecimal(count), unit[0]};
}

// Looks at the head alone, up to the colon. That is enough for Parse to treat "w:foo" as a
// schedule with an unknown day instead of passing it on as natural language.
bool calendarOpening(std::string_view text) {
  static const RE2* re = new RE2(R"(\A(?:\.\+|\+\+|\+)?\d*[wmy]:)");
  return RE2::PartialMatch(text, *re);
}

absl::StatusOr<schedule> canonicalWeekly(std::string_view prefix,
                                         int64_t interval,
                                         std::string_view rules) {
  schedule s{std::string(prefix), interval, scheduleKind::weekly, {}, {}, {}};
  for (std::string_view piece : splitPieces(rules)) {
    if (piece.empty()) {
      // The calendar pattern demands text after the colon, so an empty piece comes from a stray
      // comma, as in "w:mon,".
      return refuse("weekly schedules need at least one day, e.g. \"w:mon\"");
    }
    std::optional<std::string_view> day = weekdayWord(piece);
    if (!day) return refuse(unknownDay(piece));
    s.Days.emplace_back(*day);
  }
  // Duplicates can appear once words are mapped: "tues,mon,tue" is stored as mon, tue.
  s.Days = uniqueSortedDays(s.Days);
  return s;
}

absl::StatusOr<schedule> canonicalMonthly(std::string_view prefix,
                                          int64_t interval,
                                          std::string_view rules) {
  static const RE2* ordinalDay = new RE2(R"(\A(\d+|last)([a-z]+)\z)");
  schedule s{std::string(prefix), interval, scheduleKind::monthly, {}, {}, {}};
  for (std::string_view piece : splitPieces(rules)) {
    if (piece.empty()) {
      return refuse("monthly schedules need at least one rule, e.g. \"m:15\"");
    }
    re2::StringPiece ordinal, letters;
    // The length limit keeps longer digit strings out: "015" is an unrecognized rule, not day 15.
    if (piece.size() <= 2 && parseDigits(piece)) {  // one or two digits
      int64_t day = *parseDigits(piece);
      if (day < 1 || day > 31) {
        return refuse("day of month must be 1\u201331: " + quoteText(piece));
      }
      s.Specs.push_back(dayOrLastSpec(day));
    } else if (piece == "last") {
      // Zero stands for the last day here; a typed 0 has been refused by the range check above.
      s.Specs.push_back(dayOrLastSpec(0));
    } else if (RE2::PartialMatch(piece, *ordinalDay, &ordinal, &letters)) {
      std::optional<std::string_view> day = weekdayWord(letters);
      // The day word is checked before the ordinal, so "9foo" is reported as an unknown day and
      // "9mon" as an ordinal out of range.
      if (!day) return refuse(unknownDay(letters));
      std::optional<int64_t> n = ruleOrdinal(ordinal);
      if (!n) return refuse(ordinalMessage(piece));
      s.Specs.push_back(ordinalWeekdaySpec(*n, *day));
    } else {
      return refuse("unrecognized monthly rule: " + quoteText(piece));
    }
  }
  s.Specs = uniqueSortedSpecs(s.Specs);
  return s;
}

absl::StatusOr<yearRule> yearlyRule(std::string_view piece) {
  static const RE2* date = new RE2(R"(\A(\d{1,2})-(\d{1,2})\z)");
  static const RE2* ordinalDay = new RE2(R"(\A(\d{1,2}):(\d+|last)([a-z]+)\z)");
  re2::StringPiece month, day, ordinal, letters;
  if (RE2::PartialMatch(piece, *date, &month, &day)) {
    int64_t m = *parseDigits(month);
    int64_t d = *parseDigits(day);
    // 2024 is a leap year, so 02-29 is accepted as a yearly date while 02-30 is refused.
    if (!validDate(2024, m, d)) {
      return refuse("invalid yearly date: " + quoteText(piece));
    }
    return yearRule{m, d, std::nullopt};
  }
  if (RE2::PartialMatch(piece, *ordinalDay, &month, &ordinal, &letters)) {
    int64_t m = *parseDigits(month);
    if (m < 1 || m > 12) return refuse("invalid month: " + quoteText(month));
    std::optional<std::string_view> weekday = weekdayWord(letters);
    if (!weekday) return refuse(unknownDay(letters));
    std::optional<int64_t> n = ruleOrdinal(ordinal);
    if (!n) return refuse(ordinalMessage(piece));
    // The day is 0 because the ordinal takes its place; yearKey and canonicalString look at the
    // ordinal first.
    return yearRule{m, 0, ordinalWeekdaySpec(*n, *weekday)};
  }
  return refuse("unrecognized yearly rule: " + quoteText(piece) +
                " (use \"y:07-04\", \"y:11:3thu\" or \"y:02-01,03-01\")");
}

absl::StatusOr<schedule> canonicalYearly(std::string_view prefix,
                                         int64_t interval,
                                         std::string_view rules) {
  schedule s{std::string(prefix), interval, scheduleKind::yearly, {}, {}, {}};
  for (std::string_view piece : splitPieces(rules)) {
    absl::StatusOr<yearRule> rule = yearlyRule(piece);
    if (!rule.ok()) return rule.status();
    s.Years.push_back(*std::move(rule));
  }
  s.Years = uniqueSortedYears(s.Years);
  return s;
}

// The text is expected in lower case, while typed is the user's own spelling for the message about
// an unrecognized schedule.
absl::StatusOr<schedule> canonicalCalendar(std::string_view text,
                                           std::string_view typed) {
  re2::StringPiece prefix, digits, kind, rules;
  if (!RE2::PartialMatch(text, calendarPattern(), &prefix, &digits, &kind,
                         &rules)) {
    return refuse("unrecognized schedule: " + quoteText(typed));
  }
  // The pattern lets these two prefixes match so that they get an explanation of their own.
  if (prefix == ".+" || prefix == "++") {
    return refuse(quoteText(prefix) +
                  " is an interval prefix; a calendar schedule already "
                  "advances to the next occurrence after today \u2014 drop "
                  "the prefix, or use \"+\" to advance one occurrence at a "
                  "time");
  }
  int64_t interval = 1;
  if (!digits.empty()) {
    std::optional<int64_t> n = parseDigits(digits);
    // Unlike a cookie's count, the interval has to fit an int64.
    if (!n) return refuse(intervalRangeMessage(digits));
    interval = *n;
  }
  // The pattern admits no sign, so this refuses zero, as in "0w:mon".
  if (interval < 1) return refuse("recurrence interval must be at least 1");
  switch (kind[0]) {
    case 'w':
      return canonicalWeekly(prefix, interval, rules);
    case 'm':
      return canonicalMonthly(prefix, interval, rules);
    // The pattern allows just w, m and y, so what is left is y.
    default:
      return canonicalYearly(prefix, interval, rules);
  }
}

std::string specString(const monthSpec& spec) {
  if (spec.OrdinalY) {
    return (spec.Ordinal == -1 ? std::string("last")
                               : std::to_string(spec.Ordinal)) +
           spec.Weekday;
  }
  if (spec.Last) return "last";
  return std::to_string(spec.Day);
}

// Parse stores this text and parseSchedule compares against it, so a change in format makes
// schedules already stored in the old form unreadable.
std::string canonicalString(const schedule& s) {
  std::string out = s.Prefix;
  // An interval of 1 is left out, so "1w:mon" becomes "w:mon".
  if (s.Interval != 1) out += std::to_string(s.Interval);
  bool first = true;
  // Adds a comma before every item but the first and returns the output for the caller to append
  // to.
  auto next = [&]() -> std::string& {
    if (!first) out += ',';
    first = false;
    return out;
  };
  switch (s.Kind) {
    case scheduleKind::weekly:
      out += "w:";
      for (const std::string& day : s.Days) next() += day;
      break;
    case scheduleKind::monthly:
      out += "m:";
      for (const monthSpec& spec : s.Specs) next() += specString(spec);
      break;
    case scheduleKind::yearly:
      out += "y:";
      for (const yearRule& r : s.Years) {
        if (r.Ordinal) {
          absl::StrAppendFormat(&next(), "%02d:%s", r.Month,
                                specString(*r.Ordinal));
        } else {
          // Padding to two digits gives each date a single spelling: "7-4" becomes "07-04".
          absl::StrAppendFormat(&next(), "%02d-%02d", r.Month, r.Day);
        }
      }
      break;
  }
  return out;
}

std::vector<std::string> uniqueSortedDays(const std::vector<std::string>& in) {
  return uniqueSortedBy(in,
                        [](const std::string& d) { return weekdayIndex(d); });
}

std::vector<monthSpec> uniqueSortedSpecs(const std::vector<monthSpec>& in) {
  return uniqueSortedBy(in, specKey);
}

std::vector<yearRule> uniqueSortedYears(const std::vector<yearRule>& in) {
  return uniqueSortedBy(in, yearKey);
}

monthSpec dayOrLastSpec(int64_t day) {
  monthSpec spec;
  if (day == 0) {
    spec.Last = true;
  } else {
    spec.Day = day;
  }
  return spec;
}

// OrdinalY marks which fields count: when it is set, readers use Ordinal and Weekday and ignore
// Day and Last.
monthSpec ordinalWeekdaySpec(int64_t ordinal, std::string_view weekday) {
  monthSpec spec;
  spec.Ordinal = ordinal;
  spec.Weekday = std::string(weekday);
  spec.OrdinalY = true;
  return spec;
}

std::optional<schedule> parseSchedule(std::string_view text) {
  if (!calendarOpening(text)) return std::nullopt;
  absl::StatusOr<schedule> s = canonicalCalendar(text, text);
  // Comparing with the canonical form refuses valid but differently spelled rules: "w:tue,mon"
  // fails because it would be printed as "w:mon,tue". Blanks are not trimmed here, so callers do
  // that first.
  if (!s.ok() || canonicalString(*s) != text) return std::nullopt;
  return *std::move(s);
}

}  // namespace internal

bool Calendar(std::string_view text) {
  return internal::parseSchedule(TrimBlank(text)).has_value();
}

bool Cookie(std::string_view text) {
  std::string_view t = TrimBlank(text);
  return internal::matchCookie(t).has_value() || Calendar(t);
}

// The first field of the result is the rule and the second the error; one of them is empty in the
// results built here. The prefix matters to natural language alone.
ParseResult Parse(std::string_view input, std::string_view prefix) {
  std::string_view t = TrimBlank(input);
  if (t.empty()) return {"", "no schedule given"};
  std::string l = internal::lowerText(t);
  for (std::string_view off : {"no", "off", "none", "stop", "clear", "never"}) {
    if (l == off) return {"off", ""};
  }
  // This must come before the calendar test, since a cookie has no colon and would otherwise go to
  // parseNatural.
  if (internal::matchCookie(l)) return {l, ""};
  if (!internal::calendarOpening(l)) {
    return internal::parseNatural(l, prefix, t);
  }
  absl::StatusOr<internal::schedule> s = internal::canonicalCalendar(l, t);
  if (!s.ok()) return {"", std::string(s.status().message())};
  return {internal::canonicalString(*s), ""};
}

// Returns a view into the given text, which must outlive it. Blanks inside stay, so the second
// piece of "w:mon, tue" is an unknown day.
std::string_view TrimBlank(std::string_view text) {
  auto blank = [](char c) {
    return c == '\0' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
           c == '\r' || c == ' ';
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace zorvil::recur
