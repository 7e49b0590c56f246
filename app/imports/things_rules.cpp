/*
 * Turns packed integers and property-list bytes into day and time texts, and into the repeat rules
 * of the interchange document. The rule reader first fills a base rule with frequency, interval
 * and end, then lets the offsets add weekdays, days of the month or months; only a yearly rule can
 * become several. Nodes read on the way belong to the parsed tree, which one owning handle keeps
 * alive until the reading is over. Input that can't be read ends as an empty optional, an empty
 * list or 0, and the JSON writers leave out fields that are not set.
 */
#include "imports/things_rules.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"

namespace orvanta::imports::things {
namespace {

using Rule = ThingsDocument::Rule;
using Weekday = ThingsDocument::Weekday;

// Indexed directly by an offset's "wd", so Sunday has to stay first; weekday() checks the range 0
// to 6 before it indexes.
constexpr const char* kWeekdays[] = {"sunday",    "monday",   "tuesday",
                                     "wednesday", "thursday", "friday",
                                     "saturday"};
// 4001-01-01T00:00:00Z: that end or a later one is no end.
constexpr double kNoEnd = 64092211200.0;
// Years a packed day can hold.
constexpr std::int64_t kLargestYear = std::int64_t{1} << 46;

// Wraps rather than overflows: a part that large is no date anyway.
std::int64_t plusOne(std::int64_t v) {
  // Signed overflow would be undefined, so the sum is done unsigned; the largest value comes back
  // as the smallest.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(v) + 1);
}

// The year is padded to at least four digits but never cut, so 12345 stays five digits long. The
// buffer holds even the longest 64-bit year.
std::string dayText(std::int64_t year, int month, int day) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d",
                static_cast<long long>(year), month, day);
  return buffer;
}

// plist_t is a void pointer in libplist, hence the unique_ptr to void. Freeing the root frees the
// whole tree, so child nodes must be neither freed on their own nor used after it.
struct FreePlist {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Plist = std::unique_ptr<void, FreePlist>;

// The dictionary at the root of a property list; none for anything else.
Plist dictionaryOf(const std::optional<std::string>& bytes) {
  // The parser takes a 32-bit length; a longer input would be cut silently by the cast below.
  if (!bytes || bytes->empty() ||
      bytes->size() > std::numeric_limits<std::uint32_t>::max()) {
    return nullptr;
  }
  plist_t root = nullptr;
  plist_from_memory(bytes->data(), static_cast<std::uint32_t>(bytes->size()),
                    &root);
  // Owned before its type is looked at, so a root that is no dictionary is freed on the early
  // return as well.
  Plist owned(root);
  if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
    return nullptr;
  }
  return owned;
}

// An integer node's value; the list keeps integers apart from reals.
std::optional<std::int64_t> integerOf(plist_t node) {
  if (node == nullptr || plist_get_node_type(node) != PLIST_UINT) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  plist_get_uint_val(node, &value);
  // A negative integer arrives as its two's complement bits, and the cast restores it: a stored -3
  // comes back as -3.
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> integer(plist_t dictionary, const char* key) {
  return integerOf(plist_dict_get_item(dictionary, key));
}

// An integer or a real.
std::optional<double> number(plist_t dictionary, const char* key) {
  plist_t node = plist_dict_get_item(dictionary, key);
  if (node == nullptr) return std::nullopt;
  // Reals are returned as they are and integers are widened; a node of another type, such as a
  // string, gives none.
  if (plist_get_node_type(node) == PLIST_REAL) {
    double value = 0;
    plist_get_real_val(node, &value);
    return value;
  }
  if (const auto whole = integerOf(node)) return static_cast<double>(*whole);
  return std::nullopt;
}

// The offsets: a list of dictionaries of integers, else empty.
std::vector<Offset> offsetsOf(plist_t dictionary) {
  plist_t list = plist_dict_get_item(dictionary, "of");
  if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY) return {};
  std::vector<Offset> out;
  const std::uint32_t size = plist_array_get_size(list);
  out.reserve(size);
  for (std::uint32_t i = 0; i < size; ++i) {
    plist_t entry = plist_array_get_item(list, i);
    // All or nothing: a single entry of the wrong type discards the offsets already read.
    if (entry == nullptr || plist_get_node_type(entry) != PLIST_DICT) {
      return {};
    }
    Offset offset;
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(entry, &iter);
    bool integers = true;
    for (;;) {
      char* key = nullptr;
      plist_t value = nullptr;
      // Each call hands out a newly allocated key, which has to be freed on every path, while the
      // value still belongs to the tree. A null value marks the end of the dictionary.
      plist_dict_next_item(entry, iter, &key, &value);
      if (value == nullptr) {
        std::free(key);
        break;
      }
      const std::optional<std::int64_t> whole = integerOf(value);
      if (whole && key != nullptr) {
        offset.emplace(key, *whole);
      } else {
        integers = false;
      }
      std::free(key);
      // Leaves the loop rather than the function, so that the iterator is still freed below.
      if (!integers) break;
    }
    std::free(iter);
    if (!integers) return {};
    out.push_back(std::move(offset));
  }
  return out;
}

