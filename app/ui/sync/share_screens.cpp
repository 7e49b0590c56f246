/*
 * Builds two pages of the pairing sheet: one that shows the pairing code, and one that reports a
 * finished reconnect and can undo it. The share page creates the widgets of its three states once,
 * and refresh() then picks what is visible from the model and the picker. Its buttons act on the
 * model, and the model's change signals lead back to refresh(), so no click handler edits a panel
 * itself. The connected page rebuilds its headline when the model's choice changes and sends an
 * undo through a confirmation box to the controller. Both pages keep references to the controller
 * and the model, which must outlive them.
 */
#include <QButtonGroup>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/async.h"
#include "synclink/pairing_sheet.h"
#include "synclink/rejoin_review.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/sync/pairing_graphic.h"
#include "ui/sync/screens.h"
#include "ui/sync/sheet_parts.h"

namespace orvanta::ui::sync {
namespace {

// Hands back the label it was given, so a label can be made, centred and stored in one expression.
QLabel* centred(QLabel* label) {
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

// The pixmap is rendered once, with the parent's palette and pixel ratio at the time of the call.
// A later theme or screen change does not redraw it.
QLabel* symbol(const QString& name, double points, double z, QWidget* parent) {
  auto* label = new QLabel(parent);
  const int side = common::scaledLength(points, z);
  label->setPixmap(common::IconCatalog::pixmap(
      name, QSize(side, side),
      parent->palette().color(QPalette::PlaceholderText),
      parent->devicePixelRatioF()));
  label->setAlignment(Qt::AlignHCenter);
  return label;
}

// The share screen: the code hidden, being prepared, or shown as a QR
// symbol for a phone or as text for another computer.
class ShareScreen final : public QScrollArea {
 public:
  // Builds every panel up front and leaves visibility to refresh(). The widget pointers have no
  // initial values, so refresh() must not run until all of them are assigned; that is why it is
  // called last.
  explicit ShareScreen(const SheetContext& context)
      : context_(context), setup_(context.setup) {
    setObjectName(QStringLiteral("sync-share-screen"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    // A scroll bar that is always there keeps the page width constant when a panel swap changes
    // the height, so the wrapped text does not reflow.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    const double z = context.zoom;

    auto* page = new QWidget;
    auto* outer = new QHBoxLayout(page);
    outer->setContentsMargins(24, 24, 24, 24);
    auto* column = new QWidget(page);
    column->setMaximumWidth(common::scaledLength(510, z));
    outer->addWidget(column);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);

    // The "Connect" picker.
    auto* picker = new QWidget(column);
    picker->setAccessibleName(QStringLiteral("Connect"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // A button group is exclusive by default, so exactly one segment stays checked. That lets
    // refresh() ask only computer_ and treat "not computer" as "phone".
    auto* group = new QButtonGroup(picker);
    phone_ = plainButton(QStringLiteral("iPhone or iPad"), picker);
    computer_ = plainButton(QStringLiteral("Another Computer"), picker);
    for (QPushButton* segment : {phone_, computer_}) {
      segment->setCheckable(true);
      group->addButton(segment);
      segments->addWidget(segment);
    }
    // Checked before the connection below is made. The other way round, this toggle would call
    // refresh() while shown_ and the other panel pointers are still unset.
    phone_->setChecked(true);
    stack->addWidget(picker, 0, Qt::AlignHCenter);
    // A switch toggles both segments, one off and one on, so refresh() runs twice. It only derives
    // widgets from current state, so the second run changes nothing.
    connect(group, &QButtonGroup::buttonToggled, this, [this] { refresh(); });

    // A: the code on show.
    shown_ = new QWidget(column);
    auto* shown = new QVBoxLayout(shown_);
    shown->setContentsMargins(0, 0, 0, 0);
    shown->setSpacing(16);
    // An empty layout that holds the place of the QR symbol. The symbol is deleted and made again
    // over time, and each new one still lands above the hints.
    graphicSlot_ = new QVBoxLayout;
    shown->addLayout(graphicSlot_);
    phoneHint_ = centred(wrappingLabel(
        QStringLiteral("On your phone or iPad, open Orvanta, then Settings → "
                       "Sync → Join Existing Sync → Scan Code."),
        shown_, TextStyle::body, z));
    shown->addWidget(phoneHint_);
    computerSymbol_ =
        symbol(QStringLiteral("laptopcomputer.and.arrow.down"), 54, z, shown_);
    computerSymbol_->setContentsMargins(0, 16, 0, 0);
    shown->addWidget(computerSymbol_);
    computerTitle_ = centred(wrappingLabel(
        QStringLiteral("Copy here. Paste on your computer or in a browser."),
        shown_, TextStyle::title2, z));
    // wrappingLabel() has no bold option, so the font is set a second time with bold on.
    computerTitle_->setFont(styledFont(TextStyle::title2, z, true));
    shown->addWidget(computerTitle_);
    codeText_ = centred(wrappingLabel({}, shown_, TextStyle::callout, z));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Takes only the size from the callout style; the family stays the system's fixed-width one.
    mono.setPointSizeF(styledFont(TextStyle::callout, z).pointSizeF());
    codeText_->setFont(mono);
    codeText_->setObjectName(QStringLiteral("sync-code-text"));
    codeText_->setAccessibleName(QStringLiteral("Pairing code"));
    codeText_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                       Qt::TextSelectableByKeyboard);
    shown->addWidget(codeText_);
    copy_ = prominentButton(QStringLiteral("Copy Code"), shown_);
    copy_->setObjectName(QStringLiteral("sync-copy-code"));
    shown->addWidget(copy_, 0, Qt::AlignHCenter);
    // Reads the code at the moment of the click instead of capturing it, because the code can
    // change or vanish while the page lives. The check must come before the optional is
    // dereferenced. The button's own text changes later, when copiedChanged reaches refresh().
    connect(copy_, &QPushButton::clicked, this, [this] {
      if (!setup_.displayed().has_value()) return;
      core::copyPrivately(context_.clipboard, context_.clock,
                          *setup_.displayed());
      setup_.setCopied(true);
    });
    // One container for the three computer notes, so refresh() can show or hide them with a single
    // call.
    computerNotes_ = new QWidget(shown_);
    auto* notes = new QVBoxLayout(computerNotes_);
    notes->setContentsMargins(0, 0, 0, 0);
    notes->setSpacing(16);
    for (const QString& text :
         {QStringLiteral("On your other computer, open Orvanta → Settings → "
                         "Sync → Join Existing Sync. Click the pairing code "
                         "field and press Ctrl+V. Then review and confirm the "
                         "connection."),
          QStringLiteral("In a browser, open ") + synclink::browserAddress() +
              QStringLiteral(" and choose Sync. On a phone, tap the gear, then "
                             "Sync. Paste the code there."),
          QStringLiteral("You can also select the code above, or transfer it "
                         "using a password manager you trust.")}) {
      QLabel* note =
          centred(wrappingLabel(text, computerNotes_, TextStyle::callout, z));
      makeSecondary(note);
      notes->addWidget(note);
    }
    shown->addWidget(computerNotes_);
    phoneNote_ = centred(wrappingLabel(
        QStringLiteral("Can’t scan? Use Copy Code here, then enter the code on "
                       "your other device."),
        shown_, TextStyle::callout, z));
    makeSecondary(phoneNote_);
    shown->addWidget(phoneNote_);
    QLabel* privacy = centred(wrappingLabel(
        QStringLiteral("Keep this code private. Anyone with it can read and "
                       "change this library."),
        shown_, TextStyle::callout, z));
    makeSecondary(privacy);
    shown->addWidget(privacy);
    QPushButton* hide = plainButton(QStringLiteral("Hide Code"), shown_);
    hide->setFlat(true);
    // Only the model is told. The panel goes away when displayed() is empty and displayedChanged
    // brings refresh() round.
    connect(hide, &QPushButton::clicked, this, [this] { setup_.reset(); });
    shown->addWidget(hide, 0, Qt::AlignHCenter);
    QLabel* caption = centred(wrappingLabel(
        QStringLiteral("This screen hides the code after two minutes. The "
                       "clipboard copy is cleared after two minutes when "
                       "possible."),
        shown_, TextStyle::caption, z));
    makeSecondary(caption);
    shown->addWidget(caption);
    stack->addWidget(shown_);

    // B: the code on its way.
    preparing_ = new QWidget(column);
    // The minimum height gives the stretches above and below some room to centre the spinner, and
    // stops the page from shrinking to two short rows while the code is prepared.
    preparing_->setMinimumHeight(common::scaledLength(276, z));
    auto* waiting = new QVBoxLayout(preparing_);
    waiting->addStretch(1);
    auto* spinner = new QProgressBar(preparing_);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(120);
    waiting->addWidget(spinner, 0, Qt::AlignHCenter);
    waiting->addWidget(
        centred(new QLabel(QStringLiteral("Preparing code…"), preparing_)));
    waiting->addStretch(1);
    stack->addWidget(preparing_);

    // C: hidden.
    hidden_ = new QWidget(column);
    auto* empty = new QVBoxLayout(hidden_);
    empty->setContentsMargins(0, 24, 0, 0);
    empty->setSpacing(10);
    empty->addWidget(symbol(QStringLiteral("lock"), 40, z, hidden_));
    QLabel* title = centred(new QLabel(QStringLiteral("Code hidden"), hidden_));
    title->setFont(styledFont(TextStyle::title2, z, true));
    empty->addWidget(title);
    QLabel* description = centred(wrappingLabel(
        QStringLiteral("Show it when you’re ready to connect your other "
                       "device."),
        hidden_, TextStyle::body, z));
    makeSecondary(description);
    empty->addWidget(description);
    QPushButton* reveal = prominentButton(QStringLiteral("Show Code"), hidden_);
    // The click only starts the work. The page moves to the waiting panel when revealing() turns
    // true, and to the code when displayed() gets a value.
    connect(reveal, &QPushButton::clicked, this, [this] {
      core::spawn(&setup_, setup_.revealCode(context_.controller));
    });
    empty->addWidget(reveal, 0, Qt::AlignHCenter);
    stack->addWidget(hidden_);

    // Sits beside the three panels, not inside one, so an error or notice can be seen whichever
    // panel is up.
    stack->addWidget(
        new StatusLinesView(context.controller, context.setup, column));
    stack->addStretch(1);
    setWidget(page);

    connect(&setup_, &synclink::PairingSetup::displayedChanged, this,
            &ShareScreen::refresh);
    connect(&setup_, &synclink::PairingSetup::revealingChanged, this,
            &ShareScreen::refresh);
    connect(&setup_, &synclink::PairingSetup::copiedChanged, this,
            &ShareScreen::refresh);
    // The signals report later changes only. Without this first call all three panels would appear
    // together.
    refresh();
  }

 private:
  // Brings the whole page in line with the model and the picker, and can be called at any time
  // after construction. Exactly one panel is visible, and a code outranks a running reveal: no
  // code with revealing() true shows the waiting panel, while a code with revealing() true shows
  // the code.
  void refresh() {
    const std::optional<QString>& code = setup_.displayed();
    const bool computer = computer_->isChecked();
    shown_->setVisible(code.has_value());
    preparing_->setVisible(!code.has_value() && setup_.revealing());
    hidden_->setVisible(!code.has_value() && !setup_.revealing());

    // With no code this is an empty string, so the block below also wipes the old code from the
    // hidden label and from its accessible description.
    const QString text = code.value_or(QString());
    if (codeText_->text() != text) {
      codeText_->setText(text);
      codeText_->setAccessibleDescription(text);
    }
    // The symbol is drawn only while a phone is the target.
    const bool wantGraphic = code.has_value() && !computer;
    // Drops the symbol when the picker moves to the computer, when the code goes away, or when it
    // encodes a different code. Deleting the widget also takes it out of the layout. The pointer
    // must be cleared here, because the next step builds a symbol only when it is null.
    if (graphic_ != nullptr && (!wantGraphic || graphic_->code() != text)) {
      delete graphic_;
      graphic_ = nullptr;
    }
    // Going from phone to computer and back with the same code deletes the symbol and then draws
    // it anew; an unchanged code on the phone side keeps the existing one.
    if (wantGraphic && graphic_ == nullptr) {
      graphic_ = new PairingGraphic(text, context_.zoom, shown_);
      graphicSlot_->addWidget(graphic_, 0, Qt::AlignHCenter);
    }
    // These flags are set even while shown_ is hidden. A child shows only when its parent does, so
    // the right set is ready when a code arrives.
    phoneHint_->setVisible(!computer);
    phoneNote_->setVisible(!computer);
    computerSymbol_->setVisible(computer);
    computerTitle_->setVisible(computer);
    computerNotes_->setVisible(computer);

    const bool copied = setup_.copied();
    copy_->setText(copied ? QStringLiteral("Code Copied")
                          : QStringLiteral("Copy Code"));
    // The icon is tinted with the button's own text colour, which prominentButton() has set to
    // suit the highlighted background.
    copy_->setIcon(common::IconCatalog::icon(
        copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
        copy_->palette().color(QPalette::ButtonText)));
  }

  // A copy of the struct, but its members are references: the controller, model, clock and
  // clipboard must all outlive the page. The zoom is a plain value and stays as it was at
  // construction.
  SheetContext context_;
  synclink::PairingSetup& setup_;
  // Qt's parent tree owns the widgets below; these pointers only observe them and are set once by
  // the constructor.
  QPushButton* phone_;
  QPushButton* computer_;
  QWidget* shown_;
  QVBoxLayout* graphicSlot_;
  // Null whenever no symbol is drawn. Only refresh() creates or replaces it, and shown_, its
  // parent, deletes one that is left at the end.
  PairingGraphic* graphic_ = nullptr;
  QLabel* phoneHint_;
  QLabel* computerSymbol_;
  QLabel* computerTitle_;
  QLabel* codeText_;
  QPushButton* copy_;
  QWidget* computerNotes_;
  QLabel* phoneNote_;
  QWidget* preparing_;
  QWidget* hidden_;
};

}  // namespace

// The page comes back without a parent, so the caller has to place it in a widget or delete it.
QWidget* makeShareScreen(const SheetContext& context) {
  return new ShareScreen(context);
}

QWidget* makeConnectedScreen(const SheetContext& context) {
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("sync-connected-screen"));
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(20, 12, 20, 20);
  layout->setSpacing(16);
  const double z = context.zoom;
  synclink::SyncController& controller = context.controller;
  synclink::PairingSetup& setup = context.setup;

  const Section outcome = addSection(*layout, z);
  auto* headline = new QWidget(outcome.widget);
  headline->setObjectName(QStringLiteral("rejoin-connected"));
  auto* headlineRow = new QVBoxLayout(headline);
  headlineRow->setContentsMargins(0, 0, 0, 0);
  outcome.box->addWidget(headline);
  // symbolLabel() returns a finished row with no way to change its text, so the old row is
  // replaced. takeAt() hands over the layout item but not its widget, hence the two deletes; on
  // the first call the loop finds nothing.
  const auto showMessage = [headline, headlineRow, &setup, z] {
    while (QLayoutItem* item = headlineRow->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    const QString message =
        QString::fromStdString(synclink::connectedMessage(setup.chosen()));
    headlineRow->addWidget(
        symbolLabel(QStringLiteral("checkmark.icloud"), message, z, headline));
    headline->setAccessibleName(message);
  };
  showMessage();
  // With the headline as context object, the connection ends when the headline is destroyed, so
  // the captured pointers are never used after that.
  QObject::connect(&setup, &synclink::PairingSetup::chosenChanged, headline,
                   showMessage);
  outcome.box->addWidget(wrappingLabel(
      QStringLiteral("If a choice was wrong, Undo puts this device back the "
                     "way it was. Undo stays in Settings → Sync until you "
                     "change a task."),
      outcome.widget, TextStyle::body, z));

  const Section actions = addSection(*layout, z);
  QPushButton* undo =
      plainButton(QStringLiteral("Undo Reconnect…"), actions.widget);
  undo->setObjectName(QStringLiteral("rejoin-undo"));
  actions.box->addWidget(undo, 0, Qt::AlignLeft);
  actions.box->addWidget(
      new StatusLinesView(controller, setup, actions.widget));
  layout->addStretch(1);

  QObject::connect(
      undo, &QPushButton::clicked, form, [form, &controller, &setup] {
        // open() returns at once, so the box has to live on the heap and delete itself on closing.
        // Otherwise each click would leave another hidden box behind until the form goes.
        auto* confirm = new QMessageBox(form);
        confirm->setObjectName(QStringLiteral("rejoin-undo-confirm"));
        confirm->setAttribute(Qt::WA_DeleteOnClose);
        confirm->setWindowModality(Qt::WindowModal);
        confirm->setIcon(QMessageBox::Warning);
        confirm->setWindowTitle(QStringLiteral("Undo this reconnect?"));
        confirm->setText(QStringLiteral("Undo this reconnect?"));
        confirm->setInformativeText(QStringLiteral(
            "This device goes back to how it was and disconnects. The library "
            "keeps the tasks this device added and the versions you chose from "
            "this device."));
        QPushButton* act = confirm->addButton(QStringLiteral("Undo Reconnect"),
                                              QMessageBox::DestructiveRole);
        QPushButton* cancel = confirm->addButton(QStringLiteral("Cancel"),
                                                 QMessageBox::RejectRole);
        // Return picks Cancel, so an undo takes a deliberate click.
        confirm->setDefaultButton(cancel);
        // The context is the model and the captures are long-lived references, so nothing here
        // depends on the box, which closes and deletes itself after the click.
        QObject::connect(
            act, &QPushButton::clicked, &setup, [&controller, &setup] {
              core::spawn(&setup, [&controller, &setup]() -> QCoro::Task<> {
                co_await controller.undoReconnect();
                // Tested after the await, when the receipt and error reflect the attempt. The
                // sheet closes only if the device is no longer linked and no error is set; if it
                // is still linked, or an error is present, the page stays and the status lines can
                // show why.
                if (!controller.receipt().linked &&
                    !controller.error().has_value()) {
                  setup.close();
                }
              });
            });
        confirm->open();
      });
  // Disabling the form also disables Undo, so a second undo cannot be started while the controller
  // works.
  disableWhileWorking(*form, controller);
  return form;
}

}  // namespace orvanta::ui::sync
