// Lead times. Three header bytes choose the date and zone; the rest is the
// typed lead. Parse answers one of a stored form (or "off") or a message; a
// stored form matches the stored pattern, reads back as itself and has an
// English form; the gate and bound dates work for any stored form.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "lead/lead.h"
#include "sandbox.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace lead = zorvil::lead;
namespace temporal = zorvil::temporal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t h[3] = {0, 0, 0};
  const size_t header = size < 3 ? size : 3;
  for (size_t i = 0; i < header; ++i) h[i] = data[i];
  const std::string_view text(reinterpret_cast<const char*>(data) + header,
                              size - header);

  // Dates near 2025, now and then near the ends of the stored years.
  int64_t offset = static_cast<int16_t>(h[1] << 8 | h[2]);
  if (h[0] & 0x80) offset *= 60;
  const temporal::Date date = temporal::Date{2025, 3, 5}.AddDays(offset);

  const lead::Result parsed = lead::Parse(text);
  FUZZ_CHECK(parsed.Stored.empty() != parsed.Message.empty(),
             zorvil::fuzz::Cat("Parse(\"", text, "\") gave \"", parsed.Stored,
                               "\" and \"", parsed.Message, "\""));
  (void)lead::Humanize(text);
  (void)lead::Explain(text, date, (h[0] & 1) != 0);
  // Whatever a damaged record holds reaches these directly.
  (void)lead::Span(text);
  (void)lead::Duration(text);
  (void)lead::Clock(text);
  (void)lead::GateDate(date, text);
  (void)lead::DateBound(date, text);

  if (parsed.Stored.empty() || parsed.IsOff()) return 0;
  const std::string& stored = parsed.Stored;
  const std::string where =
      zorvil::fuzz::Cat("\"", text, "\" -> \"", stored, "\"");
  FUZZ_CHECK(lead::Span(stored), "a stored lead misses the pattern: " + where);
  const lead::Result again = lead::Parse(stored);
  FUZZ_CHECK(again.Stored == stored,
             zorvil::fuzz::Cat("a stored lead reads as another: ", where,
                               " -> \"", again.Stored, "\" ", again.Message));
  const std::optional<std::string> human = lead::Humanize(stored);
  FUZZ_CHECK(human.has_value() && !human->empty(), where);

  // Counts past 64 bits are stored forms too, kept as written; only the
  // ones that fit are worked with.
  const bool fits = stored.size() <= 19;
  if (lead::Clock(stored)) {
    FUZZ_CHECK(lead::Duration(stored).has_value() || !fits,
               "an hour lead without a duration: " + where);
    absl::StatusOr<temporal::Context> context = temporal::NewContext(
        absl::FromUnixSeconds(1741169229),
        h[0] & 2 ? "Australia/Lord_Howe" : "Europe/Paris", 24);
    FUZZ_CHECK(context.ok(), context.status().ToString());
    absl::StatusOr<temporal::Value> value = temporal::NewValue(
        date, "00:30", h[0] & 4 ? "" : "Europe/Paris", 0, false);
    if (value.ok()) {
      // The hour lead opens no earlier than the day bound says, on the
      // value's own calendar.
      const std::optional<absl::Time> gate =
          lead::GateInstant(*value, stored, *context);
      const std::optional<temporal::Date> bound = lead::DateBound(date, stored);
      FUZZ_CHECK(bound.has_value() || !fits, where);
      // Past a million years both ends saturate, each at its own limit.
      if (gate && bound && bound->Year > -1000000) {
        const temporal::Date opens =
            temporal::DateOf(*gate, value->EffectiveZone(*context));
        FUZZ_CHECK(!opens.Before(*bound),
                   zorvil::fuzz::Cat(where, ": opens on ", opens.ISO(),
                                     " before the bound ", bound->ISO(),
                                     " for ", date.ISO()));
      }
    }
  } else if (const std::optional<temporal::Date> gate =
                 lead::GateDate(date, stored)) {
    FUZZ_CHECK(!gate->After(date),
               zorvil::fuzz::Cat(where, ": opens on ", gate->ISO(), " after ",
                                 date.ISO()));
    const std::optional<temporal::Date> bound = lead::DateBound(date, stored);
    FUZZ_CHECK(bound.has_value() && !bound->After(*gate),
               zorvil::fuzz::Cat(where, ": bound after gate on ", date.ISO()));
  }
  return 0;
}
