/*
 * Turns repeat rules read from an imported file into the short repeat text stored with a task, or
 * into a loss saying why that was not possible. RRULE text is parsed into a rule, the rule is
 * converted to a candidate text or a reason, and applyRules settles what happens when a task has
 * one or several of them. setRecurrence then has the recur code check the text, picks the date to
 * repeat from and works out the next dates before it writes item.Recur. Trouble with a task's
 * repeat is recorded on the item through lose() rather than returned as an error. The steps must
 * run in that order, since the stored text depends on the anchor date and the short-month report
 * on the stored text.
 */
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "importer/internal.h"
#include "importer/runes.h"
#include "json/quote.h"
#include "json/text.h"
#include "recur/civil.h"
#include "recur/next.h"
#include "recur/rule.h"

namespace zorvil::importer::internal {
namespace {

// Measured on the text as given, before trimming. 1024 bytes still pass and 1025 are refused.
constexpr size_t kMaxRuleBytes = 1024;

// The day names are the ones used in the stored text. Their first two letters in upper case give
// the code back, and describe() relies on that.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7>
    kWeekdays = {{{"MO", "mon"},
                  {"TU", "tue"},
                  {"WE", "wed"},
                  {"TH", "thu"},
                  {"FR", "fri"},
                  {"SA", "sat"},
                  {"SU", "sun"}}};

absl::Status refuse(std::string message) {
  return absl::InvalidArgumentError(std::move(message));
}

std::string goQuote(std::string_view text) { return json::GoQuote(text); }

// The loop runs one step past the end so that the last piece is added too. Empty pieces are kept:
// "1,,2" gives "1", "" and "2", and an empty text gives one empty piece. The pieces are views into
// s, so the text behind it must outlive them.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == at) {
      out.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// The match is exact, so the caller must pass the code in upper case.
std::optional<std::string_view> weekdayOfCode(std::string_view code) {
  for (const auto& [c, day] : kWeekdays) {
    if (c == code) return day;
  }
  return std::nullopt;
}

// Expects the lower-case frequency that parseRRule stores. An empty result means there is no such
// unit, and cookie() turns that into a reason.
std::string unitOf(std::string_view frequency) {
  if (frequency == "daily") return "d";
  if (frequency == "weekly") return "w";
  if (frequency == "monthly") return "m";
  if (frequency == "yearly") return "y";
  return "";
}

// Writes the days in the order of the rule and leaves out their ordinals, so callers must have
// ruled out numbered weekdays first.
std::string joinDays(const std::vector<ruleDay>& days) {
  std::string out;
  for (const ruleDay& d : days) {
    if (!out.empty()) out.push_back(',');
    out += d.Day;
  }
  return out;
}

// A catch-up repeat "++" N unit with N of one to six digits.
struct catchUp {
  // The digits as written, a view into the matched text that must not outlive it.
  std::string_view Count;
  int64_t N = 0;
  char Unit = 0;
};
// The count is what lies between the leading "++" and the final unit letter, so "++12w" gives "12"
// and 'w'. The limit of six digits keeps N below a million, which leaves ample room for the
// multiplications in forward(). A longer count is simply no match, and callers then leave the text
// as it is.
std::optional<catchUp> matchCatchUp(std::string_view text) {
  if (text.size() < 4 || text.substr(0, 2) != "++") return std::nullopt;
  const std::string_view count = text.substr(2, text.size() - 3);
  const char unit = text.back();
  if (count.empty() || count.size() > 6) return std::nullopt;
  if (unit != 'd' && unit != 'w' && unit != 'm' && unit != 'y') {
    return std::nullopt;
  }
  int64_t n = 0;
  for (char c : count) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return catchUp{count, n, unit};
}

// The year is widened because a repeat with a huge interval can reach years far beyond what a
// plain integer date should hold.
recur::CivilDate civil(const temporal::Date& date) {
  return recur::CivilDate{recur::BigInt(date.Year), date.Month, date.Day};
}

bool storableYear(const recur::CivilDate& date) {
  return date.Year >= recur::BigInt(0) && date.Year <= recur::BigInt(9999);
}

// For two rules and a further of 2 the result reads "A + B + 2 more". The further rules are known
// by number only and cannot be described.
std::string describeAll(const std::vector<rule>& rules, int further) {
  std::vector<std::string> parts;
  for (const rule& r : rules) parts.push_back(r.describe());
  std::string out = absl::StrJoin(parts, " + ");
  if (further > 0) absl::StrAppend(&out, " + ", further, " more");
  return out;
}

}  // namespace

// Reads a whole decimal number with an optional sign, so "+2" gives 2. An empty text, a lone sign,
// any other character or a value outside 64 bits gives nothing.
std::optional<int64_t> parseInteger(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulated negatively, so that the smallest value fits too.
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Digits are subtracted: "12" goes through -1 to -12 and is negated at the end. The overflow
    // checks catch numbers that are too long in either direction.
    if (__builtin_mul_overflow(v, 10, &v) ||
        __builtin_sub_overflow(v, c - '0', &v)) {
      return std::nullopt;
    }
  }
  if (negative) return v;
  // Without a minus sign this value would stand for 9223372036854775808, which does not fit and
  // cannot be reached by negating.
  if (v == INT64_MIN) return std::nullopt;
  return -v;
}

