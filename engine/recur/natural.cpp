// English repeat phrases: "every 2 weeks on monday", "the first and third
// monday of the month", "every year on 25 december and 1 january". The
// reader never guesses: where a phrase could mean a cadence or a day of the
// month it refuses and shows both ways to write it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "re2/re2.h"
#include "recur/bigint.h"
#include "recur/rule.h"

namespace zorvil::recur::internal {
namespace {

using Tokens = std::vector<std::string>;

struct Interval {
  BigInt Count;
  char Unit;
};

template <typename V>
using Table = absl::flat_hash_map<std::string_view, V>;
using Words = absl::flat_hash_set<std::string_view>;

// Built on first use and not destroyed afterwards, so the reference stays valid for the whole run,
// as with the tables below. Lookups are exact, so a phrase has to arrive in lowercase.
const Table<Interval>& namedIntervals() {
  static const auto* t = new Table<Interval>{
      {"daily", {1, 'd'}},       {"weekly", {1, 'w'}},
      {"monthly", {1, 'm'}},     {"yearly", {1, 'y'}},
      {"annually", {1, 'y'}},    {"biweekly", {2, 'w'}},
      {"fortnightly", {2, 'w'}}, {"quarterly", {3, 'm'}},
  };
  return *t;
}

// Looked up only for the word after a number. The single letters are needed because tokenize
// splits "2w" into "2" and "w".
const Table<char>& unitWords() {
  static const auto* t = new Table<char>{
      {"day", 'd'},   {"days", 'd'}, {"d", 'd'},     {"week", 'w'},
      {"weeks", 'w'}, {"w", 'w'},    {"month", 'm'}, {"months", 'm'},
      {"m", 'm'},     {"year", 'y'}, {"years", 'y'}, {"y", 'y'},
  };
  return *t;
}

const Table<char>& bareUnits() {
  static const auto* t = new Table<char>{
      {"day", 'd'}, {"week", 'w'}, {"month", 'm'}, {"year", 'y'}};
  return *t;
}

const Words& periodWords() {
  static const auto* t =
      new Words{"week", "weeks", "month", "months", "year", "years"};
  return *t;
}

// Spelled ordinals take the same '#' form that tokenize gives "1st" or "15th", so the readers deal
// with one notation.
const Table<std::string_view>& ordinalWords() {
  static const auto* t = new Table<std::string_view>{
      {"first", "#1"},  {"second", "#2"}, {"third", "#3"},
      {"fourth", "#4"}, {"fifth", "#5"},  {"last", "#last"}};
  return *t;
}

const Words& fillerWords() {
  static const auto* t = new Words{"on", "of", "the", "each", "every",
                                   "a",  "an", "in",  "at",   "and"};
  return *t;
}

const Table<int64_t>& monthNumbers() {
  static const auto* t = new Table<int64_t>{
      {"january", 1},   {"jan", 1},    {"february", 2},  {"feb", 2},
      {"march", 3},     {"mar", 3},    {"april", 4},     {"apr", 4},
      {"may", 5},       {"june", 6},   {"jun", 6},       {"july", 7},
      {"jul", 7},       {"august", 8}, {"aug", 8},       {"september", 9},
      {"sep", 9},       {"sept", 9},   {"october", 10},  {"oct", 10},
      {"november", 11}, {"nov", 11},   {"december", 12}, {"dec", 12},
  };
  return *t;
}

// The days a weekday word or a day group stands for; empty for other words.
std::vector<std::string_view> expandDays(std::string_view word) {
  if (word == "weekday" || word == "weekdays") {
    return {"mon", "tue", "wed", "thu", "fri"};
  }
  if (word == "weekend" || word == "weekends") return {"sat", "sun"};
  if (std::optional<std::string_view> day = weekdayWord(word)) return {*day};
  return {};
}

// Takes a pointer so that Monthly can ask about the token after the last one, which it passes as
// null.
bool isWeekday(const std::string* token) {
  return token != nullptr && weekdayWord(*token).has_value();
}

bool isSpaceChar(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
         c == ' ';
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "#15", "#2", "#last".
bool isOrdinalToken(std::string_view t) {
  if (t.size() < 2 || t.front() != '#') return false;
  t.remove_prefix(1);
  return t == "last" || allDigits(t);
}

struct Ordinal {
  int64_t Number = 0;  // 0 also when the digits do not fit 64 bits
  bool Last = false;
};

// Takes the text after the '#'. Digits too large for 64 bits come back as 0, which lies outside
// both 1 to 5 and 1 to 31, so the callers' range checks refuse them.
Ordinal readOrdinal(std::string_view text) {
  if (text == "last") return {0, true};
  return {parseDigits(text).value_or(0), false};
}

Tokens tokenize(std::string_view phrase) {
  static const RE2* ordinal = new RE2(R"((\d+)(?:st|nd|rd|th)\b)");
  static const RE2* digitLetter = new RE2(R"((\d)([a-z]))");
  static const RE2* letterDigit = new RE2(R"(([a-z])(\d))");
  std::string s(phrase);
  for (char& c : s) {
    if (c == '&' || c == ',' || c == '/') c = ' ';
  }
  // Ordinals have to go first. Once "15th" is "#15" the next pattern finds no letter after the
  // digit; in the other order it would be split into "15" and "th".
  RE2::GlobalReplace(&s, *ordinal, "#\\1");
  RE2::GlobalReplace(&s, *digitLetter, "\\1 \\2");
  RE2::GlobalReplace(&s, *letterDigit, "\\1 \\2");
  Tokens tokens;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpaceChar(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isSpaceChar(s[i])) ++i;
    if (i == start) break;
    // A view into s, which no longer changes at this point; emplace_back makes the copy that
    // outlives it.
    std::string_view word(s.data() + start, i - start);
    if (fillerWords().contains(word)) continue;
    auto ord = ordinalWords().find(word);
    tokens.emplace_back(ord != ordinalWords().end() ? ord->second : word);
  }
  return tokens;
}

// The interval a phrase opens with and the number of tokens it used.
struct Taken {
  std::optional<BigInt> Count;
  char Unit = 0;
  size_t Used = 0;
};

Taken takeInterval(const Tokens& tokens) {
  // A number counts as an interval only with a unit behind it. In "2 monday" it stays among the
  // tokens, and Monthly decides what it means.
  if (tokens.size() >= 2 && allDigits(tokens[0])) {
    auto unit = unitWords().find(tokens[1]);
    if (unit != unitWords().end()) {
      return {BigInt::FromDecimal(tokens[0]), unit->second, 2};
    }
  }
  if (!tokens.empty()) {
    auto named = namedIntervals().find(tokens[0]);
    if (named != namedIntervals().end()) {
      return {named->second.Count, named->second.Unit, 1};
    }
    auto bare = bareUnits().find(tokens[0]);
    if (bare != bareUnits().end()) return {BigInt(1), bare->second, 1};
  }
  return {};
}

absl::Status refuse(std::string message) {
  return absl::InvalidArgumentError(std::move(message));
}

// Turns the tokens left after the interval into monthly or yearly rules. The refusal text is its
// only state.
class Reader {
 public:
  explicit Reader(std::string_view typed)
      : unrecognized_("unrecognized schedule: " + quoteText(typed)) {}

