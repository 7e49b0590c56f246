/*
 * Turns a timer, a window's activation and a changed store revision into calls on the controller.
 * The constructor spawns the timer loop, and `update` spawns the work for the other two. One
 * cancel token lasts as long as the object and ends the loop; the other is replaced at each
 * counted revision change, so that a newer change ends the older wait.
 */
#include "synclink/sync_activity.h"

#include <utility>

namespace orvanta::synclink {

SyncActivity::SyncActivity(SyncController& controller,
                           core::WindowState& windows, core::Clock& clock,
                           QObject* parent)
    : QObject(parent),
      controller_(controller),
      windows_(windows),
      clock_(clock),
      notice_(noticeShown()) {
  connect(&controller, &SyncController::pausedChanged, this,
          &SyncActivity::followNotice);
  connect(&controller, &SyncController::incompleteChanged, this,
          &SyncActivity::followNotice);
  core::spawn(this, periodic(alive_));
}

SyncActivity::~SyncActivity() {
  alive_.cancel();
  debounce_.cancel();
}

bool SyncActivity::noticeShown() const {
  return controller_.paused() || controller_.incomplete();
}

void SyncActivity::followNotice() {
  const bool shown = noticeShown();
  // Two signals lead here, so a pause while the link is already incomplete changes nothing and is
  // not announced.
  if (shown == notice_) return;
  notice_ = shown;
  emit noticeShownChanged();
}

void SyncActivity::update(const std::optional<std::string>& revision,
                          bool active) {
  if (!seen_) {
    seen_ = true;
    revision_ = revision;
    active_ = active;
    return;
  }
  if (active != active_) {
    active_ = active;
    if (active) core::spawn(this, activated());
  }
  if (revision == revision_) return;
  // Stored before the checks below, so going from "a" to none to "b" starts no pass, while "b" to
  // "c" can.
  const std::optional<std::string> old = std::exchange(revision_, revision);
  // A first read, or a snapshot without history, starts nothing.
  if (!old.has_value() || !revision.has_value()) return;
  if (!controller_.receipt().linked) return;
  // Changes at 0 s and 0.5 s give one pass, at 1.4 s.
  debounce_.cancel();
  debounce_ = core::CancelToken();
  core::spawn(this, settle(debounce_));
}

QCoro::Task<> SyncActivity::periodic(core::CancelToken token) {
  co_await controller_.refresh();
  while (!token.isCancelled()) {
    if (windows_.anyWindowOnScreen() && controller_.receipt().linked &&
        !controller_.paused()) {
      co_await controller_.syncNow();
    }
    // A statement of its own: GCC 12 loses the frame's continuation with
    // the await inside a condition.
    const bool slept = co_await clock_.sleep(kPeriod, token);
    if (!slept) co_return;
  }
}

QCoro::Task<> SyncActivity::activated() {
  co_await controller_.refresh();
  co_await controller_.syncIfReady();
}

QCoro::Task<> SyncActivity::settle(core::CancelToken token) {
  const bool slept = co_await clock_.sleep(kSettle, token);
  // The token is checked too, in case it was cancelled after the sleep had run its course.
  if (!slept || token.isCancelled()) co_return;
  co_await controller_.syncIfReady();
}

}  // namespace orvanta::synclink
