/*
 * Keeps one dialog in step with the workspace's sheet, in both directions. A sheetChanged signal
 * runs follow(), which closes, keeps or replaces the dialog; a dialog the user closes sets the
 * sheet back to none. dialog_ and shownID_ record what is on show, and they are cleared before
 * anything that can signal back, so a nested follow() finds nothing left to close.
 */
#include "ui/sheets/sheet_router.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/systemd_agent.h"
#include "ui/sheets/compatibility_notice.h"
#include "ui/sheets/sheet_frame.h"
#include "workspace/sheet_actions.h"

namespace orvanta::ui::sheets {

namespace sheet = workspace::sheet;

QWidget* SheetBuilders::build(const workspace::Presentation& value,
                              const SheetContext& context) const {
  // The variant's index picks the same slot that add() filled through caseIndex.
  const Erased& builder = builders_[value.index()];
  return builder ? builder(value, context) : nullptr;
}

SheetBuilders& SheetBuilders::shared() {
  static SheetBuilders builders;
  return builders;
}

SheetRouter::SheetRouter(workspace::Workspace& workspace, QWidget& window)
    : QObject(&window), workspace_(workspace), window_(window) {
  connect(&workspace_, &workspace::Workspace::sheetChanged, this,
          &SheetRouter::follow);
  // A sheet set before the router existed is shown right away.
  follow();
}

SheetRouter::~SheetRouter() {
  // The window goes: its dialog goes with it, and the sheet stays as set.
  if (dialog_) {
    // Cut off first, so that no `finished` from the dying dialog can clear the workspace's sheet.
    dialog_->disconnect(this);
    delete dialog_;
  }
}

void SheetRouter::follow() {
  const auto& sheet = workspace_.sheet();
  if (!sheet.has_value()) {
    closeShown();
    return;
  }
  const std::string id = workspace::presentationID(*sheet);
  // Only the identity is compared, so a changed payload under the same one does not reach the open
  // view.
  if (dialog_ && id == shownID_) return;
  closeShown();
  // The sheet's own value: later assignments replace the workspace's.
  open(*sheet);
}

void SheetRouter::closeShown() {
  if (!dialog_) return;
  QDialog* shown = dialog_;
  dialog_ = nullptr;
  shownID_.clear();
  shown->disconnect(this);
  // A sheet holding itself open (holdSheetOpen) lets this close through.
  shown->setProperty(kSheetClosing, true);
  shown->close();
  // The dialog goes even if something refuses the close; asking for deletion twice does no harm in
  // Qt.
  shown->deleteLater();
}

void SheetRouter::open(const workspace::Presentation& value) {
  auto* dialog = new QDialog(&window_);
  dialog->setObjectName(QStringLiteral("sheet"));
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  // Recorded before the builder runs, because dismiss and the `finished` handler both compare
  // against dialog_.
  dialog_ = dialog;
  shownID_ = workspace::presentationID(value);

  const QPointer<QDialog> guard(dialog);
  workspace::Workspace* ws = &workspace_;
  SheetContext context{workspace_,
                       [this, guard] {
                         // Both tests are needed: with this dialog deleted and none on show, null
                         // would equal null and a late dismiss would pass.
                         if (guard && guard == dialog_) {
                           workspace_.setSheet(std::nullopt);
                         }
                       },
                       {},
                       nullptr};
  if (std::holds_alternative<sheet::Editor>(value)) {
    context.onSaved = [ws](const std::string& id) {
      workspace::afterSave(*ws, id);
    };
  } else if (const auto* capture = std::get_if<sheet::Capture>(&value)) {
    // The case is copied, since the callback runs after open() has returned and the sheet's value
    // may have changed by then.
    context.onSaved = [ws, capture = *capture](const std::string& id) {
      workspace::afterCapture(*ws, capture, id);
    };
  } else if (std::holds_alternative<sheet::Weather>(value)) {
    context.weatherAgent = std::make_shared<platform::SystemdUserAgent>(
        QString::fromLatin1(platform::kWeatherAgent));
  }

  auto* layout = new QVBoxLayout(dialog);
  QWidget* content = SheetBuilders::shared().build(value, context);
  if (content != nullptr && (std::holds_alternative<sheet::Sequence>(value) ||
                             std::holds_alternative<sheet::Flow>(value))) {
    auto* notice = new CompatibilityNotice(
        content, workspace_.location(), workspace_.defaults(),
        [ws] { return ws->readsSince(); }, context.dismiss);
    connect(&workspace_, &workspace::Workspace::readsSinceChanged, notice,
            &CompatibilityNotice::refresh);
    content = notice;
  }
  if (content != nullptr) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
  } else {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Close"));
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addStretch();
    layout->addWidget(buttons);
    dialog->resize(360, 160);
  }
  // However the user closes it (Escape, the title bar, a button).
  connect(dialog, &QDialog::finished, this, [this, guard] {
    if (guard && guard == dialog_) {
      // Cleared before setSheet, whose signal leads back into follow().
      dialog_ = nullptr;
      shownID_.clear();
      workspace_.setSheet(std::nullopt);
    }
  });
  dialog->show();
}

void presentSheets(workspace::Workspace& workspace, QWidget& window) {
  new SheetRouter(workspace, window);
}

}  // namespace orvanta::ui::sheets
