/*
 * Builds the sheet that edits a chain of tasks: ordered steps with delays, projected dates, a task
 * picker, and the save, end and cancel buttons. Control runs in a circle: a widget's signal calls
 * the model, the model's changed signal runs refresh(), and refresh() writes the model's state
 * back into the widgets. Step rows are rebuilt when the order of ids changes and otherwise updated
 * in place. Dragged rows carry a payload that is checked against the model's scope and revision at
 * the drop. The constructor builds the widgets, but the model is loaded at the first show.
 */
#include "ui/flows/sequence_editor.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDateEdit>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "core/async.h"
#include "ordering/step_order.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/flows/flow_motion.h"
#include "ui/flows/rolling_text.h"
#include "ui/ordering/drag_runner.h"
#include "ui/sheets/sheet_frame.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/workspace.h"

namespace orvanta::ui::flows {

namespace {

using orvanta::flows::SequenceEditorModel;
using orvanta::flows::SequenceStep;

// The transparency stays in the colour, so the same grey works on different backgrounds.
QColor dimmed(const QWidget* widget) {
  QColor color = widget->palette().color(QPalette::WindowText);
  color.setAlphaF(0.55);
  return color;
}

QLabel* secondaryText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  common::setTextColor(*label, dimmed(parent));
  return label;
}

QLabel* symbolOf(const QString& name, int side, const QColor& color,
                 QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(common::IconCatalog::pixmap(name, {side, side}, color,
                                               parent->devicePixelRatioF()));
  return label;
}

// The title doubles as the object name. Callers whose title is empty or changes later set a name
// of their own afterwards.
QPushButton* sheetButton(const QString& title, QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(title);
  // Return belongs to the sheet's own key handling.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

QPushButton* linkButton(const QString& title, const QString& symbol,
                        QWidget* parent) {
  QPushButton* button = sheetButton(title, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  // The style sheet removes the frame, while the text colour is set through the palette below.
  button->setStyleSheet(
      QStringLiteral("QPushButton { border: none; text-align: left; }"));
  const QColor link = parent->palette().color(QPalette::Link);
  QPalette palette = button->palette();
  palette.setColor(QPalette::ButtonText, link);
  button->setPalette(palette);
  if (!symbol.isEmpty()) {
    button->setIcon(common::IconCatalog::icon(symbol, link));
  }
  return button;
}

QFrame* rule(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, dimmed(parent).lighter(150));
  line->setPalette(palette);
  return line;
}

// Text that is not an ISO day gives an invalid date rather than an error, so callers must test
// isValid().
QDate dayDate(const std::string& day) {
  return QDate::fromString(QString::fromStdString(day), Qt::ISODate);
}

// The ids in order are what refresh() compares to decide whether the rows must be rebuilt.
std::vector<std::string> idsOf(const std::vector<SequenceStep>& steps) {
  std::vector<std::string> out;
  out.reserve(steps.size());
  for (const SequenceStep& step : steps) out.push_back(step.id);
  return out;
}

}  // namespace

// An unreadable day gives an empty text, which RollingText shows at once without a roll. The order
// of the parts is fixed by the pattern and the names follow the locale: "Tue, Mar 5" in English.
QString projectedText(const std::string& day) {
  const QDate date = dayDate(day);
  if (!date.isValid()) return {};
  return QLocale().toString(date, QStringLiteral("ddd, MMM d"));
}

QString projectedAccessibleText(const std::string& day) {
  const QDate date = dayDate(day);
  // The label still needs a spoken name when there is no date to read out.
  if (!date.isValid()) return QStringLiteral("Projected date");
  return QStringLiteral("Projected ") +
         QLocale().toString(date, QLocale::LongFormat);
}

// ---- The rows' drag and drop ----

SequenceOrderRow::SequenceOrderRow(SequenceEditor& editor,
                                   std::optional<std::string> stepId,
                                   QWidget* parent)
    : QWidget(parent), editor_(editor), stepId_(std::move(stepId)) {
  // Tests the member, because the parameter has been moved from. A row without a step id is the
  // drop place at the end.
  setObjectName(stepId_ ? QStringLiteral("sequenceRow")
                        : QStringLiteral("Move step to end"));
  setAcceptDrops(true);
}

// Runs a whole drag, from the payload to the cleanup. The payload records the step together with
// the model's scope and revision, which dropEvent() compares with the model as it is then. No
// payload means that this row cannot be dragged now, and nothing starts.
void SequenceOrderRow::startDrag() {
  const orvanta::flows::SequenceEditorModel& model = editor_.model();
  const std::optional<orvanta::flows::SequenceDrag> payload =
      orvanta::flows::dragPayload(stepId_, model.steps(), model.dragScope(),
                                  model.revision(), editor_.dragEnabled());
  if (!payload) return;
  // Owned by the sheet: a drop may replace this row while the drag runs.
  auto* drag = new QDrag(&editor_);
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(orvanta::flows::kSequenceOrderType),
                payload->toData());
  drag->setMimeData(data);
  // Taken before trackDrag() refreshes the sheet, so the picture shows the row as it was grabbed.
  drag->setPixmap(grab());
  // The sheet itself may be closed while the drag runs. From here on the code after the drag uses
  // this local pointer and no member of the row, since the row may be gone as well.
  const QPointer<SequenceEditor> editor(&editor_);
  // Shows the end row before the drag starts, so that it can be a target from the first move.
  editor_.trackDrag(true);
  (void)ordering::runDrag(*drag, Qt::MoveAction);
  if (editor != nullptr) editor->trackDrag(false);
}

