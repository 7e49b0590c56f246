#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

#include "ui/common/text_zoom.h"

// The import pages' shared text styles. Main thread only (widgets).
namespace orvanta::ui::imports::style {

inline double zoomOf(const QWidget* widget) {
  return common::textZoomOf(widget);
}

// The callout style: a little smaller than the body text.
inline QFont calloutFont(const QWidget* widget) {
  QFont font = common::bodyFont(zoomOf(widget));
  font.setPointSizeF(font.pointSizeF() * 0.92);
  return font;
}

inline void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  // Labels inside buttons draw in the button's text role.
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

}  // namespace orvanta::ui::imports::style