// Part names are read without regard to case or surrounding spaces. If a part with a single value
// is repeated, the last one wins, while lists such as BYMONTHDAY grow with each repetition. An
// error is returned for malformed values; a well-formed rule that cannot be kept is left for
// cookie() to explain.
absl::StatusOr<rule> parseRRule(std::string_view text) {
  if (text.size() > kMaxRuleBytes) {
    return refuse(absl::StrFormat(
        "the rule is %d bytes long, and a repeat rule is far shorter",
        text.size()));
  }
  rule out;
  for (std::string_view part : split(json::TrimUnicodeSpace(text), ';')) {
    // Doubled or trailing semicolons leave empty parts, which carry no meaning.
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      return refuse(
          absl::StrFormat("recurrence part %s has no value", goQuote(part)));
    }
    const std::string name =
        upperText(json::TrimUnicodeSpace(part.substr(0, eq)));
    const std::string_view value = json::TrimUnicodeSpace(part.substr(eq + 1));
    // Shared by the list parts. Zero, empty elements and non-numbers are refused, but ranges are
    // not checked here: day 32 passes and is turned down later by monthSpecs().
    auto numbers = [&](std::vector<int64_t>& into) -> absl::Status {
      for (std::string_view element : split(value, ',')) {
        const std::optional<int64_t> n =
            parseInteger(json::TrimUnicodeSpace(element));
        if (!n || *n == 0) {
          return refuse(absl::StrFormat(
              "recurrence part %s is not a list of numbers", goQuote(part)));
        }
        into.push_back(*n);
      }
      return absl::OkStatus();
    };
    if (name == "FREQ") {
      // An unknown frequency is accepted at this point. Lower case is what unitOf() and the
      // comparisons in cookie() expect.
      out.Frequency = json::Lower(value);
    } else if (name == "WKST") {
      out.WeekStart = upperText(value);
    } else if (name == "INTERVAL") {
      const std::optional<int64_t> n = parseInteger(value);
      if (!n || *n < 1) {
        return refuse(absl::StrFormat(
            "recurrence interval %s is not a positive number", goQuote(value)));
      }
      out.Interval = *n;
    } else if (name == "COUNT") {
      const std::optional<int64_t> n = parseInteger(value);
      if (!n || *n < 1) {
        return refuse(absl::StrFormat(
            "recurrence count %s is not a positive number", goQuote(value)));
      }
      out.Count = *n;
    } else if (name == "UNTIL") {
      std::optional<temporal::Date> date;
      // The first eight bytes are taken as year, month and day and the rest is ignored, so
      // "20250301T000000Z" becomes 2025-03-01. ParseDate then rejects dates that do not exist,
      // such as 20240230.
      if (value.size() >= 8) {
        const std::string iso =
            absl::StrCat(Av(value.substr(0, 4)), "-", Av(value.substr(4, 2)),
                         "-", Av(value.substr(6, 2)));
        date = temporal::ParseDate(iso);
      }
      if (!date) {
        return refuse(
            absl::StrFormat("recurrence end %s is not a date", goQuote(value)));
      }
      // Kept as ISO text, which applyRules can compare with today as a string.
      out.Until = date->ISO();
    } else if (name == "BYDAY") {
      for (std::string_view element : split(value, ',')) {
        const std::string day = upperText(json::TrimUnicodeSpace(element));
        std::optional<std::string_view> weekday;
        // Zero stands for a weekday without a number. "MO" keeps it, "-1FR" replaces it with -1,
        // and a prefix that is no number empties it.
        std::optional<int64_t> ordinal = 0;
        if (day.size() >= 2) {
          weekday = weekdayOfCode(std::string_view(day).substr(day.size() - 2));
          const std::string_view before =
              std::string_view(day).substr(0, day.size() - 2);
          if (!before.empty()) ordinal = parseInteger(before);
        }
        // A written zero, as in "0MO", would look the same as no number at all, so the length of
        // the text tells the two apart.
        if (!weekday || !ordinal || (day.size() > 2 && *ordinal == 0)) {
          return refuse(absl::StrFormat("recurrence weekday %s is not a day",
                                        goQuote(day)));
        }
        out.ByDay.push_back(ruleDay{*ordinal, std::string(*weekday)});
      }
    } else if (name == "BYMONTHDAY") {
      if (absl::Status s = numbers(out.ByMonthDay); !s.ok()) return s;
    } else if (name == "BYMONTH") {
      if (absl::Status s = numbers(out.ByMonth); !s.ok()) return s;
    } else if (name == "BYSETPOS") {
      if (absl::Status s = numbers(out.BySetPos); !s.ok()) return s;
    } else {
      // The part is kept as written, and its presence makes cookie() refuse the rule and name it
      // in the reason.
      out.Other.emplace_back(part);
    }
  }
  // "FREQ=" with nothing after it ends up here too, since its value is empty.
  if (out.Frequency.empty()) {
    return refuse(
        absl::StrFormat("recurrence rule %s has no FREQ", goQuote(text)));
  }
  return out;
}