void SequenceOrderRow::mousePressEvent(QMouseEvent* event) {
  // Remembered so that mouseMoveEvent() can tell a drag from an unsteady click.
  if (event->button() == Qt::LeftButton) pressed_ = event->pos();
  QWidget::mousePressEvent(event);
}

void SequenceOrderRow::mouseMoveEvent(QMouseEvent* event) {
  // The distance is the sum of both axes: with a threshold of 10, a move of 6 across and 4 down
  // starts the drag.
  if ((event->buttons() & Qt::LeftButton) &&
      (event->pos() - pressed_).manhattanLength() >=
          QApplication::startDragDistance()) {
    startDrag();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

// Tells whether a drop here would move a step and, if so, shows the insertion line. On false the
// line is left as it was; dragMoveEvent() is the one that clears it.
bool SequenceOrderRow::hover(const QDropEvent& event) {
  // Only the sheet's own running drag, with exactly one step in it.
  if (!editor_.dragEnabled() || !ordering::isOwnDrag(event.mimeData())) {
    return false;
  }
  const auto payload =
      orvanta::flows::SequenceDrag::fromData(event.mimeData()->data(
          QString::fromLatin1(orvanta::flows::kSequenceOrderType)));
  if (!payload) return false;
  const double y = event.position().y();
  const std::vector<SequenceStep>& steps = editor_.model().steps();
  const auto target =
      orvanta::flows::insertionTarget(stepId_, steps, y, height_);
  // A drop that would move no step gets no line.
  if (!orvanta::ordering::movingStep(payload->id, target, steps)) {
    return false;
  }
  // The upper half of a step row marks its top edge and the lower half its bottom edge: at a
  // height of 60, y = 29 gives -1 and y = 30 gives 1. The end row has no halves and gives 1.
  setInsertion(stepId_ && y >= height_ / 2 ? 1 : (stepId_ ? -1 : 1));
  return true;
}

void SequenceOrderRow::dragEnterEvent(QDragEnterEvent* event) {
  if (editor_.dragEnabled() && ordering::isOwnDrag(event->mimeData())) {
    // Accepted even when hover() finds no target, because Qt sends no move events to a widget that
    // refused the enter, and a later position in this row may be a valid one.
    event->acceptProposedAction();
    (void)hover(*event);
    return;
  }
  event->ignore();
}

void SequenceOrderRow::dragMoveEvent(QDragMoveEvent* event) {
  if (!editor_.dragEnabled() || !ordering::isOwnDrag(event->mimeData())) {
    setInsertion(0);
    event->ignore();
    return;
  }
  // A position without a target loses the line, but the drag stays accepted so that moves keep
  // arriving.
  if (!hover(*event)) setInsertion(0);
  event->acceptProposedAction();
}

void SequenceOrderRow::dragLeaveEvent(QDragLeaveEvent* event) {
  setInsertion(0);
  QWidget::dragLeaveEvent(event);
}

// Works out the target again from the drop position instead of trusting the line last drawn. The
// payload is then applied to the model's current steps; when droppedSteps() returns nothing, the
// drop is accepted and changes nothing.
void SequenceOrderRow::dropEvent(QDropEvent* event) {
  setInsertion(0);
  if (!ordering::isOwnDrag(event->mimeData())) {
    event->ignore();
    return;
  }
  const auto payload =
      orvanta::flows::SequenceDrag::fromData(event->mimeData()->data(
          QString::fromLatin1(orvanta::flows::kSequenceOrderType)));
  if (!payload) {
    event->ignore();
    return;
  }
  orvanta::flows::SequenceEditorModel& model = editor_.model();
  const auto target = orvanta::flows::insertionTarget(
      stepId_, model.steps(), event->position().y(), height_);
  std::optional<std::vector<SequenceStep>> moved = orvanta::flows::droppedSteps(
      *payload, target, model.steps(), model.dragScope(), model.revision());
  event->acceptProposedAction();
  // Later: the drop may replace this very row.
  if (moved) {
    // The model is the context object, so the call is dropped if the model is gone by the next
    // turn. The lambda holds the new steps by value and does not refer to the row.
    QTimer::singleShot(0, &model, [m = &model, steps = std::move(*moved)] {
      m->setSteps(steps);
    });
  }
}

void SequenceOrderRow::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  if (insertion_ == 0) return;
  QPainter painter(this);
  // At least one pixel, so the line does not vanish at a small zoom.
  const int line =
      std::max(1, common::scaledLength(2, common::textZoomOf(this)));
  // Drawn inside the row's own area: in a row 60 high, a line of 2 starts at 0 or at 58.
  const int y = insertion_ < 0 ? 0 : height() - line;
  painter.fillRect(QRect(0, y, width(), line),
                   palette().color(QPalette::Highlight));
}

void SequenceOrderRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the last real height, so a collapse to 0 does not spoil the halves that hover() and
  // dropEvent() measure with.
  if (height() > 0) height_ = height();
}

void SequenceOrderRow::setInsertion(int insertion) {
  // Move events arrive constantly during a drag; an unchanged line needs no repaint.
  if (insertion_ == insertion) return;
  insertion_ = insertion;
  update();
}

// ---- The sheet ----

