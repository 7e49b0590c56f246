#include "synclink/background_section.h"

#include <exception>
#include <utility>

#include "core/errors.h"
#include "engine/backend.h"
#include "engine/backend_error.h"

namespace orvanta::synclink {
namespace {

QCoro::Task<SyncBackground::Report> runOn(engine::PairTransport& transport,
                                          SyncBackground::Action action) {
  auto* engine = dynamic_cast<engine::ZorvilBackend*>(&transport);
  if (engine == nullptr) {
    throw engine::BackendError(
        QStringLiteral("Sync after quitting needs the engine program."), 0);
  }
  SyncBackground background = SyncBackground::make(*engine);
  co_return co_await background.run(action);
}

}  // namespace

BackgroundSource engineBackground(engine::PairTransport& transport) {
  return [&transport](SyncBackground::Action action) {
    return runOn(transport, action);
  };
}

BackgroundSection::BackgroundSection(SyncController& controller,
                                     BackgroundSource source,
                                     core::Clock& clock, QObject* parent)
    : QObject(parent),
      controller_(controller),
      source_(std::move(source)),
      clock_(clock) {
  using C = SyncController;
  for (void (C::*changed)() :
       {&C::receiptChanged, &C::incompleteChanged, &C::pausedChanged}) {
    connect(&controller, changed, this,
            &BackgroundSection::restartIfKeyChanged);
  }
  connect(&controller, &C::workingChanged, this, &BackgroundSection::changed);
}

BackgroundSection::~BackgroundSection() {
  refresh_.cancel();
  alive_.cancel();
}

BackgroundSection::StateKey BackgroundSection::key() const {
  return {.phase = phase_,
          .linked = controller_.receipt().linked,
          .incomplete = controller_.incomplete(),
          .paused = controller_.paused()};
}

bool BackgroundSection::toggleOn() const {
  return report_.has_value() && report_->registered && report_->optedIn;
}

bool BackgroundSection::toggleEnabled() const {
  // A registered agent can always be switched off.
  return !busy_ && !controller_.working() && report_.has_value() &&
         (report_->canEnable || report_->registered);
}

QString BackgroundSection::footer() const {
  if (!report_.has_value()) return QStringLiteral("Checking background sync…");
  return QString::fromStdString(report_->message);
}

QString BackgroundSection::hint() const {
  return report_.has_value() ? QString::fromStdString(report_->message)
                             : QString();
}

QCoro::Task<> BackgroundSection::apply(Action action, core::CancelToken token) {
  std::exception_ptr failure;
  std::optional<Report> answer;
  try {
    answer = co_await source_(action);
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
  std::optional<Report> status;
  try {
    status = co_await source_(Action::status);
  } catch (...) {
    status.reset();  // the first failure is the one shown
  }
  if (token.isCancelled()) co_return;
  report_ = std::move(status);
  problem_ = core::describe(failure);
  emit changed();
}

QCoro::Task<> BackgroundSection::refreshWhenIdle(core::CancelToken token) {
  // The status read takes the library's transaction: the application's own
  // sync operations go first.
  while (controller_.working() && !token.isCancelled()) {
    const bool slept = co_await clock_.sleep(kIdleStep, token);
    if (!slept) co_return;
  }
  if (token.isCancelled()) co_return;
  if (phase_ != Qt::ApplicationActive && report_.has_value()) co_return;
  if (busy_) co_return;
  co_await apply(Action::status, token);
}

void BackgroundSection::shown(Qt::ApplicationState phase) {
  phase_ = phase;
  if (shown_) {
    restartIfKeyChanged();
    return;
  }
  shown_ = true;
  restart();
}

void BackgroundSection::setPhase(Qt::ApplicationState phase) {
  phase_ = phase;
  restartIfKeyChanged();
}

void BackgroundSection::hidden() {
  if (!shown_) return;
  shown_ = false;
  running_.reset();
  refresh_.cancel();
  // A section that comes back starts empty and asks again.
  alive_.cancel();
  alive_ = core::CancelToken();
  const bool had = report_.has_value() || busy_ || problem_.has_value();
  report_.reset();
  busy_ = false;
  problem_.reset();
  if (had) emit changed();
}

void BackgroundSection::restartIfKeyChanged() {
  if (!shown_ || running_ == key()) return;
  // The pane takes the section away from a connection that is not linked
  // or needs attention: nothing to read for it.
  const StateKey now = key();
  if (!now.linked || now.incomplete) {
    refresh_.cancel();
    running_ = now;
    return;
  }
  restart();
}

void BackgroundSection::restart() {
  refresh_.cancel();
  refresh_ = core::CancelToken();
  running_ = key();
  core::spawn(this, refreshWhenIdle(refresh_));
}

void BackgroundSection::toggle(bool on) {
  busy_ = true;
  emit changed();
  core::spawn(this, change(on ? Action::enable : Action::disable, alive_));
}

QCoro::Task<> BackgroundSection::change(Action action,
                                        core::CancelToken token) {
  co_await apply(action, token);
  if (token.isCancelled()) co_return;
  busy_ = false;
  emit changed();
}

}  // namespace orvanta::synclink
