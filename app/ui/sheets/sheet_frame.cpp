#include "ui/sheets/sheet_frame.h"

#include <QDialog>
#include <QEvent>
#include <QWidget>

#include "ui/common/text_zoom.h"

namespace orvanta::ui::sheets {
namespace {

// Watches the content until it lands in a dialog.
class SheetFramer : public QObject {
 public:
  SheetFramer(QWidget& content, double width, std::optional<double> height)
      : QObject(&content), content_(content), width_(width), height_(height) {
    content.installEventFilter(this);
    attach();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &content_ && (event->type() == QEvent::ParentChange ||
                                 event->type() == QEvent::Show)) {
      attach();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void attach() {
    auto* dialog = qobject_cast<QDialog*>(content_.window());
    if (dialog == nullptr ||
        dialog->findChild<common::ScaledSheetFrame*>(
            QString(), Qt::FindDirectChildrenOnly) != nullptr) {
      return;
    }
    new common::ScaledSheetFrame(*dialog, width_, height_);
  }

  QWidget& content_;
  double width_;
  std::optional<double> height_;
};

}  // namespace

void frameSheet(QWidget& content, double width, std::optional<double> height) {
  new SheetFramer(content, width, height);
}

}  // namespace orvanta::ui::sheets
