/*
 * Samples springShare for one critical and two underdamped springs, checking its ends, the clamp
 * and whether it passes the target, then compares criticalSpringShare with damping 1.
 */
#include "ui/common/springs.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvanta::ui::common {
namespace {

TEST(SpringShare, StartsAtZeroEndsOnTargetAndOvershootsOnlyUnderdamped) {
  struct Case {
    qreal response;
    qreal damping;
    qreal seconds;
    bool overshoots;
  };
  for (const Case& c : {Case{0.2, 1, 0.3, false}, Case{0.24, 0.85, 0.32, true},
                        Case{0.5, 0.5, 1.5, true}}) {
    // Names the damping in a failure message, as the cases share their checks.
    SCOPED_TRACE(c.damping);
    EXPECT_DOUBLE_EQ(springShare(0, c.response, c.damping, c.seconds), 0);
    EXPECT_DOUBLE_EQ(springShare(1, c.response, c.damping, c.seconds), 1);
    // Outside 0 … 1 the progress is clamped.
    EXPECT_DOUBLE_EQ(springShare(2, c.response, c.damping, c.seconds), 1);
    qreal last = 0;
    qreal peak = 0;
    bool rising = true;
    for (int i = 1; i <= 200; ++i) {
      const qreal share =
          springShare(i / 200.0, c.response, c.damping, c.seconds);
      // One step down makes this false for good; equal neighbours still count as rising.
      rising = rising && share >= last;
      peak = std::max(peak, share);
      last = share;
    }
    // The overshoot is small at damping 0.85, about 0.6 percent, so the 200 samples must lie close
    // enough to catch the peak.
    EXPECT_EQ(peak > 1, c.overshoots);
    EXPECT_EQ(rising, !c.overshoots);
  }
  EXPECT_DOUBLE_EQ(criticalSpringShare(0.4, 0.2, 0.3),
                   springShare(0.4, 0.2, 1, 0.3));
}

}  // namespace
}  // namespace orvanta::ui::common
