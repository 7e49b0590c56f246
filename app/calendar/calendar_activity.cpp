/*
 * Keeps the calendar context current. update passes a changed window of days on at once, while
 * provider changes, a new day, a new time zone and a return to active all go through
 * scheduleRefresh, which merges bursts into one refresh.
 */
#include "calendar/calendar_activity.h"

#include <utility>

#include "core/app_events.h"
#include "engine/snapshot_clock.h"

namespace orvanta::calendar {

CalendarActivity::CalendarActivity(CalendarContext& context, core::Clock& clock,
                                   QObject* parent)
    : QObject(parent), context_(context), clock_(clock) {
  connect(&context_.provider(), &CalendarProvider::changed, this,
          &CalendarActivity::scheduleRefresh);
  core::AppEvents& events = core::AppEvents::shared();
  connect(&events, &core::AppEvents::dayChanged, this,
          &CalendarActivity::scheduleRefresh);
  connect(&events, &core::AppEvents::timeZoneChanged, this,
          &CalendarActivity::scheduleRefresh);
}

CalendarActivity::~CalendarActivity() {
  if (pending_) pending_->cancel();
}

void CalendarActivity::update(const std::string& today, const std::string& last,
                              const std::string& timezone, bool active) {
  // Only a change to active counts, not the first value.
  const bool activated = active_.has_value() && !*active_ && active;
  active_ = active;
  CalendarContext::Window window{today, last, engine::calendarFor(timezone)};
  // The window is remembered even when `today` is empty, but then not loaded. window_ takes a copy
  // first because the members are moved out below.
  if (window != window_) {
    window_ = window;
    if (!today.empty()) {
      core::spawn(&context_,
                  context_.setWindow(std::move(window.today),
                                     std::move(window.last), window.zone));
    }
  }
  if (activated) scheduleRefresh();
}

void CalendarActivity::scheduleRefresh() {
  // Each trigger restarts the wait: two within kDebounce lead to one refresh, timed from the
  // second.
  if (pending_) pending_->cancel();
  const core::CancelToken token;
  pending_ = token;
  core::spawn(this, [this, token]() -> QCoro::Task<> {
    // A cancelled wait ends the task: a later trigger has taken over.
    co_await clock_.sleep(kDebounce, token);
    // Checked after the wait so that a superseded task does not refresh as well.
    if (token.isCancelled()) co_return;
    co_await context_.refresh();
  });
}

}  // namespace orvanta::calendar
