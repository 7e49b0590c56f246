// The date and expression parsers of engine/temporal. Six header bytes
// choose the options (date order, zone, floating, fold, clock, today); the
// rest is the typed text. Whatever a parser accepts must be a value the
// engine can build again, label and resolve.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "sandbox.h"
#include "temporal/date.h"
#include "temporal/expression.h"
#include "temporal/temporal.h"
#include "temporal/when.h"

namespace temporal = zorvil::temporal;

namespace {

// The empty entry stands for no zone given and becomes "UTC" only where a context is built. Every
// other name must load from the time zone database, or the context check below fails for inputs
// that pick it.
constexpr const char* kZones[] = {"",
                                  "UTC",
                                  "Europe/Paris",
                                  "America/New_York",
                                  "Asia/Tokyo",
                                  "Asia/Kathmandu",
                                  "Australia/Lord_Howe",
                                  "Pacific/Apia",
                                  "America/Sao_Paulo",
                                  "Europe/Dublin",
                                  "Pacific/Kiritimati",
                                  "America/St_Johns"};
// The zone index is taken modulo this count, so h[1] = 14 picks entry 2, "Europe/Paris". Adding or
// removing an entry changes which zone existing inputs select.
constexpr size_t kZoneCount = sizeof(kZones) / sizeof(kZones[0]);

// A Date can be filled in field by field, so its parts are passed through NewDate to learn whether
// they name a real day.
bool Exists(const temporal::Date& d) {
  return temporal::NewDate(d.Year, d.Month, d.Day).has_value();
}

// Shared check for whatever a parser accepted; `who` names the parser in the failure message. The
// discarded calls at the end have no expected result: they run so that a crash or sanitizer report
// inside them surfaces.
void CheckValue(const temporal::Value& v, const temporal::Context& context,
                std::string_view text, std::string_view who) {
  const std::string where = zorvil::fuzz::Cat(who, " of \"", text, "\"");
  FUZZ_CHECK(Exists(v.Date), zorvil::fuzz::Cat(where, " gave ", v.Date.ISO()));
  // An empty time is allowed, so the format is checked only when one is present.
  FUZZ_CHECK(v.LocalTime.empty() || temporal::ValidLocal(v.LocalTime),
             zorvil::fuzz::Cat(where, " gave the time ", v.LocalTime));
  FUZZ_CHECK(v.Fold == 0 || v.Fold == 1, where);
  // The parts build the same value again.
  const absl::StatusOr<temporal::Value> again = temporal::NewValue(
      v.Date, v.LocalTime, v.Timezone, v.Fold, /*resolve=*/false);
  // ok() is tested first because dereferencing a StatusOr that holds an error aborts.
  FUZZ_CHECK(again.ok() && *again == v,
             zorvil::fuzz::Cat(where, " is no value NewValue builds: ",
                               again.status().ToString()));
  (void)context.ValueLabel(v);
  (void)v.Instant(context);
  (void)v.ReleaseInstant(context);
  (void)v.DueBoundary(context);
  (void)v.WithDate(v.Date.AddDays(1));
  (void)v.TimeMetadata();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t h[6] = {0, 0, 0, 0, 0, 0};
  // An input shorter than six bytes leaves the missing header bytes zero and the text empty: with
  // size 4, header is 4 and text starts at the end of the data.
  const size_t header = size < 6 ? size : 6;
  for (size_t i = 0; i < header; ++i) h[i] = data[i];
  const std::string_view text(reinterpret_cast<const char*>(data) + header,
                              size - header);

  const temporal::Order order = h[0] & 1 ? temporal::Order::kDayMonthYear
                                         : temporal::Order::kMonthDayYear;
  const std::string zone = kZones[h[1] % kZoneCount];
  // Today within about 90 years of 2025-03-05; a few inputs far out.
  int64_t offset = static_cast<int16_t>(h[4] << 8 | h[5]);
  // The int16_t cast gives -32768 to 32767 days; this bit stretches that to about 32.8 million.
  // The same byte also sets the minute and the clock.
  if (h[3] & 0x80) offset *= 1000;
  const temporal::Date today = temporal::Date{2025, 3, 5}.AddDays(offset);
  // The clock time is read as UTC, so the local day in the chosen zone can differ from `today`.
  const absl::Time now =
      absl::FromCivil(absl::CivilSecond(today.Year, today.Month, today.Day,
                                        h[2] % 24, h[3] % 60, 0),
                      absl::UTCTimeZone());

  absl::StatusOr<temporal::Context> context = temporal::NewContext(
      now, zone.empty() ? "UTC" : zone, h[3] & 1 ? 24 : 12);
  FUZZ_CHECK(context.ok(), context.status().ToString());

  temporal::ParseOptions options;
  options.Today = today;
  options.Order = order;
  // h[2] serves several options at once: 0x68 gives hour 104 % 24 = 8, no zone, floating, fold 0
  // and FoldGiven set. The context keeps its zone even when this one is blank.
  options.Timezone = h[2] & 0x40 ? "" : zone;
  options.Floating = (h[2] & 0x20) != 0;
  options.Fold = (h[2] & 0x10) != 0 ? 1 : 0;
  options.FoldGiven = (h[2] & 0x08) != 0;
  // Without this bit the parsers run with the default options.Context, while CheckValue still uses
  // the real one.
  if (h[0] & 2) options.Context = *context;

  // The stored form reads back exactly.
  if (const std::optional<temporal::Date> d = temporal::ParseDate(text)) {
    FUZZ_CHECK(Exists(*d) && d->ISO() == text,
               zorvil::fuzz::Cat("ParseDate(\"", text, "\") gave ", d->ISO()));
  }
  if (const std::optional<temporal::Date> d =
          temporal::ParseWhen(text, today, order)) {
    // Only existence is checked, since typed text depends on today and the order and need not
    // match the ISO form.
    FUZZ_CHECK(Exists(*d),
               zorvil::fuzz::Cat("ParseWhen(\"", text, "\") gave ", d->ISO()));
  }
  if (absl::StatusOr<std::string> t = temporal::NormalizeTime(text); t.ok()) {
    FUZZ_CHECK(temporal::ValidLocal(*t),
               zorvil::fuzz::Cat("NormalizeTime(\"", text, "\") gave ", *t));
  }
  if (absl::StatusOr<temporal::Value> v =
          temporal::ParseExpression(text, options);
      v.ok()) {
    CheckValue(*v, *context, text, "ParseExpression");
  }
  if (absl::StatusOr<temporal::Value> v = temporal::ParseText(text, options);
      v.ok()) {
    CheckValue(*v, *context, text, "ParseText");
  }
  const temporal::DateExplanation explained =
      temporal::Explain(text, *context, options);
  if (explained.OK) {
    FUZZ_CHECK(explained.Error.empty(), explained.Error);
    CheckValue(explained.Value, *context, text, "Explain");
  } else {
    // A refusal must carry a message, just as a success must not.
    FUZZ_CHECK(!explained.Error.empty(), "Explain refused without an error");
  }

  // Stored parts as a damaged record may hold them: the text split at
  // "|" into date, time and zone.
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Running to i == text.size() lets the end close the last part. "a|b" gives "a" and "b", and the
  // resize adds an empty zone; in "a|b|c|d" the "d" is dropped.
  for (size_t i = 0; i <= text.size() && parts.size() < 3; ++i) {
    if (i == text.size() || text[i] == '|') {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  parts.resize(3);
  // The same parts are tried with and without resolving; a nullopt is an acceptable answer to
  // either.
  for (const bool resolve : {false, true}) {
    if (const std::optional<temporal::Value> v = temporal::FromRecord(
            parts[0], parts[1], parts[2], h[2] & 1, resolve)) {
      CheckValue(*v, *context, text, "FromRecord");
    }
  }

  // Date arithmetic saturates instead of overflowing.
  const int64_t n =
      static_cast<int64_t>((uint64_t{h[0]} << 56) | (uint64_t{h[1]} << 48) |
                           (uint64_t{h[4]} << 8) | h[5]);
  (void)today.AddDays(n);
  (void)today.AddMonths(n);
  // Negating INT64_MIN is signed overflow, and h[0] = 0x80 with h[1], h[4] and h[5] zero produces
  // exactly that value.
  if (n != INT64_MIN) (void)today.AddDays(n).Sub(today.AddMonths(-n));
  (void)today.AddDays(n).Weekday();
  return 0;
}
