/*
 * Builds the three text styles on one helper, which lowers the platform's general font by some
 * points and then applies the zoom.
 */
#include "ui/editor/fonts.h"

#include <QFontDatabase>
#include <algorithm>

#include "ui/common/text_zoom.h"

namespace orvanta::ui::editor {

namespace {

QFont bodyLess(double points, double z) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The floor keeps the size positive: a 2-point font less 2 gives 1, not 0.
  font.setPointSizeF(std::max(1.0, font.pointSizeF() - points));
  return common::scaledFont(font, z);
}

}  // namespace

QFont calloutFont(double z) { return bodyLess(1, z); }

QFont captionFont(double z) { return bodyLess(2, z); }

QFont headlineFont(double z) {
  QFont font = bodyLess(0, z);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace orvanta::ui::editor
