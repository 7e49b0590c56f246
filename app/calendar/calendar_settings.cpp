/*
 * Maps the calendar switch and the chosen ids to two entries in user defaults, checking the saved
 * text on each read so that damaged data counts as no choice.
 */
#include "calendar/calendar_settings.h"

#include <nlohmann/json.hpp>

namespace orvanta::calendar {
namespace {

const QString kEnabledKey = QStringLiteral("calendar.enabled");
const QString kSelectedKey = QStringLiteral("calendar.selected");

}  // namespace

bool CalendarDefaults::enabled() const {
  return defaults_.boolValue(kEnabledKey).value_or(false);
}

void CalendarDefaults::setEnabled(bool on) {
  defaults_.setBool(kEnabledKey, on);
}

std::optional<std::vector<std::string>> CalendarDefaults::selected() const {
  const std::optional<QString> text = defaults_.textValue(kSelectedKey);
  if (!text.has_value()) return std::nullopt;
  // With exceptions turned off, bad text gives a discarded value, which is no array and so fails
  // the next test.
  const nlohmann::json value =
      nlohmann::json::parse(text->toStdString(), nullptr, false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> ids;
  ids.reserve(value.size());
  for (const nlohmann::json& id : value) {
    // One element of another kind rejects the whole list rather than yielding a partial choice.
    if (!id.is_string()) return std::nullopt;
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

void CalendarDefaults::setSelected(const std::vector<std::string>& ids) {
  // Writes compact text such as ["home","work"]. The replace handler substitutes invalid UTF-8,
  // where the default one would throw.
  defaults_.setText(
      kSelectedKey,
      QString::fromStdString(nlohmann::json(ids).dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

}  // namespace orvanta::calendar
