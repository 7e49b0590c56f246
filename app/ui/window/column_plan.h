#pragma once

#include <optional>

// The column rules of the library window, as pure functions of its
// measures. Widths are compared in unzoomed points: a measured width is
// divided by the zoom, taken as at least 0.01.
namespace orvanta::ui::window {

struct ColumnPlan {
  bool sidebarFits = true;
  double sidebarRoom = 224;  // the sidebar's unzoomed width
  double inspectorIdeal = 296;
  // The inspector is wanted, but the window is too narrow for its column:
  // it is shown as a sheet instead.
  bool inspectorSuppressed = false;
  double inspectorMax = 420;

  friend bool operator==(const ColumnPlan&, const ColumnPlan&) = default;
};

// The plan for a window `windowWidth` wide (not greater than 0: not yet
// measured, taken as 1060 at the zoom) with a sidebar `sidebarWidth` wide
// (none: never measured, taken as 224 unzoomed), at `zoom`, with the
// inspector wanted or not.
[[nodiscard]] ColumnPlan columnPlan(double windowWidth,
                                    std::optional<double> sidebarWidth,
                                    double zoom, bool inspectorWanted);

// The zoom the rules divide by: `zoom`, at least 0.01.
[[nodiscard]] double ruleZoom(double zoom);

}  // namespace orvanta::ui::window
