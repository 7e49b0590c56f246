/*
 * Builds the Sync settings pane as a form that is thrown away and built again. A change signal
 * from the controller or the pane model runs rebuild(), which lays out the status section and then
 * the cards or the linked device's actions, as paneLayout() decides. The buttons call the models
 * or spawn their tasks and leave the form alone; it changes when the signals come back. The
 * background section, the pairing sheet and the confirmation boxes are kept apart from that form,
 * so they survive a rebuild. Showing the pane refreshes the controller, and hiding it tells the
 * models that they are off screen.
 */
#include "ui/sync/sync_controls.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <utility>

#include "core/async.h"
#include "synclink/pairing_sheet.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/sync/sheet_parts.h"
#include "ui/sync/sync_background_section.h"
#include "ui/sync/sync_setup_view.h"

namespace orvanta::ui::sync {
namespace {

using synclink::PaneLayout;

// Appears once in each layout: under the status section when linked or in need of attention, under
// the start card when unlinked.
const QString kFooter = QStringLiteral(
    "Orvanta sends an end-to-end encrypted copy of tasks, projects and archive "
    "to its sync service. Images, reminders and settings stay on this device.");

QColor blue() { return QColor(0x0A, 0x84, 0xFF); }

// The icon's colour is read from the parent's palette once, when the button is made.
QPushButton* symbolButton(const QString& text, const QString& symbol,
                          QWidget* parent) {
  QPushButton* button = plainButton(text, parent);
  button->setIcon(common::IconCatalog::icon(
      symbol, parent->palette().color(QPalette::ButtonText)));
  return button;
}

// Builds the box without opening it, so that the caller can connect buttonClicked first and then
// call open(). The box deletes itself when closed, so callers keep no pointer to it.
QMessageBox* question(QWidget* parent, const QString& name,
                      const QString& title, const QString& message,
                      const QString& confirm) {
  auto* box = new QMessageBox(parent);
  box->setObjectName(name);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle(title);
  box->setText(title);
  box->setInformativeText(message);
  box->addButton(confirm, QMessageBox::DestructiveRole);
  // Cancel is the default, so Return does not confirm a destructive step, and as the one button
  // with the reject role it also answers Escape.
  box->setDefaultButton(
      box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
  return box;
}

}  // namespace

// The signals are connected before the closing rebuild(), which fills the form from whatever the
// controller holds now. The refresh waits for showEvent().
SyncControls::SyncControls(synclink::SyncController& controller,
                           core::Clock& clock, core::Clipboard& clipboard,
                           synclink::BackgroundSource background,
                           QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      clock_(clock),
      clipboard_(clipboard),
      pane_(controller, clock, clipboard) {
  setObjectName(QStringLiteral("sync-controls"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // An empty source leaves background_ null, which is why each use checks it. The section starts
  // hidden as a direct child of the pane until placeBackground() puts it in a form.
  if (background) {
    background_ = new SyncBackgroundSection(controller, std::move(background),
                                            clock, this);
    background_->hide();
  }
  using C = synclink::SyncController;
  // One action may raise several of these signals and so rebuild several times. That works because
  // rebuild() reads the whole state afresh and relies on nothing about which signal came.
  for (void (C::*changed)() :
       {&C::receiptChanged, &C::workingChanged, &C::errorChanged,
        &C::incompleteChanged, &C::recoverableChanged,
        &C::recoveryLockedChanged, &C::recoveryChanged}) {
    connect(&controller, changed, this, &SyncControls::rebuild);
  }
  // Whether the code was copied is known to the pane model, not the controller. Both the copy
  // button's text and the reset button's enabled state depend on it.
  connect(&pane_, &synclink::SyncPane::recoveryCopiedChanged, this,
          &SyncControls::rebuild);
  connect(&pane_.setup(), &synclink::PairingSetup::screenChanged, this,
          &SyncControls::presentSheet);
  // No code outlives the window's turn as the active one.
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            // After a quick switch away and back active_ is true again, so the flag alone could
            // not stop a copy that was still waiting for its code. Calling leave() on the way out
            // covers that case. The section is told of each state, active or not.
            active_ = state == Qt::ApplicationActive;
            if (!active_) pane_.leave();
            if (background_ != nullptr) background_->model().setPhase(state);
          });
  rebuild();
}

// The sheet's parent is the window, not this pane, so it has to be deleted by hand, and before
// pane_, whose setup model it refers to. If the window has already taken the sheet with it, the
// QPointer is null and the delete does nothing.
SyncControls::~SyncControls() {
  delete sheet_;
  pane_.disappear();
}

SyncSetupView* SyncControls::sheet() const { return sheet_; }

void SyncControls::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  core::spawn(this, controller_.refresh());
  // The section is visible to the pane just when placeBackground() has put it in a linked form. A
  // rebuild while the pane was hidden did not report it as shown, so that is made up for here.
  if (background_ != nullptr && background_->isVisibleTo(this)) {
    background_->model().shown(QGuiApplication::applicationState());
  }
}

// Closing the pane model clears the setup's screen, and an open sheet ends itself in answer to
// that. The section's model drops its report and a read still in flight.
void SyncControls::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  pane_.disappear();
  if (background_ != nullptr) background_->model().hidden();
}

// Runs at each change of screen, including those made inside an open sheet. Going from start to
// share, for example, finds sheet_ set and returns, and the sheet turns its own page. sheet_
// becomes null once the deferred deletion has run.
void SyncControls::presentSheet() {
  if (!pane_.setup().screen().has_value() || sheet_ != nullptr) return;
  sheet_ = new SyncSetupView(controller_, pane_.setup(), clock_, clipboard_,
                             window());
  connect(sheet_, &QDialog::finished, sheet_, &QObject::deleteLater);
  sheet_->open();
}

// Replaces the whole form. It can run inside the click of one of the form's own buttons, since a
// spawned task may change the controller at once. The old form is therefore released with
// deleteLater(); deleting it directly would destroy a button that is still emitting its signal.
void SyncControls::rebuild() {
  if (content_ != nullptr) {
    // The section and its report outlive the form it sits in.
    if (background_ != nullptr) {
      // Moving the section back under the pane takes it out of content_. Left there, it would be
      // destroyed with the old form and background_ would dangle.
      background_->hide();
      background_->setParent(this);
    }
    // The old form lives until the event loop gets to it, so it leaves the layout and the screen
    // now. Otherwise the two forms would share the pane for a moment.
    layout()->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  content_ = new QWidget(this);
  auto* form = new QVBoxLayout(content_);
  form->setContentsMargins(20, 16, 20, 20);
  form->setSpacing(16);
  addStatus(*form);
  const PaneLayout shape = synclink::paneLayout(controller_);
  switch (shape) {
    case PaneLayout::unlinked:
      addCards(*form);
      break;
    case PaneLayout::linked:
      addLinked(*form);
      break;
    // The recovery and reset buttons for this layout were already added by addStatus().
    case PaneLayout::attention:
      break;
  }
  form->addStretch(1);
  // While the controller works the whole form is off, including the background section, which
  // placeBackground() puts into this same widget just below.
  content_->setEnabled(!controller_.working());
  layout()->addWidget(content_);
  placeBackground(shape == PaneLayout::linked ? form : nullptr);
}

// Takes the linked form, or null for the other layouts. With null the section stays hidden under
// the pane and its model forgets its report, so a device linked again starts with an empty section
// and a new read.
void SyncControls::placeBackground(QVBoxLayout* form) {
  if (background_ == nullptr) return;
  if (form == nullptr) {
    background_->model().hidden();
    return;
  }
  // Right under the status section.
  form->insertWidget(1, background_);
  // The section was hidden explicitly by the constructor or by rebuild(), so being in a visible
  // form is not enough to show it. The slot used above counts on the status section taking up slot
  // 0.
  background_->show();
  // A rebuild in the constructor or in a hidden pane must not start a read. showEvent() reports
  // the section later.
  if (isVisible()) {
    background_->model().shown(QGuiApplication::applicationState());
  }
}

// Fills the first section from top to bottom: symbol, title and state line, then an error if there
// is one, then the buttons that belong to the layout. An error is shown in all three layouts.
void SyncControls::addStatus(QVBoxLayout& form) {
  const double z = common::textZoomOf(this);
  const PaneLayout shape = synclink::paneLayout(controller_);
  const Section status = addSection(
      form, z, {}, shape == PaneLayout::unlinked ? QString() : kFooter);

  auto* header = new QWidget(status.widget);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* symbol = new QLabel(header);
  symbol->setObjectName(QStringLiteral("sync-status-symbol"));
  // The symbol follows the receipt's linked flag and not the layout.
  const QString name = controller_.receipt().linked
                           ? QStringLiteral("checkmark.icloud.fill")
                           : QStringLiteral("lock.icloud.fill");
  // A pixmap cannot be asked which icon it came from, so the name is kept as a property, which the
  // tests read.
  symbol->setProperty("symbol", name);
  const int side = common::scaledLength(34, z);
  symbol->setPixmap(common::IconCatalog::pixmap(name, QSize(side, side), blue(),
                                                devicePixelRatioF()));
  row->addWidget(symbol, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  auto* title = new QLabel(synclink::paneTitle(controller_), header);
  title->setObjectName(QStringLiteral("sync-status-title"));
  title->setFont(styledFont(TextStyle::headline, z));
  texts->addWidget(title);
  const synclink::StateLine line = synclink::stateLine(controller_);
  auto* state = new QLabel(line.text, header);
  state->setObjectName(QStringLiteral("sync-status-line"));
  if (line.secondary) makeSecondary(state);
  texts->addWidget(state);
  row->addLayout(texts, 1);
  if (controller_.working()) {
    auto* spinner = new QProgressBar(header);
    // A range of 0 to 0 makes the bar a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(60);
    spinner->setAccessibleName(QStringLiteral("Syncing"));
    row->addWidget(spinner, 0, Qt::AlignVCenter);
  }
  status.box->addWidget(header);

  if (controller_.error().has_value()) {
    QLabel* error = wrappingLabel(*controller_.error(), status.widget);
    error->setObjectName(QStringLiteral("sync-status-error"));
    makeRed(error);
    status.box->addWidget(error);
  }

  if (shape == PaneLayout::attention) {
    const bool copied = pane_.recoveryCopied();
    if (controller_.recoverable()) {
      status.box->addWidget(wrappingLabel(
          QStringLiteral("Your pairing key is still on this device. Copy it to "
                         "a safe place before resetting, then use Join "
                         "Existing Sync to reconnect."),
          status.widget, TextStyle::body, z));
      QPushButton* copy =
          plainButton(copied ? QStringLiteral("Recovery Code Copied")
                             : QStringLiteral("Copy Recovery Code"),
                      status.widget);
      copy->setObjectName(QStringLiteral("sync-copy-recovery"));
      // The inner callback reads active_ when the model asks, not at the click, so it gives the
      // state of that later moment.
      connect(copy, &QPushButton::clicked, this, [this] {
        core::spawn(this, pane_.copyRecovery([this] { return active_; }));
      });
      status.box->addWidget(copy, 0, Qt::AlignLeft);
      QLabel* note = wrappingLabel(
          QStringLiteral("The clipboard copy is cleared after two minutes when "
                         "possible. Save the code in a password manager now."),
          status.widget, TextStyle::callout, z);
      makeSecondary(note);
      status.box->addWidget(note);
    }
    if (controller_.recoveryLocked()) {
      QPushButton* again =
          plainButton(QStringLiteral("Check Keyring Again"), status.widget);
      // While the key is locked the reset button stays off. A refresh is what can find it
      // unlocked, and the change signal then rebuilds the form.
      connect(again, &QPushButton::clicked, this,
              [this] { core::spawn(this, controller_.refresh()); });
      status.box->addWidget(again, 0, Qt::AlignLeft);
    }
    QPushButton* reset =
        plainButton(QStringLiteral("Reset Local Connection…"), status.widget);
    reset->setObjectName(QStringLiteral("sync-reset-connection"));
    makeRed(reset);
    // The reset needs an unlocked key, and a recoverable code must have been copied first. With
    // recoverable true and copied false the button is off; the copy raises recoveryCopiedChanged,
    // the form is rebuilt, and the button comes on.
    reset->setEnabled(!controller_.recoveryLocked() &&
                      (!controller_.recoverable() || copied));
    // A reset is the same removal as a disconnect. The question's wording differs because
    // confirmRemoval() passes on controller_.incomplete().
    connect(reset, &QPushButton::clicked, this,
            [this] { confirmRemoval(false); });
    status.box->addWidget(reset, 0, Qt::AlignLeft);
  } else if (shape == PaneLayout::linked) {
    QPushButton* syncNow =
        plainButton(QStringLiteral("Sync Now"), status.widget);
    syncNow->setObjectName(QStringLiteral("sync-now"));
    connect(syncNow, &QPushButton::clicked, this,
            [this] { core::spawn(this, pane_.syncNow()); });
    status.box->addWidget(syncNow, 0, Qt::AlignLeft);
    QPushButton* share = symbolButton(QStringLiteral("Connect Another Device…"),
                                      QStringLiteral("qrcode"), status.widget);
    // Nothing is opened here directly: the model sets its screen, and the signal for that leads to
    // presentSheet().
    connect(share, &QPushButton::clicked, this, [this] { pane_.openShare(); });
    status.box->addWidget(share, 0, Qt::AlignLeft);
    QPushButton* browser =
        plainButton(QStringLiteral("Open Orvanta in a Browser"), status.widget);
    browser->setFlat(true);
    QPalette palette = browser->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    browser->setPalette(palette);
    browser->setCursor(Qt::PointingHandCursor);
    connect(browser, &QPushButton::clicked, this, [] {
      QDesktopServices::openUrl(QUrl(synclink::browserAddress()));
    });
    status.box->addWidget(browser, 0, Qt::AlignLeft);
  }
}

// Both cards come from one table. The start flag picks the model call, and the footer stands on
// the second card alone, because addStatus() leaves it out in this layout.
void SyncControls::addCards(QVBoxLayout& form) {
  const double z = common::textZoomOf(this);
  struct Card {
    QString title, explanation, button, symbol, name, footer;
    bool start;
  };
  const Card cards[] = {
      {QStringLiteral("Already syncing on another device?"),
       QStringLiteral("Join that sync to keep all your devices together. On "
                      "the connected device, open Settings → Sync → Connect "
                      "Another Device."),
       QStringLiteral("Join Existing Sync…"),
       QStringLiteral("qrcode.viewfinder"), QStringLiteral("sync-join"),
       QString(), false},
      {QStringLiteral("Starting for the first time?"),
       QStringLiteral("Start once, on the device with your tasks. Then join "
                      "from your phone, iPad or other computer."),
       QStringLiteral("Start Sync…"),
       QStringLiteral("arrow.triangle.2.circlepath"),
       QStringLiteral("sync-start"), kFooter, true},
  };
  for (const Card& card : cards) {
    const Section section = addSection(form, z, {}, card.footer);
    section.box->addWidget(
        wrappingLabel(card.title, section.widget, TextStyle::headline, z));
    section.box->addWidget(
        wrappingLabel(card.explanation, section.widget, TextStyle::body, z));
    QPushButton* button =
        symbolButton(card.button, card.symbol, section.widget);
    button->setObjectName(card.name);
    // The flag is copied into the handler, since card and the table are gone once this method
    // returns.
    connect(button, &QPushButton::clicked, this, [this, start = card.start] {
      if (start) {
        pane_.openStart();
      } else {
        pane_.openJoin();
      }
    });
    section.box->addWidget(button, 0, Qt::AlignLeft);
  }
}

void SyncControls::addLinked(QVBoxLayout& form) {
  const double z = common::textZoomOf(this);
  // Having a recovery on record is not enough: with undoAvailable set but no task chosen from this
  // device, the section is left out.
  if (synclink::undoOffered(controller_)) {
    const Section undo = addSection(
        form, z, {},
        QStringLiteral("Puts this device back the way it was before it "
                       "reconnected, then disconnects. Available until you "
                       "change a task."));
    QPushButton* button =
        plainButton(QStringLiteral("Undo Reconnect…"), undo.widget);
    button->setObjectName(QStringLiteral("sync-undo-reconnect"));
    connect(button, &QPushButton::clicked, this, &SyncControls::confirmUndo);
    undo.box->addWidget(button, 0, Qt::AlignLeft);
  }
  const Section removal = addSection(
      form, z, {},
      QStringLiteral("Both actions keep your local tasks. To replace a lost "
                     "pairing code, delete the synced copy and start a new "
                     "connection."));
  QPushButton* disconnect =
      plainButton(QStringLiteral("Disconnect This Device…"), removal.widget);
  // False removes this device's link and leaves the synced copy in place; the erase button below
  // passes true to delete the copy for all devices.
  connect(disconnect, &QPushButton::clicked, this,
          [this] { confirmRemoval(false); });
  removal.box->addWidget(disconnect, 0, Qt::AlignLeft);
  QPushButton* erase =
      plainButton(QStringLiteral("Delete Synced Copy…"), removal.widget);
  makeRed(erase);
  connect(erase, &QPushButton::clicked, this, [this] { confirmRemoval(true); });
  removal.box->addWidget(erase, 0, Qt::AlignLeft);
}

// The wording is settled when the box opens, while the removal itself starts at the click. The box
// is a child of the pane and not of content_, so a rebuild in the meantime does not close it.
void SyncControls::confirmRemoval(bool erase) {
  const synclink::RemovalQuestion asked =
      synclink::removalQuestion(controller_.incomplete(), erase);
  QMessageBox* box = question(this, QStringLiteral("sync-removal-confirm"),
                              asked.title, asked.message, asked.button);
  connect(box, &QMessageBox::buttonClicked, this,
          [this, box, erase](QAbstractButton* clicked) {
            // buttonClicked fires for Cancel too, so the role decides whether anything is removed.
            if (box->buttonRole(clicked) != QMessageBox::DestructiveRole) {
              return;
            }
            core::spawn(this, pane_.remove(erase));
          });
  box->open();
}

// Works like confirmRemoval(), but the undo goes straight to the controller rather than through
// the pane model.
void SyncControls::confirmUndo() {
  QMessageBox* box = question(
      this, QStringLiteral("sync-undo-confirm"),
      QStringLiteral("Undo this reconnect?"),
      QStringLiteral("This device goes back to how it was and disconnects. The "
                     "library keeps the tasks this device added and the "
                     "versions you chose from this device."),
      QStringLiteral("Undo Reconnect"));
  connect(box, &QMessageBox::buttonClicked, this,
          [this, box](QAbstractButton* clicked) {
            if (box->buttonRole(clicked) != QMessageBox::DestructiveRole) {
              return;
            }
            core::spawn(this, controller_.undoReconnect());
          });
  box->open();
}

}  // namespace orvanta::ui::sync