std::optional<std::int64_t> member(const Offset& offset, std::string_view key) {
  const auto it = offset.find(key);
  if (it == offset.end()) return std::nullopt;
  return it->second;
}

// The grouping key of a yearly rule: its weekday with ordinal, "|", its
// days of month.
std::string groupKey(const Rule& rule) {
  // The third Sunday gives "sunday3|[]" and day 15 gives "|[15]". The month is deliberately no
  // part of the key, since offsets that differ only in month are to share a rule. A missing
  // ordinal is written as 0, which weekday() never returns as a value.
  std::string key;
  if (rule.daysOfWeek && !rule.daysOfWeek->empty()) {
    const Weekday& w = rule.daysOfWeek->front();
    key += w.day + std::to_string(w.week.value_or(0));
  }
  key += "|[";
  if (rule.daysOfMonth) {
    for (std::size_t i = 0; i < rule.daysOfMonth->size(); ++i) {
      if (i > 0) key += ", ";
      key += std::to_string((*rule.daysOfMonth)[i]);
    }
  }
  key += "]";
  return key;
}

std::vector<Weekday> weekdaysOf(const std::vector<Offset>& offsets) {
  std::vector<Weekday> out;
  for (const Offset& offset : offsets) {
    if (auto w = weekday(offset)) out.push_back(std::move(*w));
  }
  return out;
}

// Each offset makes a candidate from the base rule, and candidates with equal keys collapse into
// the first. Months 0 and 6, both with "dy" 0, have the key "|[1]" and become one rule for months
// 1 and 7.
std::vector<Rule> yearly(const Rule& base, const std::vector<Offset>& offsets) {
  if (offsets.empty()) return {base};
  std::vector<Rule> rules;
  std::vector<std::string> keys;
  for (const Offset& offset : offsets) {
    Rule candidate = base;
    const std::optional<std::int64_t> month = member(offset, "mo");
    if (month)
      candidate.monthsOfYear = std::vector<std::int64_t>{plusOne(*month)};
    // A readable weekday wins; "dy" is looked at only when there is none, for example because "wd"
    // is 9.
    if (auto w = weekday(offset)) {
      candidate.daysOfWeek = std::vector<Weekday>{std::move(*w)};
    } else if (auto d = monthDay(offset)) {
      candidate.daysOfMonth = std::vector<std::int64_t>{*d};
    }
    std::string key = groupKey(candidate);
    std::size_t found = 0;
    while (found < keys.size() && keys[found] != key) ++found;
    // An offset without a month has nothing to add to an earlier rule's months, so it gets a rule
    // of its own even when the key is already there.
    if (found < keys.size() && month) {
      auto& months = rules[found].monthsOfYear;
      if (!months) months.emplace();
      months->push_back(plusOne(*month));
      continue;
    }
    // The two vectors grow together: keys[i] is the key of rules[i].
    rules.push_back(std::move(candidate));
    keys.push_back(std::move(key));
  }
  return rules;
}

}  // namespace