SequenceEditor::SequenceEditor(std::unique_ptr<SequenceEditorModel> model,
                               QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("sequenceEditor"));
  sheets::frameSheet(*this, kWidth, kHeight);
  const double z =
      common::sheetScale(kWidth, kHeight, common::TextZoom::instance().value(),
                         common::sheetScreen());
  // Kept for rebuildSteps(), which runs from the refresh() at the end of this constructor and
  // again whenever the order changes.
  zoom_ = z;
  const auto px = [z](double points) {
    return common::scaledLength(points, z);
  };
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(px(25), px(25), px(25), px(25));
  column->setSpacing(px(16));
  const QFont callout = common::calloutFont(z);
  const QColor blue = common::tintColor(workspace::Tint::blue, this);

  // Header.
  auto* header = new QHBoxLayout;
  header->setSpacing(px(10));
  QFont large = common::bodyFont(z);
  large.setPixelSize(px(23));
  large = common::semibold(large);
  // The symbol is as tall as the title's line, so the two grow together.
  const int side = QFontMetrics(large).height();
  header->addWidget(symbolOf(QStringLiteral("arrow.triangle.2.circlepath"),
                             side, blue, this));
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("title"));
  title_->setFont(large);
  header->addWidget(title_);
  header->addStretch(1);
  auto* repeat = new QWidget(this);
  repeat->setObjectName(QStringLiteral("Repeat"));
  repeat->setAccessibleName(QStringLiteral("Repeat"));
  repeat->setFixedWidth(px(130));
  auto* segments = new QHBoxLayout(repeat);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  // A button group is exclusive by default, so checking one segment in refresh() unchecks the
  // other.
  auto* group = new QButtonGroup(repeat);
  const auto segment = [&](const QString& text, bool loop) {
    auto* button = new QToolButton(repeat);
    button->setObjectName(text);
    button->setText(text);
    button->setCheckable(true);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    group->addButton(button);
    segments->addWidget(button);
    // Listens to clicked, which setChecked() does not emit, so refresh() can set the segment
    // without calling back into the model.
    connect(button, &QToolButton::clicked, this,
            [this, loop] { model_->setRepeating(loop); });
    return button;
  };
  once_ = segment(QStringLiteral("Once"), false);
  loop_ = segment(QStringLiteral("Loop"), true);
  header->addWidget(repeat);
  column->addLayout(header);

  // Preview day.
  auto* preview = new QHBoxLayout;
  preview->setSpacing(px(8));
  preview->addWidget(secondaryText(
      QStringLiteral("Preview if you finish the first task on"), this));
  previewDate_ = new QDateEdit(this);
  previewDate_->setObjectName(QStringLiteral("Finish date for preview"));
  previewDate_->setAccessibleName(QStringLiteral("Finish date for preview"));
  previewDate_->setCalendarPopup(true);
  // Unlike clicked, dateChanged also fires when code sets the date; refresh() blocks it for that
  // reason. The day travels as ISO text, the form dayDate() reads back.
  connect(previewDate_, &QDateEdit::dateChanged, this, [this](QDate date) {
    model_->setPreviewDay(date.toString(Qt::ISODate).toStdString());
  });
  preview->addWidget(previewDate_);
  preview->addStretch(1);
  column->addLayout(preview);

  QLabel* hint = secondaryText(
      QStringLiteral(
          "Only the next task gets a start date, when you finish the current "
          "one."),
      this);
  hint->setFont(callout);
  hint->setWordWrap(true);
  column->addWidget(hint);
  column->addWidget(rule(this));

  // Steps and picker.
  auto* scroll = new QScrollArea(this);
  stepScroll_ = scroll;
  scroll->setObjectName(QStringLiteral("steps"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the viewport's width, which lets long titles wrap now that the horizontal
  // bar is off.
  scroll->setWidgetResizable(true);
  scroll->setFixedHeight(px(480));
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* area = new QWidget(scroll);
  auto* areaColumn = new QVBoxLayout(area);
  areaColumn->setContentsMargins(0, 0, px(8), 0);
  areaColumn->setSpacing(px(8));
  // The step rows have a box and a layout of their own, so rebuildSteps() can replace them without
  // touching the widgets below.
  stepBox_ = new QWidget(area);
  stepColumn_ = new QVBoxLayout(stepBox_);
  stepColumn_->setContentsMargins(0, 0, 0, 0);
  stepColumn_->setSpacing(px(8));
  areaColumn->addWidget(stepBox_);

  // While a drag runs: the drop row that moves a step to the end.
  endRow_ = new SequenceOrderRow(*this, std::nullopt, area);
  {
    auto* line = new QHBoxLayout(endRow_);
    line->setContentsMargins(0, px(4), 0, px(4));
    line->addWidget(symbolOf(QStringLiteral("arrow.down.to.line"),
                             QFontMetrics(callout).height(), dimmed(this),
                             endRow_));
    QLabel* text = secondaryText(QStringLiteral("Move step to end"), endRow_);
    text->setFont(callout);
    line->addWidget(text, 1);
  }
  // refresh() shows it while a drag runs and there are at least two steps.
  endRow_->hide();
  areaColumn->addWidget(endRow_);
  // A loop's way back to its first step.
  loopRow_ = new QWidget(area);
  loopRow_->setObjectName(QStringLiteral("loopRow"));
  {
    auto* line = new QHBoxLayout(loopRow_);
    line->setContentsMargins(0, px(5), 0, px(5));
    const QFont headline = common::semibold(common::bodyFont(z));
    line->addWidget(symbolOf(QStringLiteral("arrow.uturn.up"),
                             QFontMetrics(headline).height(), dimmed(this),
                             loopRow_));
    // Both texts start empty; refreshSteps() fills them, since they depend on the first step and
    // on the whole length of the loop.
    loopTitle_ = secondaryText(QString(), loopRow_);
    loopTitle_->setFont(headline);
    line->addWidget(loopTitle_, 1);
    loopDate_ = new RollingText(loopRow_);
    common::setTextColor(*loopDate_, dimmed(this));
    loopDate_->setObjectName(QStringLiteral("projected"));
    line->addWidget(loopDate_);
  }
  areaColumn->addWidget(loopRow_);
  stepDivider_ = rule(area);
  areaColumn->addWidget(stepDivider_);
  startHeadline_ = new QLabel(QStringLiteral("Choose a starting task"), area);
  startHeadline_->setFont(common::semibold(common::bodyFont(z)));
  areaColumn->addWidget(startHeadline_);
  picker_ = linkButton(QStringLiteral("Add Step…"),
                       QStringLiteral("plus.circle"), area);
  // Replaces the name taken from the title, because refresh() switches the text between two
  // wordings.
  picker_->setObjectName(QStringLiteral("picker"));
  connect(picker_, &QPushButton::clicked, this, [this] {
    // The state is read after the toggle: opening the picker moves the focus into the search
    // field, closing it takes the focus away.
    model_->togglePicker();
    if (model_->showPicker()) {
      search_->setFocus(Qt::OtherFocusReason);
    } else {
      search_->clearFocus();
    }
  });
  areaColumn->addWidget(picker_, 0, Qt::AlignLeft);

  pickerBox_ = new QWidget(area);
  auto* pickerColumn = new QVBoxLayout(pickerBox_);
  pickerColumn->setContentsMargins(0, 0, 0, 0);
  pickerColumn->setSpacing(px(4));
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(symbolOf(QStringLiteral("magnifyingglass"),
                                QFontMetrics(font()).height(), dimmed(this),
                                pickerBox_));
  search_ = new QLineEdit(pickerBox_);
  search_->setObjectName(QStringLiteral("search"));
  search_->setPlaceholderText(QStringLiteral("Find a task or type a new one"));
  search_->setFrame(false);
  // Listens to textEdited, which only the user's typing emits, so refresh() can set the text
  // without a loop.
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_->setQuery(text.toStdString());
  });
  searchRow->addWidget(search_, 1);
  pickerColumn->addLayout(searchRow);
  // The title is empty for now; refresh() writes the typed name into it.
  create_ = linkButton(QString(), QStringLiteral("plus"), pickerBox_);
  create_->setObjectName(QStringLiteral("create"));
  connect(create_, &QPushButton::clicked, this,
          [this] { core::spawn(this, model_->createStep()); });
  pickerColumn->addWidget(create_, 0, Qt::AlignLeft);
  createNote_ = secondaryText(
      QStringLiteral("New tasks stay in your list even if you cancel the "
                     "sequence."),
      pickerBox_);
  QFont caption = callout;
  caption.setPointSizeF(caption.pointSizeF() - 1);
  createNote_->setFont(caption);
  pickerColumn->addWidget(createNote_);
  emptyHint_ = secondaryText(
      QStringLiteral("Choose an open task without dates, subtasks, delegation "
                     "or another repeat rule."),
      pickerBox_);
  emptyHint_->setFont(callout);
  emptyHint_->setWordWrap(true);
  pickerColumn->addWidget(emptyHint_);
  // Holds the buttons that rebuildCandidates() replaces when the list of matching tasks changes.
  candidateColumn_ = new QVBoxLayout;
  candidateColumn_->setSpacing(0);
  pickerColumn->addLayout(candidateColumn_);
  areaColumn->addWidget(pickerBox_);
  areaColumn->addStretch(1);
  scroll->setWidget(area);
  column->addWidget(scroll);

  // Message area.
  messageBox_ = new QWidget(this);
  // The height is fixed, so a wrapped message takes the same room as a short one.
  messageBox_->setFixedHeight(px(36));
  auto* messageRow = new QHBoxLayout(messageBox_);
  messageRow->setContentsMargins(0, 0, 0, 0);
  message_ = new QLabel(messageBox_);
  message_->setObjectName(QStringLiteral("message"));
  message_->setWordWrap(true);
  message_->setFont(callout);
  messageRow->addWidget(message_, 1);
  newDraft_ =
      linkButton(QStringLiteral("Start New Draft…"), QString(), messageBox_);
  // Just raises the flag; present() then asks before the draft is dropped.
  connect(newDraft_, &QPushButton::clicked, this,
          [this] { model_->setDiscarding(true); });
  messageRow->addWidget(newDraft_);
  column->addWidget(messageBox_);

  // Buttons.
  auto* buttons = new QHBoxLayout;
  end_ = sheetButton(QStringLiteral("End Sequence…"), this);
  common::setTextColor(*end_, common::tintColor(workspace::Tint::red, this));
  {
    QPalette red = end_->palette();
    red.setColor(QPalette::ButtonText,
                 common::tintColor(workspace::Tint::red, this));
    end_->setPalette(red);
  }
  // Ending also goes through a flag and the question in present(), not straight to the commit.
  connect(end_, &QPushButton::clicked, this,
          [this] { model_->setEnding(true); });
  buttons->addWidget(end_);
  buttons->addStretch(1);
  cancel_ = sheetButton(QStringLiteral("Cancel"), this);
  connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancel(); });
  buttons->addWidget(cancel_);
  save_ = sheetButton(QStringLiteral("Save Sequence"), this);
  {
    // Borrows the selection colours, so the main button follows the system's highlight.
    QPalette prominent = save_->palette();
    prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
    prominent.setColor(QPalette::ButtonText,
                       prominent.color(QPalette::HighlightedText));
    save_->setPalette(prominent);
  }
  connect(save_, &QPushButton::clicked, this, [this] { spawnCommit(false); });
  buttons->addWidget(save_);
  column->addLayout(buttons);

  // Connected last, once the widgets that refresh() writes to exist. The first fill is called by
  // hand.
  connect(model_.get(), &SequenceEditorModel::changed, this,
          &SequenceEditor::refresh);
  refresh();
}

