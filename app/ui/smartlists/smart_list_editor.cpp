/*
 * Builds the sheet for editing a smart list, with a name field, filters, a live preview and a
 * status footer, and keeps it in step with a model that the widget owns. Input goes one way:
 * typing, clicks and keys call the model, and its change signals come back to repaint the widgets
 * from its current state. The discard question follows the same path, through a flag in the model
 * that opens or closes a message box. Loading waits for the first show, by which time the signals
 * are connected. A registration function ties the editor to its sheet type.
 */
#include "ui/smartlists/smart_list_editor.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/sheets/sheet_frame.h"
#include "ui/sheets/sheet_router.h"
#include "ui/smartlists/smart_list_filters.h"
#include "ui/smartlists/smart_list_preview.h"
#include "workspace/workspace.h"

namespace orvanta::ui::smartlists {

namespace {

using Model = workspace::SmartListEditorModel;

// The widget's own text colour at 55 percent opacity, so it follows the palette in light and dark
// themes instead of fixing a grey.
QColor faded(const QWidget* widget) {
  QColor color = widget->palette().color(QPalette::WindowText);
  color.setAlphaF(0.55);
  return color;
}

// A plain horizontal line is drawn in the WindowText colour, so changing that role is what tints
// it. The factor 150 multiplies the colour's HSV value by 1.5: a value of 100 becomes 150, while
// pure black stays black because its value is zero.
QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, faded(parent).lighter(150));
  line->setPalette(palette);
  return line;
}

// The title doubles as the object name, so a lookup by name has to change whenever the visible
// text does.
QPushButton* button(const QString& title, QWidget* parent) {
  auto* out = new QPushButton(title, parent);
  out->setObjectName(title);
  // Return belongs to the sheet's own key handling.
  out->setAutoDefault(false);
  out->setDefault(false);
  return out;
}

}  // namespace

