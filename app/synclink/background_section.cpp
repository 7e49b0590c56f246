/*
 * Connects the background sync switch of a settings section to the engine and to the sync
 * controller. The switch asks facts() for a change, which runs the matching action through the
 * source and turns the report into the switch's facts. Controller signals lead to follow(), which
 * restarts or stops the switch only when the remembered key differs from the current state. That
 * key is refreshed whenever the section is shown or its phase changes, and dropped when it is
 * hidden.
 */
#include "synclink/background_section.h"

#include <utility>

#include "engine/backend.h"
#include "engine/backend_error.h"

namespace orvanta::synclink {
namespace {

using Change = system::AgentSwitch::Change;

QCoro::Task<SyncBackground::Report> runOn(engine::PairTransport& transport,
                                          SyncBackground::Action action) {
  // Only the engine backend can run these actions; with another transport the call throws, and the
  // caller sees it when awaiting.
  auto* engine = dynamic_cast<engine::ZorvilBackend*>(&transport);
  if (engine == nullptr) {
    throw engine::BackendError(
        QStringLiteral("Sync after quitting needs the engine program."), 0);
  }
  SyncBackground background = SyncBackground::make(*engine);
  // Awaited here and not passed on as a task, because `background` lives in this coroutine's frame
  // and must last until the run ends.
  co_return co_await background.run(action);
}

SyncBackground::Action actionOf(Change change) {
  switch (change) {
    case Change::kEnable:
      return SyncBackground::Action::enable;
    case Change::kDisable:
      return SyncBackground::Action::disable;
    case Change::kStatus:
      break;
  }
  return SyncBackground::Action::status;
}

}  // namespace

// The source keeps a reference: `transport` must outlive it and the tasks it starts.
BackgroundSource engineBackground(engine::PairTransport& transport) {
  return [&transport](SyncBackground::Action action) {
    return runOn(transport, action);
  };
}

// On takes both registration and consent: registered without opting in gives `on` false but
// `registered` true.
system::AgentSwitch::Facts factsOf(const SyncBackground::Report& report) {
  return {.status = report.status,
          .on = report.registered && report.optedIn,
          .registered = report.registered,
          .canEnable = report.canEnable,
          .message = QString::fromStdString(report.message)};
}

BackgroundSection::BackgroundSection(SyncController& controller,
                                     BackgroundSource source,
                                     core::Clock& clock, QObject* parent)
    : QObject(parent),
      controller_(controller),
      source_(std::move(source)),
      // The status read takes the library's transaction: the
      // application's own sync operations go first.
      agent_([this](Change change) { return facts(change); }, clock,
             [this] { return controller_.working(); }) {
  using C = SyncController;
  // These three signals report the parts of the key that come from the controller.
  for (void (C::*changed)() :
       {&C::receiptChanged, &C::incompleteChanged, &C::pausedChanged}) {
    connect(&controller, changed, this, &BackgroundSection::follow);
  }
  // Work starting or ending is no part of the key; it goes straight to the switch, whose last
  // constructor argument asks working().
  connect(&controller, &C::workingChanged, &agent_,
          &system::AgentSwitch::changed);
}

QCoro::Task<system::AgentSwitch::Facts> BackgroundSection::facts(
    Change change) {
  const SyncBackground::Report report = co_await source_(actionOf(change));
  co_return factsOf(report);
}

BackgroundSection::StateKey BackgroundSection::key() const {
  return {.phase = agent_.phase(),
          .linked = controller_.receipt().linked,
          .incomplete = controller_.incomplete(),
          .paused = controller_.paused()};
}

QString BackgroundSection::footer() const {
  // No report has come in yet, so there is no message to show.
  if (!agent_.report().has_value()) {
    return QStringLiteral("Checking background sync…");
  }
  return agent_.report()->message;
}

void BackgroundSection::shown(Qt::ApplicationState phase) {
  agent_.show(phase);
  // Taken after show(), so that the key holds the new phase and the next signal without a real
  // change restarts nothing.
  running_ = key();
}

void BackgroundSection::setPhase(Qt::ApplicationState phase) {
  agent_.setPhase(phase);
  running_ = key();
}

void BackgroundSection::hidden() {
  agent_.hide();
  // Without a key, nothing remembered from this showing can match later.
  running_.reset();
}

void BackgroundSection::follow() {
  // A receipt that changes without altering `linked` leaves the key equal and ends here, which
  // spares a needless status read.
  if (!agent_.shown() || running_ == key()) return;
  running_ = key();
  // The pane takes the section away from a connection that is not linked
  // or needs attention: nothing to read for it.
  if (!running_->linked || running_->incomplete) {
    agent_.stop();
    return;
  }
  agent_.restart();
}

}  // namespace orvanta::synclink
