/*
 * Keeps two fixed tables, one of text settings with their allowed values and one of Boolean
 * settings with their defaults, and answers lookups in them by exact key. Each table is a
 * function-local static handed out by const reference, so the pointer choicesFor returns into it
 * stays valid while the program runs. The appearance functions turn the enum into its stored and
 * its shown text; the way back compares against the stored form, so the two directions agree.
 */
#include "system/settings_catalogue.h"

#include <string>

#include "list/text_size.h"
#include "system/quick_entry_shortcut.h"

namespace orvanta::system {
namespace {

QStringList fromStrings(const std::vector<std::string>& values) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(values.size()));
  for (const std::string& value : values) list << QString::fromStdString(value);
  return list;
}

}  // namespace

const std::vector<SettingChoice>& settingChoices() {
  // The appearance values here must match what rawValue(AppearanceChoice) returns, since nothing
  // else ties them together. Order matters as well: the settings report shows the first value when
  // none is stored.
  static const std::vector<SettingChoice> choices = {
      {QString::fromLatin1(kQuickEntryShortcutKey),
       fromStrings(quickEntryShortcutChoices())},
      {QStringLiteral("appearance"),
       {QStringLiteral("system"), QStringLiteral("light"),
        QStringLiteral("dark")}},
      {QStringLiteral("startList"),
       {QStringLiteral("last"), QStringLiteral("today"),
        QStringLiteral("inbox"), QStringLiteral("next"),
        QStringLiteral("upcoming"), QStringLiteral("anytime"),
        QStringLiteral("projects")}},
      {QStringLiteral("density"),
       {QStringLiteral("regular"), QStringLiteral("compact")}},
      {QString::fromUtf8(list::kTextSizeKey.data(),
                         static_cast<qsizetype>(list::kTextSizeKey.size())),
       fromStrings(list::textSizeChoices())},
  };
  return choices;
}

const QStringList* choicesFor(const QString& key) {
  for (const SettingChoice& choice : settingChoices()) {
    if (choice.key == key) return &choice.values;
  }
  return nullptr;
}

const std::vector<std::pair<QString, bool>>& booleanDefaults() {
  static const std::vector<std::pair<QString, bool>> defaults = {
      {QStringLiteral("showBadges"), true},
      {QStringLiteral("showMetadata"), true},
      {QString::fromLatin1(kTaskAgesKey), false},
      {QStringLiteral("showQuickAdd"), true},
  };
  return defaults;
}

std::optional<bool> booleanDefault(const QString& key) {
  for (const auto& [name, value] : booleanDefaults()) {
    if (name == key) return value;
  }
  return std::nullopt;
}

QString rawValue(AppearanceChoice choice) {
  switch (choice) {
    case AppearanceChoice::kSystem:
      return QStringLiteral("system");
    case AppearanceChoice::kLight:
      return QStringLiteral("light");
    case AppearanceChoice::kDark:
      return QStringLiteral("dark");
  }
  // The switch has no default case, so a compiler can warn about an enumerator it misses. A value
  // outside the enum gives a null QString.
  return {};
}

QString label(AppearanceChoice choice) {
  switch (choice) {
    case AppearanceChoice::kSystem:
      return QStringLiteral("Automatic");
    case AppearanceChoice::kLight:
      return QStringLiteral("Light");
    case AppearanceChoice::kDark:
      return QStringLiteral("Dark");
  }
  return {};
}

std::optional<AppearanceChoice> appearanceChoice(const QString& raw) {
  for (const AppearanceChoice choice : kAppearanceChoices) {
    if (rawValue(choice) == raw) return choice;
  }
  return std::nullopt;
}

}  // namespace orvanta::system