  absl::Status Unrecognized() const { return refuse(unrecognized_); }

  // Reads left to right, each round consuming a run of ordinals with its weekday, a pair or a
  // single token; one token that fits nowhere refuses the whole list. With context set, the phrase
  // has already mentioned months, and a bare number may stand for a day.
  absl::StatusOr<std::vector<monthSpec>> Monthly(const Tokens& tokens,
                                                 bool context) const {
    std::vector<monthSpec> specs;
    size_t i = 0;
    while (i < tokens.size()) {
      const std::string& token = tokens[i];
      const std::string* next =
          i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
      if (isOrdinalToken(token)) {
        // Tried before the single-ordinal cases, which would read the #1 of "#1 #3 monday" as a
        // day of the month. If the run is turned down, its ordinals are read one at a time: "#15
        // #1 monday" fails on 15 and becomes day 15 plus the first monday.
        if (auto run = OrdinalRunBeforeWeekday(tokens, i)) {
          specs.insert(specs.end(), run->first.begin(), run->first.end());
          i = run->second;
          continue;
        }
        Ordinal o = readOrdinal(std::string_view(token).substr(1));
        if (isWeekday(next)) {
          if (!o.Last && (o.Number < 1 || o.Number > 5)) {
            return refuse(kOrdinalRange);
          }
          specs.push_back(
              ordinalWeekdaySpec(o.Last ? -1 : o.Number, *weekdayWord(*next)));
          i += 2;
          continue;
        }
        if (!o.Last && (o.Number < 1 || o.Number > 31)) {
          return refuse(dayRange(o.Number));
        }
        // The last day is passed as 0 here, while ordinalWeekdaySpec above takes -1 for the last
        // weekday.
        specs.push_back(dayOrLastSpec(o.Last ? 0 : o.Number));
        i += (next != nullptr && *next == "day") ? 2 : 1;
        continue;
      }
      if (allDigits(token)) {
        std::optional<int64_t> n = parseDigits(token);
        if (!n) return Unrecognized();
        if (isWeekday(next)) {
          int index = weekdayIndex(*weekdayWord(*next));
          // Without a mention of months, "2 monday" could be every second week or the second
          // monday, so it is refused. In "2 monday of the month" context is true and it becomes
          // the second monday.
          if (!context) return refuse(ambiguous(*n, *next, index));
          if (*n < 1 || *n > 5) return refuse(kOrdinalRange);
          specs.push_back(ordinalWeekdaySpec(*n, *weekdayWord(*next)));
          i += 2;
          continue;
        }
        if (!context) return Unrecognized();
        if (*n < 1 || *n > 31) return refuse(dayRange(*n));
        specs.push_back(dayOrLastSpec(*n));
        ++i;
        continue;
      }
      return Unrecognized();
    }
    if (specs.empty()) return Unrecognized();
    return uniqueSortedSpecs(specs);
  }

