/*
 * Runs an agent switch on top of a source of background reports and restarts its status read when
 * reminders or their permission change. The switch asks through facts, which turns the change into
 * an operation, awaits the source and reduces the report to what is shown. running_ remembers the
 * key of the latest read, and follow compares against it.
 */
#include "reminders/refresh_section.h"

#include <utility>

#include "core/paths.h"

namespace orvanta::reminders {
namespace {

using Change = system::AgentSwitch::Change;
using Operation = ReminderBackground::Operation;

QCoro::Task<ReminderBackground::Report> runOn(workspace::Workspace& workspace,
                                              Operation operation) {
  // Lives in this coroutine's frame, so the report has to be awaited here; handing its task
  // straight back would leave it using a destroyed object.
  const ReminderBackground background(
      workspace.transport(), workspace.location(), core::engineExecutable());
  co_return co_await background.report(operation);
}

Operation operationOf(Change change) {
  switch (change) {
    case Change::kEnable:
      return Operation::kEnable;
    case Change::kDisable:
      return Operation::kDisable;
    case Change::kStatus:
      break;
  }
  return Operation::kStatus;
}

}  // namespace

RefreshSource workspaceRefresh(workspace::Workspace& workspace) {
  return
      [&workspace](Operation operation) { return runOn(workspace, operation); };
}

system::AgentSwitch::Facts factsOf(const ReminderBackground::Report& report) {
  // Both flags come from registered, so a registered agent shows as on even where the report's
  // active is false.
  return {.status = report.status,
          .on = report.registered,
          .registered = report.registered,
          .canEnable = report.canEnable,
          .message = report.message};
}

// source_ is declared before agent_, so it is ready before the switch can call facts and outlives
// the switch on destruction.
RefreshSection::RefreshSection(ReminderController& reminders,
                               RefreshSource source, core::Clock& clock,
                               QObject* parent)
    : QObject(parent),
      reminders_(reminders),
      source_(std::move(source)),
      agent_([this](Change change) { return facts(change); }, clock) {
  connect(&reminders, &ReminderController::reportChanged, this,
          &RefreshSection::follow);
}

QCoro::Task<system::AgentSwitch::Facts> RefreshSection::facts(Change change) {
  const ReminderBackground::Report report =
      co_await source_(operationOf(change));
  co_return factsOf(report);
}

RefreshSection::StateKey RefreshSection::key() const {
  return {.phase = agent_.phase(),
          .enabled = reminders_.report().settings.enabled,
          .permission = reminders_.report().authorization};
}

bool RefreshSection::approvalShown() const {
  return agent_.report().has_value() &&
         agent_.report()->status ==
             system::BackgroundAgentStatus::kRequiresApproval;
}

void RefreshSection::shown(Qt::ApplicationState phase) {
  agent_.show(phase);
  // Taken after the switch has the new phase, which is part of the key; an older key would make
  // the next follow restart the read for nothing.
  running_ = key();
}

void RefreshSection::setPhase(Qt::ApplicationState phase) {
  agent_.setPhase(phase);
  running_ = key();
}

void RefreshSection::hidden() {
  agent_.hide();
  running_.reset();
}

void RefreshSection::follow() {
  if (!agent_.shown() || running_ == key()) return;
  // Recorded before the restart, so a reportChanged raised meanwhile finds an equal key and does
  // not restart again.
  running_ = key();
  agent_.restart();
}

}  // namespace orvanta::reminders
