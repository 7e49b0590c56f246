/*
 * Turns moments and a day's entries into display text through ICU formatters. Locale text goes
 * through `format`, which finds or builds a formatter for the calling thread; `formatted` renders
 * single moments with it and `timeRangeText` renders ranges. `spanText` and `spanPhrase` word the
 * part of an event that falls on one day, and `accessibilityText` builds on the latter. `whenText`
 * instead reads the event's own times, so its answer is the same on each day the event touches.
 */
#include "calendar/event_texts.h"

#include <unicode/datefmt.h>
#include <unicode/dtintrv.h>
#include <unicode/dtitvfmt.h>
#include <unicode/fieldpos.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/udisplaycontext.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <tuple>

#include "absl/time/civil_time.h"
#include "calendar/day_layout.h"

namespace orvanta::calendar {
namespace {

// Also decides the formatter's class: kInterval gives a DateIntervalFormat, the others a
// DateFormat. Callers of `format` cast on that basis, so a new style must keep both sides in step.
enum class Style { kTime, kDate, kDateTime, kInterval };

// Pins the Gregorian calendar, since some locales default to another one and would print years and
// days that don't match the civil days used for the layout.
icu::Locale gregorianLocale(std::string_view name) {
  icu::Locale locale = name.empty() ? icu::Locale::getDefault()
                                    : icu::Locale(std::string(name).c_str());
  UErrorCode status = U_ZERO_ERROR;
  locale.setKeywordValue("calendar", "gregorian", status);
  return locale;
}

// The ICU zone of `zone`; the process's own for the local zone, which has no
// name ICU knows.
icu::TimeZone* icuZone(const absl::TimeZone& zone) {
  icu::TimeZone* out =
      icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(zone.name()));
  icu::UnicodeString id;
  out->getID(id);
  // createTimeZone answers a name it doesn't recognise with a placeholder zone, not with null, so
  // only the id reveals the miss. The caller owns whichever zone is returned.
  if (id == icu::UnicodeString(UCAL_UNKNOWN_ZONE_ID)) {
    delete out;
    out = icu::TimeZone::createDefault();
  }
  return out;
}

// Returns a formatter the caller owns, or null when ICU can't make one. The zone is copied into
// it, so `zone` need not outlive the call.
icu::Format* makeFormat(Style style, const icu::Locale& locale,
                        const icu::TimeZone& zone) {
  UErrorCode status = U_ZERO_ERROR;
  if (style == Style::kInterval) {
    // The "j" in the skeleton takes the hour cycle the locale prefers, so one pattern serves both
    // 12-hour and 24-hour locales.
    icu::DateIntervalFormat* format =
        icu::DateIntervalFormat::createInstance("jm", locale, status);
    if (U_FAILURE(status) || format == nullptr) {
      delete format;
      return nullptr;
    }
    format->setTimeZone(zone);
    return format;
  }
  icu::DateFormat* format = nullptr;
  switch (style) {
    case Style::kTime:
      // This factory reports no status, so for kTime a null pointer is the sign of failure tested
      // below.
      format =
          icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale);
      break;
    case Style::kDate:
      format =
          icu::DateFormat::createInstanceForSkeleton("EEEMMMd", locale, status);
      break;
    default:
      format = icu::DateFormat::createInstanceForSkeleton("EEEMMMdjm", locale,
                                                          status);
      break;
  }
  if (U_FAILURE(status) || format == nullptr) {
    delete format;
    return nullptr;
  }
  format->setTimeZone(zone);
  format->setContext(UDISPCTX_CAPITALIZATION_NONE, status);
  return format;
}

// One formatter per style, locale and zone, made once per thread.
icu::Format* format(Style style, std::string_view localeName,
                    const absl::TimeZone& zone) {
  using Key = std::tuple<Style, std::string, std::string>;
  // Per thread because formatting changes state inside an ICU formatter. The map keeps ownership
  // and drops no entry, so a returned pointer stays good for the thread's life but must not be
  // deleted or handed to another thread.
  thread_local std::map<Key, std::unique_ptr<icu::Format>> formats;
  Key key(style, std::string(localeName), zone.name());
  // An empty name is filed under the current default locale's name, so a later change of the
  // default gets a new formatter instead of the old one.
  if (localeName.empty())
    std::get<1>(key) = icu::Locale::getDefault().getName();
  auto it = formats.find(key);
  if (it == formats.end()) {
    const std::unique_ptr<icu::TimeZone> icu(icuZone(zone));
    // A null from makeFormat is stored too: creation isn't tried again for that key on this
    // thread, and callers must test for null each time.
    it = formats
             .emplace(std::move(key),
                      std::unique_ptr<icu::Format>(
                          makeFormat(style, gregorianLocale(localeName), *icu)))
             .first;
  }
  return it->second.get();
}

UDate udate(absl::Time moment) {
  return static_cast<UDate>(absl::ToUnixMillis(moment));
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// For the single-moment styles only; kInterval would make the cast below invalid.
std::string formatted(Style style, absl::Time moment,
                      const absl::TimeZone& zone, std::string_view locale) {
  auto* f = static_cast<icu::DateFormat*>(format(style, locale, zone));
  if (f == nullptr) return absl::FormatTime("%H:%M", moment, zone);
  icu::UnicodeString text;
  f->format(udate(moment), text);
  return utf8(text);
}

std::string dayKeyOf(absl::Time moment, const absl::TimeZone& zone) {
  return absl::FormatCivilTime(absl::ToCivilDay(moment, zone));
}

}  // namespace