SequenceEditor::~SequenceEditor() {
  // The box is a child and is deleted after this object's own members. Without the disconnect, a
  // signal on its way out could run a lambda that uses the model when that is already destroyed.
  if (confirm_ != nullptr) confirm_->disconnect(this);
}

// Dragging follows the same condition as saving, so steps cannot be picked up while the model does
// not allow a save.
bool SequenceEditor::dragEnabled() const { return model_->saveAllowed(); }

// The refresh is what shows or hides the end row; a repeated value needs none.
void SequenceEditor::trackDrag(bool running) {
  if (dragging_ == running) return;
  dragging_ = running;
  refresh();
}

// A save is dropped silently when the model cannot save, because Return reaches this method even
// while the button is disabled. Ending does not depend on that condition.
void SequenceEditor::spawnCommit(bool ending) {
  if (!ending && !model_->canSave()) return;
  core::spawn(this, model_->commitChain(ending));
}

void SequenceEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A sheet that is hidden and shown again must keep its draft, so loading happens once.
  if (appeared_) return;
  appeared_ = true;
  model_->load();
  // The sheet opens as loaded, with nothing moving.
  finishMotions(*this);
  if (model_->showPicker()) {
    // Waits a turn, so that the focus is set after the show has been dealt with.
    QTimer::singleShot(0, this,
                       [this] { search_->setFocus(Qt::OtherFocusReason); });
  }
}

