#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"
#include "engine/pair_transport.h"
#include "synclink/sync_background.h"
#include "synclink/sync_controller.h"

// The state behind the Sync pane's "Sync after quitting" section: the last
// status report of sync after quitting, the change the toggle runs, and the
// refresh that waits for the controller to be idle and restarts whenever
// the scene or the connection changes. Main thread only; the controller and
// clock must outlive the section.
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

class BackgroundSection final : public QObject {
  Q_OBJECT

 public:
  using Action = SyncBackground::Action;
  using Report = SyncBackground::Report;

  // While the controller works, the refresh looks again this often.
  static constexpr absl::Duration kIdleStep = absl::Milliseconds(500);

  // What the refresh is bound to: a change of any field restarts it.
  struct StateKey {
    Qt::ApplicationState phase = Qt::ApplicationInactive;
    bool linked = false;
    bool incomplete = false;
    bool paused = false;
    friend bool operator==(const StateKey&, const StateKey&) = default;
  };

  BackgroundSection(SyncController& controller, BackgroundSource source,
                    core::Clock& clock, QObject* parent = nullptr);
  ~BackgroundSection() override;

  [[nodiscard]] const std::optional<Report>& report() const { return report_; }
  [[nodiscard]] bool busy() const { return busy_; }
  [[nodiscard]] const std::optional<QString>& problem() const {
    return problem_;
  }
  [[nodiscard]] StateKey key() const;

  // The toggle: on when registered and opted in; usable when nothing runs
  // and the report allows enabling or has something to switch off.
  [[nodiscard]] bool toggleOn() const;
  [[nodiscard]] bool toggleEnabled() const;
  // The report's message, or the checking text before a report.
  [[nodiscard]] QString footer() const;
  // The toggle's accessible description: the message, or empty.
  [[nodiscard]] QString hint() const;

  // Runs `action` and keeps its report, or on failure the status re-read
  // (none when that fails too) and the first failure's text. A result that
  // arrives after `token` was cancelled is dropped. Never throws.
  QCoro::Task<> apply(Action action, core::CancelToken token);
  // Waits in kIdleStep steps while the controller works, then reads the
  // status when the scene is active or nothing was read yet, unless a change
  // runs. Ends early, without effect, when `token` is cancelled.
  QCoro::Task<> refreshWhenIdle(core::CancelToken token);

  // The section is on screen in `phase`: the refresh starts, or restarts
  // when the key changed since.
  void shown(Qt::ApplicationState phase);
  // The scene's phase changed while shown.
  void setPhase(Qt::ApplicationState phase);
  // The section left the screen: the refresh and a change in flight are
  // dropped, and so are the report, busy and problem.
  void hidden();
  // The toggle was set: runs enable or disable; busy meanwhile.
  void toggle(bool on);

 signals:
  // Any of report, busy, problem or the controller's working changed.
  void changed();

 private:
  void restartIfKeyChanged();
  void restart();
  QCoro::Task<> change(Action action, core::CancelToken token);

  SyncController& controller_;
  BackgroundSource source_;
  core::Clock& clock_;
  std::optional<Report> report_;
  bool busy_ = false;
  std::optional<QString> problem_;
  bool shown_ = false;
  Qt::ApplicationState phase_ = Qt::ApplicationInactive;
  std::optional<StateKey> running_;
  core::CancelToken refresh_;
  core::CancelToken alive_;
};

}  // namespace orvanta::synclink
