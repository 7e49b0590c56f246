/*
 * Builds the page that starts a new synced library and the page that joins an existing one by
 * code, along with the symbol-led heading that other screens use too. Both pages are plain forms
 * without a class: their behaviour lives in lambdas that capture the controller or the model by
 * reference, so these must outlive the form. The start page just passes clicks on. The join page
 * keeps its field and the model's input in step both ways, and the Review button follows that
 * input.
 */
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/async.h"
#include "synclink/pairing_sheet.h"
#include "ui/common/icon_catalog.h"
#include "ui/sync/screens.h"
#include "ui/sync/sheet_parts.h"

namespace orvanta::ui::sync {
namespace {

// Return in the code field presses nothing.
class SwallowReturn final : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Returning true ends the event here, so neither the field nor a dialog around it sees the key.
  // Both the main Return and the keypad Enter are covered; everything else goes on as usual. The
  // cast is sound because the event type has been checked first.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

// The shared margins and spacing keep both forms aligned.
QVBoxLayout* formLayout(QWidget* form) {
  auto* layout = new QVBoxLayout(form);
  layout->setContentsMargins(20, 12, 20, 20);
  layout->setSpacing(16);
  return layout;
}

}  // namespace

// Returns a row whose text cannot be changed afterwards; a caller that needs new text builds a new
// row. The accessible name is put on the row, so the heading can be announced as one item.
QWidget* symbolLabel(const QString& symbol, const QString& text, double z,
                     QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  const QFont font = styledFont(TextStyle::title2, z, true);
  auto* icon = new QLabel(row);
  // The symbol is as tall as one line of the heading font, so it grows with the zoom without a
  // size of its own.
  const int side = QFontMetrics(font).height();
  icon->setPixmap(common::IconCatalog::pixmap(
      symbol, QSize(side, side), row->palette().color(QPalette::Highlight),
      row->devicePixelRatioF()));
  layout->addWidget(icon);
  auto* label = new QLabel(text, row);
  label->setFont(font);
  label->setWordWrap(true);
  // The stretch gives the text all the width left by the symbol, so it wraps as late as possible.
  layout->addWidget(label, 1);
  row->setAccessibleName(text);
  return row;
}

// The returned form has no parent, so the caller must take it over.
QWidget* makeStartScreen(const SheetContext& context) {
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("sync-start-screen"));
  QVBoxLayout* layout = formLayout(form);
  const double z = context.zoom;

  const Section intro = addSection(*layout, z);
  intro.box->addWidget(symbolLabel(QStringLiteral("checklist"),
                                   QStringLiteral("Start with your tasks"), z,
                                   intro.widget));
  intro.box->addWidget(wrappingLabel(
      QStringLiteral("Use the device that already has your Orvanta tasks. You "
                     "only need to start sync once."),
      intro.widget, TextStyle::body, z));
  intro.box->addWidget(wrappingLabel(
      QStringLiteral("If another device is already syncing, go back and "
                     "choose Join Existing Sync. Starting again makes a "
                     "separate synced library."),
      intro.widget, TextStyle::body, z));

  // The empty header is passed only to reach the footer argument; addSection() leaves out a header
  // that is empty.
  const Section actions = addSection(
      *layout, z, {},
      QStringLiteral("Your local tasks stay on this device. Orvanta sends an "
                     "end-to-end encrypted copy of tasks, projects and archive "
                     "to its sync service."));
  QPushButton* start = prominentButton(
      QStringLiteral("Start Sync and Show Code"), actions.widget);
  start->setObjectName(QStringLiteral("sync-create-confirm"));
  actions.box->addWidget(start);
  QPushButton* join =
      plainButton(QStringLiteral("Join Existing Sync Instead"), actions.widget);
  actions.box->addWidget(join);
  actions.box->addWidget(
      new StatusLinesView(context.controller, context.setup, actions.widget));
  layout->addStretch(1);

