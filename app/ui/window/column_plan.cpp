/*
 * Works out from widths and zoom alone which columns fit and how wide the inspector may grow.
 */
#include "ui/window/column_plan.h"

#include <algorithm>

namespace orvanta::ui::window {

double ruleZoom(double zoom) { return std::max(zoom, 0.01); }

ColumnPlan columnPlan(double windowWidth, std::optional<double> sidebarWidth,
                      double zoom, bool inspectorWanted) {
  const double z = ruleZoom(zoom);
  const double w = (windowWidth > 0 ? windowWidth : 1060 * z) / z;
  const double s = sidebarWidth.has_value() ? *sidebarWidth / z : 224;
  ColumnPlan plan;
  plan.sidebarRoom = s;
  plan.inspectorIdeal = w >= 1160 ? 320 : w >= 800 ? 296 : 280;
  if (w < 710) {
    plan.sidebarFits = false;
    plan.inspectorSuppressed = inspectorWanted;
    plan.inspectorMax = 420;
    return plan;
  }
  // At zoom 1 with a window of 1060, a sidebar of 224 and the inspector wanted, the ideal is 296
  // and the list keeps 540, so the sidebar fits; 1060 - 520 - 224 leaves an inspector maximum of
  // 316.
  plan.sidebarFits = inspectorWanted
                         ? w >= 1040 && w - s - plan.inspectorIdeal >= 520
                         : w >= 760 && w - s >= 430;
  const double room = plan.sidebarFits ? w - 520 - s : w - 430;
  plan.inspectorMax =
      room >= plan.inspectorIdeal ? std::min(room, 420.0) : plan.inspectorIdeal;
  return plan;
}

}  // namespace orvanta::ui::window
