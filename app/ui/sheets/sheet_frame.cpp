/*
 * Attaches behaviour to a dialog that may not exist yet when the content widget is made. Both
 * public functions put a DialogWatcher on the content; once the content's window is a QDialog, the
 * watcher calls back with it, and the callback adds a size frame or a CloseHold as needed.
 * Watchers belong to the content and holds to the dialog, so each goes with the object it filters.
 */
#include "ui/sheets/sheet_frame.h"

#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <utility>

#include "ui/common/text_zoom.h"

namespace orvanta::ui::sheets {
namespace {

// Watches the content until it lands in a dialog, then hands the dialog to
// `attach` once.
class DialogWatcher : public QObject {
 public:
  DialogWatcher(QWidget& content, std::function<void(QDialog&)> attach)
      : QObject(&content), content_(content), attach_(std::move(attach)) {
    content.installEventFilter(this);
    // The content may already sit in a dialog, in which case no later event is needed.
    check();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // ParentChange reaches only the widget that is itself moved. Show covers content whose
    // ancestor was placed in the dialog instead.
    if (watched == &content_ && (event->type() == QEvent::ParentChange ||
                                 event->type() == QEvent::Show)) {
      check();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void check() {
    auto* dialog = qobject_cast<QDialog*>(content_.window());
    // Repeated shows in the same dialog stop here; a move to another dialog attaches again.
    if (dialog == nullptr || dialog == attached_) return;
    attached_ = dialog;
    attach_(*dialog);
  }

  QWidget& content_;
  std::function<void(QDialog&)> attach_;
  QPointer<QDialog> attached_;
};

// Refuses the dialog's own ways of closing while `held` answers true.
class CloseHold : public QObject {
 public:
  CloseHold(QDialog& dialog, std::function<bool()> held)
      : QObject(&dialog), dialog_(dialog), held_(std::move(held)) {
    dialog.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &dialog_ || !held_() ||
        dialog_.property(kSheetClosing).toBool()) {
      return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::Close) {
      // QWidget::close() reads the ignored event as a refusal, and returning true keeps the
      // dialog's own handler from accepting it again.
      event->ignore();
      return true;
    }
    // QDialog turns Escape into reject() without a close event first, so the key has to be caught
    // separately.
    if (event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
      return true;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QDialog& dialog_;
  std::function<bool()> held_;
};

}  // namespace

void frameSheet(QWidget& content, double width, std::optional<double> height) {
  new DialogWatcher(content, [width, height](QDialog& dialog) {
    // A second call for the same dialog finds the existing frame and leaves its size as first set.
    if (dialog.findChild<common::ScaledSheetFrame*>(
            QString(), Qt::FindDirectChildrenOnly) == nullptr) {
      new common::ScaledSheetFrame(dialog, width, height);
    }
  });
}

void holdSheetOpen(QWidget& content, std::function<bool()> held) {
  // The dialog may outlive the content while it goes.
  const QPointer<QWidget> alive(&content);
  new DialogWatcher(content, [alive, held = std::move(held)](QDialog& dialog) {
    // Once the content is gone, `held` is not called and the dialog closes freely.
    new CloseHold(dialog, [alive, held] { return alive && held(); });
  });
}

}  // namespace orvanta::ui::sheets