void SequenceEditor::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Goes through the model like the Cancel button does, instead of closing the widget
      // directly.
      model_->cancel();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      spawnCommit(false);
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

// The one place where the reduce-motion setting comes in. An empty result means that the change is
// shown at once, and the callers pass it on as it is.
std::optional<Motion> SequenceEditor::motion(const Motion& motion) const {
  return motionFor(model_->workspace().reduceMotion(), *this, motion);
}

// Writes the model's state into the widgets and can be repeated at will, since parts that would
// react badly to a rewrite are compared first. The order counts: rebuildSteps() makes rows without
// texts, refreshSteps() fills them, and the slide at the end needs the finished rows.
void SequenceEditor::refresh() {
  SequenceEditorModel& m = *model_;
  // Once/Loop eases its rows in and out; the order springs; dates roll.
  const bool switched = m.repeating() != shownRepeating_;
  shownRepeating_ = m.repeating();
  const std::optional<Motion> easing =
      switched ? motion(repeatEase()) : std::nullopt;
  if (title_->text() != m.title()) {
    // The first title appears without a fade, as there is no old one to replace.
    const bool fade = easing && !title_->text().isEmpty();
    title_->setText(m.title());
    if (fade) fadeIn(*title_, *easing);
  }
  (m.repeating() ? loop_ : once_)->setChecked(true);
  {
    const QDate day = dayDate(m.previewDay());
    if (day.isValid() && previewDate_->date() != day) {
      // Setting the date would otherwise emit dateChanged and write the day back into the model in
      // the middle of a refresh.
      const QSignalBlocker quiet(previewDate_);
      previewDate_->setDate(day);
    }
  }
  RowPlaces before;
  // A changed delay or title leaves the ids equal, so the rows stay and a field being typed into
  // keeps its focus.
  const bool reordered = idsOf(m.steps()) != shownIds_;
  if (reordered) {
    // The old places must be taken before the rebuild, which hides the old rows and empties rows_.
    before = placesOf(keyedRows());
    rebuildSteps();
  }
  refreshSteps(easing);
  endRow_->setVisible(dragging_ && m.steps().size() > 1);
  // A single step has no way back to draw, even when it repeats.
  reveal(*loopRow_, m.repeating() && m.steps().size() > 1, easing);

  const bool any = !m.steps().empty();
  stepDivider_->setVisible(any);
  startHeadline_->setVisible(!any);
  picker_->setVisible(any);
  picker_->setText(m.showPicker() ? QStringLiteral("Close Task Picker")
                                  : QStringLiteral("Add Step…"));
  picker_->setIcon(
      common::IconCatalog::icon(m.showPicker() ? QStringLiteral("minus.circle")
                                               : QStringLiteral("plus.circle"),
                                palette().color(QPalette::Link)));
  // With no steps yet, the picker is the way to choose the first one, so it stays open whatever
  // the toggle says.
  pickerBox_->setVisible(m.showPicker() || !any);
  const QString query = QString::fromStdString(m.query());
  // Rewriting an equal text would move the cursor while the user types.
  if (search_->text() != query) search_->setText(query);
  const QString typed = query.trimmed();
  // A query of blanks alone counts as empty and offers no task to create.
  create_->setVisible(!typed.isEmpty());
  createNote_->setVisible(!typed.isEmpty());
  create_->setText(QStringLiteral("Create task “") + typed +
                   QStringLiteral("” and add it"));
  // Disabled while a task is being created, so a second click does not add it twice.
  create_->setEnabled(!m.workspace().busy() && !m.creating());
  rebuildCandidates();
  // With a query typed, the create button already offers a way on, so the hint is kept for an
  // untouched search. It reads candidates_, which the call above has just brought up to date.
  emptyHint_->setVisible(candidates_.empty() && query.isEmpty());

  // An error takes the place of a stale notice. The button for a new draft comes with the notice
  // alone.
  if (m.error()) {
    message_->setText(*m.error());
    common::setTextColor(*message_,
                         common::tintColor(workspace::Tint::red, this));
    newDraft_->hide();
    messageBox_->show();
  } else if (const auto notice = m.staleNotice()) {
    message_->setText(*notice);
    common::setTextColor(*message_, dimmed(this));
    newDraft_->show();
    messageBox_->show();
  } else {
    messageBox_->hide();
  }
  // There is something to end only when the model has an item that is already part of a chain.
  end_->setVisible(m.item() && m.item()->chain);
  save_->setEnabled(m.canSave());
  if (reordered) {
    const std::optional<Motion> spring = motion(orderSpring());
    // The first fill has no old rows to slide from, and without a motion the new rows simply stand
    // in their places.
    if (spring && !before.empty()) {
      settle(*stepScroll_);
      moveRows(before, keyedRows(), spring, *stepBox_);
    }
  }
  // Last, because it may open or close the question box, which depends on the same state.
  present();
}

