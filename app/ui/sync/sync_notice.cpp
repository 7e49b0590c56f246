/*
 * Shows the paused notice at the bottom of a window and opens a sheet with a Sync pane from it.
 * The host listens to the activity's signal to show or hide the notice and reserve its strip, and
 * filters the window's events to move the notice when the window is resized. A press builds a
 * review sheet around a new SyncControls, and the sheet deletes itself when it finishes, which
 * lets the next press open another.
 */
#include "ui/sync/sync_notice.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/sync/sheet_parts.h"
#include "ui/sync/sync_controls.h"

namespace orvanta::ui::sync {

SyncPausedNotice::SyncPausedNotice(QWidget* parent)
    : QPushButton(QStringLiteral("Sync paused · Review"), parent) {
  setObjectName(QStringLiteral("sync-paused-notice"));
  setAutoDefault(false);
  setIcon(
      common::IconCatalog::icon(QStringLiteral("exclamationmark.icloud.fill"),
                                palette().color(QPalette::ButtonText)));
  setCursor(Qt::PointingHandCursor);
}

SyncReviewSheet::SyncReviewSheet(synclink::SyncController& controller,
                                 core::Clock& clock, core::Clipboard& clipboard,
                                 synclink::BackgroundSource background,
                                 QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("sync-review-sheet"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(QStringLiteral("Sync"));
  auto* frame = new common::ScaledSheetFrame(*this, kWidth, kHeight);
  const double z = frame->scale();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(16, 12, 16, 4);
  auto* title = new QLabel(QStringLiteral("Sync"), header);
  title->setFont(styledFont(TextStyle::title2, z, true));
  row->addWidget(title);
  row->addStretch(1);
  QPushButton* done = plainButton(QStringLiteral("Done"), header);
  done->setObjectName(QStringLiteral("sync-review-done"));
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  row->addWidget(done);
  layout->addWidget(header);
  // The pane is a child of the dialog and goes with it, along with its pairing model. The stretch
  // of 1 gives it the height left under the header.
  controls_ = new SyncControls(controller, clock, clipboard,
                               std::move(background), this);
  layout->addWidget(controls_, 1);
}

SyncNoticeHost::SyncNoticeHost(QWidget& window,
                               synclink::SyncActivity& activity,
                               synclink::SyncController& controller,
                               core::Clock& clock, core::Clipboard& clipboard,
                               synclink::BackgroundSource background)
    : QObject(&window),
      window_(window),
      activity_(activity),
      controller_(controller),
      clock_(clock),
      clipboard_(clipboard),
      background_(std::move(background)),
      notice_(new SyncPausedNotice(&window)) {
  connect(notice_, &QPushButton::clicked, this, &SyncNoticeHost::review);
  connect(&activity, &synclink::SyncActivity::noticeShownChanged, this,
          &SyncNoticeHost::follow);
  // The filter reports later resizes; the call to follow() covers the present state, since the
  // activity may already want the notice shown.
  window.installEventFilter(this);
  follow();
}

// The event is only watched: the base class's answer lets the window handle its resize as usual.
bool SyncNoticeHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &window_ && event->type() == QEvent::Resize) place();
  return QObject::eventFilter(watched, event);
}

void SyncNoticeHost::follow() {
  const bool shown = activity_.noticeShown();
  notice_->setVisible(shown);
  // The notice takes a strip of its own at the bottom: the window's
  // content moves up rather than under it.
  QMargins margins = window_.contentsMargins();
  // Height of the notice, 6 below it and kSpacing above it: a notice 30 high reserves 30 + 6 + 8 =
  // 44. The other three margins are kept, and the bottom one goes back to 0 with the notice
  // hidden.
  margins.setBottom(shown ? notice_->sizeHint().height() + 6 + kSpacing : 0);
  window_.setContentsMargins(margins);
  place();
}

void SyncNoticeHost::place() {
  notice_->adjustSize();
  const QSize size = notice_->sizeHint();
  // 6 points above the window's bottom edge, centred.
  notice_->setGeometry((window_.width() - size.width()) / 2,
                       window_.height() - size.height() - 6, size.width(),
                       size.height());
  // The notice is placed by hand, outside a layout, so it is raised above its sibling widgets.
  notice_->raise();
}

void SyncNoticeHost::review() {
  // A press while a sheet is open does nothing. The pointer clears itself once the finished sheet
  // has been deleted.
  if (sheet_ != nullptr) return;
  // A new pane each time: nothing of an earlier pairing survives.
  sheet_ = new SyncReviewSheet(controller_, clock_, clipboard_, background_,
                               &window_);
  connect(sheet_, &QDialog::finished, sheet_, &QObject::deleteLater);
  sheet_->open();
}

}  // namespace orvanta::ui::sync