// Turns the days of a monthly or yearly rule into the pieces of the stored text, month days first
// and weekdays after them. BYMONTHDAY=1,15 gives "1" and "15", and BYDAY=TH with BYSETPOS=3 gives
// "3thu". The result has either pieces or a reason: a failure clears the pieces gathered so far.
rule::specList rule::monthSpecs() const {
  specList out;
  auto reason = [&](std::string text) {
    out.Specs.clear();
    out.Reason = std::move(text);
    return out;
  };
  for (int64_t day : ByMonthDay) {
    if (day == -1) {
      out.Specs.emplace_back("last");
    } else if (day < 0) {
      return reason(
          "it counts days back from the end of the month, and only the last "
          "day of the month can be kept");
    } else if (day >= 32 || day == 0) {
      return reason(absl::StrCat("day ", day, " is not a day of the month"));
    } else {
      out.Specs.push_back(absl::StrCat(day));
    }
  }
  if (BySetPos.size() > 1) {
    return reason(
        "it picks several positions in the month, which has no equivalent");
  }
  // A position means the same as a numbered weekday when there is exactly one weekday to pick
  // from. The first of MO,TU is a Monday in one month and a Tuesday in another, and no piece can
  // say that.
  if (BySetPos.size() == 1 && (ByDay.size() != 1 || !ByMonthDay.empty())) {
    return reason(
        "it picks a position among several days, which has no equivalent");
  }
  for (const ruleDay& d : ByDay) {
    if (d.Ordinal != 0 && !BySetPos.empty()) {
      return reason("it numbers a weekday twice");
    }
    // The number may come from the weekday or from BYSETPOS; the check above has ruled out both at
    // once. Zero means neither gave one, which would be every such weekday of the month.
    const int64_t position = BySetPos.empty() ? d.Ordinal : BySetPos[0];
    if (position == 0) {
      return reason(absl::StrCat("a monthly repeat on every ", d.Day,
                                 " has no equivalent; a numbered weekday is "
                                 "needed"));
    }
    if (position == -1) {
      out.Specs.push_back("last" + d.Day);
    } else if (position >= 1 && position <= 5) {
      out.Specs.push_back(absl::StrCat(position, d.Day));
    } else {
      return reason(absl::StrCat("weekday position ", position,
                                 " has no equivalent; only the 1st to 5th and "
                                 "the last are kept"));
    }
  }
  // Reached when neither month days nor weekdays are given, as in FREQ=YEARLY;BYMONTH=7.
  if (out.Specs.empty()) return reason("it names no day");
  return out;
}

