/*
 * Shows the import sheet and turns its clicks, keys and dropped files into calls on the model it
 * owns. The session's step selects the page: a step change rebuilds it, then refreshes the header
 * and footer and refits the dialog. The other signals of the session, the model and the two
 * pickers refresh only the header or the footer, which read their state from the model afresh, so
 * the order of those signals doesn't matter. Showing the sheet fits the dialog and then starts the
 * model.
 */
#include "ui/imports/import_sheet.h"

#include <QDialog>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>
#include <vector>

#include "core/async.h"
#include "imports/import_file.h"
#include "imports/import_texts.h"
#include "ui/common/sheet_parts.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/imports/import_parts.h"
#include "ui/imports/import_review_view.h"
#include "ui/imports/import_style.h"
#include "ui/imports/import_things_view.h"
#include "ui/sheets/sheet_router.h"

namespace orvanta::ui::imports {
namespace {

namespace imp = orvanta::imports;
using Step = imp::ImportSession::Step;

constexpr double kHeaderSymbol = 22;  // points, the title 2 symbol

// The rounded frame drawn over the sheet while files hover on the source
// step; clicks go through it.
class DropHighlight : public QWidget {
 public:
  explicit DropHighlight(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("import-drop-highlight"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keeps Qt from filling the background, so the page below stays visible around the drawn line.
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double z = style::zoomOf(this);
    const double inset = 8 * z;
    const double line = 2 * z;
    // Stroked inside its border: the pen's middle runs half a line in.
    const QRectF frame =
        QRectF(rect()).adjusted(inset + line / 2, inset + line / 2,
                                -inset - line / 2, -inset - line / 2);
    painter.setPen(QPen(accentColor(this), line));
    painter.setBrush(Qt::NoBrush);
    // The radius belongs to the pen's middle, so half a line comes off to give the outer edge its
    // 14 points. At zoom 1 the path lies 9 in from the border with radius 13, and the stroke
    // covers 8 to 10.
    const double radius = 14 * z - line / 2;
    painter.drawRoundedRect(frame, radius, radius);
  }
};

QString stepTitle(Step step) {
  switch (step) {
    case Step::kSource:
      return QStringLiteral("Import Tasks");
    case Step::kReminders:
      return QStringLiteral("Import from Reminders");
    case Step::kThings:
      return QStringLiteral("Import from Things 3");
    case Step::kReview:
      return QStringLiteral("Review Import");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new step lacks a title.
  return {};
}

QPushButton* footerButton(const QString& id, QWidget* parent) {
  auto* button = new QPushButton(parent);
  if (!id.isEmpty()) button->setObjectName(id);
  // Return is the sheet's own key, not the focused button's.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

ImportSheet::ImportSheet(std::unique_ptr<imp::ImportSheetModel> model,
                         QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("import-sheet"));
  // Qt hands a drag to the nearest widget at or above the pointer that accepts drops, so files
  // over plain child widgets reach the sheet too.
  setAcceptDrops(true);
  const double z = style::zoomOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(20, 18, 20, 6);
  header->setSpacing(10);
  header->addWidget(common::gradientSymbol(
      QStringLiteral("square.and.arrow.down"), kHeaderSymbol, this));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("import-title"));
  QFont titleFont = common::title2Font(z);
  titleFont.setBold(true);
  title_->setFont(titleFont);
  title_->setAccessibleDescription(QStringLiteral("heading"));
  header->addWidget(title_);
  header->addStretch(1);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(QStringLiteral("import-progress"));
  // An empty range turns the bar into a busy indicator, as there is no amount of progress to show.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(common::scaledSize(QSizeF(40, 8), z));
  header->addWidget(progress_);
  column->addLayout(header);

  // Holds one page at a time in a layout of its own, so buildPage can swap the page without
  // touching the header or the footer.
  pageLayout_ = new QVBoxLayout;
  pageLayout_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(pageLayout_, 1);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 14, 20, 14);
  footer->setSpacing(10);
  back_ = footerButton(QStringLiteral("import-back"), this);
  connect(back_, &QPushButton::clicked, this, [this] { model_->back(); });
  footer->addWidget(back_);
  sourceNote_ = secondaryLabel(
      QStringLiteral("Nothing is imported until you review it."), this);
  sourceNote_->setWordWrap(false);
  footer->addWidget(sourceNote_);
  reviewNote_ = secondaryLabel(
      QStringLiteral("Nothing changes until you import. Cancel leaves your "
                     "library untouched."),
      this);
  // Caps the note at two lines of its font plus two pixels, so it can't push the footer higher. A
  // line spacing of 16 gives 34.
  reviewNote_->setMaximumHeight(reviewNote_->fontMetrics().lineSpacing() * 2 +
                                2);
  footer->addWidget(reviewNote_, 1);
  footer->addSpacing(8);
  // Takes the free width while the review note is hidden, which keeps the buttons at the right.
  // When the note shows, its stretch of 1 wins over this 0.
  footer->addStretch(0);
  cancel_ = footerButton(QStringLiteral("import-cancel"), this);
  cancel_->setText(QStringLiteral("Cancel"));
  connect(cancel_, &QPushButton::clicked, this, [this] { model_->dismiss(); });
  footer->addWidget(cancel_);
  readReminders_ = footerButton(QStringLiteral("import-reminders-read"), this);
  connect(readReminders_, &QPushButton::clicked, this,
          [this] { model_->readReminders(); });
  footer->addWidget(readReminders_);
  readThings_ = footerButton(QStringLiteral("import-things-read"), this);
  connect(readThings_, &QPushButton::clicked, this,
          [this] { model_->readThings(); });
  footer->addWidget(readThings_);
  confirm_ = footerButton(QStringLiteral("import-confirm"), this);
  connect(confirm_, &QPushButton::clicked, this,
          [this] { model_->confirmImport(); });
  footer->addWidget(confirm_);
  // These three share one place in the footer. Each belongs to a different step, so updateFooter
  // shows one of them at most.
  for (QPushButton* prominent : {readReminders_, readThings_, confirm_}) {
    common::makeProminent(*prominent);
  }
  column->addLayout(footer);

