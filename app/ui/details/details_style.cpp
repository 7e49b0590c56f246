#include "ui/details/details_style.h"

#include <QPalette>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::details {

QFont fontOf(double size, QFont::Weight weight, double z) {
  QFont font;
  font.setPixelSize(static_cast<int>(size));
  font.setWeight(weight);
  return common::scaledFont(font, z);
}

QColor secondaryColour(const QWidget& widget) {
  return common::tintColor(workspace::Tint::secondary, &widget);
}

void setTextColour(QWidget& widget, const QColor& colour) {
  QPalette palette = widget.palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget.setPalette(palette);
}

QPushButton* linkButton(const QString& text, const char* icon,
                        QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  const QColor link = parent->palette().color(QPalette::Link);
  if (icon != nullptr) {
    button->setIcon(common::IconCatalog::icon(QString::fromLatin1(icon), link));
  }
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: none; padding: 0; text-align: "
                     "left; color: %1; }")
          .arg(link.name()));
  return button;
}

}  // namespace orvanta::ui::details
