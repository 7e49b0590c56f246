// Repeat rules: the rule reader on typed text and the date arithmetic on
// what it accepts. Four header bytes choose the prefix, the anchor, the
// reference and a count; the rest is the typed rule. Parse answers one of a
// canonical rule or a message; a canonical rule reads back as itself, has
// an English form, and its occurrences strictly increase.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "recur/civil.h"
#include "recur/humanize.h"
#include "recur/next.h"
#include "recur/roll.h"
#include "recur/rule.h"
#include "sandbox.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace recur = zorvil::recur;
namespace temporal = zorvil::temporal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t h[4] = {0, 0, 0, 0};
  const size_t header = size < 4 ? size : 4;
  for (size_t i = 0; i < header; ++i) h[i] = data[i];
  const std::string_view text(reinterpret_cast<const char*>(data) + header,
                              size - header);

  static constexpr std::string_view kPrefixes[] = {"", "+", "++", ".+"};
  const std::string_view prefix = kPrefixes[h[0] & 3];
  const temporal::Date base{2025, 3, 5};
  // Anchors mostly near today; every eighth input centuries away.
  const int64_t spread = (h[0] & 0x1c) == 0 ? 400000 : 800;
  const temporal::Date anchor =
      base.AddDays(static_cast<int8_t>(h[1]) * spread / 128);
  const temporal::Date reference =
      base.AddDays(static_cast<int8_t>(h[2]) * spread / 128);
  const int64_t count = h[3] % 8;

  const recur::ParseResult parsed = recur::Parse(text, prefix);
  FUZZ_CHECK(parsed.Canonical.empty() != parsed.Message.empty(),
             zorvil::fuzz::Cat("Parse(\"", text, "\") gave canonical \"",
                               parsed.Canonical, "\" and message \"",
                               parsed.Message, "\""));
  (void)recur::Humanize(text);
  (void)recur::Explain(text, recur::ToCivil(reference), count, "");
  (void)recur::Explain(text, recur::ToCivil(reference), count, anchor.ISO());
  if (parsed.Canonical.empty() || parsed.Canonical == "off") return 0;

  const std::string& rule = parsed.Canonical;
  const std::string where =
      zorvil::fuzz::Cat("\"", text, "\" -> \"", rule, "\"");
  // Without a prefix a bare interval ("1w") comes back as it is, for the
  // caller to refuse; with one every answer is a rule.
  FUZZ_CHECK(recur::Cookie(rule) || prefix.empty(),
             "a canonical rule is no rule: " + where);
  const recur::ParseResult again = recur::Parse(rule, prefix);
  FUZZ_CHECK(
      again.Canonical == rule,
      zorvil::fuzz::Cat("a canonical rule reads as another: ", where, " -> \"",
                        again.Canonical, "\" ", again.Message));
  if (!recur::Cookie(rule)) return 0;
  const std::optional<std::string> human = recur::Humanize(rule);
  FUZZ_CHECK(human.has_value() && !human->empty(), where);

  const absl::StatusOr<std::vector<recur::CivilDate>> dates =
      recur::Occurrences(rule, recur::ToCivil(anchor),
                         recur::ToCivil(reference), count);
  if (dates.ok()) {
    for (size_t i = 1; i < dates->size(); ++i) {
      FUZZ_CHECK(recur::Compare((*dates)[i - 1], (*dates)[i]) < 0,
                 zorvil::fuzz::Cat(where, ": ", (*dates)[i - 1].String(),
                                   " then ", (*dates)[i].String()));
    }
  }

  // Rolling a timed value in a zone with a gap in its nights.
  absl::StatusOr<temporal::Context> context = temporal::NewContext(
      absl::FromCivil(absl::CivilSecond(reference.Year, reference.Month,
                                        reference.Day, 9, 0, 0),
                      absl::UTCTimeZone()),
      h[3] & 8 ? "America/Sao_Paulo" : "Europe/Paris", 24);
  FUZZ_CHECK(context.ok(), context.status().ToString());
  absl::StatusOr<temporal::Value> value = temporal::NewValue(
      anchor, h[3] & 16 ? "02:30" : "", h[3] & 32 ? "Europe/Paris" : "",
      h[3] & 64 ? 1 : 0, false);
  if (value.ok()) {
    const absl::StatusOr<temporal::Date> next = recur::NextTemporalDate(
        rule, (h[3] & 128) != 0, nullptr, *value, *context);
    if (next.ok()) {
      FUZZ_CHECK(temporal::NewDate(next->Year, next->Month, next->Day),
                 zorvil::fuzz::Cat(where, ": rolled to ", next->ISO()));
    }
  }
  return 0;
}