  // Belongs to no layout, since it has to cover the others; resizeEvent and setDropping give it
  // its geometry.
  highlight_ = new DropHighlight(this);

  imp::ImportSession& session = model_->session();
  // The new page is in place before the dialog is refitted, so the frame is made around the step's
  // final content.
  connect(&session, &imp::ImportSession::stepChanged, this, [this] {
    buildPage();
    updateHeader();
    updateFooter();
    fitDialog();
  });
  // These signals share one signature, which lets a braced list hold their pointers. A signal that
  // takes arguments would need a connection of its own.
  for (auto signal : {&imp::ImportSession::readingChanged,
                      &imp::ImportSession::importingChanged,
                      &imp::ImportSession::proposalChanged,
                      &imp::ImportSession::selectionChanged,
                      &imp::ImportSession::updatingChanged,
                      &imp::ImportSession::settledChanged}) {
    connect(&session, signal, this, &ImportSheet::updateFooter);
  }
  connect(model_.get(), &imp::ImportSheetModel::workingChanged, this,
          &ImportSheet::updateHeader);
  imp::ReminderPicker& reminders = model_->reminders();
  for (auto signal : {&imp::ReminderPicker::accessChanged,
                      &imp::ReminderPicker::chosenChanged,
                      &imp::ReminderPicker::loadingChanged}) {
    connect(&reminders, signal, this, &ImportSheet::updateFooter);
  }
  imp::things::ThingsPicker& things = model_->things();
  for (auto signal : {&imp::things::ThingsPicker::loadingChanged,
                      &imp::things::ThingsPicker::countChanged,
                      &imp::things::ThingsPicker::libraryChanged}) {
    connect(&things, signal, this, &ImportSheet::updateFooter);
  }
  // The signals report only later changes, so the first state is drawn by hand. Fitting waits for
  // showEvent, when the sheet sits in its dialog.
  buildPage();
  updateHeader();
  updateFooter();
}

ImportSheet::~ImportSheet() = default;

double ImportSheet::stepHeight() const {
  return model_->session().step() == Step::kReview ? kReviewHeight : kHeight;
}

// False as well while the sheet itself is off screen, because isVisible takes the parents into
// account.
bool ImportSheet::highlighted() const { return highlight_->isVisible(); }

void ImportSheet::buildPage() {
  if (page_ != nullptr) {
    // The old page lives on until the event loop deletes it, so it is taken out of the layout and
    // hidden now; otherwise both pages would show for a moment.
    pageLayout_->removeWidget(page_);
    page_->hide();
    page_->deleteLater();  // a click on it may still be under way
  }
  imp::ImportSession& session = model_->session();
  switch (session.step()) {
    case Step::kSource:
      // The callbacks capture the sheet, which is the page's parent and therefore outlives it.
      page_ = new ImportSourceChoices(
          model_->sharedSession(), [this] { model_->chooseReminders(); },
          [this] { model_->chooseThings(); }, [this] { chooseFile(); }, true,
          this);
      break;
    case Step::kReminders:
      page_ = new ImportReminderLists(model_->reminders(), this);
      break;
    case Step::kThings:
      page_ = new ImportThingsLibrary(
          model_->things(), [this] { chooseThingsDatabase(); }, this);
      break;
    case Step::kReview: {
      std::vector<engine::Project> projects;
      // Offers only projects that have no state set. The list is gathered when the page is built
      // and handed over to it.
      for (const engine::Project& project :
           model_->workspace().library().projects()) {
        if (!project.state) projects.push_back(project);
      }
      page_ = new ImportReview(model_->sharedSession(), std::move(projects), {},
                               this);
      break;
    }
  }
  pageLayout_->addWidget(page_);
  // A new child is stacked above its siblings, so the highlight has to be lifted over each new
  // page.
  highlight_->raise();
}

void ImportSheet::updateHeader() {
  title_->setText(stepTitle(model_->session().step()));
  progress_->setVisible(model_->working());
}

// Works out every footer widget from the model each time, without relying on what was shown
// before, so it can be called at any moment and repeatedly.
void ImportSheet::updateFooter() {
  const imp::ImportSession& session = model_->session();
  const Step step = session.step();
  back_->setVisible(step != Step::kSource);
  back_->setText(step == Step::kReview ? QStringLiteral("Choose Another Source")
                                       : QStringLiteral("Back"));
  // Blocks leaving the review while an import is running.
  back_->setEnabled(!session.importing());
  sourceNote_->setVisible(step == Step::kSource);
  reviewNote_->setVisible(step == Step::kReview);

  const imp::ReminderPicker& reminders = model_->reminders();
  // Without granted access there are no lists to read, so the button is hidden rather than
  // disabled. Once shown, it also needs a chosen list and no load or read under way.
  readReminders_->setVisible(step == Step::kReminders &&
                             reminders.access() ==
                                 imp::ReminderAccess::kAuthorized);
  readReminders_->setText(reminders.reviewTitle());
  readReminders_->setEnabled(!reminders.chosen().empty() &&
                             !reminders.loading() && !session.reading());

  const imp::things::ThingsPicker& things = model_->things();
  readThings_->setVisible(step == Step::kThings);
  readThings_->setText(things.reviewTitle());
  readThings_->setEnabled(things.canReview() && !session.reading());

  confirm_->setVisible(step == Step::kReview && session.proposal());
  // The title is derived from the proposal, which may be absent, so it is read only when there is
  // one. Without it the button keeps its old text but is hidden by the line above.
  if (session.proposal()) {
    confirm_->setText(imp::importButtonTitle(*session.proposal()).title);
  }
  confirm_->setEnabled(session.canImport());
}

// The step's prominent button, when it shows.
void ImportSheet::keyPressEvent(QKeyEvent* event) {
  // Enter on the numeric keypad arrives with the keypad modifier, so that one is let through.
  // Combinations with Shift, Control or others go to the base class.
  if (event->modifiers() == Qt::NoModifier ||
      event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Escape) {
      model_->dismiss();
      event->accept();
      return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      for (QPushButton* button : {readReminders_, readThings_, confirm_}) {
        // Tests isHidden because it reflects only what updateFooter set, whatever the state of the
        // parents.
        if (!button->isHidden() && button->isEnabled()) {
          button->click();
          break;
        }
      }
      // Accepted even when no button could be pressed, so the key doesn't travel on to the dialog,
      // which might press a button of its own.
      event->accept();
      return;
    }
  }
  QWidget::keyPressEvent(event);
}

void ImportSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fitDialog();
  model_->begin();
}

