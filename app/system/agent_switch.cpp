/*
 * Holds what a toggle for an agent shows: the last report, an error text and a busy flag, filled
 * by asynchronous calls to one source. Showing the section or changing its phase starts a refresh
 * that waits until other work is done, and a toggle sends its change through the same apply(). Two
 * tokens decide which answers still count: refresh_ belongs to the latest refresh, alive_ to the
 * current showing.
 */
#include "system/agent_switch.h"

#include <exception>
#include <utility>

#include "core/errors.h"

namespace orvanta::system {

AgentSwitch::AgentSwitch(Source source, core::Clock& clock, Working working,
                         QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      clock_(clock),
      working_(std::move(working)) {}

AgentSwitch::~AgentSwitch() {
  // An answer that arrives later finds its token cancelled, and apply() returns before writing to
  // members.
  refresh_.cancel();
  alive_.cancel();
}

bool AgentSwitch::toggleEnabled() const {
  // A registered agent can always be switched off.
  return !busy_ && !(working_ && working_()) && report_.has_value() &&
         (report_->canEnable || report_->registered);
}

QString AgentSwitch::hint() const {
  return report_.has_value() ? report_->message : QString();
}

QCoro::Task<> AgentSwitch::apply(Change change, core::CancelToken token) {
  // Stored for later because co_await is not allowed inside a catch handler, and a failure is
  // followed by a second request.
  std::exception_ptr failure;
  std::optional<Facts> answer;
  try {
    answer = co_await source_(change);
  } catch (...) {
    failure = std::current_exception();
  }
  if (token.isCancelled()) co_return;
  if (!failure) {
    report_ = std::move(answer);
    problem_.reset();
    emit changed();
    co_return;
  }
  // The toggle never stays at a value nobody read: the status again.
  std::optional<Facts> status;
  try {
    status = co_await source_(Change::kStatus);
  } catch (...) {
    status.reset();  // the first failure is the one shown
  }
  if (token.isCancelled()) co_return;
  // Empty when the status request failed too, which keeps the toggle disabled.
  report_ = std::move(status);
  problem_ = core::describe(failure);
  emit changed();
}

QCoro::Task<> AgentSwitch::refreshWhenIdle(core::CancelToken token) {
  while (working_ && working_() && !token.isCancelled()) {
    const bool slept = co_await clock_.sleep(kIdleStep, token);
    if (!slept) co_return;
  }
  if (token.isCancelled()) co_return;
  // A window in the background keeps its last report.
  if (phase_ != Qt::ApplicationActive && report_.has_value()) co_return;
  if (busy_) co_return;
  co_await apply(Change::kStatus, token);
}

void AgentSwitch::show(Qt::ApplicationState phase) {
  if (shown_) {
    setPhase(phase);
    return;
  }
  shown_ = true;
  phase_ = phase;
  restart();
}

void AgentSwitch::setPhase(Qt::ApplicationState phase) {
  if (phase == phase_) return;
  phase_ = phase;
  restart();
}

void AgentSwitch::restart() {
  if (!shown_) return;
  // Cancelled before it is replaced; otherwise the earlier refresh could no longer be stopped.
  refresh_.cancel();
  refresh_ = core::CancelToken();
  core::spawn(this, refreshWhenIdle(refresh_));
}

void AgentSwitch::stop() { refresh_.cancel(); }

void AgentSwitch::hide() {
  if (!shown_) return;
  shown_ = false;
  refresh_.cancel();
  // A section that comes back starts empty and asks again.
  alive_.cancel();
  // A change still in flight keeps the cancelled token and will not clear busy_, so that is done
  // here.
  alive_ = core::CancelToken();
  const bool had = report_.has_value() || busy_ || problem_.has_value();
  report_.reset();
  busy_ = false;
  problem_.reset();
  if (had) emit changed();
}

void AgentSwitch::toggle(bool on) {
  busy_ = true;
  emit changed();
  core::spawn(this, change(on ? Change::kEnable : Change::kDisable, alive_));
}

QCoro::Task<> AgentSwitch::change(Change change, core::CancelToken token) {
  co_await apply(change, token);
  if (token.isCancelled()) co_return;
  busy_ = false;
  emit changed();
}

}  // namespace orvanta::system
