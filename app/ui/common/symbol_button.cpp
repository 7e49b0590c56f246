/*
 * Makes a flat tool button owned by its parent, with one label as both tool tip and accessible
 * name.
 */
#include "ui/common/symbol_button.h"

#include <QPalette>

#include "ui/common/icon_catalog.h"

namespace orvanta::ui::common {

QToolButton* symbolToolButton(const QString& symbol, const QString& label,
                              QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  // Takes the text colour once, so `parent` must not be null and a later palette change needs a
  // new icon.
  button->setIcon(
      IconCatalog::icon(symbol, parent->palette().color(QPalette::Text)));
  button->setAccessibleName(label);
  button->setToolTip(label);
  return button;
}

}  // namespace orvanta::ui::common
