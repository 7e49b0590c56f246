/*
 * Turns the pinning variables into an instant, a clock function and a host name function.
 * ParseISO8601 does the strict reading, Now trims the variable and separates "not pinned" from
 * "unreadable", and Clock folds both of those into an empty function. Hostname falls back to the
 * system whenever its variable is blank.
 */
#include "determinism/clock.h"

#include <unistd.h>

#include <cstdint>
#include <limits>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "json/quote.h"

namespace zorvil::determinism {
namespace {

// Beyond this many years an instant no longer fits; the result saturates.
constexpr int64_t kYearLimit = 200'000'000'000;

// A forward-only cursor over the text. A failed Eat leaves the position alone, but a failed Fixed
// may already have consumed digits, so callers must give up at that point.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}
  bool Done() const { return i_ == s_.size(); }
  bool Eat(char c) {
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool EatEither(char a, char b) { return Eat(a) || Eat(b); }
  bool PeekDigit() const {
    return i_ < s_.size() && absl::ascii_isdigit(s_[i_]);
  }
  // Exactly `n` digits.
  bool Fixed(int n, int* out) {
    int v = 0;
    for (int k = 0; k < n; ++k) {
      if (!PeekDigit()) return false;
      v = v * 10 + (s_[i_++] - '0');
    }
    *out = v;
    return true;
  }
  std::string_view Run() {
    size_t b = i_;
    while (PeekDigit()) ++i_;
    return s_.substr(b, i_ - b);
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

absl::StatusOr<absl::Time> ParseISO8601(std::string_view text) {
  const absl::Status refused =
      absl::InvalidArgumentError("not an ISO8601 instant");
  absl::string_view trimmed =
      absl::StripAsciiWhitespace(absl::string_view(text.data(), text.size()));
  Scanner sc(std::string_view(trimmed.data(), trimmed.size()));
  bool negative = sc.Eat('-');
  std::string_view year_digits = sc.Run();
  if (year_digits.empty()) return refused;
  int64_t year = 0;
  for (char c : year_digits) {
    int d = c - '0';
    // Tests before multiplying, so a year too long for int64_t is refused and never overflows.
    if (year > (std::numeric_limits<int64_t>::max() - d) / 10) return refused;
    year = year * 10 + d;
  }
  if (negative) year = -year;
  int month, day, hour, minute, second;
  if (!sc.Eat('-') || !sc.Fixed(2, &month) || !sc.Eat('-') ||
      !sc.Fixed(2, &day) || !sc.EatEither('T', 't') || !sc.Fixed(2, &hour) ||
      !sc.Eat(':') || !sc.Fixed(2, &minute) || !sc.Eat(':') ||
      !sc.Fixed(2, &second)) {
    return refused;
  }
  int64_t nanos = 0;
  if (sc.Eat('.')) {
    std::string_view frac = sc.Run();
    if (frac.empty()) return refused;
    // Scales the fraction to exactly nine digits: ".5" is padded to 500000000, and digits after
    // the ninth are cut off without rounding.
    for (int k = 0; k < 9; ++k) {
      nanos =
          nanos * 10 + (k < static_cast<int>(frac.size()) ? frac[k] - '0' : 0);
    }
  }
  bool zoned = false;
  int offset_seconds = 0;
  if (sc.EatEither('Z', 'z')) {
    zoned = true;
  } else if (bool plus = sc.Eat('+'); plus || sc.Eat('-')) {
    int oh = 0, om = 0;
    if (!sc.Fixed(2, &oh)) return refused;
    // Accepts "+01", "+0100" and "+01:00". Once a colon is seen the minutes become mandatory, so
    // "+01:" is refused.
    bool colon = sc.Eat(':');
    if (sc.PeekDigit() || colon) {
      if (!sc.Fixed(2, &om)) return refused;
    }
    zoned = true;
    offset_seconds = (oh * 3600 + om * 60) * (plus ? 1 : -1);
  }
  if (!sc.Done()) return refused;

  // Comes after the Done check, so malformed text is refused even when its year is huge.
  if (year > kYearLimit) return absl::InfiniteFuture();
  if (year < -kYearLimit) return absl::InfinitePast();
  // CivilSecond normalises its fields, so February 30 2025 becomes March 2.
  absl::CivilSecond civil(year, month, day, hour, minute, second);
  // The offset is subtracted to reach UTC: 09:30 at +01:00 is 08:30 UTC.
  absl::Time t = zoned ? absl::FromCivil(civil, absl::UTCTimeZone()) -
                             absl::Seconds(offset_seconds)
                       : absl::FromCivil(civil, absl::LocalTimeZone());
  return t + absl::Nanoseconds(nanos);
}

absl::StatusOr<std::optional<absl::Time>> Now(const Env& env) {
  const std::string raw = env.Get(kPinNowVar);
  const std::string value(TrimSpace(raw));
  if (value.empty()) return std::nullopt;
  absl::StatusOr<absl::Time> t = ParseISO8601(value);
  if (!t.ok()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("%s must be an ISO8601 instant with an offset, got %s",
                        kPinNowVar, json::GoQuote(value)));
  }
  return std::optional<absl::Time>(*t);
}

ClockFn Clock(const Env& env) {
  absl::StatusOr<std::optional<absl::Time>> now = Now(env);
  // An unreadable value looks the same as no pin here; callers that need the error must use Now.
  if (!now.ok() || !now->has_value()) return nullptr;
  absl::Time pinned = **now;
  return [pinned] { return pinned; };
}

HostnameFn Hostname(const Env& env) {
  const std::string raw = env.Get(kPinHostnameVar);
  std::string pinned(TrimSpace(raw));
  if (!pinned.empty()) return [pinned] { return pinned; };
  return [] {
    // The array is zeroed and its last byte is withheld from gethostname, so the name stays
    // terminated even if it is truncated.
    char buf[256 + 1] = {};
    if (gethostname(buf, sizeof(buf) - 1) != 0) return std::string();
    return std::string(buf);
  };
}

}  // namespace zorvil::determinism
