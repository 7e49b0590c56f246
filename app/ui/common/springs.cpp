/*
 * Evaluates the step response of a damped spring in closed form, then scales it so that the motion
 * ends at 1. Both `response` and `seconds` must be above 0, as the results are divided by them or
 * by values that vanish with them.
 */
#include "ui/common/springs.h"

#include <algorithm>
#include <cmath>

namespace orvanta::ui::common {

qreal springShare(qreal progress, qreal response, qreal damping,
                  qreal seconds) {
  const qreal omega = 2 * 3.14159265358979323846 / response;
  // Without damping the curve is 1 - cos(wt), which is 0 again at t = response, and the final
  // division could fail.
  const qreal zeta = std::clamp<qreal>(damping, 1e-3, 1);
  // Critical: x(t) = 1 - (1 + wt) e^(-wt). Under: x(t) = 1 - e^(-zwt)
  // (cos(wd t) + zw/wd sin(wd t)), wd = w sqrt(1 - z^2).
  const qreal damped = omega * std::sqrt(1 - zeta * zeta);
  const auto at = [&](qreal t) {
    // At damping 1 `damped` is 0, and the general form would divide by it.
    if (damped < 1e-9) return 1 - (1 + omega * t) * std::exp(-omega * t);
    return 1 - std::exp(-zeta * omega * t) *
                   (std::cos(damped * t) +
                    zeta * omega / damped * std::sin(damped * t));
  };
  const qreal p = std::clamp<qreal>(progress, 0, 1);
  // For response 0.2, damping 1 and 0.3 seconds, at(seconds) is about 0.9992; dividing by it
  // closes that gap.
  return at(seconds * p) / at(seconds);
}

qreal criticalSpringShare(qreal progress, qreal response, qreal seconds) {
  return springShare(progress, response, 1, seconds);
}

}  // namespace orvanta::ui::common
