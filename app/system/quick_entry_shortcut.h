#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/backend_error.h"

// The global quick-entry shortcut: the fixed choices, their stored form
// under "quickEntryShortcut", their labels, and what a registration of one
// as a system-wide hot key is. Pure values, main thread for the counter.
namespace orvanta::system {

// The user default that holds the chosen shortcut's stored value.
inline constexpr char kQuickEntryShortcutKey[] = "quickEntryShortcut";

// In the order of the settings picker and of the choices.
enum class QuickEntryShortcut { kOff, kN, kJ, kI };

inline constexpr std::array<QuickEntryShortcut, 4> kQuickEntryShortcuts = {
    QuickEntryShortcut::kOff, QuickEntryShortcut::kN, QuickEntryShortcut::kJ,
    QuickEntryShortcut::kI};

// "off", "control-command-n", "control-command-j", "control-command-i".
[[nodiscard]] std::string_view rawValue(QuickEntryShortcut shortcut);

// Exactly one of the four stored values (case-sensitive, untrimmed), else
// none.
[[nodiscard]] std::optional<QuickEntryShortcut> quickEntryShortcut(
    std::string_view raw);

// The shortcut a stored text stands for: missing or unrecognised is off.
[[nodiscard]] QuickEntryShortcut storedQuickEntryShortcut(
    const std::optional<QString>& stored);

// The stored values in case order, for the settings command.
[[nodiscard]] const std::vector<std::string>& quickEntryShortcutChoices();

// "Off", or the keys as this platform writes them: "Meta+Ctrl+N".
[[nodiscard]] QString label(QuickEntryShortcut shortcut);

// What a screen reader says: "off", "meta control n".
[[nodiscard]] QString accessibilityLabel(QuickEntryShortcut shortcut);

// The lower-case letter of the key; none for off. The modifiers are always
// Ctrl and Meta (the Super key).
[[nodiscard]] std::optional<char> keyLetter(QuickEntryShortcut shortcut);

// "Orvanta couldn’t enable <label>. Try another shortcut.", status 0.
[[nodiscard]] engine::BackendError enableFailure(QuickEntryShortcut shortcut);

// "<label> is already in use. Choose another shortcut or free it in the
// other app.", status 0.
[[nodiscard]] engine::BackendError inUseFailure(QuickEntryShortcut shortcut);

// Holding one keeps a hot key registered; destroying it unregisters it.
class QuickEntryRegistration {
 public:
  QuickEntryRegistration() = default;
  QuickEntryRegistration(const QuickEntryRegistration&) = delete;
  QuickEntryRegistration& operator=(const QuickEntryRegistration&) = delete;
  virtual ~QuickEntryRegistration() = default;
};

// Numbers registration attempts: each attempt for a real shortcut takes the
// next number, from 1, also when it fails; numbers are never reused. Main
// thread.
class RegistrationCounter {
 public:
  [[nodiscard]] std::uint32_t next() { return ++last_; }

  // The process's one counter.
  [[nodiscard]] static RegistrationCounter& shared();

 private:
  std::uint32_t last_ = 0;
};

}  // namespace orvanta::system
