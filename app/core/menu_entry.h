#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One entry of a menu as the headless layers describe it; app/ui turns a
// list of them into the platform's menu. Plain values, any thread; the
// action runs where the menu is shown (the main thread).
namespace orvanta::core {

struct MenuEntry {
  enum class Kind {
    kItem,     // a command; with children, a submenu titled `title`
    kDivider,  // a separator line
    kSection,  // a header `title` over its children
    kText,     // an inactive line of text
  };

  Kind kind = Kind::kItem;
  std::string title;
  std::string symbol;  // a symbol name of the icon catalogue, or empty
  bool enabled = true;
  bool destructive = false;
  std::optional<bool> checked;  // set for toggles: whether it is on
  std::string accessibleName;   // empty: the title
  std::vector<MenuEntry> children;
  std::function<void()> action;
  // A submenu whose checkable children are one choice, as a picker.
  bool exclusive = false;

  [[nodiscard]] static MenuEntry item(std::string title,
                                      std::function<void()> action,
                                      bool enabled = true) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.action = std::move(action);
    entry.enabled = enabled;
    return entry;
  }
  [[nodiscard]] static MenuEntry submenu(std::string title,
                                         std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.title = std::move(title);
    entry.children = std::move(children);
    return entry;
  }
  // A picker: `children` are its choices, the `checked` one its value.
  [[nodiscard]] static MenuEntry picker(std::string title,
                                        std::vector<MenuEntry> choices) {
    MenuEntry entry = submenu(std::move(title), std::move(choices));
    entry.exclusive = true;
    return entry;
  }
  [[nodiscard]] static MenuEntry divider() {
    MenuEntry entry;
    entry.kind = Kind::kDivider;
    return entry;
  }
  [[nodiscard]] static MenuEntry section(std::string header,
                                         std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.kind = Kind::kSection;
    entry.title = std::move(header);
    entry.children = std::move(children);
    return entry;
  }
  [[nodiscard]] static MenuEntry text(std::string line) {
    MenuEntry entry;
    entry.kind = Kind::kText;
    entry.title = std::move(line);
    entry.enabled = false;
    return entry;
  }
};

}  // namespace orvanta::core