// Converts the rule to repeat text or gives the reason why not; exactly one of the two is filled.
// Count and Until are not looked at, because applyRules deals with the end of a repeat. The text
// is still a candidate, since a date such as 31 April gets through here and is refused by
// setRecurrence.
rule::conversion rule::cookie() const {
  auto because = [](std::string reason) {
    return conversion{"", std::move(reason)};
  };
  if (!Other.empty()) {
    return because(absl::StrCat("it uses ", absl::StrJoin(Other, ", "),
                                ", which cannot be kept as a repeat"));
  }
  const std::string unit = unitOf(Frequency);
  if (unit.empty()) {
    return because(absl::StrCat(
        "repeats are kept by day, week, month or year, not ", Frequency));
  }
  // WeekStart does not count as a limit, so a weekly rule with nothing but an interval and WKST
  // stays plain.
  const bool plain = ByDay.empty() && ByMonthDay.empty() && ByMonth.empty() &&
                     BySetPos.empty();
  if (FromCompletion) {
    if (!plain) {
      return because(
          "a repeat counted from completion can only be a plain interval");
    }
    // Plain forms write the interval even when it is 1, giving ".+1w" or "++1w". The calendar
    // forms below leave a 1 out and put any other number in front.
    return conversion{absl::StrCat(".+", Interval, unit), ""};
  }
  if (plain) return conversion{absl::StrCat("++", Interval, unit), ""};
  const std::string prefix = Interval == 1 ? "" : absl::StrCat(Interval);
  const bool ordinals =
      std::any_of(ByDay.begin(), ByDay.end(),
                  [](const ruleDay& d) { return d.Ordinal != 0; });

  // A daily repeat limited to weekdays is the same as a weekly one on those days, so DAILY with
  // BYDAY=MO,TU becomes "w:mon,tue". That holds for an interval of 1 alone, as every second day
  // drifts through the week. ByDay cannot be empty inside the inner branch, because a rule without
  // limits has already returned as plain.
  if (Frequency == "daily") {
    if (Interval == 1 && ByMonthDay.empty() && ByMonth.empty() &&
        BySetPos.empty()) {
      if (ordinals) return because("a daily repeat cannot number its weekdays");
      return conversion{"w:" + joinDays(ByDay), ""};
    }
    return because("a daily repeat limited to certain days has no equivalent");
  }
  if (Frequency == "weekly") {
    if (!ByMonthDay.empty() || !ByMonth.empty() || !BySetPos.empty()) {
      return because(
          "a weekly repeat limited by month or position has no equivalent");
    }
    if (ordinals) return because("a weekly repeat cannot number its weekdays");
    // With several days in a multi-week repeat, the start of the week decides which of them fall
    // into the same counted week. A missing WKST is accepted like MO.
    if (Interval > 1 && ByDay.size() >= 2 && !WeekStart.empty() &&
        WeekStart != "MO") {
      return because(
          absl::StrCat("its weeks start on ", WeekStart,
                       ", and multi-week repeats are counted from Monday"));
    }
    return conversion{prefix + "w:" + joinDays(ByDay), ""};
  }
  if (Frequency == "monthly") {
    if (!ByMonth.empty()) {
      return because(
          "a monthly repeat limited to certain months has no equivalent");
    }
    specList specs = monthSpecs();
    if (!specs.Reason.empty()) return because(std::move(specs.Reason));
    return conversion{prefix + "m:" + absl::StrJoin(specs.Specs, ","), ""};
  }
  // Yearly.
  if (ByMonth.empty()) return because("a yearly repeat must name its month");
  specList specs = monthSpecs();
  if (!specs.Reason.empty()) return because(std::move(specs.Reason));
  std::vector<std::string> dates;
  // Every month is paired with every day. BYMONTH=1,7 with BYMONTHDAY=1 and an interval of 2 gives
  // "2y:01-01,07-01".
  for (int64_t month : ByMonth) {
    for (const std::string& spec : specs.Specs) {
      // This is the last day of the month from BYMONTHDAY=-1. A last weekday such as "lastfri" is
      // a different piece and goes on.
      if (spec == "last") {
        return because(
            "a yearly repeat on the last day of a month has no equivalent");
      }
      const bool numeric =
          spec.find_first_not_of("0123456789") == std::string::npos;
      if (numeric) {
        // Both numbers are padded to two digits, so day 4 in month 7 becomes "07-04"; a weekday
        // gives "11:4thu" instead. The dereference holds because the piece is all digits and at
        // most 31.
        dates.push_back(
            absl::StrFormat("%02d-%02d", month, *parseInteger(spec)));
      } else {
        dates.push_back(absl::StrFormat("%02d:%s", month, spec));
      }
    }
  }
  return conversion{prefix + "y:" + absl::StrJoin(dates, ","), ""};
}