void ImportSheet::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  highlight_->setGeometry(rect());
}

// The dialog showing the sheet takes the step's height.
void ImportSheet::fitDialog() {
  // A sheet placed in some other window keeps the size that window gives it.
  auto* dialog = qobject_cast<QDialog*>(window());
  if (dialog == nullptr) return;
  const double height = stepHeight();
  auto* frame = dialog->findChild<common::ScaledSheetFrame*>(
      QString(), Qt::FindDirectChildrenOnly);
  // Moving between steps of equal height keeps the frame: source to Reminders is 430 both times,
  // while going to the review changes it to 640. Exact comparison works because both values come
  // from the same constants.
  if (frame != nullptr && framedHeight_ == height) return;
  // The old frame goes before the new one is made, so two never size the dialog at once. Deleting
  // null on the first call does nothing.
  delete frame;
  framedHeight_ = height;
  new common::ScaledSheetFrame(*dialog, kWidth, height);
}

void ImportSheet::setDropping(bool dropping) {
  // Remembers the hover on every step, while the highlight below appears only on the source step.
  dropping_ = dropping;
  highlight_->setVisible(dropping_ &&
                         model_->session().step() == Step::kSource);
  if (highlight_->isVisible()) {
    highlight_->setGeometry(rect());
    highlight_->raise();
  }
}