std::optional<std::string> dateText(std::int64_t packed) {
  // The year is the whole upper part, and the shift keeps its sign, so a negative year is still
  // negative when it is refused below. The masks fit the 4-bit month and the 5-bit day.
  const std::int64_t year = packed >> 16;
  const int month = static_cast<int>((packed >> 12) & 15);
  const int day = static_cast<int>((packed >> 7) & 31);
  if (packed == 0 || year <= 0 || month < 1 || month > 12) return std::nullopt;
  return dayText(year, month, day);
}

std::optional<std::string> timeText(std::int64_t packed) {
  // The hour is not masked, so stray higher bits or a negative value make it fall outside 0 to 23.
  // The minute's six bits can hold 60 to 63, which is why it needs a check too.
  const std::int64_t hour = packed >> 26;
  const std::int64_t minute = (packed >> 20) & 63;
  if (hour < 0 || hour > 23 || minute >= 60) return std::nullopt;
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", static_cast<int>(hour),
                static_cast<int>(minute));
  return buffer;
}

std::optional<std::int64_t> shiftDay(std::int64_t packed, std::int64_t days) {
  const std::int64_t year = packed >> 16;
  const int month = static_cast<int>((packed >> 12) & 15);
  const int day = static_cast<int>((packed >> 7) & 31);
  // Beyond these the calendar arithmetic could overflow.
  if (std::llabs(days) > kLargestYear) return std::nullopt;
  // CivilDay normalizes its parts: month 13 of 2024 becomes January 2025, and two days after
  // 2024-02-28 is 2024-03-01.
  const absl::CivilDay moved = absl::CivilDay(year, month, day) + days;
  // A year below 2^46 shifted left by 16 stays below 2^62, so the packed result fits its signed
  // type.
  if (moved.year() >= kLargestYear || moved.year() <= -kLargestYear) {
    return std::nullopt;
  }
  // Packed as unsigned, so that a negative year is shifted without signed overflow. The seven low
  // bits of the result are 0, whatever they were in the input.
  const std::uint64_t out = (static_cast<std::uint64_t>(moved.year()) << 16) |
                            (static_cast<std::uint64_t>(moved.month()) << 12) |
                            (static_cast<std::uint64_t>(moved.day()) << 7);
  return static_cast<std::int64_t>(out);
}

std::optional<Weekday> weekday(const Offset& offset) {
  const std::optional<std::int64_t> wd = member(offset, "wd");
  if (!wd || *wd < 0 || *wd > 6) return std::nullopt;
  Weekday out{kWeekdays[*wd], member(offset, "wdo")};
  // An ordinal of 0 means the same as none; an absent one doesn't compare equal to 0 and stays
  // absent.
  if (out.week == 0) out.week.reset();
  return out;
}

std::optional<std::int64_t> monthDay(const Offset& offset) {
  const std::optional<std::int64_t> dy = member(offset, "dy");
  if (!dy) return std::nullopt;
  // Stored days start at 0, so 0 becomes 1 and 30 becomes 31, while -1 stays -1.
  return *dy >= 0 ? plusOne(*dy) : *dy;
}