// Pairs each row with its step id, so that a row can be matched with its successor after a
// rebuild. rows_ never holds the end row, so the id can be read without a check.
KeyedRows SequenceEditor::keyedRows() const {
  KeyedRows rows;
  rows.reserve(rows_.size());
  for (SequenceOrderRow* row : rows_) rows.emplace_back(*row->stepId(), row);
  return rows;
}

// Replaces the step rows with new ones for the model's current order. Titles, dates and delays
// stay empty here and are filled by refreshSteps(). rows_ and parts_ are filled side by side, so
// one index serves both and the step it stands for.
void SequenceEditor::rebuildSteps() {
  SequenceEditorModel& m = *model_;
  // Hidden now, deleted later: a menu of a row may still be running.
  for (SequenceOrderRow* row : rows_) {
    row->hide();
    stepColumn_->removeWidget(row);
    row->deleteLater();
  }
  rows_.clear();
  parts_.clear();
  // Recorded together with the rebuild, so the next refresh() finds the order unchanged.
  shownIds_ = idsOf(m.steps());
  const double z = zoom_;
  const auto px = [z](double points) {
    return common::scaledLength(points, z);
  };
  const QColor blue = common::tintColor(workspace::Tint::blue, this);
  QFont titleFont = common::bodyFont(z);
  titleFont.setPixelSize(px(16));
  titleFont.setWeight(QFont::Medium);
  const QFont callout = common::calloutFont(z);

  const std::vector<SequenceStep>& steps = m.steps();
  for (std::size_t n = 0; n < steps.size(); ++n) {
    // Copied, because the lambdas below outlive this pass and the steps may change under them.
    const std::string id = steps[n].id;
    auto* row = new SequenceOrderRow(*this, id, stepBox_);
    auto* lines = new QVBoxLayout(row);
    lines->setContentsMargins(0, px(4), 0, px(4));
    lines->setSpacing(px(7));
    auto* top = new QHBoxLayout;
    top->setSpacing(px(9));
    auto* badge = new QLabel(QString::number(n + 1), row);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(px(23), px(23));
    QFont badgeFont = common::bodyFont(z);
    badgeFont.setPixelSize(px(12));
    badgeFont.setBold(true);
    badge->setFont(badgeFont);
    QColor faint = dimmed(this);
    faint.setAlphaF(0.12);
    // The radius is half the side, which makes the square a disc: 23 pixels give 11. The greys are
    // written with their alpha, which the plain name() would drop.
    badge->setStyleSheet(
        n == 0 ? QStringLiteral("QLabel { color: white; background: %1; "
                                "border-radius: %2px; }")
                     .arg(blue.name())
                     .arg(px(23) / 2)
               : QStringLiteral("QLabel { color: %1; background: %2; "
                                "border-radius: %3px; }")
                     .arg(dimmed(this).name(QColor::HexArgb))
                     .arg(faint.name(QColor::HexArgb))
                     .arg(px(23) / 2));
    top->addWidget(badge);
    auto* title = new QLabel(row);
    title->setObjectName(QStringLiteral("stepTitle"));
    title->setFont(titleFont);
    title->setWordWrap(true);
    top->addWidget(title, 1);
    // The first step has no menu, as it keeps its place.
    if (n > 0) {
      auto* menu = new QToolButton(row);
      menu->setObjectName(QStringLiteral("stepMenu"));
      menu->setAutoRaise(true);
      menu->setPopupMode(QToolButton::InstantPopup);
      menu->setStyleSheet(
          QStringLiteral("QToolButton::menu-indicator { image: none; }"));
      menu->setIcon(
          common::IconCatalog::icon(QStringLiteral("ellipsis.circle"),
                                    palette().color(QPalette::WindowText)));
      menu->setToolTip(QStringLiteral("Reorder or remove this step"));
      auto* items = new QMenu(menu);
      const QColor text = palette().color(QPalette::WindowText);
      QAction* up = items->addAction(
          common::IconCatalog::icon(QStringLiteral("arrow.up"), text),
          QStringLiteral("Move Up"), this,
          [this, id] { model_->moveStepEarlier(id); });
      // The second step (n = 1) cannot move up, since that would put it before the first. Of three
      // steps, n = 1 can move down only and n = 2 up only.
      up->setEnabled(n >= 2);
      QAction* down = items->addAction(
          common::IconCatalog::icon(QStringLiteral("arrow.down"), text),
          QStringLiteral("Move Down"), this,
          [this, id] { model_->moveStepLater(id); });
      down->setEnabled(n + 1 < steps.size());
      QAction* toEnd =
          items->addAction(QStringLiteral("Move to End"), this,
                           [this, id] { model_->moveStepToEnd(id); });
      toEnd->setEnabled(n + 1 < steps.size());
      QAction* remove =
          items->addAction(common::IconCatalog::icon(
                               QStringLiteral("minus.circle"),
                               common::tintColor(workspace::Tint::red, this)),
                           QStringLiteral("Remove Step"), this,
                           [this, id] { model_->removeStep(id); });
      remove->setProperty("destructive", true);
      menu->setMenu(items);
      // The first step can be taken out while the model has no item; once it has one, no button is
      // offered.
      top->addWidget(menu);
    } else if (!m.item()) {
      auto* drop = new QToolButton(row);
      drop->setObjectName(QStringLiteral("removeStep"));
      drop->setAutoRaise(true);
      drop->setIcon(
          common::IconCatalog::icon(QStringLiteral("minus.circle"),
                                    palette().color(QPalette::WindowText)));
      drop->setToolTip(QStringLiteral("Remove step"));
      connect(drop, &QToolButton::clicked, this,
              [this] { model_->removeFirstStep(); });
      top->addWidget(drop);
    }
    auto* date = new RollingText(row);
    date->setObjectName(QStringLiteral("projected"));
    QFont dateFont = callout;
    dateFont.setWeight(QFont::Medium);
    date->setFont(dateFont);
    common::setTextColor(*date, n == 0 ? blue : dimmed(this));
    top->addWidget(date);
    lines->addLayout(top);

    auto* delayRow = new QWidget(row);
    delayRow->setObjectName(QStringLiteral("delayRow"));
    auto* delay = new QHBoxLayout(delayRow);
    delay->setContentsMargins(0, 0, 0, 0);
    delay->setSpacing(px(9));
    QLabel* arrow =
        symbolOf(QStringLiteral("arrow.down"), QFontMetrics(font()).height(),
                 dimmed(this), delayRow);
    arrow->setFixedWidth(px(20));
    delay->addWidget(arrow);
    delay->addWidget(secondaryText(QStringLiteral("After"), delayRow));
    auto* field = new QLineEdit(delayRow);
    field->setObjectName(QStringLiteral("delay"));
    field->setPlaceholderText(QStringLiteral("0"));
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(px(55));
    connect(field, &QLineEdit::textEdited, this,
            [this, id](const QString& text) {
              // An empty or half-typed entry such as "-" does not parse, and the model then keeps
              // its last delay while the field keeps what was typed. Blanks around a number are
              // ignored.
              bool ok = false;
              const qlonglong days = text.trimmed().toLongLong(&ok);
              if (ok) model_->setDelay(days, id);
            });
    delay->addWidget(field);
    QLabel* unit = secondaryText(QString(), delayRow);
    delay->addWidget(unit);
    auto* stepper = new QWidget(delayRow);
    stepper->setObjectName(QStringLiteral("Delay in days"));
    stepper->setAccessibleName(QStringLiteral("Delay in days"));
    auto* arrows = new QHBoxLayout(stepper);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    const auto arrowButton = [&](const QString& symbol, const QString& name) {
      auto* button = new QToolButton(stepper);
      button->setObjectName(name);
      button->setAutoRaise(true);
      button->setIcon(common::IconCatalog::icon(symbol, dimmed(this)));
      arrows->addWidget(button);
      return button;
    };
    // The arrows use the row's index, unlike the field, which uses the step's id. The index stays
    // right because a change in the order of ids rebuilds the rows.
    connect(arrowButton(QStringLiteral("chevron.down"),
                        QStringLiteral("fewerDays")),
            &QToolButton::clicked, this,
            [this, n] { model_->decrementDelay(n); });
    connect(arrowButton(QStringLiteral("arrow.up"), QStringLiteral("moreDays")),
            &QToolButton::clicked, this,
            [this, n] { model_->incrementDelay(n); });
    delay->addWidget(stepper);
    QLabel* note = secondaryText(QString(), delayRow);
    note->setObjectName(QStringLiteral("delayNote"));
    note->setFont(callout);
    delay->addWidget(note);
    delay->addStretch(1);
    lines->addWidget(delayRow);

    stepColumn_->addWidget(row);
    // Shown now, not on the next turn, so that the new order is laid out
    // before the rows slide to it.
    row->show();
    rows_.push_back(row);
    // The order of these members is the order in RowParts, through which refreshSteps() finds the
    // widgets.
    parts_.push_back({title, date, delayRow, field, unit, note});
  }
}