// Rebuilds the rule as text for the loss reports and for the source shown with a kept repeat. The
// order is fixed, so BYMONTH=4;BYMONTHDAY=31 comes out with BYMONTHDAY first. An interval of 1 and
// WKST are left out, and the end date appears in ISO form.
std::string rule::describe() const {
  std::vector<std::string> parts;
  parts.push_back("FREQ=" + upperText(Frequency));
  if (Interval != 1) parts.push_back(absl::StrCat("INTERVAL=", Interval));
  if (!ByDay.empty()) {
    std::vector<std::string> days;
    for (const ruleDay& d : ByDay) {
      std::string code = upperText(d.Day.substr(0, 2));
      days.push_back(d.Ordinal != 0 ? absl::StrCat(d.Ordinal, code) : code);
    }
    parts.push_back("BYDAY=" + absl::StrJoin(days, ","));
  }
  if (!ByMonthDay.empty()) {
    parts.push_back("BYMONTHDAY=" + absl::StrJoin(ByMonthDay, ","));
  }
  if (!ByMonth.empty())
    parts.push_back("BYMONTH=" + absl::StrJoin(ByMonth, ","));
  if (!BySetPos.empty()) {
    parts.push_back("BYSETPOS=" + absl::StrJoin(BySetPos, ","));
  }
  for (const std::string& o : Other) parts.push_back(o);
  if (Count > 0) parts.push_back(absl::StrCat("COUNT=", Count));
  if (!Until.empty()) parts.push_back("UNTIL=" + Until);
  if (FromCompletion) parts.push_back("from completion");
  return absl::StrJoin(parts, ";");
}

