/*
 * Works out the list column's measures, and puts a window back to its former size after an action
 * that widened it.
 */
#include "ui/common/list_layout.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

#include "core/async.h"

namespace orvanta::ui::common {

ListMetrics listMetricsFor(double paneWidth, double z) {
  // 900 pixels at zoom 1.5 make w 600: inset 16, not narrow, width 600 - 32 = 568.
  const double w = paneWidth / std::max(z, 0.01);
  const double inset = w >= 680 ? 24 : w >= 520 ? 16 : 12;
  return {inset, w < 520, std::min(w, 848.0) - 2 * inset};
}

WindowWidthKeeper::Handle::Handle(core::Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {}

bool WindowWidthKeeper::shouldRestore(QSize before, QSize now, double growth) {
  // With growth 200, a window going from 900 to 1110 is 10 off and is restored; one going to 1130
  // is 30 off and is left alone.
  return std::abs(now.width() - before.width() - growth) <= 24 &&
         now.height() == before.height();
}

void WindowWidthKeeper::Handle::keepWidth(double growth,
                                          const std::function<void()>& action) {
  QWidget* window = view_ != nullptr ? view_->window() : nullptr;
  if (window == nullptr || window->isFullScreen()) {
    action();
    return;
  }
  // Checks from an earlier call compare their number with this and stop.
  const std::uint64_t generation = ++generation_;
  const QSize before = window->size();
  action();
  const QPointer<QWidget> kept = window;
  for (const double seconds : {0.05, 0.3, 0.6}) {
    core::spawn(this,
                [this, kept, generation, before, growth,
                 seconds](core::CancelToken token) -> QCoro::Task<> {
                  if (!co_await clock_.sleep(absl::Seconds(seconds), token))
                    co_return;
                  if (kept == nullptr || generation_ != generation) co_return;
                  // After a restore the growth is gone, so for a growth above 24 the later checks
                  // do nothing.
                  if (!shouldRestore(before, kept->size(), growth)) co_return;
                  kept->resize(before);
                  kept->update();
                });
  }
}

}  // namespace orvanta::ui::common