// Updates the existing rows in place. It counts on rebuildSteps() having run for the current
// order, since parts_[n] is taken to belong to steps[n].
void SequenceEditor::refreshSteps(const std::optional<Motion>& easing) {
  const SequenceEditorModel& m = *model_;
  const std::vector<SequenceStep>& steps = m.steps();
  const std::optional<Motion> rolling = motion(flowSpring());
  for (std::size_t n = 0; n < parts_.size() && n < steps.size(); ++n) {
    const RowParts& p = parts_[n];
    p.title->setText(m.stepTitle(steps[n].id));
    const std::string day = m.projectedDay(n);
    // A row just rebuilt has an empty date, so its first text appears at once; later changes roll.
    p.date->roll(projectedText(day), rolling);
    p.date->setAccessibleName(projectedAccessibleText(day));
    // A delay leads to the next step, so the last row has none unless the sequence loops. Of three
    // steps, the first two show it for Once and all three for Loop.
    reveal(*p.delayRow, m.repeating() || n + 1 < steps.size(), easing);
    const std::int64_t days = steps[n].days;
    // Left alone while typed into: an empty or partial entry stays.
    const QString shown = QString::number(days);
    if (!p.delay->hasFocus() && p.delay->text() != shown)
      p.delay->setText(shown);
    p.unit->setText(orvanta::flows::delayUnit(days));
    p.note->setText(orvanta::flows::delayNote(days));
  }
  if (!steps.empty()) {
    const engine::Item* first = m.workspace().library().item(steps.front().id);
    loopTitle_->setText(
        QStringLiteral("Back to ") +
        (first ? QString::fromStdString(first->title) : QString()));
    // The index one past the last step is the return to the first: with three steps, 0 to 2 are
    // the rows and 3 is the loop's date.
    const std::string day = m.projectedDay(steps.size());
    loopDate_->roll(projectedText(day), rolling);
    loopDate_->setAccessibleName(projectedAccessibleText(day));
  }
}