// Joins yearly rules into one text when they differ in nothing but their dates: 1 January and 4
// July become "y:01-01,07-04". Any rule with another interval, an end, a count from completion or
// no date list makes the whole merge fail, as one text could not hold them all.
std::optional<std::string> mergedYearly(const std::vector<rule>& rules) {
  if (rules.size() < 2) return std::nullopt;
  std::vector<std::string> parts;
  for (const rule& r : rules) {
    if (r.Frequency != "yearly" || r.Interval != rules[0].Interval ||
        r.FromCompletion || !r.Until.empty() || r.Count != 0) {
      return std::nullopt;
    }
    const rule::conversion c = r.cookie();
    const size_t at = c.Text.find("y:");
    if (!c.Reason.empty() || at == std::string::npos ||
        c.Text.rfind("++", 0) == 0) {
      return std::nullopt;
    }
    // What stands before "y:" is the interval, which is the same for all rules and is written once
    // below.
    parts.push_back(c.Text.substr(at + 2));
  }
  const std::string prefix =
      rules[0].Interval == 1 ? "" : absl::StrCat(rules[0].Interval);
  return prefix + "y:" + absl::StrJoin(parts, ",");
}

// Sets the repeat of one item from its rules, or records why it has none. The number in further
// counts rules that are known to exist but are not in the list. With no rules the item is left
// untouched.
void parser::applyRules(node& item, std::string_view field,
                        const std::vector<rule>& rules, int further) const {
  if (rules.empty()) return;
  const std::string source = describeAll(rules, further);
  if (rules.size() == 1) {
    const rule& r = rules[0];
    const rule::conversion c = r.cookie();
    if (!c.Reason.empty()) {
      item.lose("repeat_unsupported", field, source, kDropped,
                "no exact equivalent: " + c.Reason);
      return;
    }
    // ISO dates compare as text in date order. A repeat that ends today is not over yet and is
    // kept.
    if (!r.Until.empty() && r.Until < Env.Today.ISO()) {
      item.lose("repeat_ended", field, source, kDropped,
                absl::StrCat("the repeat ended on ", r.Until,
                             ", so the task is imported once"));
      return;
    }
    // setRecurrence has already recorded the loss when it fails, and the end of a repeat that was
    // dropped needs no report of its own.
    if (!setRecurrence(item, field, source, c.Text)) return;
    const std::string end_field = absl::StrCat(Av(field), " end");
    constexpr char kEndReason[] =
        "the end of a repeat is not kept; this one keeps repeating until you "
        "stop it";
    if (r.Count > 0) {
      item.lose("repeat_end", end_field,
                absl::StrCat("after ", r.Count, " times"), kDropped,
                kEndReason);
    } else if (!r.Until.empty()) {
      item.lose("repeat_end", end_field, "until " + r.Until, kDropped,
                kEndReason);
    }
    return;
  }
  // With further rules left over, a merged text would pass off some of the dates as the whole
  // schedule.
  if (further == 0) {
    if (std::optional<std::string> merged = mergedYearly(rules)) {
      setRecurrence(item, field, source, *merged);
      return;
    }
  }
  item.lose("repeat_multiple", field, source, kDropped,
            "one repeat is kept per task; this one has several");
}

