/*
 * Words a stored repeat rule in English and builds the full explanation of a rule as typed.
 * Humanize tries the text first as a count-and-unit rule, then as a calendar schedule, and
 * otherwise hands it back. humanizeCalendar sends a schedule to the weekly, monthly or yearly
 * wording. Explain parses the input, settles the anchor date, and then fills in the wording and
 * the dates, so an early return leaves the later fields unset.
 */
#include "recur/humanize.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "recur/next.h"

namespace zorvil::recur {
namespace internal {
namespace {

// Length and order must both match, so the five weekdays listed in another order would not be
// recognised as "weekday".
bool equalDays(const std::vector<std::string>& days,
               std::initializer_list<std::string_view> want) {
  return std::equal(days.begin(), days.end(), want.begin(), want.end());
}

std::string_view unitName(char unit) {
  switch (unit) {
    case 'd':
      return "day";
    case 'w':
      return "week";
    case 'm':
      return "month";
    default:
      return "year";
  }
}

}  // namespace

std::string joinWords(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  std::string out = words[0];
  for (size_t i = 1; i < words.size(); ++i) {
    // The last word gets " and " with no comma before it; with two words that is the sole
    // separator.
    out += (i + 1 == words.size()) ? " and " : ", ";
    out += words[i];
  }
  return out;
}

std::string humanizeWeekly(const schedule& s) {
  std::string words;
  if (equalDays(s.Days, {"mon", "tue", "wed", "thu", "fri"})) {
    // The singular follows "every" and the plural follows "on": "every weekday", but "every 2
    // weeks on weekdays".
    words = s.Interval == 1 ? "weekday" : "weekdays";
  } else if (equalDays(s.Days, {"sat", "sun"})) {
    words = s.Interval == 1 ? "weekend" : "weekends";
  } else if (s.Days.size() == 1) {
    // A single day is spelled out, several are shortened: "every Monday", but "every Mon, Wed,
    // Fri".
    words = weekdayFullName(weekdayIndex(s.Days[0]));
  } else {
    for (const std::string& day : s.Days) {
      if (!words.empty()) words += ", ";
      words += weekdayShortName(weekdayIndex(day));
    }
  }
  if (s.Interval == 1) return "every " + words;
  return absl::StrFormat("every %d weeks on %s", s.Interval, words);
}

// Returns the text without an article, because humanizeMonthly puts "the" before the whole list or
// before single items.
std::string humanizeSpec(const monthSpec& spec) {
  if (spec.OrdinalY) {
    return ordinalWord(spec.Ordinal) + " " +
           std::string(weekdayFullName(weekdayIndex(spec.Weekday)));
  }
  if (spec.Last) return "last day";
  return ordinalWord(spec.Day);
}

std::string humanizeMonthly(const schedule& s) {
  std::string head = s.Interval == 1
                         ? std::string("monthly on")
                         : absl::StrFormat("every %d months on", s.Interval);
  // A first pass finds out whether numbered days and weekdays are mixed. A plain "last" sets
  // neither flag, as it reads well beside both kinds.
  bool days = false;
  bool weekdays = false;
  for (const monthSpec& spec : s.Specs) {
    if (spec.OrdinalY) {
      weekdays = true;
    } else if (!spec.Last) {
      days = true;
    }
  }
  std::vector<std::string> texts;
  // In a mixed list one leading "the" would not fit all items, so they carry their own wording:
  // "m:15,2thu" becomes "day 15 and the 2nd Thursday". Without the mix, "m:1,15,last" becomes "the
  // 1st, 15th and last day".
  if (days && weekdays) {
    for (const monthSpec& spec : s.Specs) {
      if (spec.OrdinalY) {
        texts.push_back("the " + humanizeSpec(spec));
      } else if (spec.Last) {
        texts.push_back("the last day");
      } else {
        texts.push_back(absl::StrFormat("day %d", spec.Day));
      }
    }
    return head + " " + joinWords(texts);
  }
  for (const monthSpec& spec : s.Specs) texts.push_back(humanizeSpec(spec));
  return head + " the " + joinWords(texts);
}

std::string humanizeYearly(const schedule& s) {
  std::string head = s.Interval == 1
                         ? std::string("yearly on")
                         : absl::StrFormat("every %d years on", s.Interval);
  std::vector<std::string> texts;
  for (const yearRule& rule : s.Years) {
    // A rule with an ordinal names a weekday, "the 4th Thursday of November"; one without it names
    // a fixed date, "July 4".
    if (rule.Ordinal) {
      texts.push_back(
          absl::StrFormat("the %s %s of %s", ordinalWord(rule.Ordinal->Ordinal),
                          weekdayFullName(weekdayIndex(rule.Ordinal->Weekday)),
                          monthName(rule.Month)));
    } else {
      texts.push_back(
          absl::StrFormat("%s %d", monthName(rule.Month), rule.Day));
    }
  }
  return head + " " + joinWords(texts);
}

std::string humanizeCalendar(const schedule& s) {
  std::string text;
  switch (s.Kind) {
    case scheduleKind::weekly:
      text = humanizeWeekly(s);
      break;
    case scheduleKind::monthly:
      text = humanizeMonthly(s);
      break;
    case scheduleKind::yearly:
      text = humanizeYearly(s);
      break;
  }
  if (s.Prefix == "+") text += " (one hop)";
  return text;
}

}  // namespace internal

std::optional<std::string> Humanize(std::string_view text) {
  std::string_view t = TrimBlank(text);
  if (t.empty()) return std::nullopt;
  if (auto cookie = internal::matchCookie(t)) {
    std::string unit(internal::unitName(cookie->Unit));
    // The count is a BigInt and is printed through ToString, so a 30-digit count appears in full.
    std::string out = cookie->Count == 1 ? "every " + unit
                                         : "every " + cookie->Count.ToString() +
                                               " " + unit + "s";
    if (cookie->Prefix == "+") {
      out += " from the scheduled date";
    } else if (cookie->Prefix == ".+") {
      out += " from completion";
    } else {
      out += " from the scheduled date (catching up)";
    }
    return out;
  }
  if (auto s = internal::parseSchedule(t))
    return internal::humanizeCalendar(*s);
  // Text that neither parser accepts is returned without its surrounding blanks: " W:MON " gives
  // "W:MON".
  return std::string(t);
}

RuleExplanation Explain(std::string_view input, const CivilDate& today,
                        int64_t count, std::string_view stamp) {
  RuleExplanation out;
  out.Input = std::string(input);
  // With ".+" passed here, "every 2 weeks" comes out as ".+2w", counted from completion.
  ParseResult parsed = Parse(input, ".+");
  if (!parsed.Message.empty()) {
    out.Error = parsed.Message;
    return out;
  }
  // This return comes before the stamp is looked at, so clearing a rule succeeds even with an
  // unreadable stamp.
  if (parsed.Canonical == "off") {
    out.Canonical = "";
    out.Human = "no recurrence";
    out.Next = std::vector<CivilDate>{};
    return out;
  }
  CivilDate anchor = today;
  if (!stamp.empty()) {
    std::optional<CivilDate> date = internal::parseStoredDate(stamp);
    if (!date) {
      out.Error =
          "stamp must be a real YYYY-MM-DD date: " + internal::quoteText(stamp);
      return out;
    }
    anchor = *std::move(date);
  }
  // Set after the stamp has been accepted; a refused stamp therefore leaves Canonical, Human and
  // Next absent.
  out.Canonical = parsed.Canonical;
  out.Human = Humanize(parsed.Canonical);
  // A count of 80 becomes 50 and -1 becomes 0.
  int64_t n = std::clamp<int64_t>(count, 0, 50);
  absl::StatusOr<std::vector<CivilDate>> dates =
      Occurrences(parsed.Canonical, anchor, today, n);
  if (dates.ok()) {
    out.Next = *std::move(dates);
  } else {
    // The rule itself was valid, so Canonical and Human stay set beside the error, and Next is
    // present but empty.
    out.Next = std::vector<CivilDate>{};
    out.Error = std::string(dates.status().message());
  }
  return out;
}

}  // namespace zorvil::recur
