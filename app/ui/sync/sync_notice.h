#pragma once

#include <QDialog>
#include <QPointer>
#include <QPushButton>

#include "core/clipboard.h"
#include "core/clock.h"
#include "synclink/background_section.h"
#include "synclink/sync_activity.h"
#include "synclink/sync_controller.h"

// The library window's side of automatic sync: the "Sync paused · Review"
// notice at the bottom of the window while the activity says so, and the
// sheet with the Sync pane that it opens. Main thread only; everything
// passed in must outlive these widgets.
namespace orvanta::ui::sync {

class SyncControls;

// The notice's one button.
class SyncPausedNotice final : public QPushButton {
  Q_OBJECT

 public:
  explicit SyncPausedNotice(QWidget* parent = nullptr);
};

// "Sync" with Done over a Sync pane of its own: 540 × 490 points.
class SyncReviewSheet final : public QDialog {
  Q_OBJECT

 public:
  static constexpr double kWidth = 540;
  static constexpr double kHeight = 490;

  SyncReviewSheet(synclink::SyncController& controller, core::Clock& clock,
                  core::Clipboard& clipboard,
                  synclink::BackgroundSource background = {},
                  QWidget* parent = nullptr);

  [[nodiscard]] SyncControls& controls() const { return *controls_; }

 private:
  SyncControls* controls_;
};

// Keeps the notice at the bottom centre of `window`, in a strip the
// window's content leaves free, while
// `activity.noticeShown()`; pressing it opens a new review sheet, whose pane
// has the "Sync after quitting" section over `background` when given. Lives
// as a child of `window`.
class SyncNoticeHost final : public QObject {
  Q_OBJECT

 public:
  // Between the window's content and the notice.
  static constexpr int kSpacing = 8;

  SyncNoticeHost(QWidget& window, synclink::SyncActivity& activity,
                 synclink::SyncController& controller, core::Clock& clock,
                 core::Clipboard& clipboard,
                 synclink::BackgroundSource background = {});

  [[nodiscard]] SyncPausedNotice& notice() const { return *notice_; }
  // The review sheet on show, or null.
  [[nodiscard]] SyncReviewSheet* sheet() const { return sheet_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow();
  void place();
  void review();

  QWidget& window_;
  synclink::SyncActivity& activity_;
  synclink::SyncController& controller_;
  core::Clock& clock_;
  core::Clipboard& clipboard_;
  synclink::BackgroundSource background_;
  SyncPausedNotice* notice_;
  QPointer<SyncReviewSheet> sheet_;
};

}  // namespace orvanta::ui::sync