  // Local references let the lambdas refer to the controller and model themselves. Capturing
  // `context` by reference would tie them to a struct that may be gone once this function has
  // returned.
  synclink::SyncController& controller = context.controller;
  synclink::PairingSetup& setup = context.setup;
  // The handler starts the work and returns. Progress and failure reach the page through the
  // status lines and the form lock, not through this lambda.
  QObject::connect(start, &QPushButton::clicked, form, [&controller, &setup] {
    core::spawn(&setup, setup.startLibrary(controller));
  });
  QObject::connect(join, &QPushButton::clicked, form, [&controller, &setup] {
    synclink::joinInstead(controller, setup);
  });
  // While the controller works, neither Start nor Join can be pressed, so one attempt cannot
  // overlap another from this page.
  disableWhileWorking(*form, controller);
  return form;
}

// Typing goes from the field to the model, and inputChanged brings it back through `follow`. The
// model therefore holds the code, and input set from anywhere else shows up in the field as well.
QWidget* makeJoinScreen(const SheetContext& context) {
  auto* form = new QWidget;
  form->setObjectName(QStringLiteral("sync-join-screen"));
  QVBoxLayout* layout = formLayout(form);
  const double z = context.zoom;

  const Section intro = addSection(*layout, z);
  intro.box->addWidget(wrappingLabel(QStringLiteral("On your connected device"),
                                     intro.widget, TextStyle::headline, z));
  intro.box->addWidget(wrappingLabel(
      QStringLiteral("In Orvanta, open Settings → Sync → Connect Another "
                     "Device. Keep that screen open while you join here."),
      intro.widget, TextStyle::body, z));

  const Section entry = addSection(
      *layout, z, QStringLiteral("Enter a code instead"),
      QStringLiteral("Scanning or entering a code doesn’t combine tasks. "
                     "You’ll confirm that next."));
  auto* field = new QLineEdit(entry.widget);
  field->setObjectName(QStringLiteral("sync-pairing-input"));
  field->setAccessibleName(QStringLiteral("Pairing code"));
  field->setPlaceholderText(QStringLiteral("Pairing code"));
  // The code gives access to the library, so it is masked like a password.
  field->setEchoMode(QLineEdit::Password);
  // Asks input methods not to predict, capitalise or remember the text, because a code has to
  // arrive exactly as entered.
  field->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhHiddenText |
                             Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  // Installing a filter does not transfer ownership; the field as parent is what frees it.
  field->installEventFilter(new SwallowReturn(field));
  entry.box->addWidget(field);
  for (const QString& text :
       {QStringLiteral("Choose Copy Code on the connected device, then paste "
                       "into this field. You can also type a saved code."),
        QStringLiteral("To paste a copied code, click this field and press "
                       "Ctrl+V.")}) {
    QLabel* note = wrappingLabel(text, entry.widget, TextStyle::callout, z);
    makeSecondary(note);
    entry.box->addWidget(note);
  }
  QPushButton* review =
      plainButton(QStringLiteral("Review Connection"), entry.widget);
  review->setObjectName(QStringLiteral("sync-review"));
  entry.box->addWidget(review);
  entry.box->addWidget(
      new StatusLinesView(context.controller, context.setup, entry.widget));
  layout->addStretch(1);

  synclink::PairingSetup& setup = context.setup;
  // The comparison protects typing: setText() moves the cursor to the end, so rewriting an equal
  // text would disturb an edit in the middle. Trimming is only for the test: three spaces leave
  // Review disabled, while " ab " enables it and stays untrimmed in the model.
  const auto follow = [field, review, &setup] {
    if (field->text() != setup.input()) field->setText(setup.input());
    review->setEnabled(!setup.input().trimmed().isEmpty());
  };
  // textEdited fires for the user's edits but not for setText(), so an update from the model does
  // not loop back into it.
  QObject::connect(field, &QLineEdit::textEdited, form,
                   [&setup](const QString& text) { setup.setInput(text); });
  QObject::connect(&setup, &synclink::PairingSetup::inputChanged, form, follow);
  // The result is dropped on purpose: the page reacts to the model's signals, such as a changed
  // notice, and not to this return value.
  QObject::connect(review, &QPushButton::clicked, form,
                   [&setup] { (void)setup.checkCode(); });
  // The model may already hold input when the page is made, so the field and the button are set
  // from it once.
  follow();
  // Review keeps its own disabled state under this lock: with an empty input it stays disabled
  // after the controller has finished.
  disableWhileWorking(*form, context.controller);
  return form;
}

}  // namespace orvanta::ui::sync
