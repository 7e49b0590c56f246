#pragma once

#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

// Small pieces the sheets share. Main thread only (widgets).
namespace orvanta::ui::common {

// A header's symbol: `name` at `points` (scaled by `parent`'s text zoom),
// filled top to bottom with a gradient of the accent blue.
[[nodiscard]] QLabel* gradientSymbol(const QString& name, double points,
                                     QWidget* parent);

// The prominent look of a sheet's main button: its text on the highlight
// colour while enabled.
void makeProminent(QAbstractButton& button);

}  // namespace orvanta::ui::common
