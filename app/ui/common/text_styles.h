#pragma once

#include <QFont>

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

}  // namespace orvanta::ui::common
