#pragma once

#include <QString>

class QWidget;

namespace orvanta::testing {

// Lays `widget` out at its current size (its size hint when it has none yet),
// grabs it as the platform draws it (offscreen in CI) and writes
// <build>/screenshots/<name>.png; answers the path. For a person to open and
// look at: nothing compares the pixels. Throws std::runtime_error when the
// picture cannot be written. Main thread only.
QString saveScreenshot(QWidget& widget, const QString& name);

}  // namespace orvanta::testing
