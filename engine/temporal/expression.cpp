/*
 * Turns one typed line, such as "2025-10-26 02:30 Europe/Paris fold=later", into a checked Value,
 * and a Value back into a short label. Explain calls ParseText, which moves trailing fold and zone
 * words into a copy of the options and passes the rest to ParseExpression. That either counts from
 * the current time or splits off a time and hands the remainder to ParseWhen. Failures travel as
 * statuses, and a payload marks text that was not recognized, so that Explain can word that case
 * differently.
 */
#include "temporal/expression.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_format.h"
#include "absl/time/civil_time.h"
#include "json/quote.h"
#include "json/text.h"
#include "re2/re2.h"
#include "timezones/timezones.h"

namespace zorvil::temporal {
namespace {

// Sets this failure apart from the other InvalidArgument errors, which share its code. Only the
// payload's presence is tested, not its content.
constexpr char kNotUnderstoodTag[] = "zorvil/temporal.NotUnderstood";

absl::Status NotUnderstood() {
  absl::Status status =
      absl::InvalidArgumentError("could not understand that date");
  status.SetPayload(kNotUnderstoodTag, absl::Cord("1"));
  return status;
}

absl::Status Refuse(std::string message) {
  return absl::InvalidArgumentError(std::move(message));
}

// The typed text cut into its date part and the time at its end, if any.
struct DateAndTime {
  std::string Date;
  std::string Time;
};

// Takes a time off the end only if it is noon, midnight, H:MM or an hour with am/pm. A bare number
// stays in the date: "tomorrow at 9" gives Date "tomorrow 9" and an empty Time. An hour that
// clashes with am/pm, as in "13:00pm", is matched here and refused by NormalizeTime.
DateAndTime SplitTime(std::string_view trimmed) {
  static const RE2 kAt(R"((?i)\s+at\s+)");
  // The date part may run over line breaks.
  static const RE2 kTrailingTime(
      R"((?is)(.*)(?: |t)(noon|midnight|(?:[01]?\d|2[0-3]):[0-5]\d(?:am|pm)?|(?:0?[1-9]|1[0-2])(?:am|pm)))");
  DateAndTime out{std::string(trimmed), ""};
  RE2::Replace(&out.Date, kAt, " ");
  std::string date;
  // The greedy first group puts the cut at the last separator that fits. A "t" in either case is
  // one too, which is how "2025-03-07T09:30" splits.
  if (RE2::FullMatch(out.Date, kTrailingTime, &date, &out.Time)) {
    out.Date = std::move(date);
  }
  return out;
}

// A count of seconds, minutes or hours from now, as a timed value.
absl::StatusOr<Value> ClockRelative(const internal::WordedSpan& span,
                                    const ParseOptions& options) {
  if (!options.Context || !options.Context->Timezone) {
    return Refuse(
        "a current time context is required for relative seconds, minutes, "
        "or hours");
  }
  // FoldGiven is tested as well because "fold=earlier" leaves Fold at 0.
  if (options.FoldGiven || options.Fold != 0) {
    return Refuse(
        "--fold is not applicable to clock-relative input; the duration "
        "already selects an exact instant");
  }
  // Offsets must fit a signed 64-bit count of nanoseconds.
  int64_t unit_seconds = 1, limit = 9223372036;
  if (span.Unit == "minute") {
    unit_seconds = 60;
    limit = 153722867;
  } else if (span.Unit == "hour") {
    unit_seconds = 3600;
    limit = 2562047;
  }
  // Refused before the multiplication below, so the product stays within 9223372036 seconds:
  // 2562047 hours are 9223369200.
  if (span.Count > limit) return Refuse("relative duration is too large");
  const Context& context = *options.Context;
  absl::Duration since = context.Now +
                         absl::Seconds(span.Count * unit_seconds) -
                         absl::UnixEpoch();
  // Values hold whole minutes, so a target inside a minute moves up and never falls short of the
  // span: 10:15:20 plus 90 minutes is 11:45:20, stored as 11:46. A target already on the minute
  // stays.
  const absl::Duration whole = absl::Floor(since, absl::Minutes(1));
  since = whole == since ? whole : whole + absl::Minutes(1);
  const absl::Time target = absl::UnixEpoch() + since;

  absl::TimeZone zone = *context.Timezone;
  if (!options.Timezone.empty()) {
    auto loaded = timezones::Load(options.Timezone);
    if (!loaded.ok()) return loaded.status();
    zone = *loaded;
  }
  const absl::CivilSecond local = zone.At(target).cs;
  const std::vector<absl::Time> instants =
      timezones::InstantsFor(local.year(), local.month(), local.day(),
                             local.hour(), local.minute(), zone);
  // A local time that occurs twice has two instants; fold is 1 only when the target is the second,
  // so the stored value leads back to the same instant.
  const int fold = instants.size() == 2 && instants[1] == target ? 1 : 0;
  if (local.year() < 1 || local.year() > 9999) {
    return Refuse("relative duration is outside the supported date range");
  }
  auto value =
      NewValue(Date{local.year(), local.month(), local.day()},
               absl::StrFormat("%02d:%02d", local.hour(), local.minute()),
               options.Timezone, fold, true);
  if (!value.ok()) return value.status();
  if (auto at = value->Instant(context); !at.ok()) return at.status();
  return value;
}

// A word that names a zone at the end of typed text.
bool ZoneWord(std::string_view word) {
  if (word == "floating" || internal::EqualsIgnoreCase(word, "UTC")) {
    return true;
  }
  // A slash alone would also fit a date like "3/5", so a letter is required too. The name is not
  // looked up here: "Mars/Olympus" passes and fails when the zone is loaded.
  if (word.find('/') == std::string_view::npos) return false;
  const int32_t len = static_cast<int32_t>(word.size());
  for (int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(word.data(), i, len, c);
    if (c >= 0 && u_isalpha(c)) return true;
  }
  return false;
}

// Indexed by Date::Weekday(), so Sunday has to come first.
constexpr std::string_view kWeekdayAbbrev[] = {"Sun", "Mon", "Tue", "Wed",
                                               "Thu", "Fri", "Sat"};
constexpr std::string_view kMonthAbbrev[] = {"Jan", "Feb", "Mar", "Apr",
                                             "May", "Jun", "Jul", "Aug",
                                             "Sep", "Oct", "Nov", "Dec"};

}  // namespace

bool IsNotUnderstood(const absl::Status& status) {
  return status.GetPayload(kNotUnderstoodTag).has_value();
}

absl::StatusOr<Value> ParseExpression(std::string_view text,
                                      const ParseOptions& options) {
  const std::string_view trimmed = json::TrimUnicodeSpace(text);
  if (trimmed.empty()) return NotUnderstood();
  if (!options.Timezone.empty() && options.Floating) {
    return Refuse("--timezone and --floating are mutually exclusive");
  }
  if (options.Fold != 0 && options.Fold != 1) {
    return Refuse("fold must be 0 or 1");
  }
  // Must come before the date path, since these spans need the current time and not just Today.
  // Spans in other units fall through to ParseWhen.
  if (auto span = internal::ReadWordedSpan(json::Lower(trimmed));
      span && (span->Unit == "second" || span->Unit == "minute" ||
               span->Unit == "hour")) {
    return ClockRelative(*span, options);
  }
  DateAndTime parts = SplitTime(trimmed);
  std::string time;
  // Normalized before the date is read, so a bad time is reported even if the date is unreadable
  // too.
  if (!parts.Time.empty()) {
    auto normalized = NormalizeTime(parts.Time);
    if (!normalized.ok()) return normalized.status();
    time = *std::move(normalized);
  }
  auto date = ParseWhen(parts.Date, options.Today, options.Order);
  if (!date) return NotUnderstood();
  if (time.empty() && (!options.Timezone.empty() || options.Floating ||
                       options.FoldGiven || options.Fold != 0)) {
    return Refuse("a time is required with --timezone, --floating, or --fold");
  }
  auto value = NewValue(*date, time, options.Floating ? "" : options.Timezone,
                        options.Fold, true);
  if (!value.ok()) return value.status();
  // NewValue resolves only values with a zone of their own. A floating time is tried in the
  // context's zone here: 02:30 on 2025-03-30 is refused for Europe/Paris but accepted for UTC.
  if (!time.empty() && options.Context) {
    if (auto at = value->Instant(*options.Context); !at.ok()) {
      return at.status();
    }
  }
  return value;
}

absl::StatusOr<Value> ParseText(std::string_view text,
                                const ParseOptions& options) {
  std::vector<std::string_view> words = internal::Fields(text);
  ParseOptions adjusted = options;
  // The fold word is taken first, so it has to follow the zone; in the opposite order it would
  // stay in the date text.
  if (!words.empty() &&
      (words.back() == "fold=earlier" || words.back() == "fold=later")) {
    if (options.FoldGiven || options.Fold != 0) {
      return Refuse(absl::StrFormat(
          "the fold is given twice — use either --fold or a trailing %s",
          words.back()));
    }
    adjusted.FoldGiven = true;
    adjusted.Fold = words.back() == "fold=later" ? 1 : 0;
    words.pop_back();
  }
  if (!words.empty() && ZoneWord(words.back())) {
    const std::string_view word = words.back();
    if (!options.Timezone.empty() || options.Floating) {
      return Refuse(absl::StrFormat(
          "the zone is given twice — use either --timezone/--floating or a "
          "trailing %s",
          word));
    }
    adjusted.Floating = word == "floating";
    adjusted.Timezone = adjusted.Floating ? ""
                        : internal::EqualsIgnoreCase(word, "UTC")
                            ? "UTC"
                            : std::string(word);
    words.pop_back();
  }
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  return ParseExpression(joined, adjusted);
}

DateExplanation Explain(std::string_view text, const Context& context,
                        const ParseOptions& options) {
  ParseOptions adjusted = options;
  // A context already in the options wins. One without a zone is not filled in, because
  // clock-relative input would be refused with it anyway.
  if (!adjusted.Context && context.Timezone) adjusted.Context = context;
  DateExplanation out;
  out.Input = std::string(text);
  auto value = ParseText(text, adjusted);
  if (!value.ok()) {
    out.Error = IsNotUnderstood(value.status())
                    ? absl::StrFormat("unrecognized date: %s",
                                      json::TrimUnicodeSpace(text))
                    : std::string(value.status().message());
    return out;
  }
  out.Value = *std::move(value);
  out.OK = true;
  out.Label = context.ValueLabel(out.Value);
  return out;
}

// Looser than SplitTime: a bare "7" gives "07:00". Errors quote the text as given, before trimming
// and lowering.
absl::StatusOr<std::string> NormalizeTime(std::string_view text) {
  static const RE2 kTime(R"((\d{1,2})(?::(\d{2}))?(am|pm)?)");
  const std::string s = json::Lower(json::TrimUnicodeSpace(text));
  if (s == "noon") return std::string("12:00");
  if (s == "midnight") return std::string("00:00");
  int hour = 0, minute = 0;
  re2::StringPiece minute_text, meridiem;
  if (!RE2::FullMatch(s, kTime, &hour, &minute_text, &meridiem)) {
    return Refuse("invalid time " + json::GoQuote(text));
  }
  if (!minute_text.empty()) {
    minute = (minute_text[0] - '0') * 10 + (minute_text[1] - '0');
  }
  if (!meridiem.empty()) {
    if (hour < 1 || hour > 12) {
      return Refuse("invalid 12-hour time " + json::GoQuote(text));
    }
    // 12 counts as 0, so 12am is 00 and 12pm is 0 + 12 = 12, while 5pm is 17.
    if (hour == 12) hour = 0;
    if (meridiem == "pm") hour += 12;
  }
  // Minutes are checked here for both forms: "12:75pm" passes the hour check above and stops at
  // this one.
  if (hour > 23 || minute > 59) {
    return Refuse("invalid time " + json::GoQuote(text));
  }
  return absl::StrFormat("%02d:%02d", hour, minute);
}

std::string ClockLabel(int hour, int minute, int time_format) {
  if (time_format == 24) return absl::StrFormat("%02d:%02d", hour, minute);
  int dial = hour % 12;
  if (dial == 0) dial = 12;
  return absl::StrFormat("%d:%02d%s", dial, minute, hour < 12 ? "a" : "p");
}

std::string Context::ValueLabel(const Value& value) const {
  // Fields out of range carry over as calendar arithmetic would.
  const temporal::Date d = value.Date.AddDays(0);
  std::string label = absl::StrFormat("%s %d %s", kWeekdayAbbrev[d.Weekday()],
                                      d.Day, kMonthAbbrev[d.Month - 1]);
  // The year is left out only when it matches the context's current year; without a zone it is
  // shown each time.
  if (!Timezone || d.Year != LocalDate().Year) {
    absl::StrAppendFormat(&label, " %04d", d.Year);
  }
  if (value.AllDay()) return label;
  auto clock = internal::SplitClock(value.LocalTime);
  label += ", ";
  // A time that can't be split is shown raw, and zone and fold are then left off.
  if (!clock) return label + value.LocalTime;
  label += ClockLabel(clock->first, clock->second, TimeFormat);
  if (!value.Timezone.empty()) label += " " + value.Timezone;
  if (value.Fold == 1) label += " (later fold)";
  return label;
}

}  // namespace zorvil::temporal