// Checks the text, finds the anchor date and stores the repeat. On failure it records one loss,
// returns false and leaves item.Recur as it was. applyRules calls it with converted rules, but it
// also takes repeat text directly.
bool parser::setRecurrence(node& item, std::string_view field,
                           std::string_view source,
                           std::string_view text) const {
  const recur::ParseResult parsed = recur::Parse(text, "");
  // The canonical text is what gets stored, so it must itself parse back to the same text. This is
  // also where dates that cookie() did not check are caught, such as "y:04-31".
  if (!parsed.Message.empty() || !recur::Cookie(parsed.Canonical) ||
      recur::Parse(parsed.Canonical, "").Canonical != parsed.Canonical) {
    item.lose("repeat_unsupported", field, source, kDropped,
              "this repeat has no exact equivalent");
    return false;
  }
  const std::string& canonical = parsed.Canonical;
  if (item.Completed || item.Cancelled) {
    item.lose("repeat_on_finished", field, source, kDropped,
              "a finished task is imported without its repeat");
    return false;
  }
  // The start date is the anchor when the item says what its repeat follows and has a start.
  // Otherwise the due date comes first, and the start serves when there is no due date.
  const bool from_start = !item.RepeatsFrom.empty() && item.Start.has_value();
  std::optional<temporal::Date> anchor;
  if (item.Due && !from_start) {
    anchor = temporal::ParseDate(item.Due->Date);
  } else if (item.Start) {
    anchor = temporal::ParseDate(item.Start->Date);
  }
  if (!anchor) {
    item.lose("repeat_without_date", field, source, kDropped,
              "a repeat needs a date to repeat from, and this task has none");
    return false;
  }
  // This needs the anchor's day: "++1m" from 31 January is stored as "m:31". The next dates are
  // computed from the stored form, so the preview shows what the kept repeat will do.
  std::string stored = steadyCookie(canonical, *anchor);
  absl::StatusOr<std::vector<std::string>> next =
      nextDates(stored, *anchor, Env.Today, 3);
  if (!next.ok()) {
    item.lose("repeat_out_of_range", field, source, kDropped,
              absl::StrCat("no next date can be reached for it: ",
                           next.status().message()));
    return false;
  }
  recurrence kept;
  kept.Source = std::string(source);
  kept.FromCompletion = stored.rfind(".+", 0) == 0;
  kept.Cookie = std::move(stored);
  kept.Next = *std::move(next);
  // Marked only when the repeat was said to follow the start. A task that merely lacks a due date
  // keeps an empty anchor.
  if (from_start) kept.Anchor = "scheduled";
  item.Recur = std::move(kept);
  // The text is read back from the item because the local string has been moved away.
  reportShortMonths(item, field, source, item.Recur->Cookie);
  return true;
}

// Records a change, without altering the repeat, when the stored text names a day that some months
// or years lack.
void parser::reportShortMonths(node& item, std::string_view field,
                               std::string_view source,
                               std::string_view text) const {
  std::string subject, landing;
  // Skips the interval in front, so "2m:30" leaves "m:30". The minimum covers a text of digits
  // alone, where the search finds no end.
  const size_t digits =
      std::min(text.find_first_not_of("0123456789"), text.size());
  const std::string_view rest = text.substr(digits);
  if (rest.substr(0, 2) == "m:") {
    int64_t largest = 0;
    for (std::string_view spec : split(rest.substr(2), ',')) {
      const std::optional<int64_t> day = parseInteger(spec);
      // parseInteger also accepts a sign, so the digits are checked as well. Weekday pieces such
      // as "3thu" and "last" do not count as days.
      if (day &&
          spec.find_first_not_of("0123456789") == std::string_view::npos) {
        largest = std::max(largest, *day);
      }
    }
    // Every month has a 28th. A list of weekdays leaves the value at zero and returns here too.
    if (largest <= 28) return;
    subject = absl::StrCat("a month that has no day ", largest);
    landing = "the last day of that month";
  } else if (rest == "y:02-29") {
    subject = "a year that has no 29 February";
    landing = "28 February";
  } else {
    return;
  }
  // For these two fields the rule is an iCalendar one, whose skipping of missing dates is defined.
  // For other fields the wording leaves open what the source does.
  const std::string reason =
      field == "RRULE" || field == "@repeat-rule"
          ? absl::StrCat("iCalendar skips ", subject,
                         "; here the repeat lands on ", landing,
                         " instead, so the task comes up there too")
          : absl::StrCat("in ", subject, " the repeat lands on ", landing,
                         "; the file does not say whether the source skips "
                         "it instead");
  item.lose("repeat_short_month", field, source, kChanged, reason);
}

