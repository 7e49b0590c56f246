/*
 * Shows the pairing model as a dialog with one page per screen. The model leads: pages ask it for
 * another screen, its signal reaches showScreen(), and that turns the page, sets the titles and
 * ends the dialog once no screen is left. In the other direction, the Done button, the finished
 * signal and the destructor all run closeModel(), so the two close together whichever goes first.
 * The closing_ flag breaks the loop between them.
 */
#include "ui/sync/sync_setup_view.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "synclink/pairing_sheet.h"
#include "ui/common/text_zoom.h"
#include "ui/sync/screens.h"
#include "ui/sync/sheet_parts.h"

namespace orvanta::ui::sync {
namespace {

using Screen = synclink::PairingSetup::Screen;

// Pages in the order of the screens, after the empty one.
int pageOf(const std::optional<Screen>& screen) {
  // The numbers must match the order in which the constructor adds its pages, with the blank page
  // at 0.
  if (!screen.has_value()) return 0;
  switch (*screen) {
    case Screen::start:
      return 1;
    case Screen::join:
      return 2;
    case Screen::review:
      return 3;
    case Screen::share:
      return 4;
    case Screen::connected:
      return 5;
  }
  return 0;
}

}  // namespace

QString screenTitle(const std::optional<Screen>& screen) {
  if (!screen.has_value()) return QStringLiteral("Sync");
  switch (*screen) {
    case Screen::start:
      return QStringLiteral("Start Sync");
    case Screen::join:
      return QStringLiteral("Join Existing Sync");
    case Screen::review:
      return QStringLiteral("Combine Your Tasks?");
    case Screen::share:
      return QStringLiteral("Connect Another Device");
    case Screen::connected:
      return QStringLiteral("Connected");
  }
  return QStringLiteral("Sync");
}

SyncSetupView::SyncSetupView(synclink::SyncController& controller,
                             synclink::PairingSetup& setup, core::Clock& clock,
                             core::Clipboard& clipboard, QWidget* parent)
    : QDialog(parent), controller_(controller), setup_(&setup) {
  setObjectName(QStringLiteral("sync-setup"));
  setWindowModality(Qt::WindowModal);
  auto* frame = new common::ScaledSheetFrame(*this, kWidth, kHeight);
  const double z = frame->scale();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(this);
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(12, 10, 12, 10);
  QPushButton* doneButton = plainButton(QStringLiteral("Done"), bar);
  doneButton->setObjectName(QStringLiteral("sync-setup-done"));
  barRow->addWidget(doneButton);
  title_ = new QLabel(bar);
  title_->setFont(styledFont(TextStyle::headline, z));
  title_->setAlignment(Qt::AlignCenter);
  barRow->addWidget(title_, 1);
  // Balances the Done button so that the title stays centred.
  auto* balance = new QWidget(bar);
  balance->setFixedWidth(doneButton->sizeHint().width());
  barRow->addWidget(balance);
  layout->addWidget(bar);

  pages_ = new QStackedWidget(this);
  const SheetContext context{controller, setup, clock, clipboard, z};
  // Order matters here: pageOf() relies on these positions, so a page added or moved needs the
  // same change there.
  pages_->addWidget(new QWidget(pages_));
  pages_->addWidget(makeStartScreen(context));
  pages_->addWidget(makeJoinScreen(context));
  pages_->addWidget(makeReviewScreen(context));
  pages_->addWidget(makeShareScreen(context));
  pages_->addWidget(makeConnectedScreen(context));
  layout->addWidget(pages_, 1);

  expiry_ = new synclink::CodeExpiry(setup, clock, this);

  // Done skips the check in reject(), so it closes the sheet even while the controller works.
  connect(doneButton, &QPushButton::clicked, this, [this] {
    closeModel();
    done(QDialog::Accepted);
  });
  connect(&setup, &synclink::PairingSetup::screenChanged, this,
          &SyncSetupView::showScreen);
  // The code never stays on a screen nobody is working in.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state != Qt::ApplicationActive && setup_ != nullptr) {
              setup_->reset();
            }
          });
  // Covers each way of finishing the dialog; the destructor covers one that is deleted without
  // finishing.
  connect(this, &QDialog::finished, this, &SyncSetupView::closeModel);
  // The model may have had its screen set before the dialog existed, and no signal will come for
  // that.
  showScreen();
}

SyncSetupView::~SyncSetupView() { closeModel(); }

QString SyncSetupView::title() const {
  return screenTitle(setup_ != nullptr ? setup_->screen() : std::nullopt);
}

void SyncSetupView::reject() {
  if (controller_.working()) return;
  QDialog::reject();
}

void SyncSetupView::showScreen() {
  const std::optional<Screen> screen =
      setup_ != nullptr ? setup_->screen() : std::nullopt;
  pages_->setCurrentIndex(pageOf(screen));
  title_->setText(screenTitle(screen));
  setWindowTitle(screenTitle(screen));
  // The constructor also gets here, possibly with no screen, and a dialog not yet shown must not
  // be finished.
  if (!screen.has_value() && isVisible()) done(QDialog::Accepted);
}

// close() clears the screen, showScreen() then calls done(), and the finished signal leads back
// here while the first call is still running. The flag makes that second call return. A model that
// is already gone leaves setup_ null.
void SyncSetupView::closeModel() {
  if (closing_ || setup_ == nullptr) return;
  closing_ = true;
  setup_->close();
  closing_ = false;
}

}  // namespace orvanta::ui::sync
