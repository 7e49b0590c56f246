#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"
#include "system/background_agent.h"

// The state behind a settings section that switches a background agent on
// and off: the agent's last report, the change the toggle runs (with the
// status read again after a failure) and the status read that runs while
// the section is on screen, again whenever the scene turns active or the
// owner says what the read depends on changed. Main thread only; the clock
// must outlive the switch.
namespace orvanta::system {

class AgentSwitch final : public QObject {
  Q_OBJECT

 public:
  enum class Change { kStatus, kEnable, kDisable };

  // What the section shows of an agent's report.
  struct Facts {
    BackgroundAgentStatus status = BackgroundAgentStatus::kUnavailable;
    // The toggle's value.
    bool on = false;
    bool registered = false;
    bool canEnable = false;
    QString message;
    friend bool operator==(const Facts&, const Facts&) = default;
  };

  // Runs one change and answers the agent's report; throws what the change
  // throws.
  using Source = std::function<QCoro::Task<Facts>(Change)>;
  // Whether other work that a status read must not collide with runs.
  using Working = std::function<bool()>;

  // While `working`, a status read waits in steps this long.
  static constexpr absl::Duration kIdleStep = absl::Milliseconds(500);

  AgentSwitch(Source source, core::Clock& clock, Working working = {},
              QObject* parent = nullptr);
  ~AgentSwitch() override;

  [[nodiscard]] const std::optional<Facts>& report() const { return report_; }
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] const std::optional<QString>& problem() const {
    return problem_;
  }
  [[nodiscard]] bool shown() const { return shown_; }
  [[nodiscard]] Qt::ApplicationState phase() const { return phase_; }

  // Usable when nothing runs and the report allows enabling or has a
  // registered agent to switch off.
  [[nodiscard]] bool toggleEnabled() const;
  // The toggle's accessible description: the message, or empty.
  [[nodiscard]] QString hint() const;

  // Runs `change` and keeps its report, or on failure the status read again
  // (none when that fails too) and the first failure's text. A result that
  // arrives after `token` was cancelled is dropped. Never throws.
  QCoro::Task<> apply(Change change, core::CancelToken token);
  // Waits in kIdleStep steps while the other work runs, then reads the
  // status when the scene is active or nothing was read yet, unless a change
  // runs. Ends early, without effect, when `token` is cancelled.
  QCoro::Task<> refreshWhenIdle(core::CancelToken token);

  // The section is on screen in `phase`: the read starts unless it runs.
  void show(Qt::ApplicationState phase);
  // The scene's phase changed: the read restarts on a new phase.
  void setPhase(Qt::ApplicationState phase);
  // What the read depends on changed: it starts again while shown.
  void restart();
  // Stops the read without starting another (what the owner shows has no
  // section now).
  void stop();
  // The section left the screen: the read and a change in flight are
  // dropped, and so are the report, busy and problem.
  void hide();
  // The toggle was set: runs enable or disable; busy meanwhile. The toggle
  // shows the next report, not the click.
  void toggle(bool on);

 signals:
  // Any of report, busy or problem changed, or the other work's state did
  // (the owner emits then).
  void changed();

 private:
  QCoro::Task<> change(Change change, core::CancelToken token);

  Source source_;
  core::Clock& clock_;
  Working working_;
  std::optional<Facts> report_;
  bool busy_ = false;
  std::optional<QString> problem_;
  bool shown_ = false;
  Qt::ApplicationState phase_ = Qt::ApplicationInactive;
  core::CancelToken refresh_;
  core::CancelToken alive_;
};

}  // namespace orvanta::system