// Pins the day of the month for a catch-up repeat whose anchor day is missing from some months.
// "++2m" on the 30th becomes "2m:30", and "++1y" on 29 February becomes "y:02-29". Repeats counted
// from completion and calendar forms come back unchanged.
std::string steadyCookie(std::string_view text, const temporal::Date& anchor) {
  const std::optional<catchUp> c = matchCatchUp(text);
  if (c) {
    const std::string prefix = c->N == 1 ? "" : std::string(c->Count);
    if (c->Unit == 'm' && anchor.Day > 28) {
      return absl::StrCat(prefix, "m:", anchor.Day);
    }
    if (c->Unit == 'y' && anchor.Month == 2 && anchor.Day == 29) {
      return prefix + "y:02-29";
    }
  }
  return std::string(text);
}

// Moves the anchor of an old catch-up repeat close to today, so that a daily repeat from 2001 need
// not be stepped through day by day. The result is the last date of the series before today, or
// the anchor itself when no shortcut applies.
temporal::Date forward(std::string_view text, const temporal::Date& anchor,
                       const temporal::Date& today) {
  const std::optional<catchUp> c = matchCatchUp(text);
  if (!c || !anchor.Before(today)) return anchor;
  const bool by_months = c->Unit == 'm' || c->Unit == 'y';
  // A day above 28 is missing from some months, so one long jump need not land where single steps
  // would.
  if (by_months && anchor.Day > 28) return anchor;
  auto at = [&](int64_t k) {
    switch (c->Unit) {
      case 'd':
        return anchor.AddDays(k * c->N);
      case 'w':
        return anchor.AddDays(k * 7 * c->N);
      case 'm':
        return anchor.AddMonths(k * c->N);
      default:
        return anchor.AddMonths(k * 12 * c->N);
    }
  };
  int64_t k = 0;
  if (by_months) {
    const int64_t step = c->Unit == 'm' ? c->N : 12 * c->N;
    const int64_t months =
        (today.Year * 12 + today.Month) - (anchor.Year * 12 + anchor.Month);
    // One step less than the estimate, because the month difference ignores the days and could
    // overshoot.
    k = std::max<int64_t>(0, months / step - 1);
  } else {
    const int64_t step = c->Unit == 'd' ? c->N : 7 * c->N;
    // Subtracting a day keeps the estimate before today even when the series hits today. For a
    // weekly repeat 14 days old, 13 / 7 gives 1, which is a week ago.
    k = std::max<int64_t>(0, (today.Sub(anchor) - 1) / step);
  }
  while (at(k).Before(today)) ++k;
  // The estimate lies before today, so the loop has run at least once and k - 1 is not negative.
  return at(k - 1);
}

// Lists up to count dates that come after the anchor and not before today. If any of them falls
// outside the storable years the whole call fails, even when earlier ones were fine.
absl::StatusOr<std::vector<std::string>> nextDates(std::string_view text,
                                                   const temporal::Date& anchor,
                                                   const temporal::Date& today,
                                                   int count) {
  const temporal::Date start = forward(text, anchor, today);
  absl::StatusOr<std::vector<recur::CivilDate>> dates =
      recur::Occurrences(text, civil(start), civil(today), count);
  if (!dates.ok()) return dates.status();
  std::vector<std::string> out;
  for (const recur::CivilDate& date : *dates) {
    if (!storableYear(date)) {
      return refuse(absl::StrFormat(
          "the repeat would roll to %s, outside the years that can be stored",
          date.String()));
    }
    out.push_back(date.String());
  }
  return out;
}

// Gives the first date on or after the given one that fits a calendar form. Other forms have no
// fixed days, so the date comes back unchanged and unchecked. An unreadable date or a failed
// search gives nothing.
std::optional<std::string> firstOccurrence(std::string_view text,
                                           std::string_view date) {
  if (!recur::Calendar(text)) return std::string(date);
  const std::optional<temporal::Date> from = temporal::ParseDate(date);
  if (!from) return std::nullopt;
  // The search looks for a date after its start, so it begins a day early to let the given date
  // count.
  const recur::CivilDate before = civil(from->AddDays(-1));
  absl::StatusOr<recur::CivilDate> first =
      recur::NextDate(text, before, before);
  if (!first.ok()) return std::nullopt;
  return first->String();
}

}  // namespace zorvil::importer::internal
