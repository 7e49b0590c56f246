#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// The text styles of the sheets, as sizes from the body text, each scaled by
// the text zoom `z`. Main thread only (the platform's fonts).
namespace orvanta::ui::common {

// A point below the body text.
[[nodiscard]] QFont calloutFont(double z);
// Two points above the body text.
[[nodiscard]] QFont title3Font(double z);
// Four points above the body text.
[[nodiscard]] QFont title2Font(double z);
// `font` in semibold.
[[nodiscard]] QFont semibold(QFont font);
// `font` in bold.
[[nodiscard]] QFont bold(QFont font);
// `font` in medium weight.
[[nodiscard]] QFont medium(QFont font);

// Draws `widget`'s text (its palette's window text) in `color`.
void setTextColor(QWidget& widget, const QColor& color);

}  // namespace orvanta::ui::common
