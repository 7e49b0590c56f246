#pragma once

#include <functional>
#include <optional>

class QWidget;

namespace orvanta::ui::sheets {

// Gives the dialog that comes to show `content` (the router's) a
// common::ScaledSheetFrame of `width` × `height` points, once, as soon as
// `content` is placed in it. Main thread only.
void frameSheet(QWidget& content, double width,
                std::optional<double> height = std::nullopt);

// While `held` answers true, the dialog that shows `content` refuses to
// close from its title bar or Escape; the sheet's own buttons, which go
// through Workspace::sheet, still close it. Set up as frameSheet is.
void holdSheetOpen(QWidget& content, std::function<bool()> held);

// The property the router sets on a dialog it closes itself.
inline constexpr char kSheetClosing[] = "orvantaSheetClosing";

}  // namespace orvanta::ui::sheets
