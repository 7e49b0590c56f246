/*
 * Builds the sheet that edits a task's follow-up steps: a step list on the left, an editor for the
 * selected step on the right, and notices and buttons below. The draft, the selection and the save
 * state live in a FlowEditorModel; the widgets call it, and its changed signal runs refresh, which
 * redraws the parts from the model. The step list is rebuilt only when its contents differ, and
 * the step editor is kept while the same step stays selected. Actions that lose work ask first
 * through a prompt. The last function registers the sheet and the summary shown in the inspector.
 */
#include "ui/flows/flow_editor.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/sheet_parts.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/details/item_details.h"
#include "ui/flows/flow_motion.h"
#include "ui/flows/flow_step_editor.h"
#include "ui/flows/flow_views.h"
#include "ui/sheets/sheet_frame.h"
#include "ui/sheets/sheet_router.h"

namespace orvanta::ui::flows {
namespace {

using common::IconCatalog;
using common::scaledLength;
using common::textZoomOf;
using Draft = orvanta::flows::FlowDraft;

QColor secondaryTint(const QWidget* widget) {
  return common::tintColor(workspace::Tint::secondary, widget);
}

// One row of the step list: the number, the title and the path caption.
class StepRow : public QAbstractButton {
 public:
  // Reads the draft only while being built and keeps nothing but the selected flag, so a change to
  // a step needs a new row.
  StepRow(const Draft& draft, const Draft::Step& step, bool selected,
          const std::set<std::string>& reachable, const std::string& taskTitle,
          QWidget* parent)
      : QAbstractButton(parent), selected_(selected) {
    setObjectName(QStringLiteral("flow-step-row"));
    const double z = textZoomOf(parent);
    // The step that stands for the task itself shows the task's title; the other steps show their
    // own.
    const QString title = step.id == draft.currentId
                              ? QString::fromStdString(taskTitle)
                              : QString::fromStdString(step.displayTitle());
    setToolTip(QString::fromStdString(step.displayTitle()));
    setAccessibleName(title);
    // Sight alone would show the selection through the tint and weight, so it is also given to
    // screen readers.
    if (selected) setAccessibleDescription(QStringLiteral("selected"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(9, 7, 9, 7);
    row->setSpacing(9);
    row->addWidget(new FlowNumber(draft.number(step.id), selected, this));
    auto* stack = new QVBoxLayout;
    stack->setSpacing(2);
    auto* name = new QLabel(this);
    QFont font = common::bodyFont(z);
    font = selected ? common::semibold(font) : common::medium(font);
    name->setFont(font);
    // Cuts long titles to fit the fixed-width list. The accessible name above keeps the whole
    // title.
    name->setText(name->fontMetrics().elidedText(title, Qt::ElideRight,
                                                 scaledLength(140, z)));
    stack->addWidget(name);
    auto* path = new QLabel(
        QString::fromStdString(draft.pathLabel(step, reachable)), this);
    QFont caption = common::calloutFont(z);
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    path->setFont(caption);
    common::setTextColor(*path, secondaryTint(this));
    stack->addWidget(path);
    row->addLayout(stack, 1);
    // Lets clicks on the number and labels land on the button itself. This has to come after all
    // the children are made, as it covers only those that exist now.
    for (QWidget* child : findChildren<QWidget*>()) {
      child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
  }
  QSize sizeHint() const override { return layout()->sizeHint(); }

 protected:
  // An unselected row paints nothing of its own; its child widgets draw the content.
  void paintEvent(QPaintEvent*) override {
    if (!selected_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = common::tintColor(workspace::Tint::blue, this);
    fill.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
  }

 private:
  bool selected_;
};

QFrame* divider(QWidget* parent, QFrame::Shape shape = QFrame::HLine) {
  auto* line = new QFrame(parent);
  line->setFrameShape(shape);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

// Takes over the model and shares the weather provider, which is handed on to each step editor.
// The widgets are made once here; their visibility and changing texts are set by the draw methods,
// so refresh runs last, when all the widgets it touches exist.
FlowEditor::FlowEditor(std::unique_ptr<orvanta::flows::FlowEditorModel> model,
                       std::shared_ptr<weather::WeatherProvider> provider,
                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)), provider_(provider) {
  setObjectName(QStringLiteral("flow-editor"));
  const double z = textZoomOf(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(22, 16, 22, 16);
  header->setSpacing(10);
  header->addWidget(common::gradientSymbol(
      QStringLiteral("arrow.triangle.branch"), 21, this));
  auto* title = new QLabel(QStringLiteral("Follow-ups"), this);
  QFont titleFont = common::bodyFont(z);
  // Turns a 13 point body font into a 21 point title, keeping the ratio at other sizes.
  titleFont.setPointSizeF(titleFont.pointSizeF() * 21.0 / 13.0);
  title->setFont(common::semibold(titleFont));
  header->addWidget(title);
  header->addStretch(1);
  auto* hint = new QLabel(
      QStringLiteral("Complete a task to create its direct follow-ups."), this);
  hint->setFont(common::calloutFont(z));
  common::setTextColor(*hint, secondaryTint(this));
  header->addWidget(hint);
  column->addLayout(header);
  column->addWidget(divider(this));

  auto* bodyRow = new QHBoxLayout;
  bodyRow->setSpacing(0);
  stepScroll_ = new QScrollArea(this);
  stepScroll_->setObjectName(QStringLiteral("flow-steps"));
  stepScroll_->setWidgetResizable(true);
  stepScroll_->setFrameShape(QFrame::NoFrame);
  stepScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  stepScroll_->setFixedWidth(scaledLength(210, z));
  bodyRow->addWidget(stepScroll_);
  bodyRow->addWidget(divider(this, QFrame::VLine));
  editorHost_ = new QVBoxLayout;
  editorHost_->setContentsMargins(0, 0, 0, 0);
  bodyRow->addLayout(editorHost_, 1);
  column->addLayout(bodyRow, 1);
  column->addWidget(divider(this));

  changeNotice_ = new QWidget(this);
  changeNotice_->setObjectName(QStringLiteral("flow-change-notice"));
  auto* noticeRow = new QHBoxLayout(changeNotice_);
  noticeRow->setContentsMargins(20, 10, 20, 0);
  changeText_ = new QLabel(changeNotice_);
  changeText_->setObjectName(QStringLiteral("flow-change-text"));
  changeText_->setFont(common::calloutFont(z));
  noticeRow->addWidget(changeText_);
  noticeRow->addStretch(1);
  copy_ = new QPushButton(changeNotice_);
  copy_->setObjectName(QStringLiteral("flow-copy-draft"));
  // Without this a button in a dialog can become the default one and be pressed by a plain Return
  // typed elsewhere.
  copy_->setAutoDefault(false);
  connect(copy_, &QPushButton::clicked, this, [this] { model_->copyDraft(); });
  noticeRow->addWidget(copy_);
  discardNotice_ =
      new QPushButton(QStringLiteral("Discard Draft…"), changeNotice_);
  discardNotice_->setObjectName(QStringLiteral("flow-discard-notice"));
  discardNotice_->setAutoDefault(false);
  connect(discardNotice_, &QPushButton::clicked, this, &FlowEditor::askDiscard);
  noticeRow->addWidget(discardNotice_);
  column->addWidget(changeNotice_);

  failureScroll_ = new QScrollArea(this);
  failureScroll_->setFrameShape(QFrame::NoFrame);
  failureScroll_->setWidgetResizable(true);
  // A fixed height makes a long failure text scroll in place instead of pushing the footer down.
  // The added 10 matches the label's top margin, which is not scaled either.
  failureScroll_->setFixedHeight(scaledLength(35, z) + 10);
  // Made without a parent, since setWidget below hands it to the scroll area.
  failure_ = new QLabel;
  failure_->setObjectName(QStringLiteral("flow-failure"));
  failure_->setWordWrap(true);
  // Lets the user select the failure text and copy it.
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failure_->setFont(common::calloutFont(z));
  failure_->setContentsMargins(20, 10, 20, 0);
  common::setTextColor(*failure_,
                       common::tintColor(workspace::Tint::red, this));
  failureScroll_->setWidget(failure_);
  column->addWidget(failureScroll_);

  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(20, 13, 20, 13);
  footer->setSpacing(10);
  stop_ = new QPushButton(QStringLiteral("Stop Follow-ups…"), this);
  stop_->setObjectName(QStringLiteral("flow-stop"));
  stop_->setAutoDefault(false);
  connect(stop_, &QPushButton::clicked, this, &FlowEditor::askEnd);
  footer->addWidget(stop_);
  discard_ = new QToolButton(this);
  discard_->setObjectName(QStringLiteral("flow-discard"));
  discard_->setAutoRaise(true);
  discard_->setIcon(
      IconCatalog::icon(QStringLiteral("trash"), secondaryTint(this)));
  discard_->setAccessibleName(QStringLiteral("Discard Draft"));
  discard_->setToolTip(QStringLiteral("Discard draft"));
  connect(discard_, &QToolButton::clicked, this, &FlowEditor::askDiscard);
  footer->addWidget(discard_);
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("flow-draft-caption"));
  QFont captionFont = common::calloutFont(z);
  captionFont.setPointSizeF(captionFont.pointSizeF() * 0.9);
  caption_->setFont(captionFont);
  common::setTextColor(*caption_, secondaryTint(this));
  footer->addWidget(caption_);
  footer->addStretch(1);
  auto* spinner = new QProgressBar(this);
  // Equal minimum and maximum make Qt show a busy indicator instead of a percentage.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(common::scaledSize(QSizeF(30, 8), z));
  spinner_ = spinner;
  footer->addWidget(spinner_);
  close_ = new QPushButton(this);
  close_->setObjectName(QStringLiteral("flow-close"));
  close_->setAutoDefault(false);
  connect(close_, &QPushButton::clicked, this, &FlowEditor::close);
  footer->addWidget(close_);
  save_ = new QPushButton(QStringLiteral("Save Follow-ups"), this);
  save_->setObjectName(QStringLiteral("flow-save"));
  save_->setAutoDefault(false);
  save_->setToolTip(QStringLiteral("Save with Ctrl+Return"));
  common::makeProminent(*save_);
  // False saves the follow-ups; askEnd passes true to stop them.
  connect(save_, &QPushButton::clicked, this, [this] { model_->save(false); });
  footer->addWidget(save_);
  column->addLayout(footer);

  connect(model_.get(), &orvanta::flows::FlowEditorModel::changed, this,
          &FlowEditor::refresh);
  // Passes a check and not a value, so the answer follows the model as a save starts and ends.
  sheets::holdSheetOpen(*this, [this] { return model_->saving(); });
  refresh();
}

// QWidget's destructor deletes the remaining children only after the members are gone. The step
// editor was built on the model, so it has to be deleted here, while model_ is still alive.
FlowEditor::~FlowEditor() {
  // The views go before the model they draw.
  delete editor_;
  editor_ = nullptr;
}

void FlowEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring may change the draft and so redraw the parts with motion, which is why the motions
  // are finished after this call and not before it.
  model_->restoreDraft();
  // The sheet comes up as restored, with nothing moving.
  finishMotions(*this);
}

// Escape is accepted even during a save, when it does nothing, so it does not travel on to the
// dialog and close it there.
void FlowEditor::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (!model_->saving()) close();
    event->accept();
    return;
  }
  // Tests for Control as one flag among others, because Enter on the number pad also carries the
  // keypad modifier and an exact comparison would miss it.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      (event->modifiers() & Qt::ControlModifier)) {
    // The shortcut obeys the same state as the button, which drawFooter sets from canSave.
    if (save_->isEnabled()) model_->save(false);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Hides QWidget's own close: the model is asked to dismiss, and the widget does not close itself.
void FlowEditor::close() { model_->dismiss(); }

// Runs once on construction and then on each change of the model. Disabling the whole widget
// during a save also disables its children, so the draft cannot be edited from here meanwhile.
void FlowEditor::refresh() {
  setEnabled(!model_->saving());
  drawSteps();
  drawEditor();
  drawNotice();
  drawFooter();
}

// Worked out anew for each drawing, so a change of the reduce motion setting counts from the next
// one. An empty result makes the callers place things at once.
std::optional<Motion> FlowEditor::motion() const {
  return motionFor(model_->workspace().reduceMotion(), *this, flowSpring());
}

// Rebuilds the step list when something in it changed, keeping the scroll position and sliding
// rows whose order changed.
void FlowEditor::drawSteps() {
  const Draft& draft = model_->draft();
  // The key joins the selection with each step's id, title and link targets. Links belong in it
  // because the path captions depend on them. A new row detail has to be added here too, or a
  // change to it alone will not redraw the list.
  std::string key = model_->selection();
  std::vector<std::string> ids;
  ids.reserve(draft.steps.size());
  for (const Draft::Step& s : draft.steps) {
    key += '\n' + s.id + '\t' + s.title;
    for (const Draft::Link& l : s.next) key += '>' + l.target;
    ids.push_back(s.id);
  }
  // Edits to other parts of the draft end here, so the rows are not replaced for them.
  if (key == drawnSteps_) return;
  drawnSteps_ = key;
  const std::optional<Motion> moving = motion();
  // Rows slide only when steps came, went or moved.
  const RowPlaces before =
      moving && ids != drawnIds_ ? placesOf(stepRows_) : RowPlaces{};
  // This and the next line compare with the last drawing, so they must come before the drawn
  // values are overwritten.
  const bool reselected = drawnSelection_ != model_->selection();
  const bool first = drawnIds_.empty();
  drawnIds_ = std::move(ids);
  drawnSelection_ = model_->selection();
  stepRows_.clear();
  // Replacing the list widget would lose the scroll position, so it is read here and set again
  // once the new list is in place.
  const int at = stepScroll_->verticalScrollBar()->value();
  if (QWidget* old = stepScroll_->takeWidget()) {
    old->hide();
    // Deleted later because a click on one of these rows can be what led here, and its handler may
    // still be running.
    old->deleteLater();
  }
  stepList_ = new QWidget(this);
  auto* list = new QVBoxLayout(stepList_);
  list->setContentsMargins(8, 15, 8, 15);
  list->setSpacing(3);
  auto* heading = new QLabel(QStringLiteral("Steps"), stepList_);
  heading->setFont(common::semibold(common::calloutFont(textZoomOf(this))));
  common::setTextColor(*heading, secondaryTint(this));
  heading->setContentsMargins(10, 0, 0, 5);
  list->addWidget(heading);
  // Worked out once for the whole list, from the task's own step, and shared by the rows for their
  // path captions.
  const std::set<std::string> reachable = draft.reachable(draft.currentId);
  QWidget* selectedRow = nullptr;
  for (const Draft::Step& s : draft.steps) {
    const bool selected = s.id == model_->selection();
    auto* row = new StepRow(draft, s, selected, reachable, model_->item().title,
                            stepList_);
    // The handler needs its own copy, since the step in the draft can change or go while the row
    // exists.
    const std::string id = s.id;
    connect(row, &QAbstractButton::clicked, this,
            [this, id] { model_->setSelection(id); });
    list->addWidget(row);
    stepRows_.emplace_back(id, row);
    if (selected) selectedRow = row;
  }
  list->addStretch(1);
  stepScroll_->setWidget(stepList_);
  stepScroll_->verticalScrollBar()->setValue(at);
  // Filled only when motion is on and the ids or their order changed. Renaming a step or picking
  // another one rebuilds the rows without sliding them.
  if (!before.empty()) {
    settle(*stepScroll_);
    moveRows(before, stepRows_, moving, *stepList_);
  }
  // Stays null if the selection names no step in the draft; the list then keeps the position
  // restored above.
  if (selectedRow != nullptr) {
    // The first drawing and step edits show the row at once.
    const bool animate = reselected && !first;
    // Picking another step scrolls to it with motion, while renaming the selected one jumps,
    // because the selection is the same as last time.
    scrollTo(*stepScroll_, valueShowing(*stepScroll_, *selectedRow, false),
             animate ? moving : std::nullopt);
  }
}

// Has three outcomes: with no selected step the editor goes away, with the same step it is synced
// in place, and with another step a new one is built.
void FlowEditor::drawEditor() {
  const std::string& selection = model_->selection();
  const bool present = model_->draft().step(selection) != nullptr;
  const std::optional<Motion> moving = motion();
  // Compared by step id, so typing in a step does not replace the editor being typed in.
  if (editor_ != nullptr && (!present || editor_->stepId() != selection)) {
    QScrollArea* old = scrollAreaOf(*editor_);
    // The editor going out fades over the one coming in, as a picture.
    if (moving && old != nullptr) {
      auto* picture = new QLabel(this);
      picture->setObjectName(QStringLiteral("flow-step-editor-out"));
      // Grabbed before the old editor is hidden below. The picture is a child of this widget, so
      // its position is mapped into this widget's coordinates.
      picture->setPixmap(old->grab());
      picture->setGeometry(QRect(old->mapTo(this, QPoint(0, 0)), old->size()));
      // While it fades, the picture lies over the new editor and would otherwise catch its clicks.
      picture->setAttribute(Qt::WA_TransparentForMouseEvents);
      fadeOut(*picture, *moving);
    }
    if (old != nullptr) {
      // Taken out of the layout at once, so the new editor gets the full space although the old
      // one is not yet deleted.
      editorHost_->removeWidget(old);
      old->hide();
    }
    editor_->hide();
    // Deleted later, since the change may have come from this editor. Its scroll area follows
    // through the destroyed connection made when it was built.
    editor_->deleteLater();
    editor_ = nullptr;
  }
  if (!present) return;
  if (editor_ != nullptr) {
    editor_->sync();
    return;
  }
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("flow-step-scroll"));
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  // The remove callback holds a copy of the step id, so it still names this step after the model's
  // selection has moved on.
  editor_ = new FlowStepEditor(
      *model_, selection, provider_,
      [this, selection] { askRemove(selection); }, scroll);
  scroll->setWidget(editor_);
  // The scroll area goes with the editor.
  connect(editor_, &QObject::destroyed, scroll, &QObject::deleteLater);
  editorHost_->addWidget(scroll);
  scroll->show();
  // The first editor appears without a fade; only later replacements fade in.
  if (moving && drawnEditor_) fadeIn(*scroll, *moving);
  drawnEditor_ = true;
  // The new scroll area was created after the pictures and would cover them, so they are brought
  // back to the front. This also catches pictures still fading from earlier switches.
  for (QWidget* out :
       findChildren<QWidget*>(QStringLiteral("flow-step-editor-out"),
                              Qt::FindDirectChildrenOnly)) {
    out->raise();
  }
}

// Shows at most one of the two messages: a changed task takes precedence over a failure. With
// edits the notice offers to copy or discard the draft; without edits it only asks for a
// reopening.
void FlowEditor::drawNotice() {
  // Held back during a save and looked at again on the next refresh.
  const bool changed = model_->taskChanged() && !model_->saving();
  const bool edits = model_->hasChanges();
  changeNotice_->setVisible(changed);
  changeText_->setText(
      edits ? QStringLiteral(
                  "This task changed. Your draft is saved on this computer.")
            : QStringLiteral("This task changed. Close and reopen it to see "
                             "the latest version."));
  copy_->setVisible(edits);
  copy_->setText(model_->copied() ? QStringLiteral("Copied")
                                  : QStringLiteral("Copy Draft"));
  discardNotice_->setVisible(edits);
  const bool failed = !changed && model_->failure().has_value();
  failureScroll_->setVisible(failed);
  failure_->setText(model_->failure().value_or(QString()));
}

// The footer's discard button and caption give way once the task has changed, so discarding is not
// offered both here and in the notice.
void FlowEditor::drawFooter() {
  const bool edits = model_->hasChanges();
  const bool changed = model_->taskChanged();
  const bool busy = model_->workspace().busy();
  // Only a task that already has a flow has something to stop; a new draft can only be discarded.
  stop_->setVisible(model_->item().flow.has_value());
  stop_->setEnabled(!busy && !changed);
  discard_->setVisible(edits && !changed);
  caption_->setVisible(edits && !changed);
  caption_->setText(model_->restored() ? QStringLiteral("Draft restored")
                                       : QStringLiteral("Draft saved"));
  spinner_->setVisible(model_->saving());
  // With edits the word is Close, in keeping with the caption that says the draft is saved;
  // without edits there is nothing to keep and it is Cancel.
  close_->setText(edits ? QStringLiteral("Close") : QStringLiteral("Cancel"));
  save_->setEnabled(model_->canSave());
}

// Shows one question at a time: an earlier prompt is removed first. The call returns while the box
// is still open, and the action runs only if its button is clicked.
void FlowEditor::ask(const QString& message, const QString& action,
                     std::function<void()> run) {
  if (prompt_) prompt_->deleteLater();
  auto* box =
      new QMessageBox(QMessageBox::Warning, QStringLiteral("Follow-ups"),
                      message, QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("flow-prompt"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPushButton* act = box->addButton(action, QMessageBox::DestructiveRole);
  act->setObjectName(QStringLiteral("flow-prompt-action"));
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Using the editor as context drops the connection when the editor is destroyed, so the action
  // cannot run on a deleted one.
  connect(act, &QPushButton::clicked, this, std::move(run));
  prompt_ = box;
  box->open();
}

void FlowEditor::askRemove(const std::string& stepId) {
  const Draft::Step* step = model_->draft().step(stepId);
  // The step may be gone by the time its button is handled; then nothing is asked.
  if (step == nullptr) return;
  ask(QStringLiteral("Remove \u201c") +
          QString::fromStdString(step->displayTitle()) +
          QStringLiteral("\u201d and every link to it from this draft? Other "
                         "steps will stay."),
      QStringLiteral("Remove Step"),
      [this, stepId] { model_->remove(stepId); });
}

void FlowEditor::askDiscard() {
  ask(QStringLiteral("Discard your unsaved changes to these follow-ups?"),
      QStringLiteral("Discard Draft"), [this] { model_->discardDraft(); });
}

// Confirming calls save with true, the counterpart of the Save button's false, so stopping goes
// through the same model call as saving.
void FlowEditor::askEnd() {
  ask(QStringLiteral("Stop creating follow-ups when you finish this task? "
                     "This also discards the draft. Tasks already created "
                     "will stay in your lists."),
      QStringLiteral("Stop Follow-ups"), [this] { model_->save(true); });
}

// Fills two shared registries: the builder for the Flow sheet and the inspector's summary hook.
// The hook is a single slot, so a later assignment replaces this one.
void registerFlowEditor() {
  sheets::SheetBuilders::shared().add<workspace::sheet::Flow>(
      [](const workspace::sheet::Flow& flow,
         const sheets::SheetContext& context) -> QWidget* {
        workspace::Workspace& ws = context.workspace;
        // The model receives the dismiss callback, so the editor itself never needs to know how
        // its sheet is closed.
        auto model = std::make_unique<orvanta::flows::FlowEditorModel>(
            ws, flow.task, context.dismiss);
        // Each opened sheet gets its own provider, which uses the workspace's clock and is shared
        // by the step editors inside that sheet.
        auto* editor = new FlowEditor(
            std::move(model),
            std::make_shared<weather::OpenMeteo>(ws.clockSource()));
        sheets::frameSheet(*editor, FlowEditor::kWidth, FlowEditor::kHeight);
        return editor;
      });
  details::InspectorParts::shared().flowSummary =
      [](workspace::Workspace& ws, const engine::Item& item,
         QWidget* parent) -> QWidget* {
    return new FlowSummary(item, ws.location().libraryNamespace.toStdString(),
                           ws.defaults(), parent);
  };
}

}  // namespace orvanta::ui::flows