// Shows the tasks that the model offers for the current query, one button each.
void SequenceEditor::rebuildCandidates() {
  const std::vector<const engine::Item*> found = model_->candidates();
  std::vector<std::string> ids;
  ids.reserve(found.size());
  for (const engine::Item* task : found) ids.push_back(task->id);
  // The same tasks in the same order keep their buttons, so an unrelated refresh does not replace
  // a button under the pointer.
  if (ids == shownCandidates_ && candidates_.size() == ids.size()) return;
  shownCandidates_ = ids;
  for (QPushButton* button : candidates_) {
    // Hidden and taken out of the layout now, but deleted on a later turn, because one of them may
    // still be handling an event.
    button->hide();
    candidateColumn_->removeWidget(button);
    button->deleteLater();
  }
  candidates_.clear();
  const QColor blue = common::tintColor(workspace::Tint::blue, this);
  for (const engine::Item* task : found) {
    auto* button = new QPushButton(pickerBox_);
    button->setObjectName(QStringLiteral("candidate"));
    button->setFlat(true);
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; }"));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(0, 4, 0, 4);
    row->addWidget(symbolOf(QStringLiteral("plus.circle"),
                            QFontMetrics(font()).height(), blue, button));
    auto* title = new QLabel(QString::fromStdString(task->title), button);
    row->addWidget(title, 1);
    row->addWidget(secondaryText(
        QString::fromStdString(task->project.value_or("")), button));
    button->setMinimumHeight(QFontMetrics(font()).height() + 10);
    // The visible title is a child label and the button's own text is empty, so the name has to be
    // given.
    button->setAccessibleName(title->text());
    // The id is copied, as the task pointer belongs to the library and may not last until the
    // click.
    const std::string id = task->id;
    connect(button, &QPushButton::clicked, this, [this, id] {
      // Later: the click's button goes with the list it rebuilds.
      QTimer::singleShot(0, this, [this, id] { model_->addStep(id); });
    });
    candidateColumn_->addWidget(button);
    candidates_.push_back(button);
  }
}

// Brings the question box in line with the model's two flags: opens it when one is set, closes it
// when neither is. At most one box is open, and a refresh while it is open changes nothing.
void SequenceEditor::present() {
  SequenceEditorModel& m = *model_;
  const bool wanted = m.ending() || m.discarding();
  if (!wanted) {
    if (confirm_ != nullptr) confirm_->close();
    return;
  }
  if (confirm_ != nullptr) return;
  const bool ending = m.ending();
  confirmEnding_ = ending;
  auto* box = new QMessageBox(this);
  box->setObjectName(QStringLiteral("confirmation"));
  // The box deletes itself on closing, so the null tests on confirm_ count on it no longer
  // pointing to a closed box.
  box->setAttribute(Qt::WA_DeleteOnClose);
  const QString title = ending ? QStringLiteral("End this sequence?")
                               : QStringLiteral("Discard this sequence draft?");
  box->setWindowTitle(title);
  box->setText(title);
  box->setInformativeText(
      ending ? QStringLiteral("All steps will remain as separate tasks. "
                              "Waiting steps will become available.")
             : QStringLiteral("The saved sequence and its tasks stay "
                              "unchanged."));
  const QString action = ending ? QStringLiteral("End Sequence")
                                : QStringLiteral("Start New Draft");
  QPushButton* confirm = box->addButton(action, QMessageBox::DestructiveRole);
  confirm->setObjectName(action);
  box->addButton(QMessageBox::Cancel);
  // The kind of question is captured by value, because closing the box clears both flags and the
  // model could no longer tell which one was asked.
  connect(confirm, &QPushButton::clicked, this, [this, ending] {
    if (ending) {
      // Cleared before the commit, so that a refresh during it does not bring the question up
      // again.
      model_->setEnding(false);
      spawnCommit(true);
    } else {
      model_->startNewDraft();
    }
  });
  // Runs for Cancel and Escape as well. A flag left set would open the box again at the next
  // refresh.
  connect(box, &QMessageBox::finished, this, [this] {
    model_->setEnding(false);
    model_->setDiscarding(false);
  });
  confirm_ = box;
  // Set before the box opens, so a refresh from here on finds it and does not make a second one.
  // open() returns at once, and the answer arrives through the signals.
  box->open();
}

// Has to run before a Sequence sheet is asked for, since it adds the builder for that type. Each
// call of the builder makes a new model and hands it to the editor, which owns it; the context's
// dismiss goes to the model, so closing the sheet is decided there.
void registerSequenceEditor() {
  sheets::SheetBuilders::shared().add<workspace::sheet::Sequence>(
      [](const workspace::sheet::Sequence& sheet,
         const sheets::SheetContext& context) -> QWidget* {
        return new SequenceEditor(std::make_unique<SequenceEditorModel>(
            context.workspace, sheet.task, context.dismiss));
      });
}

}  // namespace orvanta::ui::flows
