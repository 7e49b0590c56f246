#pragma once

#include <optional>

class QWidget;

namespace orvanta::ui::sheets {

// Gives the dialog that comes to show `content` (the router's) a
// common::ScaledSheetFrame of `width` × `height` points, once, as soon as
// `content` is placed in it. Main thread only.
void frameSheet(QWidget& content, double width,
                std::optional<double> height = std::nullopt);

}  // namespace orvanta::ui::sheets
