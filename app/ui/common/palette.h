#pragma once

#include <QColor>
#include <QPalette>

#include "workspace/places.h"

class QWidget;

// The one palette of the views: each named tint in a light and a dark
// appearance. Any thread (plain values).
namespace orvanta::ui::common {

enum class Appearance { light, dark };

// The appearance a palette stands for: dark when its window colour is
// darker than its text.
[[nodiscard]] Appearance appearanceOf(const QPalette& palette);
// The appearance of `widget`'s palette (the application's without one).
[[nodiscard]] Appearance appearanceOf(const QWidget* widget);

[[nodiscard]] QColor tintColor(workspace::Tint tint, Appearance appearance);
[[nodiscard]] inline QColor tintColor(workspace::Tint tint,
                                      const QWidget* widget) {
  return tintColor(tint, appearanceOf(widget));
}

// The colours of task rows: the ring of a proposal, the background of a
// selected row, and priority A and B (and soon deadlines).
[[nodiscard]] QColor proposalTint(Appearance appearance);
[[nodiscard]] QColor selectionTint(Appearance appearance);
[[nodiscard]] QColor urgentTint(Appearance appearance);
[[nodiscard]] QColor warningTint(Appearance appearance);

}  // namespace orvanta::ui::common
