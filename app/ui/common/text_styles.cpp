/*
 * Derives the sheets' fonts from the platform's general font by a point offset, a weight or both,
 * and recolours widget text. The weight functions take any font, so they can wrap a size, as in
 * semibold(title3Font(z)).
 */
#include "ui/common/text_styles.h"

#include <QFontDatabase>
#include <QPalette>
#include <QWidget>
#include <algorithm>

#include "ui/common/text_zoom.h"

namespace orvanta::ui::common {
namespace {

QFont bodyPlus(double points, double z) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The offset comes before the zoom: a 10 point body at 1.5 gives title3 (10 + 2) * 1.5 = 18. The
  // floor of 1 keeps the size valid, as Qt refuses sizes of 0 or less.
  font.setPointSizeF(std::max(1.0, font.pointSizeF() + points));
  return scaledFont(font, z);
}

}  // namespace

QFont calloutFont(double z) { return bodyPlus(-1, z); }

QFont title3Font(double z) { return bodyPlus(2, z); }

QFont title2Font(double z) { return bodyPlus(4, z); }

QFont semibold(QFont font) {
  font.setWeight(QFont::DemiBold);
  return font;
}

QFont bold(QFont font) {
  font.setWeight(QFont::Bold);
  return font;
}

QFont medium(QFont font) {
  font.setWeight(QFont::Medium);
  return font;
}

void setTextColor(QWidget& widget, const QColor& color) {
  QPalette palette = widget.palette();
  // Without a colour group this sets all of them, so disabled text takes the colour too.
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget.setPalette(palette);
}

}  // namespace orvanta::ui::common