SmartListEditor::SmartListEditor(std::unique_ptr<Model> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("smartListEditor"));
  sheets::frameSheet(*this, kWidth, kHeight);
  // The scale is read once here, so the lengths below keep the zoom that was in force when the
  // sheet was built.
  const double z =
      common::sheetScale(kWidth, kHeight, common::TextZoom::instance().value(),
                         common::sheetScreen());
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(
      common::scaledLength(24, z), common::scaledLength(18, z),
      common::scaledLength(24, z), common::scaledLength(10, z));
  column->setSpacing(0);

  // The header.
  auto* header = new QHBoxLayout;
  header->setSpacing(common::scaledLength(6, z));
  const QFont callout = common::calloutFont(z);
  const QFont headline = common::semibold(common::bodyFont(z));
  auto* symbol = new QLabel(this);
  // The symbol is as tall as a line of the title font, which keeps the two level at any scale.
  const int side = QFontMetrics(headline).height();
  symbol->setPixmap(common::IconCatalog::pixmap(
      QStringLiteral("line.3.horizontal.decrease.circle"), {side, side},
      common::tintColor(workspace::Tint::teal, this), devicePixelRatioF()));
  header->addWidget(symbol);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("title"));
  title_->setFont(headline);
  header->addWidget(title_);
  header->addStretch(1);
  draftSaved_ = new QLabel(QString::fromLatin1(Model::kDraftSaved), this);
  draftSaved_->setObjectName(QStringLiteral("draftSaved"));
  draftSaved_->setFont(callout);
  common::setTextColor(*draftSaved_, faded(this));
  header->addWidget(draftSaved_);
  discard_ = button(QStringLiteral("Discard…"), this);
  discard_->setFlat(true);
  discard_->setFont(callout);
  discard_->setCursor(Qt::PointingHandCursor);
  discard_->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
  common::setTextColor(*discard_, palette().color(QPalette::Link));
  {
    // A push button takes its label colour from ButtonText, so that role gets the link colour too.
    QPalette link = discard_->palette();
    link.setColor(QPalette::ButtonText, palette().color(QPalette::Link));
    discard_->setPalette(link);
  }
  // The click just raises the flag. The box itself is opened by presentConfirmation when the model
  // reports the change.
  connect(discard_, &QPushButton::clicked, this,
          [this] { model_->setConfirmDiscard(true); });
  header->addWidget(discard_);
  auto* headerBox = new QWidget(this);
  headerBox->setLayout(header);
  header->setContentsMargins(0, 0, 0, 0);
  // The fixed height keeps the row from shrinking when refresh hides the draft label and the
  // discard button, so the fields below don't jump. The layout's margins are zeroed because they
  // would be taken out of this height.
  headerBox->setFixedHeight(common::scaledLength(20, z));
  column->addWidget(headerBox);

  // The name.
  column->addSpacing(common::scaledLength(12, z));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("Smart List name"));
  name_->setAccessibleName(QStringLiteral("Smart List name"));
  name_->setPlaceholderText(QStringLiteral("Name your list"));
  name_->setFrame(false);
  name_->setStyleSheet(
      QStringLiteral("QLineEdit { background: transparent; }"));
  QFont large = common::bodyFont(z);
  // Sheet lengths are points of the layout, so the size is in pixels.
  large.setPixelSize(common::scaledLength(23, z));
  name_->setFont(common::semibold(large));
  // textEdited fires for the user's typing and not for setText, so refresh can write the field
  // without starting another edit. The text is captured by reference, which relies on editDraft
  // running the callable before it returns.
  connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_->editDraft([&text](orvanta::smartlists::SmartList& l) {
      l.name = text.toStdString();
    });
  });
  column->addWidget(name_);
  column->addSpacing(common::scaledLength(12, z));
  column->addWidget(divider(this));

  // The filters and the preview.
  column->addSpacing(common::scaledLength(15, z));
  auto* body = new QHBoxLayout;
  body->setSpacing(common::scaledLength(25, z));
  // The filters work on the same model by reference, so they must not be used once model_ is gone.
  filters_ = new SmartListFilters(*model_, z, this);
  body->addWidget(filters_, 0, Qt::AlignTop);
  preview_ = new SmartListPreview(z, this);
  body->addWidget(preview_, 1);
  column->addLayout(body, 1);
  column->addSpacing(common::scaledLength(15, z));
  column->addWidget(divider(this));

  // The footer.
  column->addSpacing(common::scaledLength(5, z));
  auto* footer = new QHBoxLayout;
  footer->setSpacing(common::scaledLength(12, z));
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  // Plain text shows characters such as angle brackets literally instead of reading them as
  // markup.
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setFont(callout);
  // Two lines at most fit here; refresh puts the full text of a failure in the tooltip.
  status_->setMaximumHeight(QFontMetrics(callout).lineSpacing() * 2);
  footer->addWidget(status_, 1);
  cancel_ = button(QStringLiteral("Cancel"), this);
  connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
  footer->addWidget(cancel_);
  // Created without a title; refresh supplies the text and the object name from the model.
  primary_ = button(QString(), this);
  {
    QPalette prominent = primary_->palette();
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText,
                       prominent.color(QPalette::HighlightedText));
    primary_->setPalette(prominent);
  }
  connect(primary_, &QPushButton::clicked, this, [this] { model_->save(); });
  footer->addWidget(primary_);
  auto* footerBox = new QWidget(this);
  footerBox->setLayout(footer);
  footer->setContentsMargins(0, 0, 0, 0);
  footerBox->setFixedHeight(common::scaledLength(42, z));
  column->addWidget(footerBox);

  Model& m = *model_;
  connect(&m, &Model::draftChanged, this, [this] {
    refresh();
    refreshPreview();
  });
  // These two update texts and buttons but leave the preview alone. The braced list needs both
  // members to have the same pointer type, so a signal with a different signature has to be
  // connected separately.
  for (auto signal : {&Model::baselineChanged, &Model::failureChanged}) {
    connect(&m, signal, this, &SmartListEditor::refresh);
  }
  // The filters reread the library before refresh updates them against the draft. The preview is
  // redone as well because it is given the library along with the draft.
  connect(&m, &Model::storedChanged, this, [this] {
    filters_->refreshLibrary();
    refresh();
    refreshPreview();
  });
  connect(&m, &Model::confirmDiscardChanged, this,
          &SmartListEditor::presentConfirmation);
  // Fills the widgets once by hand, since they would otherwise stay blank until the model's first
  // signal.
  refresh();
  refreshPreview();
}