  // With one month name, the name is taken out and the rest must be a day or an ordinal with a
  // weekday, so "july 4" and "4 july" read alike. Two or more names go to YearlySet, which calls
  // back with one name per group, so the recursion ends there.
  absl::StatusOr<std::vector<yearRule>> Yearly(const Tokens& tokens) const {
    std::vector<size_t> positions;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (monthNumbers().contains(tokens[i])) positions.push_back(i);
    }
    if (positions.size() >= 2) return YearlySet(tokens, positions);
    if (positions.empty()) return Unrecognized();
    int64_t month = monthNumbers().at(tokens[positions[0]]);
    Tokens others;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i != positions[0]) others.push_back(tokens[i]);
    }
    static const RE2* dayPattern = new RE2(R"(\A#?(\d{1,2})\z)");
    static const RE2* ordinalPattern = new RE2(R"(\A#?(\d+|last)\z)");
    re2::StringPiece digits;
    if (others.size() == 1 &&
        RE2::PartialMatch(others[0], *dayPattern, &digits)) {
      int64_t day = *parseDigits(digits);
      // Checked against a leap year so that 29 february is accepted; clampedDay later moves it to
      // the 28th in common years. 31 april is refused here.
      if (!validDate(2024, month, day)) {
        return refuse(
            absl::StrFormat("%s has no day %d", monthName(month), day));
      }
      return std::vector<yearRule>{{month, day, std::nullopt}};
    }
    if (others.size() == 2 &&
        RE2::PartialMatch(others[0], *ordinalPattern, &digits) &&
        isWeekday(&others[1])) {
      Ordinal o = readOrdinal(digits);
      if (!o.Last && (o.Number < 1 || o.Number > 5)) {
        return refuse(kOrdinalRange);
      }
      // Day stays 0 because yearlyAfter looks at the ordinal first and then does not use the day.
      return std::vector<yearRule>{
          {month, 0,
           ordinalWeekdaySpec(o.Last ? -1 : o.Number,
                              *weekdayWord(others[1]))}};
    }
    return Unrecognized();
  }

 private:
  static constexpr char kOrdinalRange[] =
      "ordinal weekdays run from 1 to 5 or \"last\"";

  static std::string dayRange(int64_t day) {
    return absl::StrFormat("day of month must be 1\u201331: %d", day);
  }

  static std::string ambiguous(int64_t n, std::string_view written,
                               int weekday) {
    std::string day = lowerText(weekdayFullName(weekday));
    std::string ordinal = ordinalWord(n);
    return absl::StrFormat(
        "%d %s is ambiguous: write \"every %d weeks on %s\" for a cadence, "
        "or \"%s %s of the month\" for the %s %s of each month",
        n, written, n, day, ordinal, day, ordinal, day);
  }

  // Two or more ordinals before one weekday ("first and third monday"): one
  // rule per ordinal, and the position after the weekday.
  static std::optional<std::pair<std::vector<monthSpec>, size_t>>
  OrdinalRunBeforeWeekday(const Tokens& tokens, size_t start) {
    size_t end = start;
    while (end < tokens.size() && isOrdinalToken(tokens[end])) ++end;
    // A single ordinal is left to Monthly, which has its own range message for it.
    if (end - start < 2 || end >= tokens.size() || !isWeekday(&tokens[end])) {
      return std::nullopt;
    }
    std::string_view day = *weekdayWord(tokens[end]);
    std::vector<monthSpec> specs;
    for (size_t i = start; i < end; ++i) {
      Ordinal o = readOrdinal(std::string_view(tokens[i]).substr(1));
      if (!o.Last && (o.Number < 1 || o.Number > 5)) return std::nullopt;
      specs.push_back(ordinalWeekdaySpec(o.Last ? -1 : o.Number, day));
    }
    return std::make_pair(std::move(specs), end + 1);
  }

  // Several month names: one group per name, the name either first in each
  // group (july 4 and december 25) or last (25 december and 1 january).
  absl::StatusOr<std::vector<yearRule>> YearlySet(
      const Tokens& tokens, const std::vector<size_t>& positions) const {
    std::vector<std::pair<size_t, size_t>> groups;
    // The first token settles the layout for the whole phrase. In "july 4 december 25" the names
    // stand at 0 and 2, giving the groups [0, 2) and [2, 4).
    if (positions.front() == 0) {
      for (size_t i = 0; i < positions.size(); ++i) {
        size_t end =
            i + 1 < positions.size() ? positions[i + 1] : tokens.size();
        groups.emplace_back(positions[i], end);
      }
    } else {
      // With the name last in each group, tokens after the final name would belong to no group, so
      // they refuse the phrase. "25 december 1 january" has names at 1 and 3.
      if (positions.back() != tokens.size() - 1) return Unrecognized();
      size_t start = 0;
      for (size_t p : positions) {
        groups.emplace_back(start, p + 1);
        start = p + 1;
      }
    }
    std::vector<yearRule> rules;
    for (auto [begin, end] : groups) {
      Tokens group(tokens.begin() + begin, tokens.begin() + end);
      // Groups do not share a day: in "1 january and july" the second group is just "july", and
      // its refusal ends the whole phrase.
      absl::StatusOr<std::vector<yearRule>> got = Yearly(group);
      if (!got.ok()) return got.status();
      rules.insert(rules.end(), got->begin(), got->end());
    }
    return uniqueSortedYears(rules);
  }

  std::string unrecognized_;
};

}  // namespace

