/*
 * Builds the gradient symbol of a sheet's header and gives a button its highlighted look. Both
 * work from what the widget holds at the time of the call (zoom, pixel ratio, palette), so later
 * changes of these need another call.
 */
#include "ui/common/sheet_parts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::common {

QLabel* gradientSymbol(const QString& name, double points, QWidget* parent) {
  const int side = scaledLength(points, textZoomOf(parent));
  // Black serves only as a stencil: the fill below replaces the colour and keeps the alpha.
  QPixmap pixmap = IconCatalog::pixmap(name, QSize(side, side), Qt::black,
                                       parent->devicePixelRatioF());
  {
    QPainter painter(&pixmap);
    // SourceIn paints the gradient only where the symbol is opaque, in proportion to its alpha, so
    // smooth edges survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient gradient(0, 0, 0, side);
    const QColor blue = tintColor(workspace::Tint::blue, parent);
    gradient.setColorAt(0, blue.lighter(135));
    gradient.setColorAt(1, blue);
    painter.fillRect(QRectF(0, 0, side, side), gradient);
  }
  auto* label = new QLabel(parent);
  label->setPixmap(pixmap);
  label->setFixedSize(side, side);
  return label;
}

void makeProminent(QAbstractButton& button) {
  // Works on a copy, since a widget takes palette changes only through setPalette.
  QPalette palette = button.palette();
  // A disabled button keeps the plain look.
  for (auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Button,
                     palette.color(group, QPalette::Highlight));
    palette.setColor(group, QPalette::ButtonText,
                     palette.color(group, QPalette::HighlightedText));
  }
  button.setPalette(palette);
}

}  // namespace orvanta::ui::common
