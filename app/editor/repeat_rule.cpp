/*
 * Turns repeat rule text into a RepeatRule and back, and applies the edits the repeat controls
 * make. parse() reads the pieces loosely, then rebuilds the text with canonicalText() and accepts
 * only an exact match, so a change to the writer also changes what is accepted. The lookup tables
 * are indexed by enum value, so table order and enum order must move together. Default rules and
 * month mode switches take their day from anchorParts(). The toggles refuse to empty a rule, since
 * an empty one would print as text that parse() refuses.
 */
#include "editor/repeat_rule.h"

#include <charconv>
#include <cstddef>
#include <type_traits>

#include "absl/time/civil_time.h"
#include "core/text.h"
#include "engine/day_keys.h"

namespace orvanta::editor {
namespace {

struct WeekdayText {
  std::string_view code;
  std::string_view display;
};
// Indexed by raw value with Monday at 0. weekdayForCode() casts the index it finds straight back
// to the enum, so the order matters in both directions.
constexpr WeekdayText kWeekdayTexts[] = {
    {"mon", "Monday"},   {"tue", "Tuesday"}, {"wed", "Wednesday"},
    {"thu", "Thursday"}, {"fri", "Friday"},  {"sat", "Saturday"},
    {"sun", "Sunday"}};

struct OrdinalText {
  std::string_view code;
  std::string_view display;
};
// Ordinals count from 1, so the entry at index i belongs to raw value i + 1.
constexpr OrdinalText kOrdinalTexts[] = {
    {"1", "1st"}, {"2", "2nd"}, {"3", "3rd"}, {"4", "4th"}, {"last", "Last"}};

struct ChoiceText {
  std::string_view raw;
  std::string_view unit;
};
constexpr ChoiceText kChoiceTexts[] = {{"daily", "day"},
                                       {"weekly", "week"},
                                       {"monthly", "month"},
                                       {"yearly", "year"}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

// A run of digits without a leading zero at the front of `text`, taken off
// it; none when there is no such run. `fits` is false when the run is too
// large for the 64-bit integers.
struct Leading {
  std::int64_t value = 0;
  bool fits = true;
};
std::optional<Leading> takeNumber(std::string_view& text) {
  // A leading zero means no number, and the text stays untouched. "0w:mon" then fails the shape
  // test in parse(), because its first character is not a shape letter.
  if (text.empty() || text.front() < '1' || text.front() > '9') {
    return std::nullopt;
  }
  std::size_t length = 1;
  while (length < text.size() && isDigit(text[length])) ++length;
  Leading out;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + length, out.value);
  // On overflow from_chars still consumes the digits but reports an error and leaves the value at
  // 0, so callers must test fits before using the value.
  out.fits = error == std::errc() && end == text.data() + length;
  text.remove_prefix(length);
  return out;
}

// Empty items are kept: "mon," gives "mon" and "". The item checks then refuse stray commas, and
// an empty text gives one empty item.
std::vector<std::string_view> splitItems(std::string_view text) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// An item of decimal digits only whose value is 1-31 ("01" too: only the
// canonical check refuses it).
std::optional<int> monthDay(std::string_view item) {
  if (item.empty()) return std::nullopt;
  for (const char c : item) {
    if (!isDigit(c)) return std::nullopt;
  }
  while (item.size() > 1 && item.front() == '0') item.remove_prefix(1);
  // With the zeros gone, more than two digits cannot be 31 or less. Stopping here also keeps the
  // sum below from overflowing on long input.
  if (item.size() > 2) return std::nullopt;
  int value = 0;
  for (const char c : item) value = value * 10 + (c - '0');
  if (value < 1 || value > 31) return std::nullopt;
  return value;
}

std::optional<RepeatOrdinalDay> ordinalDay(std::string_view item) {
  RepeatOrdinal ordinal;
  // The length tells the two forms apart: one digit plus a three-letter code, as in "2tue", or
  // "last" plus such a code, as in "lastfri". The digit becomes the raw value directly, so '3'
  // gives kThird.
  if (item.size() == 4 && item[0] >= '1' && item[0] <= '4') {
    ordinal = static_cast<RepeatOrdinal>(item[0] - '0');
    item.remove_prefix(1);
  } else if (item.size() == 7 && item.substr(0, 4) == "last") {
    ordinal = RepeatOrdinal::kLast;
    item.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  for (const char c : item) {
    if (!isLower(c)) return std::nullopt;
  }
  const std::optional<RepeatWeekday> weekday = weekdayForCode(item);
  if (!weekday.has_value()) return std::nullopt;
  return RepeatOrdinalDay{ordinal, *weekday};
}

// Counts in blocks of seven days: day 17 falls in 15-21 and is the third of its weekday. Days
// 29-31 give kLast, while 25-28 give kFourth even in a month where that weekday does not come
// again.
RepeatOrdinal ordinalOfDay(int day) {
  if (day <= 7) return RepeatOrdinal::kFirst;
  if (day <= 14) return RepeatOrdinal::kSecond;
  if (day <= 21) return RepeatOrdinal::kThird;
  if (day <= 28) return RepeatOrdinal::kFourth;
  return RepeatOrdinal::kLast;
}

// Adds `value` to `set` when absent, else removes it unless that empties
// the set while `keepEmpty` is false.
template <typename T>
void toggle(std::set<T>& set, const T& value, bool keepEmpty = false) {
  const auto found = set.find(value);
  if (found == set.end()) {
    set.insert(value);
  } else if (keepEmpty || set.size() > 1) {
    set.erase(found);
  }
}

}  // namespace

int rawValue(RepeatWeekday day) { return static_cast<int>(day); }

std::optional<RepeatWeekday> repeatWeekday(int raw) {
  // The range test comes before the cast because code() and displayText() index their table with
  // the result unchecked.
  if (raw < 0 || raw > 6) return std::nullopt;
  return static_cast<RepeatWeekday>(raw);
}

std::string_view code(RepeatWeekday day) {
  return kWeekdayTexts[rawValue(day)].code;
}

std::string_view displayText(RepeatWeekday day) {
  return kWeekdayTexts[rawValue(day)].display;
}

int rawValue(RepeatOrdinal ordinal) { return static_cast<int>(ordinal); }

std::optional<RepeatOrdinal> repeatOrdinal(int raw) {
  if (raw < 1 || raw > 5) return std::nullopt;
  return static_cast<RepeatOrdinal>(raw);
}

std::string_view code(RepeatOrdinal ordinal) {
  return kOrdinalTexts[rawValue(ordinal) - 1].code;
}

std::string_view displayText(RepeatOrdinal ordinal) {
  return kOrdinalTexts[rawValue(ordinal) - 1].display;
}

std::string_view rawValue(RepeatChoice choice) {
  return kChoiceTexts[static_cast<int>(choice)].raw;
}

std::optional<RepeatChoice> repeatChoice(std::string_view raw) {
  for (std::size_t i = 0; i < std::size(kChoiceTexts); ++i) {
    if (kChoiceTexts[i].raw == raw) return static_cast<RepeatChoice>(i);
  }
  return std::nullopt;
}

std::string_view displayText(RepeatChoice choice) {
  return kChoiceTexts[static_cast<int>(choice)].unit;
}

std::optional<RepeatWeekday> weekdayForCode(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kWeekdayTexts); ++i) {
    if (kWeekdayTexts[i].code == text) return static_cast<RepeatWeekday>(i);
  }
  return std::nullopt;
}