void ImportSheet::dragEnterEvent(QDragEnterEvent* event) {
  // A drag without URLs is refused at the start and never counts as hovering.
  if (!event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  // Taken on every step so that the hover is followed; only the source step
  // shows it and takes the drop.
  event->acceptProposedAction();
  setDropping(true);
}

void ImportSheet::dragMoveEvent(QDragMoveEvent* event) {
  // Accepting the enter event only keeps the drag events coming. Whether a drop is possible is
  // answered here, on every move.
  if (event->mimeData()->hasUrls() && model_->acceptsDrop()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void ImportSheet::dragLeaveEvent(QDragLeaveEvent* event) {
  QWidget::dragLeaveEvent(event);
  setDropping(false);
}

void ImportSheet::dropEvent(QDropEvent* event) {
  // Qt sends no leave event after a drop, so the hover has to be ended here, also when the drop is
  // then refused.
  setDropping(false);
  const QList<QUrl> urls = event->mimeData()->urls();
  // Asked again, since the model's state may have changed after the last move.
  if (urls.isEmpty() || !model_->acceptsDrop()) {
    event->ignore();
    return;
  }
  // Only the first file is loaded when several are dropped together.
  model_->loadFile(urls.front());
  event->acceptProposedAction();
}

void ImportSheet::chooseFile() {
  // Allows one chooser at a time. It deletes itself on closing, which clears the QPointer, so the
  // next call can open a new one.
  if (fileChooser_) return;
  auto* chooser = new QFileDialog(this, QStringLiteral("Import Tasks"));
  chooser->setObjectName(QStringLiteral("import-file-chooser"));
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  chooser->setFileMode(QFileDialog::ExistingFile);
  chooser->setNameFilters(imp::ImportFile::allowedTypes());
  connect(chooser, &QFileDialog::urlSelected, this,
          [this](const QUrl& url) { model_->loadFile(url); });
  fileChooser_ = chooser;
  // Returns at once instead of blocking; the choice arrives later through urlSelected.
  chooser->open();
}

void ImportSheet::chooseThingsDatabase() {
  if (thingsChooser_) return;
  auto* chooser =
      new QFileDialog(this, QStringLiteral("Choose a Things Database"));
  chooser->setObjectName(QStringLiteral("import-things-chooser"));
  chooser->setAttribute(Qt::WA_DeleteOnClose);
  chooser->setFileMode(QFileDialog::ExistingFile);
  // A package is a folder here: entering one chooses it.
  chooser->setOption(QFileDialog::DontUseNativeDialog);
  chooser->setNameFilters(
      {QStringLiteral("Things database (*.thingsdatabase *.sqlite)"),
       QStringLiteral("All files (*)")});
  imp::things::ThingsPicker* things = &model_->things();
  // Captures the picker and a copy of the URL but not the chooser, which is deleted on closing
  // while the load may still be running.
  const auto load = [things](const QUrl& url) {
    core::spawn(things, [things, url]() { return things->load(url); });
  };
  connect(chooser, &QFileDialog::urlSelected, this, load);
  connect(chooser, &QFileDialog::directoryEntered, this,
          [chooser, load](const QString& folder) {
            // Other folders are merely browsed. Entering one with this suffix loads it and closes
            // the chooser by rejecting it, so urlSelected doesn't start a second load.
            if (!folder.endsWith(QLatin1String(".thingsdatabase"))) return;
            load(QUrl::fromLocalFile(folder));
            chooser->reject();
          });
  thingsChooser_ = chooser;
  chooser->open();
}

void registerImportSheet() {
  // Each sheet built gets a model of its own over the shared workspace, with the context's dismiss
  // as its way to close.
  sheets::SheetBuilders::shared().add<workspace::sheet::ImportTasks>(
      [](const workspace::sheet::ImportTasks&,
         const sheets::SheetContext& context) -> QWidget* {
        workspace::Workspace& ws = context.workspace;
        return new ImportSheet(std::make_unique<imp::ImportSheetModel>(
            ws, context.dismiss, imp::ImportSheetModel::systemSources(ws)));
      });
}

}  // namespace orvanta::ui::imports
