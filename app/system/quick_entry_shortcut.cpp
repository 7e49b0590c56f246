/*
 * Keeps what belongs to each shortcut in one table: stored text, label, spoken text and key
 * letter. The conversions in both directions read that table, so a stored value written by
 * rawValue() is found again by quickEntryShortcut(). The failure texts build on label() and so
 * name the keys as the settings do.
 */
#include "system/quick_entry_shortcut.h"

#include "core/key_text.h"

namespace orvanta::system {
namespace {

struct Row {
  std::string_view raw;
  const char* glyphs;  // the label before keyText
  const char* spoken;
  std::optional<char> letter;
};

// Indexed by the enum value, so the rows must follow the enum's order: kJ is 2 and picks the third
// row.
const Row& rowOf(QuickEntryShortcut shortcut) {
  static const std::array<Row, 4> rows = {{
      {"off", "Off", "off", std::nullopt},
      {"control-command-n", "⌃⌘N", "meta control n", 'n'},
      {"control-command-j", "⌃⌘J", "meta control j", 'j'},
      {"control-command-i", "⌃⌘I", "meta control i", 'i'},
  }};
  return rows[static_cast<std::size_t>(shortcut)];
}

}  // namespace

std::string_view rawValue(QuickEntryShortcut shortcut) {
  return rowOf(shortcut).raw;
}

std::optional<QuickEntryShortcut> quickEntryShortcut(std::string_view raw) {
  for (const QuickEntryShortcut shortcut : kQuickEntryShortcuts) {
    if (rowOf(shortcut).raw == raw) return shortcut;
  }
  return std::nullopt;
}

QuickEntryShortcut storedQuickEntryShortcut(
    const std::optional<QString>& stored) {
  if (!stored) return QuickEntryShortcut::kOff;
  return quickEntryShortcut(stored->toStdString())
      .value_or(QuickEntryShortcut::kOff);
}

const std::vector<std::string>& quickEntryShortcutChoices() {
  // Built once, on the first call, from the same list the parser walks; later calls return the
  // same vector.
  static const std::vector<std::string> choices = [] {
    std::vector<std::string> values;
    for (const QuickEntryShortcut shortcut : kQuickEntryShortcuts) {
      values.emplace_back(rawValue(shortcut));
    }
    return values;
  }();
  return choices;
}

QString label(QuickEntryShortcut shortcut) {
  // The table holds symbols, and keyText turns them into this platform's wording: "⌃⌘N" becomes
  // "Meta+Ctrl+N".
  return core::keyText(QString::fromUtf8(rowOf(shortcut).glyphs));
}

QString accessibilityLabel(QuickEntryShortcut shortcut) {
  return QString::fromUtf8(rowOf(shortcut).spoken);
}

std::optional<char> keyLetter(QuickEntryShortcut shortcut) {
  return rowOf(shortcut).letter;
}

engine::BackendError enableFailure(QuickEntryShortcut shortcut) {
  return engine::BackendError(QStringLiteral("Orvanta couldn’t enable ") +
                                  label(shortcut) +
                                  QStringLiteral(". Try another shortcut."),
                              0);
}

engine::BackendError inUseFailure(QuickEntryShortcut shortcut) {
  return engine::BackendError(
      label(shortcut) +
          QStringLiteral(" is already in use. Choose another shortcut or free "
                         "it in the other app."),
      0);
}

RegistrationCounter& RegistrationCounter::shared() {
  // Creating the static is thread-safe, but next() increments a plain integer without a lock,
  // hence the main-thread rule.
  static RegistrationCounter counter;
  return counter;
}

}  // namespace orvanta::system
