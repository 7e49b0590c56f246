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

// The same row colours by what they draw; priority B and the soon tone are
// two names that happen to share their values.
[[nodiscard]] inline QColor rowSelection(Appearance appearance) {
  return selectionTint(appearance);
}
[[nodiscard]] inline QColor checkDash(Appearance appearance) {
  return proposalTint(appearance);
}
[[nodiscard]] inline QColor priorityHigh(Appearance appearance) {
  return urgentTint(appearance);
}
[[nodiscard]] QColor priorityMedium(Appearance appearance);
[[nodiscard]] QColor toneSoon(Appearance appearance);

// The approve control of proposals (the row's pill and the inspector's
// buttons): its text and symbol on an unselected and on a selected row
// (the first also its divider, at 0.18), the fill of a hovered segment
// that can act (white text on it), and the fill at rest unselected and
// selected.
[[nodiscard]] QColor approveInk(Appearance appearance);
[[nodiscard]] QColor approveInkSelected(Appearance appearance);
[[nodiscard]] QColor approveFillHover(Appearance appearance);
[[nodiscard]] QColor approveFill(Appearance appearance);
[[nodiscard]] QColor approveFillSelected(Appearance appearance);

}  // namespace orvanta::ui::common
