/*
 * Runs the settings command: an optional change, then a report read from the stores, so the output
 * shows the state after the change. A change is tried as a text setting, then as a Boolean, then
 * as the login registration; if none fits it throws and no report follows. The login state is not
 * kept in the defaults but asked of the login item service.
 */
#include "system/settings_command.h"

#include <QLocale>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

#include "core/json.h"
#include "engine/backend_error.h"
#include "system/settings_catalogue.h"

namespace orvanta::system {
namespace {

const QString kOpenAtLogin = QStringLiteral("openAtLogin");

// "true" or "false" exactly; nothing else reads as a Boolean here.
std::optional<bool> exactBoolean(const QString& value) {
  if (value == QLatin1String("true")) return true;
  if (value == QLatin1String("false")) return false;
  return std::nullopt;
}

void change(const QString& key, const QString& value, core::Defaults& defaults,
            LoginItemService& loginItem) {
  // The value must equal a listed choice exactly, so "+115" for textSize falls through to the
  // throw at the end.
  if (const QStringList* choices = choicesFor(key);
      choices != nullptr && choices->contains(value)) {
    defaults.setText(key, value);
    return;
  }
  const std::optional<bool> state = exactBoolean(value);
  // booleanDefault only tests here whether the key is known. The optional holds a value even when
  // the default is false, so "showTaskAges" passes.
  if (state && booleanDefault(key)) {
    defaults.setBool(key, *state);
    return;
  }
  if (state && key == kOpenAtLogin) {
    setOpenAtLogin(loginItem, *state);
    return;
  }
  throw engine::BackendError(
      QStringLiteral("Unsupported preference or value. Use settings for names "
                     "and choices."),
      0);
}

// The stored text, a stored number as its decimal text; none for anything
// else.
std::optional<QString> storedText(const core::Defaults& defaults,
                                  const QString& key) {
  const std::optional<core::Defaults::Value> value = defaults.value(key);
  if (!value) return std::nullopt;
  if (const auto* text = std::get_if<QString>(&*value)) return *text;
  if (const auto* whole = std::get_if<std::int64_t>(&*value)) {
    return QString::number(*whole);
  }
  if (const auto* number = std::get_if<double>(&*value)) {
    // The shortest digits that read back as the same double, so a stored 2.5 is reported as "2.5".
    return QString::number(*number, 'g', QLocale::FloatingPointShortest);
  }
  return std::nullopt;
}

QByteArray report(const core::Defaults& defaults,
                  const LoginItemService& loginItem) {
  auto choices = nlohmann::ordered_json::object();
  auto settings = nlohmann::ordered_json::object();
  for (const SettingChoice& choice : settingChoices()) {
    auto values = nlohmann::ordered_json::array();
    for (const QString& value : choice.values) {
      values.push_back(value.toStdString());
    }
    const std::string key = choice.key.toStdString();
    choices[key] = std::move(values);
    // A stored text is reported even if it is not among the choices. front() needs every setting
    // to have at least one choice.
    settings[key] = storedText(defaults, choice.key)
                        .value_or(choice.values.front())
                        .toStdString();
  }
  for (const auto& [key, fallback] : booleanDefaults()) {
    settings[key.toStdString()] = defaults.boolValue(key).value_or(fallback);
  }
  // One status read serves both login fields, so they describe the same moment.
  const LoginItemStatus status = loginItem.status();
  settings[kOpenAtLogin.toStdString()] = isOn(status);
  const nlohmann::ordered_json document = {
      {"choices", std::move(choices)},
      {"loginApprovalNeeded", status == LoginItemStatus::kRequiresApproval},
      {"settings", std::move(settings)},
  };
  // Keys are sorted only on writing, whatever order they were added in; the value arrays keep the
  // catalogue's order, with the default first.
  return QByteArray::fromStdString(
      core::writeJson(document, {.sortedKeys = true, .escapeSlashes = false}));
}

}  // namespace

QByteArray runSettingsCommand(const QStringList& arguments,
                              core::Defaults& defaults,
                              LoginItemService& loginItem) {
  // A value that contains spaces has to arrive as one argument, or the count is no longer three.
  if (arguments.size() == 3 && arguments.front() == QLatin1String("set")) {
    change(arguments[1], arguments[2], defaults, loginItem);
  } else if (!arguments.isEmpty()) {
    throw engine::BackendError(
        QStringLiteral("Use settings or settings set KEY VALUE."), 0);
  }
  return report(defaults, loginItem);
}

}  // namespace orvanta::system
