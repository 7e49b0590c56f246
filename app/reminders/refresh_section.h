#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "reminders/reminder_background.h"
#include "reminders/reminder_controller.h"
#include "system/agent_switch.h"
#include "workspace/workspace.h"

// The state behind the Reminders pane's background refresh section: the
// agent switch over the reminder background agent, whose status read
// starts again whenever the scene, reminders' being on or the notification
// permission changes. Main thread only; the controller and clock must
// outlive the section.
namespace orvanta::reminders {

// Runs one operation of the reminder background agent for the open
// library and answers its report; throws what the operation throws.
using RefreshSource = std::function<QCoro::Task<ReminderBackground::Report>(
    ReminderBackground::Operation)>;

// Each operation over a ReminderBackground of its own for the library of
// `workspace` (its connection and location, the engine beside the app);
// the workspace must outlive the source.
[[nodiscard]] RefreshSource workspaceRefresh(workspace::Workspace& workspace);

// What the section shows of a report: on while registered.
[[nodiscard]] system::AgentSwitch::Facts factsOf(
    const ReminderBackground::Report& report);

class RefreshSection final : public QObject {
  Q_OBJECT

 public:
  // What the status read is bound to: a change of any field restarts it.
  struct StateKey {
    Qt::ApplicationState phase = Qt::ApplicationInactive;
    bool enabled = false;
    ReminderAuthorization permission = ReminderAuthorization::kUnavailable;
    friend bool operator==(const StateKey&, const StateKey&) = default;
  };

  RefreshSection(ReminderController& reminders, RefreshSource source,
                 core::Clock& clock, QObject* parent = nullptr);

  [[nodiscard]] system::AgentSwitch& agent() { return agent_; }
  [[nodiscard]] const system::AgentSwitch& agent() const { return agent_; }
  [[nodiscard]] StateKey key() const;
  // Only an agent waiting for the user's approval offers the way there.
  [[nodiscard]] bool approvalShown() const;

  // The section is on screen in `phase`.
  void shown(Qt::ApplicationState phase);
  // The scene's phase changed.
  void setPhase(Qt::ApplicationState phase);
  // The section left the screen; it starts empty when it comes back.
  void hidden();

 private:
  QCoro::Task<system::AgentSwitch::Facts> facts(
      system::AgentSwitch::Change change);
  void follow();

  ReminderController& reminders_;
  RefreshSource source_;
  system::AgentSwitch agent_;
  std::optional<StateKey> running_;
};

}  // namespace orvanta::reminders