// Takes the interval off the front and lets the remaining words pick the kind: weekdays alone make
// a weekly rule, a month name a yearly one, and other words are read as monthly. The result holds
// either the rule text or an error message, with the other left empty.
ParseResult parseNatural(std::string_view phrase, std::string_view prefix,
                         std::string_view typed) {
  Reader reader(typed);
  auto fail = [](const absl::Status& s) {
    return ParseResult{"", std::string(s.message())};
  };
  Tokens tokens = tokenize(phrase);
  if (tokens.empty()) return fail(reader.Unrecognized());
  Taken taken = takeInterval(tokens);
  Tokens rest(tokens.begin() + taken.Used, tokens.end());
  bool monthContext = false;
  // Needs a second token so that a period word standing alone is not thrown away. "first monday of
  // the month" leaves "#1 monday" with monthContext set; a closing "week" or "year" is dropped
  // without setting it.
  if (rest.size() >= 2 && periodWords().contains(rest.back())) {
    monthContext = rest.back().starts_with("month");
    rest.pop_back();
  }
  if (rest.empty()) {
    // An interval alone keeps its BigInt count, so it may exceed 64 bits; "every 2 weeks" gives
    // the prefix followed by "2w". A count of 0 is refused.
    if (taken.Unit != 0 && taken.Count && taken.Count->Sign() > 0) {
      return {std::string(prefix) + taken.Count->ToString() + taken.Unit, ""};
    }
    return fail(reader.Unrecognized());
  }
  if (taken.Unit == 'd') {
    return fail(refuse("a daily schedule cannot also name calendar days"));
  }

  schedule s;
  // One token that is not a day rules out the weekly reading. The list may then be half filled,
  // but only the weekly branch reads it.
  bool allDays = true;
  std::vector<std::string> days;
  for (const std::string& token : rest) {
    std::vector<std::string_view> named = expandDays(token);
    if (named.empty()) {
      allDays = false;
      break;
    }
    days.insert(days.end(), named.begin(), named.end());
  }
  bool namesAMonth = false;
  for (const std::string& token : rest) {
    if (monthNumbers().contains(token)) namesAMonth = true;
  }
  if (allDays) {
    if (taken.Unit != 0 && taken.Unit != 'w') {
      return fail(refuse(
          "a list of weekdays needs a weekly schedule, e.g. \"every 2 weeks "
          "on monday\""));
    }
    s.Kind = scheduleKind::weekly;
    s.Days = uniqueSortedDays(days);
  } else if (!namesAMonth) {
    if (taken.Unit != 0 && taken.Unit != 'm') {
      return fail(refuse(
          "day-of-month rules need a monthly schedule, e.g. \"every 2 months "
          "on the 15th\""));
    }
    // A monthly interval counts as context just like a closing "month": "every 2 months on 15"
    // leaves "15", which is read as day 15.
    auto specs = reader.Monthly(rest, monthContext || taken.Unit == 'm');
    if (!specs.ok()) return fail(specs.status());
    s.Kind = scheduleKind::monthly;
    s.Specs = *std::move(specs);
  } else {
    if (taken.Unit != 0 && taken.Unit != 'y') {
      return fail(refuse(
          "a month name needs a yearly schedule, e.g. \"every 2 years on july "
          "4\""));
    }
    auto years = reader.Yearly(rest);
    if (!years.ok()) return fail(years.status());
    s.Kind = scheduleKind::yearly;
    s.Years = *std::move(years);
  }

  BigInt n = taken.Count.value_or(BigInt(1));
  if (n.Sign() <= 0) {
    return fail(refuse("recurrence interval must be at least 1"));
  }
  // Schedules store a 64-bit interval, unlike the plain form above, so a larger count ends in an
  // error here.
  std::optional<int64_t> interval = n.ToInt64();
  if (!interval) return fail(refuse(intervalRangeMessage(n.ToString())));
  s.Interval = *interval;
  return {canonicalString(s), ""};
}

}  // namespace zorvil::recur::internal
