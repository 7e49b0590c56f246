/*
 * Builds the reminder records and turns them into JSON. entry and testReceipt make parts of a
 * report out of system alerts, the toJson methods write each record, with the report nesting the
 * others, and printedRecord gives the command's text. Ordered JSON keeps keys in the order they
 * are added here, so moving a line changes the written order. Nothing here keeps state.
 */
#include "reminders/reminder_report.h"

#include <utility>

#include "core/json.h"

namespace orvanta::reminders {

// There is no default case, so a compiler that warns about incomplete switches can point out a new
// enumerator. kUnavailable and a value outside the list both reach the last return.
std::string_view rawValue(ReminderAuthorization authorization) {
  switch (authorization) {
    case ReminderAuthorization::kNotDetermined:
      return "notDetermined";
    case ReminderAuthorization::kDenied:
      return "denied";
    case ReminderAuthorization::kAuthorized:
      return "authorized";
    case ReminderAuthorization::kUnavailable:
      break;
  }
  return "unavailable";
}

// Fractions of a second are dropped, not rounded: 09:30:15.9 UTC is written as 09:30:15Z. %ET
// writes the letter T.
std::string utcMomentText(absl::Time moment) {
  return absl::FormatTime("%Y-%m-%d%ET%H:%M:%SZ", moment, absl::UTCTimeZone());
}

nlohmann::ordered_json ReminderDelivery::toJson() const {
  // A list made up of pairs that start with a string becomes a JSON object, not an array.
  return {{"banners", banners},
          {"sounds", sounds},
          {"notificationCenter", notificationCenter},
          {"lockScreen", lockScreen},
          {"scheduledDelivery", scheduledDelivery},
          {"provisional", provisional}};
}

nlohmann::ordered_json ReminderTestReceipt::toJson() const {
  return {{"state", state == State::kDelivered ? "delivered" : "scheduled"},
          {"fire", utcMomentText(fire)}};
}

nlohmann::ordered_json ReminderReport::Entry::toJson() const {
  nlohmann::ordered_json out = {{"id", id},
                                {"fire", utcMomentText(fire)},
                                {"kind", kind},
                                {"sound", sound}};
  if (taskID.has_value()) out["taskID"] = *taskID;
  return out;
}

nlohmann::ordered_json ReminderReport::toJson() const {
  // Made as an array up front, so a report with no upcoming reminders writes [] and not null.
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const Entry& one : upcoming) entries.push_back(one.toJson());
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["settings"] = settings.toJson();
  out["authorization"] = std::string(rawValue(authorization));
  out["upcoming"] = std::move(entries);
  if (later.has_value()) out["later"] = *later;
  if (delivery.has_value()) out["delivery"] = delivery->toJson();
  if (test.has_value()) out["test"] = test->toJson();
  return out;
}

ReminderReport::Entry entry(const ReminderAlert& alert) {
  ReminderReport::Entry out{.id = alert.id,
                            .fire = alert.fire,
                            .kind = std::string(identifierKind(alert.id)),
                            .sound = alert.sound,
                            .taskID = std::nullopt};
  if (out.kind != "summary") {
    // An identifier a.b.T1 gives the task T1. Without a dot the whole identifier is used, and one
    // that ends in a dot gives an empty task.
    const std::size_t dot = alert.id.rfind('.');
    out.taskID = dot == std::string::npos ? alert.id : alert.id.substr(dot + 1);
  }
  return out;
}

std::string testIdentifier(std::string_view libraryNamespace) {
  return "orvanta.check." + std::string(libraryNamespace);
}

std::optional<ReminderTestReceipt> testReceipt(
    std::string_view libraryNamespace, std::span<const ReminderAlert> pending,
    std::span<const ReminderAlert> delivered) {
  const std::string id = testIdentifier(libraryNamespace);
  for (const ReminderAlert& alert : pending) {
    if (alert.id == id) {
      return ReminderTestReceipt{
          .state = ReminderTestReceipt::State::kScheduled, .fire = alert.fire};
    }
  }
  for (const ReminderAlert& alert : delivered) {
    if (alert.id == id) {
      return ReminderTestReceipt{
          .state = ReminderTestReceipt::State::kDelivered, .fire = alert.fire};
    }
  }
  return std::nullopt;
}

std::string printedRecord(const nlohmann::ordered_json& record) {
  return core::commandLineJson(record);
}

}  // namespace orvanta::reminders
