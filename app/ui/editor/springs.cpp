/*
 * Evaluates a spring's easing curve in closed form, keeping no state between calls.
 */
#include "ui/editor/springs.h"

#include <algorithm>
#include <cmath>

namespace orvanta::ui::editor {

qreal criticalSpringShare(qreal progress, qreal response, qreal seconds) {
  // x(t) = 1 - (1 + wt) e^(-wt), w = 2 pi / response.
  const qreal omega = 2 * 3.14159265358979323846 / response;
  const auto at = [](qreal wt) { return 1 - (1 + wt) * std::exp(-wt); };
  const qreal p = std::clamp<qreal>(progress, 0, 1);
  // With response equal to seconds, the raw curve ends at about 0.986; the division lifts that to
  // 1.
  return at(omega * seconds * p) / at(omega * seconds);
}

}  // namespace orvanta::ui::editor
