/*
 * Keeps an editor disabled until the compatibility gate lets it through, and asks the user when
 * the gate calls for it. refresh() is the one place that switches the content; it runs at
 * construction, on changed defaults, on showing and after a confirmation. The version is fetched
 * through readsSince_ at each use, so it is never stale. Confirming goes through the gate, while
 * any other answer calls dismiss_.
 */
#include "ui/sheets/compatibility_notice.h"

#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <utility>

namespace orvanta::ui::sheets {

CompatibilityNotice::CompatibilityNotice(
    QWidget* content, const engine::LibraryLocation& location,
    core::Defaults& defaults, ReadsSince readsSince,
    std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      gate_(location, defaults),
      readsSince_(std::move(readsSince)),
      dismiss_(std::move(dismiss)),
      content_(content) {
  setObjectName(QStringLiteral("compatibilityNotice"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The layout makes the content a child of the notice, which deletes it along with itself.
  layout->addWidget(content_);
  // A flag stored by another window or process opens the gate here too.
  connect(&defaults, &core::Defaults::changed, this, [this] { refresh(); });
  refresh();
}

void CompatibilityNotice::refresh() {
  content_->setEnabled(gate_.enabled(readsSince_()));
}

void CompatibilityNotice::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, as when a minimised window returns; they must
  // not raise the question again.
  if (event->spontaneous()) return;
  refresh();
  // alert_ turns null once the closed alert is deleted, so a second showing cannot stack another
  // alert on an open one.
  if (gate_.prompt(readsSince_()) && alert_.isNull()) presentAlert();
}

void CompatibilityNotice::presentAlert() {
  const QString title = QString::fromUtf8(engine::CompatibilityGate::kTitle);
  auto* alert = new QMessageBox(this);
  alert->setObjectName(QStringLiteral("compatibilityNotice.alert"));
  alert->setAttribute(Qt::WA_DeleteOnClose);
  alert->setWindowModality(Qt::WindowModal);
  alert->setIcon(QMessageBox::Warning);
  alert->setWindowTitle(title);
  alert->setText(title);
  alert->setInformativeText(engine::CompatibilityGate::message(readsSince_()));
  QPushButton* cancel =
      alert->addButton(QString::fromUtf8(engine::CompatibilityGate::kCancel),
                       QMessageBox::RejectRole);
  QPushButton* confirm =
      alert->addButton(QString::fromUtf8(engine::CompatibilityGate::kConfirm),
                       QMessageBox::AcceptRole);
  // Escape counts as Cancel, Enter as the confirmation.
  alert->setEscapeButton(cancel);
  alert->setDefaultButton(confirm);
  connect(alert, &QMessageBox::buttonClicked, this,
          [this, confirm](QAbstractButton* button) {
            if (button == confirm) {
              gate_.accept(readsSince_());
              refresh();
            } else if (dismiss_) {
              dismiss_();
            }
          });
  alert_ = alert;
  // Returns at once; the answer arrives in the handler above.
  alert->open();
}

}  // namespace orvanta::ui::sheets