std::optional<std::vector<Rule>> ThingsDocument::rules(
    const std::optional<std::string>& bytes) {
  const Plist root = dictionaryOf(bytes);
  if (root == nullptr) return std::nullopt;
  plist_t dictionary = root.get();
  const std::optional<std::int64_t> unit = integer(dictionary, "fu");
  const std::optional<std::int64_t> amount = integer(dictionary, "fa");
  // Unit and amount are both required, and an amount stored as a real counts as missing.
  if (!unit || !amount || *amount < 1) return std::nullopt;
  Rule base;
  switch (*unit) {
    case 4:
      base.frequency = "yearly";
      break;
    case 8:
      base.frequency = "monthly";
      break;
    case 16:
      base.frequency = "daily";
      break;
    case 256:
      base.frequency = "weekly";
      break;
    default:
      return std::nullopt;
  }
  // An interval of 1 is left unset, so it doesn't appear in the JSON.
  if (*amount != 1) base.interval = *amount;

  const std::optional<std::int64_t> count = integer(dictionary, "rc");
  const std::optional<double> last = number(dictionary, "ed");
  // A positive count wins over an end date; a count of 0 falls through to the date.
  if (count && *count > 0) {
    base.end = End{*count, std::nullopt};
  } else if (last && *last<kNoEnd&& * last> - kNoEnd) {
    // The range check just before also turns away NaN and infinities, whose cast would be
    // undefined. Flooring keeps times before 1970 on the right day: -0.5 becomes -1, which is
    // 1969-12-31.
    const absl::CivilDay day = absl::ToCivilDay(
        absl::FromUnixSeconds(static_cast<std::int64_t>(std::floor(*last))),
        absl::UTCTimeZone());
    base.end = End{std::nullopt, dayText(day.year(), day.month(), day.day())};
  }

  // A rule that runs from completion has no fixed days, so it returns before the offsets are read.
  if (integer(dictionary, "tp") == 1) {
    base.fromCompletion = true;
    return std::vector<Rule>{base};
  }
  const std::vector<Offset> offsets = offsetsOf(dictionary);
  if (base.frequency == "yearly") return yearly(base, offsets);
  if (base.frequency == "weekly" || base.frequency == "monthly") {
    // In a monthly rule one readable weekday is enough to leave every "dy" out. A weekly rule
    // without a readable weekday simply keeps no days.
    std::vector<Weekday> weekdays = weekdaysOf(offsets);
    if (!weekdays.empty()) {
      base.daysOfWeek = std::move(weekdays);
    } else if (base.frequency == "monthly") {
      std::vector<std::int64_t> days;
      for (const Offset& offset : offsets) {
        if (auto d = monthDay(offset)) days.push_back(*d);
      }
      if (!days.empty()) base.daysOfMonth = std::move(days);
    }
  }
  // A daily rule gets here with its offsets ignored.
  return std::vector<Rule>{base};
}

std::int64_t dueOffset(const std::optional<std::string>& bytes) {
  const Plist root = dictionaryOf(bytes);
  if (root == nullptr) return 0;
  // A "ts" of another type, such as a real, counts as missing, so 0 can mean either no offset or
  // none readable.
  return integer(root.get(), "ts").value_or(0);
}

nlohmann::ordered_json ThingsDocument::Weekday::toJson() const {
  // ordered_json keeps the order of insertion, so the order of these statements is the order in
  // the written text.
  nlohmann::ordered_json out = {{"day", day}};
  if (week) out["week"] = *week;
  return out;
}

nlohmann::ordered_json ThingsDocument::End::toJson() const {
  // Starts as an explicit object, because a default value would be written as null if neither
  // field were set.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (count) out["count"] = *count;
  if (until) out["until"] = *until;
  return out;
}

nlohmann::ordered_json ThingsDocument::Rule::toJson() const {
  nlohmann::ordered_json out = {{"frequency", frequency}};
  if (interval) out["interval"] = *interval;
  if (daysOfWeek) {
    nlohmann::ordered_json days = nlohmann::ordered_json::array();
    for (const Weekday& w : *daysOfWeek) days.push_back(w.toJson());
    out["days_of_week"] = std::move(days);
  }
  if (daysOfMonth) out["days_of_month"] = *daysOfMonth;
  if (monthsOfYear) out["months_of_year"] = *monthsOfYear;
  if (end) out["end"] = end->toJson();
  if (fromCompletion) out["from_completion"] = *fromCompletion;
  return out;
}

}  // namespace orvanta::imports::things