std::optional<std::set<RepeatWeekday>> weekdaysFromCodes(
    const std::vector<std::string_view>& codes) {
  // The set sorts and merges: "sun", "mon", "sun" gives Monday and Sunday. Repeats therefore pass
  // here, and parse() refuses them only when it compares the canonical text.
  std::set<RepeatWeekday> days;
  for (const std::string_view text : codes) {
    const std::optional<RepeatWeekday> day = weekdayForCode(text);
    if (!day.has_value()) return std::nullopt;
    days.insert(*day);
  }
  return days;
}

std::optional<RepeatRule::Pattern> monthPattern(
    const std::vector<std::string_view>& items) {
  RepeatRule::MonthDays days;
  RepeatRule::MonthWeekdays weekdays;
  for (const std::string_view item : items) {
    if (item == "last") {
      days.lastDay = true;
    } else if (const std::optional<int> day = monthDay(item)) {
      days.days.insert(*day);
    } else if (const std::optional<RepeatOrdinalDay> ordinal =
                   ordinalDay(item)) {
      weekdays.days.insert(*ordinal);
    } else {
      return std::nullopt;
    }
  }
  const bool hasDays = !days.days.empty() || days.lastDay;
  // A pattern holds either days or ordinal weekdays, so a mix such as "1,1mon" has no
  // representation.
  if (hasDays && !weekdays.days.empty()) return std::nullopt;
  if (hasDays) return days;
  if (!weekdays.days.empty()) return weekdays;
  return std::nullopt;
}