SmartListEditor::~SmartListEditor() {
  // The box would call into the model while it goes.
  if (confirm_ != nullptr) confirm_->disconnect(this);
}

void SmartListEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget can be shown more than once, for example after being hidden, and a second load is not
  // wanted. The flag is set before load so that a show event arriving during it is ignored too.
  if (appeared_) return;
  appeared_ = true;
  model_->load();
  // After the dialog has given its own first focus.
  QTimer::singleShot(0, this,
                     [this] { name_->setFocus(Qt::OtherFocusReason); });
}

// Receives keys that the focused child has passed on. Accepting the event stops it from travelling
// up to the dialog, which has its own meaning for Escape and Return.
void SmartListEditor::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      model_->cancel();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      model_->save();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

// Copies the model's whole state into the widgets and keeps none of its own, so it can be called
// at any time and any number of times.
void SmartListEditor::refresh() {
  const Model& m = *model_;
  title_->setText(m.title());
  const bool drafted = m.hasDraftChanges();
  draftSaved_->setVisible(drafted);
  discard_->setVisible(drafted);
  const QString name = QString::fromStdString(m.draft().name);
  // Setting the text moves the cursor to the end, so it is skipped when nothing differs. Otherwise
  // each keystroke in the middle of a name would come back through draftChanged and throw the
  // cursor out of place.
  if (name_->text() != name) name_->setText(name);
  filters_->refresh();

  const QString status = m.statusText();
  status_->setText(status);
  if (m.statusIsFailure()) {
    common::setTextColor(*status_,
                         common::tintColor(workspace::Tint::red, this));
    status_->setToolTip(status);
  } else {
    // The branch has to undo the red colour and the tooltip, or they would outlast the failure.
    common::setTextColor(*status_, faded(this));
    status_->setToolTip(QString());
  }
  const QString primary = m.primaryTitle();
  primary_->setText(primary);
  primary_->setObjectName(primary);
  primary_->setEnabled(m.canSave());
}

void SmartListEditor::refreshPreview() {
  preview_->setList(model_->draft(), model_->workspace().library());
}

// Brings the box in line with the model's flag: raised with no box opens one, raised with a box
// does nothing, and lowered closes the box if there is one.
void SmartListEditor::presentConfirmation() {
  if (!model_->confirmDiscard()) {
    if (confirm_ != nullptr) confirm_->close();
    return;
  }
  if (confirm_ != nullptr) return;
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("discardConfirmation"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QString::fromLatin1(Model::kDiscardTitle));
  box->setText(QString::fromLatin1(Model::kDiscardTitle));
  box->setInformativeText(QString::fromLatin1(Model::kDiscardMessage));
  QPushButton* discard = box->addButton(
      QString::fromLatin1(Model::kDiscardButton), QMessageBox::DestructiveRole);
  discard->setObjectName(QString::fromLatin1(Model::kDiscardButton));
  box->addButton(QMessageBox::Cancel);
  connect(discard, &QPushButton::clicked, this, [this] { model_->discard(); });
  // Runs however the box ends, so the flag does not stay raised after Cancel or Escape.
  connect(box, &QMessageBox::finished, this,
          [this] { model_->setConfirmDiscard(false); });
  confirm_ = box;
  // open() returns at once and makes the box modal to its window, so the answer arrives through
  // the connections above, which must be in place first.
  box->open();
}

// Has to run before a sheet of this type is requested. The builder returns a raw pointer, so its
// caller takes over the widget, while the model receives the dismiss callback.
void registerSmartListEditor() {
  sheets::SheetBuilders::shared().add<workspace::sheet::SmartList>(
      [](const workspace::sheet::SmartList& sheet,
         const sheets::SheetContext& context) -> QWidget* {
        return new SmartListEditor(std::make_unique<Model>(
            context.workspace, sheet.list, context.dismiss));
      });
}

}  // namespace orvanta::ui::smartlists
