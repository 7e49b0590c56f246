#pragma once

#include <QObject>
#include <optional>
#include <string>

#include "absl/time/time.h"
#include "core/async.h"
#include "core/clock.h"
#include "core/window_state.h"
#include "synclink/sync_controller.h"

// When the library window asks for automatic sync passes: a refresh and
// then a pass every 35 s while a window can be seen, a refresh and a pass
// when the window's scene becomes active, and a pass 0.9 s after the store
// revision stops changing; and whether the paused notice shows. What a pass
// does is the controller's. Main thread only; everything passed in must
// outlive the activity.
namespace orvanta::synclink {

class SyncActivity final : public QObject {
  Q_OBJECT

 public:
  static constexpr absl::Duration kPeriod = absl::Seconds(35);
  static constexpr absl::Duration kSettle = absl::Milliseconds(900);

  // Starts the periodic passes at once; they end with the activity.
  SyncActivity(SyncController& controller, core::WindowState& windows,
               core::Clock& clock, QObject* parent = nullptr);
  ~SyncActivity() override;

  // The window's store revision (none before one was read) and whether its
  // scene is active, on every change of either; the first values only set
  // where changes are counted from.
  void update(const std::optional<std::string>& revision, bool active);

  // Sync is paused or the link needs attention.
  [[nodiscard]] bool noticeShown() const;

 signals:
  void noticeShownChanged();

 private:
  QCoro::Task<> periodic(core::CancelToken token);
  QCoro::Task<> activated();
  QCoro::Task<> settle(core::CancelToken token);
  void followNotice();

  SyncController& controller_;
  core::WindowState& windows_;
  core::Clock& clock_;
  core::CancelToken alive_;
  core::CancelToken debounce_;
  bool seen_ = false;
  std::optional<std::string> revision_;
  bool active_ = false;
  bool notice_ = false;
};

}  // namespace orvanta::synclink
