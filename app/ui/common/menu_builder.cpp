/*
 * Turns a tree of menu entries into Qt actions and submenus. fill() walks the entries and calls
 * itself for sections and submenus, while describe() applies the look and state that items and
 * submenus have in common.
 */
#include "ui/common/menu_builder.h"

#include <QAction>
#include <QActionGroup>
#include <QColor>
#include <QPalette>
#include <QString>

#include "ui/common/icon_catalog.h"

namespace orvanta::ui::common {
namespace {

// "&" would otherwise mark the next letter as the mnemonic.
QString actionText(const std::string& title) {
  // "Q&A" becomes "Q&&A", which Qt shows as "Q&A".
  return QString::fromStdString(title).replace(u'&', QStringLiteral("&&"));
}

void describe(QAction& action, const core::MenuEntry& entry,
              const QMenu& menu) {
  if (!entry.symbol.empty()) {
    // The icon gets its colour now, from the palette of the menu that holds the entry.
    const QColor color = entry.destructive
                             ? QColor(Qt::red)
                             : menu.palette().color(QPalette::Text);
    action.setIcon(
        IconCatalog::icon(QString::fromStdString(entry.symbol), color));
  }
  action.setEnabled(entry.enabled);
  if (entry.destructive) action.setProperty("destructive", true);
  if (!entry.accessibleName.empty()) {
    action.setProperty("accessibleName",
                       QString::fromStdString(entry.accessibleName));
  }
}

// `choice`, when given, makes the checkable items one choice.
void fill(QMenu& menu, const std::vector<core::MenuEntry>& entries,
          QActionGroup* choice) {
  using Kind = core::MenuEntry::Kind;
  for (const core::MenuEntry& entry : entries) {
    switch (entry.kind) {
      case Kind::kDivider:
        menu.addSeparator();
        break;
      case Kind::kSection:
        menu.addSection(actionText(entry.title));
        // A section's children go into the same menu and keep the same choice; a submenu below
        // starts its own or has none.
        fill(menu, entry.children, choice);
        break;
      case Kind::kText: {
        QAction* line = menu.addAction(actionText(entry.title));
        line->setEnabled(false);
        break;
      }
      case Kind::kItem:
        // An entry with children becomes a submenu, and its own action and check mark are not
        // used.
        if (!entry.children.empty()) {
          QMenu* sub = menu.addMenu(actionText(entry.title));
          describe(*sub->menuAction(), entry, menu);
          // A picker's value may be none of its choices: none checked.
          fill(*sub, entry.children,
               entry.exclusive ? new QActionGroup(sub) : nullptr);
          break;
        }
        QAction* action = menu.addAction(actionText(entry.title));
        describe(*action, entry, menu);
        if (entry.checked.has_value()) {
          action->setCheckable(true);
          action->setChecked(*entry.checked);
          // The group is exclusive by default, so checking one item unchecks the others.
          if (choice != nullptr) choice->addAction(action);
        }
        if (entry.action) {
          // The function is copied, so the entries need not outlive the menu.
          QObject::connect(action, &QAction::triggered, action,
                           [run = entry.action] { run(); });
        }
        break;
    }
  }
}

}  // namespace

void fillMenu(QMenu& menu, const std::vector<core::MenuEntry>& entries) {
  // At the top level checkable items are independent of each other.
  fill(menu, entries, nullptr);
}

}  // namespace orvanta::ui::common