std::string timeOnlyText(absl::Time moment, const absl::TimeZone& zone,
                         std::string_view locale) {
  return formatted(Style::kTime, moment, zone, locale);
}

std::string timeRangeText(absl::Time start, absl::Time end,
                          const absl::TimeZone& zone, std::string_view locale) {
  if (end <= start) return timeOnlyText(start, zone, locale);
  // Across two days the interval formatter would add dates to the times, so the two times are
  // joined by hand. This also catches an end at midnight: 22:00 to 00:00 falls on two civil days.
  if (absl::ToCivilDay(start, zone) != absl::ToCivilDay(end, zone)) {
    return timeOnlyText(start, zone, locale) + " – " +
           timeOnlyText(end, zone, locale);
  }
  auto* f = static_cast<icu::DateIntervalFormat*>(
      format(Style::kInterval, locale, zone));
  if (f == nullptr) {
    return timeOnlyText(start, zone, locale) + " – " +
           timeOnlyText(end, zone, locale);
  }
  icu::DateInterval interval(udate(start), udate(end));
  icu::UnicodeString text;
  icu::FieldPosition position;
  UErrorCode status = U_ZERO_ERROR;
  f->format(&interval, text, position, status);
  if (U_FAILURE(status)) {
    return timeOnlyText(start, zone, locale) + " – " +
           timeOnlyText(end, zone, locale);
  }
  return utf8(text);
}

std::string spanText(const DayEvent& entry, const absl::TimeZone& zone,
                     std::string_view locale) {
  struct Text {
    const absl::TimeZone& zone;
    std::string_view locale;
    std::string operator()(const span::Timed& s) const {
      return timeRangeText(s.start, s.end, zone, locale);
    }
    std::string operator()(const span::From& s) const {
      return "From " + timeOnlyText(s.start, zone, locale);
    }
    std::string operator()(const span::Until& s) const {
      return "Until " + timeOnlyText(s.end, zone, locale);
    }
    std::string operator()(const span::AllDay&) const { return "All day"; }
  };
  return std::visit(Text{zone, locale}, entry.span);
}

// The wording for use inside a sentence: lower case, and "to" where `spanText` has a dash. A span
// with no length gives just its one time.
std::string spanPhrase(const DayEvent& entry, const absl::TimeZone& zone,
                       std::string_view locale) {
  struct Phrase {
    const absl::TimeZone& zone;
    std::string_view locale;
    std::string operator()(const span::Timed& s) const {
      if (s.end <= s.start) return timeOnlyText(s.start, zone, locale);
      return timeOnlyText(s.start, zone, locale) + " to " +
             timeOnlyText(s.end, zone, locale);
    }
    std::string operator()(const span::From& s) const {
      return "from " + timeOnlyText(s.start, zone, locale);
    }
    std::string operator()(const span::Until& s) const {
      return "until " + timeOnlyText(s.end, zone, locale);
    }
    std::string operator()(const span::AllDay&) const { return "all day"; }
  };
  return std::visit(Phrase{zone, locale}, entry.span);
}

std::string accessibilityText(const DayEvent& entry,
                              const std::optional<std::string>& calendarTitle,
                              const absl::TimeZone& zone,
                              std::string_view locale) {
  std::string out =
      "Event, " + spanPhrase(entry, zone, locale) + ", " + entry.event.title;
  if (calendarTitle.has_value()) out += ", " + *calendarTitle + " calendar";
  return out;
}

std::string whenText(const DayEvent& entry, const absl::TimeZone& zone,
                     std::string_view locale) {
  if (const auto* allDay = std::get_if<AllDay>(&entry.event.when)) {
    const std::optional<absl::Time> first = startOfDayKey(allDay->first, zone);
    if (!first.has_value()) return "All day";
    // Twelve hours past the day's first moment lies well inside the day, away from either edge. If
    // the clock skips from 00:00 to 01:00, the day starts at 01:00 and 13:00 is formatted.
    const std::string d1 =
        formatted(Style::kDate, *first + absl::Hours(12), zone, locale);
    const std::optional<absl::Time> last = startOfDayKey(allDay->last, zone);
    // A last key that is the same text as the first, or that can't be read, leaves a single date.
    if (allDay->last != allDay->first && last.has_value()) {
      return d1 + " – " +
             formatted(Style::kDate, *last + absl::Hours(12), zone, locale) +
             " · All day";
    }
    return d1 + " · All day";
  }
  const Timed& timed = std::get<Timed>(entry.event.when);
  // Stepping back a second keeps an end at midnight on the day before. From 22:00 to 00:00 the
  // last moment is 23:59:59, so the date appears once, followed by the time range. An event with
  // no length keeps its own end.
  const absl::Time lastMoment =
      timed.end > timed.start ? timed.end - absl::Seconds(1) : timed.end;
  if (dayKeyOf(timed.start, zone) != dayKeyOf(lastMoment, zone)) {
    return formatted(Style::kDateTime, timed.start, zone, locale) + " – " +
           formatted(Style::kDateTime, timed.end, zone, locale);
  }
  return formatted(Style::kDate, timed.start, zone, locale) + " · " +
         timeRangeText(timed.start, timed.end, zone, locale);
}

}  // namespace orvanta::calendar
