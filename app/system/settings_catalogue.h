#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>
#include <vector>

// Every user default the Settings window and the settings command share:
// the text settings with their allowed values (the first is the default)
// and the Boolean settings with their defaults. Built once, never changed;
// any thread.
namespace orvanta::system {

// How long a task has been on its list, on task rows.
inline constexpr char kTaskAgesKey[] = "showTaskAges";

struct SettingChoice {
  QString key;
  QStringList values;  // allowed values; the first is the default
};

// "quickEntryShortcut", "appearance", "startList", "density", "textSize",
// in this order.
[[nodiscard]] const std::vector<SettingChoice>& settingChoices();

// The allowed values of a text setting, or null for any other key.
[[nodiscard]] const QStringList* choicesFor(const QString& key);

// "showBadges" true, "showMetadata" true, "showTaskAges" false,
// "showQuickAdd" true, in this order.
[[nodiscard]] const std::vector<std::pair<QString, bool>>& booleanDefaults();

// The default of a Boolean setting, or none for any other key.
[[nodiscard]] std::optional<bool> booleanDefault(const QString& key);

// The look the "appearance" default asks for; the list the Appearance
// picker shows, in case order.
enum class AppearanceChoice { kSystem, kLight, kDark };

inline constexpr std::array<AppearanceChoice, 3> kAppearanceChoices = {
    AppearanceChoice::kSystem, AppearanceChoice::kLight,
    AppearanceChoice::kDark};

// "system", "light", "dark": the stored form.
[[nodiscard]] QString rawValue(AppearanceChoice choice);
// "Automatic", "Light", "Dark".
[[nodiscard]] QString label(AppearanceChoice choice);
// Exactly one of the three stored forms, else none.
[[nodiscard]] std::optional<AppearanceChoice> appearanceChoice(
    const QString& raw);

}  // namespace orvanta::system
