#pragma once

#include <QColor>
#include <QFont>

class QLabel;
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
// Shows `text` in `label` with `pixels` of extra space between its lines
// (the label's text becomes rich text; its accessible name stays `text`).
void setSpacedText(QLabel& label, const QString& text, double pixels);
// A flat button in the link colour, with the symbol `icon` unless null.
[[nodiscard]] QPushButton* linkButton(const QString& text, const char* icon,
                                      QWidget* parent);
// A link button whose text wraps to at most `lines` lines, the last cut
// with an ellipsis; text() stays the whole text.
[[nodiscard]] QPushButton* wrappingLinkButton(const QString& text,
                                              const char* icon, int lines,
                                              QWidget* parent);

}  // namespace orvanta::ui::details
