#pragma once

#include <QtGlobal>

// Springs for the views' motions, as easing shares. Pure; any thread.
namespace orvanta::ui::common {

// The share of its way that a spring of `response` seconds and `damping`
// (1 critical, below 1 overshooting) has covered at `progress` (0 to 1) of
// a motion `seconds` long, scaled so that the motion ends exactly on its
// target. `damping` is clamped to (0, 1].
[[nodiscard]] qreal springShare(qreal progress, qreal response, qreal damping,
                                qreal seconds);

// springShare of a critically damped spring.
[[nodiscard]] qreal criticalSpringShare(qreal progress, qreal response,
                                        qreal seconds);

}  // namespace orvanta::ui::common
