#pragma once

#include <QColor>
#include <QFont>

class QPushButton;
class QString;
class QWidget;

// The drawing helpers the inspector's panels share. Main thread only.
namespace orvanta::ui::details {

// A font of `size` pixels in `weight`, scaled by the text zoom `z`.
[[nodiscard]] QFont fontOf(double size, QFont::Weight weight, double z);
// The secondary text colour in `widget`'s appearance.
[[nodiscard]] QColor secondaryColour(const QWidget& widget);
// Draws `widget`'s texts (window, edit and button text) in `colour`.
void setTextColour(QWidget& widget, const QColor& colour);
// A flat button in the link colour, with the symbol `icon` unless null.
[[nodiscard]] QPushButton* linkButton(const QString& text, const char* icon,
                                      QWidget* parent);

}  // namespace orvanta::ui::details
