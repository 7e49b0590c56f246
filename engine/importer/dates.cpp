/*
 * Turns date text into a `When` of date, time and zone strings. `readDate` first offers the text
 * to `readISO`, which accepts strict ISO shapes, and sends the rest through some rewriting to the
 * date-expression reader. `zone` can then attach a named time zone, and `settle` decides whether
 * the result can be stored, so it belongs last. `closeOn` and `instantDate` deal with completion
 * dates and with turning an instant into a calendar day. Whatever is changed or dropped on the way
 * is recorded on the `node` through `lose` or `warn`.
 */
#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "importer/internal.h"
#include "importer/runes.h"
#include "json/text.h"
#include "re2/re2.h"
#include "temporal/date.h"
#include "temporal/expression.h"
#include "temporal/temporal.h"
#include "timezones/timezones.h"

namespace zorvil::importer::internal {
namespace {

constexpr int kFirstYear = 1900;

bool digit(char c) { return c >= '0' && c <= '9'; }

// n ASCII digits at s[at], as a number; -1 when they are not all digits.
int digits(std::string_view s, size_t at, size_t n) {
  // The length check comes first, so callers may ask for positions past the end and get -1 instead
  // of an out-of-range read.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (!digit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string is found at every position.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// A leading "D.M" or "D.M.YY(YY)" written with slashes instead.
void slashDottedDate(std::string& s) {
  // Length of the digit run starting at `at`; 0 at or past the end of the string.
  auto run = [&](size_t at) {
    size_t n = 0;
    while (at + n < s.size() && digit(s[at + n])) ++n;
    return n;
  };
  const size_t first = run(0);
  if (first < 1 || first > 2 || first >= s.size() || s[first] != '.') return;
  const size_t second = std::min<size_t>(run(first + 1), 2);
  if (second == 0) return;
  const size_t after = first + 1 + second;
  s[first] = '/';
  // The second dot becomes a slash only when at least two digits follow: "31.12.2024" turns into
  // "31/12/2024", while "5.3." turns into "5/3." and keeps its last dot.
  if (after < s.size() && s[after] == '.') {
    const size_t year = run(after + 1);
    if (year >= 2) s[after] = '/';
  }
}

bool hasFourDigitRun(std::string_view s) {
  int run = 0;
  for (char c : s) {
    run = digit(c) ? run + 1 : 0;
    if (run == 4) return true;
  }
  return false;
}

}  // namespace

// A space is written only when a visible character follows a gap and something was already
// written, so leading and trailing space disappears without a trim. Bytes that are not space are
// copied as they came.
std::string collapseSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  while (!text.empty()) {
    const rune r = nextRune(text);
    if (json::IsUnicodeSpace(r.Value)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(text.substr(0, r.Size));
    }
    text.remove_prefix(r.Size);
  }
  return out;
}

std::string normalOffset(std::string_view offset) {
  if (offset.find(':') != std::string_view::npos || offset.size() < 3) {
    return std::string(offset);
  }
  return absl::StrCat(Av(offset.substr(0, 3)), ":", Av(offset.substr(3)));
}

// Answers nullopt both for text of another shape and for an ISO shape with impossible values;
// `readDate` then tries the expression reader on the same text.
std::optional<When> parser::readISO(node& item, std::string_view field,
                                    std::string_view text) const {
  const int year = digits(text, 0, 4);
  const int month = digits(text, 5, 2);
  const int day = digits(text, 8, 2);
  // Three non-negative results prove the text has at least ten bytes, so reading `text[4]` and
  // `text[7]` stays in range. Those reads must come after the number tests.
  if (year < 0 || month < 0 || day < 0 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  // The whole shape first: a time, seconds, a fraction, an offset.
  size_t at = 10;
  int hour = -1, minute = -1, second = 0;
  std::string_view fraction, offset;
  if (at < text.size()) {
    if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
    hour = digits(text, at + 1, 2);
    minute = digits(text, at + 4, 2);
    // A non-negative minute proves that `at + 6` bytes exist, which makes `text[at + 3]` readable.
    if (hour < 0 || minute < 0 || text[at + 3] != ':') return std::nullopt;
    at += 6;
    if (at < text.size() && text[at] == ':') {
      second = digits(text, at + 1, 2);
      if (second < 0) return std::nullopt;
      at += 3;
      if (at < text.size() && text[at] == '.') {
        size_t end = at + 1;
        while (end < text.size() && digit(text[end])) ++end;
        if (end == at + 1) return std::nullopt;
        fraction = text.substr(at + 1, end - at - 1);
        at = end;
      }
    }
    // Whatever is left must be a complete offset: "Z", "+hhmm" or "+hh:mm", with either sign. Any
    // other trailing text rejects the whole value.
    if (at < text.size()) {
      offset = text.substr(at);
      const bool z = offset == "Z";
      const bool numeric =
          (offset[0] == '+' || offset[0] == '-') &&
          ((offset.size() == 5 && digits(offset, 1, 4) >= 0) ||
           (offset.size() == 6 && offset[3] == ':' &&
            digits(offset, 1, 2) >= 0 && digits(offset, 4, 2) >= 0));
      if (!z && !numeric) return std::nullopt;
    }
  }
  const std::optional<temporal::Date> date =
      temporal::NewDate(year, month, day);
  if (!date) return std::nullopt;
  When when{date->ISO(), "", ""};
  if (hour < 0) return when;
  // Second 60 passes, as in a leap second, and is then reported as lost like any other non-zero
  // second: 14:30:60 becomes 14:30.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  when.Time = absl::StrFormat("%02d:%02d", hour, minute);
  // An empty or all-zero fraction finds no other digit, so "14:30:00.000" loses nothing, while
  // ".010" does.
  if (second != 0 ||
      fraction.find_first_not_of('0') != std::string_view::npos) {
    item.lose("seconds", field, text, kChanged,
              "times are kept to the minute; the seconds are not kept");
  }
  if (offset.empty()) return when;
  // An offset made only of signs, colons and zeros is already UTC, so "-0000" is stored without a
  // loss.
  if (offset == "Z" ||
      offset.find_first_not_of("+-:0") == std::string_view::npos) {
    when.Timezone = "UTC";
    return when;
  }
  const std::string normal = normalOffset(offset);
  const int offset_hours = digits(normal, 1, 2);
  const int offset_minutes = digits(normal, 4, 2);
  if (offset_hours > 24 || offset_minutes > 60) return std::nullopt;
  // The offset is subtracted to reach UTC. For 23:30-0500 that is 1410 + 300 = 1710 minutes;
  // taking off one day of 1440 leaves 270, which is 04:30 on the next day. For 01:30+05:30 it is
  // 90 - 330 = -240, which becomes 1200, or 20:00 on the day before.
  const int sign = normal[0] == '-' ? -1 : 1;
  // The same instant in UTC.
  int minutes =
      hour * 60 + minute - sign * (offset_hours * 60 + offset_minutes);
  int day_shift = 0;
  while (minutes < 0) {
    minutes += 24 * 60;
    --day_shift;
  }
  while (minutes >= 24 * 60) {
    minutes -= 24 * 60;
    ++day_shift;
  }
  when.Date = date->AddDays(day_shift).ISO();
  when.Time = absl::StrFormat("%02d:%02d", minutes / 60, minutes % 60);
  when.Timezone = "UTC";
  item.lose("utc_offset", field, text, kChanged,
            "a UTC offset is not a time zone; the same instant is stored in "
            "UTC");
  return when;
}

// Empty or unreadable text gives nullopt. The warnings below are added only once the expression
// reader has produced a date.
std::optional<When> parser::readDate(node& item, std::string_view field,
                                     std::string_view text) const {
  std::string value = collapseSpace(text);
  if (value.empty()) return std::nullopt;
  if (std::optional<When> iso = readISO(item, field, value)) return iso;

  // Space is already collapsed here, so a single blank before the marker is all that needs
  // matching: "3 PM" becomes "3pm".
  replaceAll(value, " AM", "am");
  replaceAll(value, " am", "am");
  replaceAll(value, " PM", "pm");
  replaceAll(value, " pm", "pm");
  for (char& c : value) {
    if (c == ',') c = ' ';
  }
  // Commas turned into blanks can leave double spaces, as in "March 4, 2025", so the text is
  // collapsed a second time before the dotted date at its start is looked at.
  value = collapseSpace(value);
  slashDottedDate(value);

  temporal::ParseOptions options;
  options.Today = Env.Today;
  options.Order = Order;
  const absl::StatusOr<temporal::Value> read =
      temporal::ParseExpression(value, options);
  if (!read.ok()) return std::nullopt;
  When when{read->Date.ISO(), read->LocalTime, ""};

  static const RE2 kTwoNumbers(
      R"(^(\d{1,2})[-/](\d{1,2})(?:[-/](?:\d{4}|\d{2}))?(?:\s|$))");
  int a = 0, b = 0;
  // Two numbers can be swapped only if both could be a month and they differ: 03/04 warns, but
  // 13/04 and 04/04 do not.
  if (RE2::PartialMatch(value, kTwoNumbers, &a, &b) && a <= 12 && b <= 12 &&
      a != b) {
    item.warn(
        "ambiguous_date", field, text,
        absl::StrCat("\"", quoted(text), "\" was read ",
                     Order == temporal::Order::kDayMonthYear ? "day first"
                                                             : "month first",
                     " as ", when.Date,
                     "; set the date order if the day and month are "
                     "swapped"));
  }
  // The rewritten text is searched, not the original. A time such as 9:30 cannot pass for a year,
  // because the colon ends the run.
  if (!hasFourDigitRun(value)) {
    item.warn("relative_date", field, text,
              absl::StrCat("\"", quoted(text),
                           "\" names no year and was read relative to today "
                           "as ",
                           when.Date));
  }
  return when;
}

// Fills in a zone only where there is a time without one; a date alone, or a time already in UTC,
// stays as it is. An unknown name costs a warning and leaves the time floating.
void parser::zone(node& item, std::string_view field, std::optional<When>& when,
                  std::string_view text) const {
  const std::string_view name = json::TrimUnicodeSpace(text);
  if (!when || when->Time.empty() || !when->Timezone.empty() || name.empty()) {
    return;
  }
  if (timezones::Get(name).ok()) {
    when->Timezone = std::string(name);
    return;
  }
  item.warn(
      "unknown_timezone", field, name,
      absl::StrCat("time zone \"", quoted(name), "\" is not a known zone; ",
                   when->Time, " is kept as a floating time"));
}

std::optional<When> parser::settle(node& item, std::string_view field,
                                   std::string_view text,
                                   std::optional<When> when) const {
  // Nothing was read, so there is nothing to report here.
  if (!when) return std::nullopt;
  const std::optional<temporal::Date> date = temporal::ParseDate(when->Date);
  if (!date) {
    item.lose("date_out_of_range", field, text, kDropped,
              "it is not a date that can be stored");
    return std::nullopt;
  }
  if (date->Year < kFirstYear) {
    item.lose("date_out_of_range", field, text, kDropped,
              absl::StrFormat("a date before %d is not a task date; the task "
                              "is imported without it",
                              kFirstYear));
    return std::nullopt;
  }
  // A zone means nothing without a time and is cleared without a notice.
  if (when->Time.empty()) {
    when->Timezone.clear();
    return when;
  }
  // Date, time and zone are checked together, because a time can be valid by itself and still not
  // exist on that day in that zone. On failure the zone goes along with the time.
  const absl::StatusOr<temporal::Value> checked =
      temporal::NewValue(*date, when->Time, when->Timezone, 0, true);
  if (!checked.ok()) {
    item.lose("time_unreadable", field, text, kChanged,
              absl::StrCat("the time ", when->Time, " cannot be stored (",
                           checked.status().message(),
                           "); the date is kept without it"));
    return When{when->Date, "", ""};
  }
  return when;
}

void parser::closeOn(node& item, std::string_view field, std::string_view text,
                     std::string_view date) const {
  const std::optional<temporal::Date> closed = temporal::ParseDate(date);
  if (closed && closed->Year >= kFirstYear) {
    item.ClosedOn = std::string(date);
    return;
  }
  // Clearing removes a date that an earlier call may have set, and `ClosedLost` marks that one was
  // given but could not be kept.
  item.ClosedOn.clear();
  item.ClosedLost = true;
  item.lose("completion_date", field, text, kChanged,
            "it is not a completion date that can be stored; the task is "
            "closed as of today");
}

// The calendar day of an instant depends on the zone. If the configured zone cannot be loaded, the
// day is taken in UTC.
std::string parser::instantDate(absl::Time instant) const {
  const absl::StatusOr<timezones::Zone> zone = timezones::Load(Env.Timezone);
  return temporal::DateOf(instant, zone.ok() ? *zone : absl::UTCTimeZone())
      .ISO();
}

}  // namespace zorvil::importer::internal
