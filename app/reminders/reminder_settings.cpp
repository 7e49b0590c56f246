/*
 * Converts reminder settings between JSON and typed values, and turns leads and summary times into
 * text, offsets and instants. Loading goes through fromJson, which passes raw leads to
 * reminderLead and a timing string to reminderTiming, so a number or word outside the enums ends
 * in a DecodingError. Saving goes through toJson, which writes the same raw values back. The
 * summary time stays text in both directions and is only taken apart by parseSummaryTime, which
 * summaryDate relies on.
 */
#include "reminders/reminder_settings.h"

#include <cstdint>

#include "core/errors.h"
#include "core/json.h"
#include "engine/day_keys.h"

namespace orvanta::reminders {
namespace {

// Turns an empty answer from reminderLead into an exception. Muted (-1) passes here for the
// default lead too; ReminderStore::read refuses it there.
ReminderLead leadFrom(std::int64_t raw) {
  const std::optional<ReminderLead> lead = reminderLead(raw);
  if (!lead.has_value()) {
    throw core::DecodingError("", core::DecodingError::Problem::kInvalidValue);
  }
  return *lead;
}

// The count without " before": "15 minutes", "1 hour", "24 hours".
std::string leadCount(ReminderLead lead) {
  // Callers deal with muted and at-time first, so minutes is at least 5 here. The division is
  // exact only for whole hours, as in 1440 / 60 = 24; a 90-minute lead would need its own wording.
  const int minutes = rawValue(lead);
  if (minutes < 60) return std::to_string(minutes) + " minutes";
  if (minutes == 60) return "1 hour";
  return std::to_string(minutes / 60) + " hours";
}

}  // namespace

int rawValue(ReminderLead lead) { return static_cast<int>(lead); }

std::optional<ReminderLead> reminderLead(std::int64_t raw) {
  // The switch tests the full 64-bit value before the cast, so 4294967301 is refused instead of
  // wrapping to 5. A new enumerator needs a case here, or saved settings that use it will not
  // load.
  switch (raw) {
    case -1:
    case 0:
    case 5:
    case 10:
    case 15:
    case 30:
    case 60:
    case 120:
    case 1440:
      return static_cast<ReminderLead>(raw);
    default:
      return std::nullopt;
  }
}

std::string_view rawValue(ReminderTiming timing) {
  switch (timing) {
    case ReminderTiming::kStarts:
      return "starts";
    case ReminderTiming::kDeadlines:
      return "deadlines";
    case ReminderTiming::kBoth:
      break;
  }
  return "both";
}

std::optional<ReminderTiming> reminderTiming(std::string_view raw) {
  // Compares against rawValue's own spellings, so reading and writing cannot drift apart.
  for (const ReminderTiming timing :
       {ReminderTiming::kBoth, ReminderTiming::kStarts,
        ReminderTiming::kDeadlines}) {
    if (raw == rawValue(timing)) return timing;
  }
  return std::nullopt;
}

const std::array<ReminderLead, 8>& defaultLeadChoices() {
  static const std::array<ReminderLead, 8> choices = {
      ReminderLead::kAtTime,   ReminderLead::kFive,   ReminderLead::kTen,
      ReminderLead::kFifteen,  ReminderLead::kThirty, ReminderLead::kHour,
      ReminderLead::kTwoHours, ReminderLead::kDay};
  return choices;
}

std::string leadLabel(ReminderLead lead) {
  if (lead == ReminderLead::kMuted) return "Off for this task";
  if (lead == ReminderLead::kAtTime) return "At the time";
  return leadCount(lead) + " before";
}

std::string leadPhrase(ReminderLead lead) {
  if (lead == ReminderLead::kMuted || lead == ReminderLead::kAtTime) {
    return "now";
  }
  return "in " + leadCount(lead);
}

absl::Duration leadOffset(ReminderLead lead) {
  // Without this case the negation below would turn -1 into one minute after the moment.
  if (lead == ReminderLead::kMuted) return absl::ZeroDuration();
  // kFifteen gives minus 15 minutes, to be added to the moment.
  return -absl::Minutes(rawValue(lead));
}

ReminderPreferences ReminderPreferences::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) core::wrongKind("an object");
  ReminderPreferences out;
  out.enabled = core::required<bool>(value, "enabled");
  out.showTitles = core::required<bool>(value, "showTitles");
  out.leadMinutes =
      leadFrom(core::required<std::int64_t>(value, "leadMinutes"));
  out.summaryTime = core::optional<std::string>(value, "summaryTime");
  const auto overrides =
      core::required<std::map<std::string, std::int64_t>>(value, "overrides");
  // Not a structured binding: Clang 14 lets no lambda capture one.
  for (const auto& entry : overrides) {
    const std::int64_t raw = entry.second;
    out.overrides.emplace(entry.first, core::withinMember<ReminderLead>(
                                           "overrides." + entry.first,
                                           [raw] { return leadFrom(raw); }));
  }
  // Absent leaves the member's kBoth in place, while an unknown word throws instead of falling
  // back to it.
  if (const auto timing = core::optional<std::string>(value, "timing")) {
    const std::optional<ReminderTiming> read = reminderTiming(*timing);
    if (!read.has_value()) {
      throw core::DecodingError("timing",
                                core::DecodingError::Problem::kInvalidValue);
    }
    out.timing = *read;
  }
  out.sound = core::optional<bool>(value, "sound").value_or(true);
  return out;
}

nlohmann::ordered_json ReminderPreferences::toJson() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["enabled"] = enabled;
  out["showTitles"] = showTitles;
  out["leadMinutes"] = rawValue(leadMinutes);
  if (summaryTime.has_value()) out["summaryTime"] = *summaryTime;
  nlohmann::ordered_json leads = nlohmann::ordered_json::object();
  // Muted overrides are written as -1, which leadFrom accepts again on load.
  for (const auto& [id, lead] : overrides) leads[id] = rawValue(lead);
  out["overrides"] = std::move(leads);
  out["timing"] = std::string(rawValue(timing));
  out["sound"] = sound;
  return out;
}

std::optional<SummaryTime> parseSummaryTime(std::string_view text) {
  const auto digit = [&text](std::size_t i) {
    return text[i] >= '0' && text[i] <= '9';
  };
  // The length test must stay first: it keeps the index reads after it in bounds. "9:05" has four
  // characters and is refused here.
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) ||
      !digit(3) || !digit(4)) {
    return std::nullopt;
  }
  const int hour = (text[0] - '0') * 10 + (text[1] - '0');
  const int minute = (text[3] - '0') * 10 + (text[4] - '0');
  // "24:00" has the right shape but fails here; "07:45" becomes 7 and 45.
  if (hour > 23 || minute > 59) return std::nullopt;
  return SummaryTime{.hour = hour, .minute = minute};
}

std::optional<absl::Time> summaryDate(std::string_view day,
                                      std::string_view time,
                                      const absl::TimeZone& zone) {
  if (!parseSummaryTime(time).has_value()) return std::nullopt;
  // The day key read as the engine's keys are, out-of-range parts carried
  // over, on the UTC calendar; its wall time then placed in `zone`.
  const std::optional<absl::Time> utc = engine::dateFromDayKey(day, time);
  if (!utc.has_value()) return std::nullopt;
  // Not FromCivil: it answers the transition itself for a skipped time.
  return zone.At(absl::ToCivilSecond(*utc, absl::UTCTimeZone())).pre;
}

}  // namespace orvanta::reminders
