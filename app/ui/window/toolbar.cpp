/*
 * Builds the library window's buttons on a toolbar and keeps their icons, enabled state and check
 * mark in step with the workspace. The constructor does the wiring: clicks go to workspace
 * commands, workspace signals come back to updateViewOptions and updateInspector, and palette
 * changes arrive through an event filter. Icon changes end in paintSymbols, which draws the
 * buttons from the toolbar's current text colour and the stored options symbol. The New menu is
 * filled once, while the View Options menu is rebuilt whenever it is about to open.
 */
#include "ui/window/toolbar.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QMenu>
#include <QPalette>
#include <QSizePolicy>
#include <QToolBar>
#include <QToolButton>

#include "core/key_text.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/menu_builder.h"
#include "ui/window/library_view.h"
#include "workspace/list_menus.h"
#include "workspace/menu_commands.h"

namespace orvanta::ui::window {
namespace {

using workspace::Workspace;

// The application's font, held against what the window's content sets.
QFont ownFont() {
  QFont font = QApplication::font();
  // With every property marked as set, Qt has nothing left to inherit, so a font given to a parent
  // widget does not reach the button.
  font.setResolveMask(QFont::AllPropertiesResolved);
  return font;
}

// Appends at the end of the toolbar, so the order of the calls is the order on screen.
QToolButton* addButton(QToolBar& toolbar, const char* name,
                       const QString& label, const QString& help) {
  auto* button = new QToolButton(&toolbar);
  button->setObjectName(QString::fromLatin1(name));
  button->setText(label);
  button->setAccessibleName(label);
  button->setToolTip(help);
  button->setAutoRaise(true);
  button->setFont(ownFont());
  toolbar.addWidget(button);
  return button;
}

// Empties `menu`, its submenus too, and fills it with `entries`.
void refill(QMenu& menu, const std::vector<core::MenuEntry>& entries) {
  menu.clear();
  // clear() leaves submenus alive, as they are child widgets of the menu; without this loop each
  // refill would leave another set behind.
  for (QMenu* sub : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) {
    delete sub;
  }
  common::fillMenu(menu, entries);
}

}  // namespace

ToolbarControls::ToolbarControls(Workspace& workspace, QToolBar& toolbar,
                                 LibraryView* view)
    : QObject(&toolbar),
      workspace_(workspace),
      toolbar_(toolbar),
      view_(view),
      new_(addButton(toolbar, "toolbar-new", QStringLiteral("New"),
                     core::keyText(QStringLiteral("New Task (⌘N)")))),
      newMenu_(new QMenu(new_)),
      find_(addButton(toolbar, "toolbar-quick-find",
                      QStringLiteral("Quick Find"),
                      core::keyText(QStringLiteral("Quick Find (⌘K)")))),
      options_(nullptr),
      optionsMenu_(nullptr),
      inspector_(nullptr) {
  // A click on New is a new task; its arrow opens the menu.
  new_->setPopupMode(QToolButton::MenuButtonPopup);
  newMenu_->setObjectName(QStringLiteral("new-menu"));
  common::fillMenu(*newMenu_, workspace::newMenu(workspace_));
  new_->setMenu(newMenu_);
  connect(new_, &QToolButton::clicked, this,
          [this] { workspace_.startNewTask(); });
  connect(find_, &QToolButton::clicked, this, [this] {
    workspace::openSheet(workspace_, workspace::sheet::Find{});
  });

  // The expanding empty widget takes the spare width and pushes the buttons added after it to the
  // far end. That is why options_ and inspector_ start as null and are made only here in the body.
  auto* space = new QWidget(&toolbar);
  space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar.addWidget(space);

  options_ =
      addButton(toolbar, "toolbar-view-options", QStringLiteral("View Options"),
                QStringLiteral("Sort and filter"));
  optionsMenu_ = new QMenu(options_);
  optionsMenu_->setObjectName(QStringLiteral("view-options-menu"));
  options_->setPopupMode(QToolButton::InstantPopup);
  options_->setMenu(optionsMenu_);
  connect(optionsMenu_, &QMenu::aboutToShow, this,
          &ToolbarControls::refillViewOptions);

  inspector_ =
      addButton(toolbar, "toolbar-inspector", QStringLiteral("Inspector"),
                core::keyText(QStringLiteral("Show details (⌥⌘I)")));
  inspector_->setCheckable(true);
  // Qt has already flipped the check mark when clicked arrives, so the handler ends by reading the
  // real state back from the workspace.
  connect(inspector_, &QToolButton::clicked, this, [this] {
    const auto toggle = [this] { workspace::toggleInspector(workspace_); };
    if (view_ != nullptr) {
      view_->slideInspector(toggle);
    } else {
      toggle();
    }
    updateInspector();  // also when nothing changed
  });

  for (auto signal : {&Workspace::contextChanged, &Workspace::tagChanged,
                      &Workspace::sortChanged}) {
    connect(&workspace_, signal, this, &ToolbarControls::updateViewOptions);
  }
  for (auto signal :
       {&Workspace::routeChanged, &Workspace::showInspectorChanged}) {
    connect(&workspace_, signal, this, &ToolbarControls::updateInspector);
  }
  toolbar.installEventFilter(this);
  updateViewOptions();
  updateInspector();
  // Needed even after updateViewOptions, which returns without painting when the symbol equals the
  // stored one. All four buttons must exist by now.
  paintSymbols();
}

bool ToolbarControls::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &toolbar_ &&
      (event->type() == QEvent::PaletteChange ||
       event->type() == QEvent::ApplicationPaletteChange)) {
    paintSymbols();
  }
  return QObject::eventFilter(watched, event);
}

void ToolbarControls::refillViewOptions() {
  refill(*optionsMenu_, workspace::viewOptionsMenu(workspace_));
}

void ToolbarControls::updateViewOptions() {
  const QString symbol =
      QString::fromStdString(workspace::viewOptionsSymbol(workspace_));
  // Many context, tag or sort changes leave the symbol as it was, and then no icon is redrawn.
  if (symbol == optionsSymbol_) return;
  optionsSymbol_ = symbol;
  paintSymbols();
}

void ToolbarControls::updateInspector() {
  inspector_->setEnabled(workspace::inspectorAvailable(workspace_));
  // setChecked does not emit clicked, so this cannot start another toggle.
  inspector_->setChecked(workspace_.showInspector());
}

void ToolbarControls::paintSymbols() {
  // The colour is passed in when an icon is made, so a palette change needs new icons.
  const QColor color = toolbar_.palette().color(QPalette::ButtonText);
  const auto paint = [&color](QToolButton& button, const QString& symbol) {
    button.setIcon(common::IconCatalog::icon(symbol, color));
  };
  paint(*new_, QStringLiteral("plus"));
  paint(*find_, QStringLiteral("text.magnifyingglass"));
  paint(*options_, optionsSymbol_);
  paint(*inspector_, QStringLiteral("sidebar.right"));
}

}  // namespace orvanta::ui::window
