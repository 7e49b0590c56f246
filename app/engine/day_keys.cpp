/*
 * Turns day keys and clock texts into UTC times and back, and renders keys for display. One parser
 * splits the text into whole numbers, which are checked for count and size before Abseil's
 * civil-time arithmetic carries out-of-range parts over. Display uses the same parser, then ICU
 * formatters cached per thread and rebuilt when the default locale changes. Parsing and formatting
 * both work in UTC, so the local time zone cannot shift a day.
 */
#include "engine/day_keys.h"

#include <unicode/calendar.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace orvanta::engine {
namespace {

// Parts beyond this size are refused: the calendar arithmetic on them could
// overflow, and no such part comes from a real date.
constexpr std::int64_t kLargestPart = 1'000'000'000;

// The pieces of `text` between `separator`s that read as whole numbers: an
// optional sign, then digits and nothing else.
std::vector<std::int64_t> numbers(std::string_view text, char separator) {
  std::vector<std::int64_t> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    bool negative = false;
    // std::from_chars takes no "+" and, for an unsigned type, no "-", so the sign is read here. In
    // a day "-" is the separator, so a minus can only come from a clock: "-1:30" gives -1 and 30.
    if (piece.front() == '+' || piece.front() == '-') {
      negative = piece.front() == '-';
      piece.remove_prefix(1);
      if (piece.empty() || piece.front() == '+' || piece.front() == '-') {
        continue;
      }
    }
    std::uint64_t magnitude = 0;
    const auto [ptr, ec] =
        std::from_chars(piece.data(), piece.data() + piece.size(), magnitude);
    // The pointer check drops "5x", where from_chars stops after the 5 without an error.
    if (ec != std::errc() || ptr != piece.data() + piece.size()) continue;
    // Beyond the 64-bit integers a piece is no number, so it is dropped.
    constexpr std::uint64_t kInt64Max = 9223372036854775807ULL;
    if (magnitude > kInt64Max + (negative ? 1 : 0)) continue;
    if (magnitude > static_cast<std::uint64_t>(kLargestPart)) {
      // Kept as a number, so the count of parts stays right, but too large.
      out.push_back(negative ? -kLargestPart - 1 : kLargestPart + 1);
      continue;
    }
    const auto value = static_cast<std::int64_t>(magnitude);
    out.push_back(negative ? -value : value);
  }
  return out;
}

// Catches the marks numbers() pushes for oversized parts, 1'000'000'001 and its negative;
// 1'000'000'000 itself passes.
bool tooLarge(std::int64_t part) {
  return part > kLargestPart || part < -kLargestPart;
}

// The two formatters of one locale, made once per thread and locale.
struct DayFormats {
  // The default locale's name when the formatters were built. dayFormats() leaves both formatters
  // set or both null.
  std::string locale;
  std::unique_ptr<icu::SimpleDateFormat> dayMonth;
  std::unique_ptr<icu::SimpleDateFormat> dayMonthYear;
};

std::unique_ptr<icu::SimpleDateFormat> formatterFor(
    icu::DateTimePatternGenerator& generator, const icu::Locale& locale,
    const char* skeleton) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString pattern =
      generator.getBestPattern(icu::UnicodeString::fromUTF8(skeleton), status);
  if (U_FAILURE(status)) return nullptr;
  auto format =
      std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  // The formatter owns the zone it adopts, hence the clone of ICU's shared GMT. In a zone ten
  // hours behind, 09:00 UTC would print as the day before.
  format->adoptTimeZone(icu::TimeZone::getGMT()->clone());
  return format;
}

// The result is replaced when this thread calls again under another default locale. After a
// failure dayMonth is null, so the next call tries again.
const DayFormats& dayFormats() {
  thread_local DayFormats formats;
  const icu::Locale& current = icu::Locale::getDefault();
  if (formats.dayMonth != nullptr && formats.locale == current.getName()) {
    return formats;
  }
  formats = DayFormats{};
  formats.locale = current.getName();
  icu::Locale locale(current);
  UErrorCode status = U_ZERO_ERROR;
  // Without this, th_TH would count years in the Buddhist calendar and show 2026 as 2569.
  locale.setKeywordValue("calendar", "gregorian", status);
  // ICU calls do nothing when handed a failed status, so a keyword failure must be cleared before
  // the generator is made.
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status) || generator == nullptr) return formats;
  formats.dayMonth = formatterFor(*generator, locale, "MMMd");
  formats.dayMonthYear = formatterFor(*generator, locale, "yMMMd");
  if (formats.dayMonth == nullptr || formats.dayMonthYear == nullptr) {
    formats.dayMonth.reset();
    formats.dayMonthYear.reset();
  }
  return formats;
}

}  // namespace

std::optional<absl::Time> dateFromDayKey(
    std::string_view day, std::optional<std::string_view> clock) {
  const std::vector<std::int64_t> date = numbers(day, '-');
  if (date.size() != 3) return std::nullopt;
  std::int64_t hour = 9;
  std::int64_t minute = 0;
  if (clock.has_value()) {
    const std::vector<std::int64_t> time = numbers(*clock, ':');
    if (!time.empty()) hour = time[0];
    if (time.size() == 2) minute = time[1];
  }
  // Runs before CivilSecond is built, so its carrying works on bounded parts only.
  for (const std::int64_t part : {date[0], date[1], date[2], hour, minute}) {
    if (tooLarge(part)) return std::nullopt;
  }
  const absl::CivilSecond civil(date[0], date[1], date[2], hour, minute, 0);
  const absl::Time time = absl::FromCivil(civil, absl::UTCTimeZone());
  // FromCivil reports a time out of range as an infinite one, not as an error.
  if (time == absl::InfiniteFuture() || time == absl::InfinitePast()) {
    return std::nullopt;
  }
  return time;
}

std::string formatDayKey(std::string_view key, std::string_view today) {
  const std::optional<absl::Time> time = dateFromDayKey(key);
  if (!time.has_value()) return std::string(key);
  const DayFormats& formats = dayFormats();
  // Compares text, not parsed years: "+2026-03-05" starts with "+202", so its year is shown even
  // in 2026.
  const bool withYear = key.substr(0, 4) != today.substr(0, 4);
  icu::SimpleDateFormat* format =
      withYear ? formats.dayMonthYear.get() : formats.dayMonth.get();
  if (format == nullptr) return std::string(key);
  icu::UnicodeString text;
  format->format(static_cast<UDate>(absl::ToUnixMillis(*time)), text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The zone decides the day: 23:00 UTC on 5 March is already 6 March at UTC+14. Years are padded to
// four digits, and longer ones are written in full.
std::string dayKey(absl::Time time, const absl::TimeZone& zone) {
  const absl::CivilDay day = absl::ToCivilDay(time, zone);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02d",
                static_cast<long long>(day.year()), day.month(), day.day());
  return buffer;
}

std::string utcDayKey(absl::Time time) {
  return dayKey(time, absl::UTCTimeZone());
}

// Seconds are cut off, not rounded: 14:30:59 gives "14:30".
std::string utcClockText(absl::Time time) {
  const absl::CivilMinute minute =
      absl::ToCivilMinute(time, absl::UTCTimeZone());
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d:%02d", minute.hour(),
                minute.minute());
  return buffer;
}

}  // namespace orvanta::engine