AnchorParts anchorParts(std::string_view anchor, const core::Clock& clock) {
  // An anchor that yields no date falls back to the clock. Both cases are read at UTC, so the
  // machine's time zone cannot shift the day.
  const absl::Time time = engine::dateFromDayKey(anchor).value_or(clock.now());
  const absl::CivilDay day = absl::ToCivilDay(time, absl::UTCTimeZone());
  // Abseil numbers the weekdays from Monday = 0, as the raw values do.
  return {static_cast<RepeatWeekday>(static_cast<int>(absl::GetWeekday(day))),
          day.day()};
}

std::string RepeatRule::canonicalText() const {
  const std::string count = std::to_string(interval);
  // Only the calendar forms drop an interval of 1. The ".+" forms use count and spell it out, as
  // in ".+1d".
  const std::string prefix = interval == 1 ? std::string() : count;
  std::string out;
  const auto item = [&out](std::string_view text) {
    // Each branch that calls this has already set out to a prefix ending in ':', so back() never
    // sees an empty string, and only the first item goes without a comma.
    if (out.back() != ':') out += ',';
    out += text;
  };
  std::visit(
      [&](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Daily>) {
          out = ".+" + count + "d";
        } else if constexpr (std::is_same_v<P, Yearly>) {
          out = ".+" + count + "y";
        } else if constexpr (std::is_same_v<P, Weekly>) {
          out = prefix + "w:";
          // The set iterates in ascending order, which gives the fixed item order the canonical
          // text needs.
          for (const RepeatWeekday day : p.days) item(code(day));
        } else if constexpr (std::is_same_v<P, MonthDays>) {
          out = prefix + "m:";
          for (const int day : p.days) item(std::to_string(day));
          if (p.lastDay) item("last");
        } else {
          out = prefix + "m:";
          for (const RepeatOrdinalDay& day : p.days) {
            item(std::string(code(day.ordinal)) +
                 std::string(code(day.weekday)));
          }
        }
      },
      pattern);
  return out;
}

std::optional<RepeatRule> RepeatRule::parse(std::string_view text) {
  const std::string_view trimmed = core::trimmedWhitespace(text);
  std::string_view rest = trimmed;
  RepeatRule rule;
  if (rest.substr(0, 2) == ".+") {
    rest.remove_prefix(2);
    const std::optional<Leading> number = takeNumber(rest);
    // Exactly one unit letter must follow the number, so ".+1dd" stops here with "dd" left over.
    if (!number.has_value() || !number->fits || rest.size() != 1) {
      return std::nullopt;
    }
    rule.interval = number->value;
    if (rest == "d") {
      rule.pattern = Daily{};
    } else if (rest == "y") {
      rule.pattern = Yearly{};
    } else {
      return std::nullopt;
    }
  } else {
    // Without a number the interval keeps its default of 1. An explicit "1w:mon" also passes here
    // and is refused only by the comparison at the end, which writes "w:mon".
    if (const std::optional<Leading> number = takeNumber(rest)) {
      if (!number->fits) return std::nullopt;
      rule.interval = number->value;
    }
    // Three characters are the least that can hold the shape letter, the colon and some item text,
    // so "w:" is refused before any indexing.
    if (rest.size() < 3 || (rest[0] != 'w' && rest[0] != 'm') ||
        rest[1] != ':') {
      return std::nullopt;
    }
    const bool weekly = rest[0] == 'w';
    rest.remove_prefix(2);
    for (const char c : rest) {
      if (!isLower(c) && !isDigit(c) && c != ',') return std::nullopt;
    }
    const std::vector<std::string_view> items = splitItems(rest);
    if (weekly) {
      std::optional<std::set<RepeatWeekday>> days = weekdaysFromCodes(items);
      if (!days.has_value()) return std::nullopt;
      rule.pattern = Weekly{std::move(*days)};
    } else {
      std::optional<Pattern> month = monthPattern(items);
      if (!month.has_value()) return std::nullopt;
      rule.pattern = std::move(*month);
    }
  }
  // Only the canonical spelling stands: no repeats, no reordering, no
  // leading zeros, no explicit interval of 1 on the calendar forms.
  if (rule.canonicalText() != trimmed) return std::nullopt;
  return rule;
}

