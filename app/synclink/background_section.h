#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "core/clock.h"
#include "engine/pair_transport.h"
#include "synclink/sync_background.h"
#include "synclink/sync_controller.h"
#include "system/agent_switch.h"

// The state behind the Sync pane's "Sync after quitting" section: the
// agent switch over sync after quitting, whose status read waits for the
// controller to be idle and starts again whenever the scene or the
// connection changes. Main thread only; the controller and clock must
// outlive the section.
namespace orvanta::synclink {

// Runs one action of sync after quitting for the open library and answers
// its report; throws what the action throws.
using BackgroundSource =
    std::function<QCoro::Task<SyncBackground::Report>(SyncBackground::Action)>;

// Each action over a SyncBackground of its own for the library of
// `transport`, which must outlive the source and be the engine program's
// connection (else every action throws engine::BackendError).
[[nodiscard]] BackgroundSource engineBackground(
    engine::PairTransport& transport);

// What the section shows of a report: on while registered and opted in.
[[nodiscard]] system::AgentSwitch::Facts factsOf(
    const SyncBackground::Report& report);

class BackgroundSection final : public QObject {
  Q_OBJECT

 public:
  // What the status read is bound to: a change of any field restarts it.
  struct StateKey {
    Qt::ApplicationState phase = Qt::ApplicationInactive;
    bool linked = false;
    bool incomplete = false;
    bool paused = false;
    friend bool operator==(const StateKey&, const StateKey&) = default;
  };

  BackgroundSection(SyncController& controller, BackgroundSource source,
                    core::Clock& clock, QObject* parent = nullptr);

  [[nodiscard]] system::AgentSwitch& agent() { return agent_; }
  [[nodiscard]] const system::AgentSwitch& agent() const { return agent_; }
  [[nodiscard]] StateKey key() const;

  // The report's message, or the checking text before a report.
  [[nodiscard]] QString footer() const;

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

  SyncController& controller_;
  BackgroundSource source_;
  system::AgentSwitch agent_;
  std::optional<StateKey> running_;
};

}  // namespace orvanta::synclink
