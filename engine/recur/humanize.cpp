#include "recur/humanize.h"

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "recur/next.h"

namespace zorvil::recur {
namespace internal {
namespace {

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
    out += (i + 1 == words.size()) ? " and " : ", ";
    out += words[i];
  }
  return out;
}

std::string humanizeWeekly(const schedule& s) {
  std::string words;
  if (equalDays(s.days, {"mon", "tue", "wed", "thu", "fri"})) {
    words = s.interval == 1 ? "weekday" : "weekdays";
  } else if (equalDays(s.days, {"sat", "sun"})) {
    words = s.interval == 1 ? "weekend" : "weekends";
  } else if (s.days.size() == 1) {
    words = weekdayFullName(weekdayIndex(s.days[0]));
  } else {
    for (const std::string& day : s.days) {
      if (!words.empty()) words += ", ";
      words += weekdayShortName(weekdayIndex(day));
    }
  }
  if (s.interval == 1) return "every " + words;
  return absl::StrFormat("every %d weeks on %s", s.interval, words);
}

std::string humanizeSpec(const monthSpec& spec) {
  if (spec.ordinalY) {
    return ordinalWord(spec.ordinal) + " " +
           std::string(weekdayFullName(weekdayIndex(spec.weekday)));
  }
  if (spec.last) return "last day";
  return ordinalWord(spec.day);
}

std::string humanizeMonthly(const schedule& s) {
  std::string head = s.interval == 1
                         ? std::string("monthly on")
                         : absl::StrFormat("every %d months on", s.interval);
  bool days = false;
  bool weekdays = false;
  for (const monthSpec& spec : s.specs) {
    if (spec.ordinalY) {
      weekdays = true;
    } else if (!spec.last) {
      days = true;
    }
  }
  std::vector<std::string> texts;
  if (days && weekdays) {
    for (const monthSpec& spec : s.specs) {
      if (spec.ordinalY) {
        texts.push_back("the " + humanizeSpec(spec));
      } else if (spec.last) {
        texts.push_back("the last day");
      } else {
        texts.push_back(absl::StrFormat("day %d", spec.day));
      }
    }
    return head + " " + joinWords(texts);
  }
  for (const monthSpec& spec : s.specs) texts.push_back(humanizeSpec(spec));
  return head + " the " + joinWords(texts);
}

std::string humanizeYearly(const schedule& s) {
  std::string head = s.interval == 1
                         ? std::string("yearly on")
                         : absl::StrFormat("every %d years on", s.interval);
  std::vector<std::string> texts;
  for (const yearRule& rule : s.years) {
    if (rule.ordinal) {
      texts.push_back(
          absl::StrFormat("the %s %s of %s", ordinalWord(rule.ordinal->ordinal),
                          weekdayFullName(weekdayIndex(rule.ordinal->weekday)),
                          monthName(rule.month)));
    } else {
      texts.push_back(
          absl::StrFormat("%s %d", monthName(rule.month), rule.day));
    }
  }
  return head + " " + joinWords(texts);
}

std::string humanizeCalendar(const schedule& s) {
  std::string text;
  switch (s.kind) {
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
  if (s.prefix == "+") text += " (one hop)";
  return text;
}

}  // namespace internal

std::optional<std::string> Humanize(std::string_view text) {
  std::string_view t = TrimBlank(text);
  if (t.empty()) return std::nullopt;
  if (auto cookie = internal::matchCookie(t)) {
    std::string unit(internal::unitName(cookie->unit));
    std::string out = cookie->count == 1 ? "every " + unit
                                         : "every " + cookie->count.ToString() +
                                               " " + unit + "s";
    if (cookie->prefix == "+") {
      out += " from the scheduled date";
    } else if (cookie->prefix == ".+") {
      out += " from completion";
    } else {
      out += " from the scheduled date (catching up)";
    }
    return out;
  }
  if (auto s = internal::parseSchedule(t))
    return internal::humanizeCalendar(*s);
  return std::string(t);
}

RuleExplanation Explain(std::string_view input, const CivilDate& today,
                        int64_t count, std::string_view stamp) {
  RuleExplanation out;
  out.Input = std::string(input);
  ParseResult parsed = Parse(input, ".+");
  if (!parsed.Message.empty()) {
    out.Error = parsed.Message;
    return out;
  }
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
  out.Canonical = parsed.Canonical;
  out.Human = Humanize(parsed.Canonical);
  int64_t n = std::clamp<int64_t>(count, 0, 50);
  absl::StatusOr<std::vector<CivilDate>> dates =
      Occurrences(parsed.Canonical, anchor, today, n);
  if (dates.ok()) {
    out.Next = *std::move(dates);
  } else {
    out.Next = std::vector<CivilDate>{};
    out.Error = std::string(dates.status().message());
  }
  return out;
}

}  // namespace zorvil::recur