RepeatRule RepeatRule::defaultRule(RepeatChoice choice, std::string_view anchor,
                                   std::int64_t interval,
                                   const core::Clock& clock) {
  RepeatRule rule;
  // Raises zero and negative intervals to 1, which keeps the rule printable as text that parse()
  // accepts.
  rule.interval = interval < 1 ? 1 : interval;
  switch (choice) {
    case RepeatChoice::kDaily:
      rule.pattern = Daily{};
      break;
    case RepeatChoice::kYearly:
      rule.pattern = Yearly{};
      break;
    case RepeatChoice::kWeekly:
      rule.pattern = Weekly{{anchorParts(anchor, clock).weekday}};
      break;
    case RepeatChoice::kMonthly:
      rule.pattern = MonthDays{{anchorParts(anchor, clock).day}, false};
      break;
  }
  return rule;
}

RepeatChoice RepeatRule::choice() const {
  // The case numbers follow the order of the alternatives in Pattern. Reordering that variant
  // would change the answers here without a compile error.
  switch (pattern.index()) {
    case 0:
      return RepeatChoice::kWeekly;
    case 1:
    case 2:
      return RepeatChoice::kMonthly;
    case 3:
      return RepeatChoice::kDaily;
    default:
      return RepeatChoice::kYearly;
  }
}

void RepeatRule::setMonthMode(bool byWeekday, std::string_view anchor,
                              const core::Clock& clock) {
  const bool isDays = std::holds_alternative<MonthDays>(pattern);
  const bool isWeekdays = std::holds_alternative<MonthWeekdays>(pattern);
  // A rule already in the wanted mode returns early, so the days the user has picked are not
  // replaced by the anchor's.
  if ((!isDays && !isWeekdays) || byWeekday == isWeekdays) return;
  // Only the pattern is replaced and the interval stays: "2m:1,15" switched to weekdays with
  // anchor 2024-05-17, a Friday, becomes "2m:3fri".
  const AnchorParts parts = anchorParts(anchor, clock);
  if (byWeekday) {
    pattern = MonthWeekdays{{{ordinalOfDay(parts.day), parts.weekday}}};
  } else {
    pattern = MonthDays{{parts.day}, false};
  }
}

bool RepeatRule::containsMonthDay(int day) const {
  const auto* days = std::get_if<MonthDays>(&pattern);
  return days != nullptr && days->days.contains(day);
}

void RepeatRule::toggleWeekday(RepeatWeekday day) {
  if (auto* weekly = std::get_if<Weekly>(&pattern)) toggle(weekly->days, day);
}

void RepeatRule::toggleMonthDay(int day) {
  auto* days = std::get_if<MonthDays>(&pattern);
  if (days == nullptr || day < 1 || day > 31) return;
  // The last day counts as content, so with it set the final numbered day may go: "m:31,last"
  // becomes "m:last", while "m:31" stays.
  toggle(days->days, day, days->lastDay);
}

void RepeatRule::toggleLastDay() {
  auto* days = std::get_if<MonthDays>(&pattern);
  if (days == nullptr) return;
  // With no numbered days the result is always true, so "m:last" cannot lose its only item.
  // Otherwise the flag simply flips.
  days->lastDay = days->days.empty() || !days->lastDay;
}

void RepeatRule::toggleOrdinalDay(RepeatOrdinalDay day) {
  if (auto* weekdays = std::get_if<MonthWeekdays>(&pattern)) {
    toggle(weekdays->days, day);
  }
}

std::string unitWord(RepeatChoice choice, std::int64_t interval) {
  std::string word(displayText(choice));
  if (interval != 1) word += 's';
  return word;
}

std::array<RepeatWeekday, 7> orderedWeekdays(int firstWeekday) {
  // Converts Sunday = 1 numbering to Monday = 0: 1 gives 6, 2 gives 0 and 7 gives 5. The second +
  // 7 and % 7 bring a negative remainder back into 0-6.
  const int start = ((firstWeekday + 5) % 7 + 7) % 7;
  std::array<RepeatWeekday, 7> out;
  for (int i = 0; i < 7; ++i) {
    out[i] = static_cast<RepeatWeekday>((start + i) % 7);
  }
  return out;
}

}  // namespace orvanta::editor
