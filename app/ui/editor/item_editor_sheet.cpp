/*
 * Shows a task's draft as an editing sheet and carries what the user types back to the model. The
 * constructor builds the lasting frame of messages and buttons, while buildForm makes the fields
 * afresh from the draft and buildLinks redoes the link rows alone. Field changes raise editing_
 * around the model call, so that draftChanged refreshes the form in place; a change from elsewhere
 * rebuilds it. The update methods read the model's state anew, so they don't depend on which
 * signal called them. The first show restores the stored draft and puts the focus in the title.
 */
#include "ui/editor/item_editor_sheet.h"

#include <QActionGroup>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QShortcut>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "editor/date_field.h"
#include "editor/destination.h"
#include "editor/form_rules.h"
#include "editor/labels.h"
#include "editor/schedule_field.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/springs.h"
#include "ui/common/text_zoom.h"
#include "ui/editor/date_field_views.h"
#include "ui/editor/destination_view.h"
#include "ui/editor/fonts.h"
#include "ui/editor/labels_view.h"
#include "ui/editor/schedule_button.h"
#include "ui/sheets/sheet_frame.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/workspace.h"

namespace orvanta::ui::editor {

namespace {

using orvanta::editor::EditorDraft;
namespace rules = orvanta::editor;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Sets the opacity to 0.55 rather than multiplying it, so a widget already painted this way
// doesn't fade further when its colour is taken again.
QColor secondary(const QWidget* widget) {
  QColor color = widget->palette().color(QPalette::WindowText);
  color.setAlphaF(0.55);
  return color;
}

void paintSecondary(QWidget* widget) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, secondary(widget));
  widget->setPalette(palette);
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  // One point: no room of the frame's own above and below.
  line->setFixedHeight(1);
  QPalette palette = line->palette();
  palette.setColor(QPalette::WindowText, secondary(parent).lighter(150));
  line->setPalette(palette);
  return line;
}

// A menu button in the borderless style: its symbol and label, a picker of
// checkable entries.
QToolButton* menuButton(const QString& symbol, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  // A press opens the menu straight away, as the button has no action of its own. The caller fills
  // the menu, which belongs to the button and goes with it.
  button->setPopupMode(QToolButton::InstantPopup);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setIcon(common::IconCatalog::icon(
      symbol, parent->palette().color(QPalette::WindowText)));
  button->setMenu(new QMenu(button));
  // Borderless at its ideal size: no frame padding of the style's own.
  button->setStyleSheet(QStringLiteral(
      "QToolButton { border: none; padding: 0px; }"
      "QToolButton::menu-indicator { subcontrol-position: right center; }"));
  return button;
}

QPushButton* plainButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // Return belongs to the title field, not to a default button.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// The prompt laid over the empty notes: drawn text only, so assistive
// technologies read the field's own name and nothing of it.
class NotesPrompt : public QWidget {
 public:
  NotesPrompt(QString text, QWidget* parent)
      : QWidget(parent), text_(std::move(text)) {
    // Clicks pass through to the notes underneath, so pressing on the prompt puts the cursor in
    // the field.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  [[nodiscard]] const QString& text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(secondary(this));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, text_);
  }

 private:
  QString text_;
};

}  // namespace

// A plain static function, as QEasingCurve::setCustomType takes no captured state. Progress runs
// from 0 to 1 and the result is the share of the way covered. The spring wants its duration in
// seconds, hence the division by 1000.0, which also keeps the fraction that an integer division
// would drop.
qreal ItemEditorSheet::addLinkScrollShare(qreal progress) {
  return common::criticalSpringShare(progress, 0.2,
                                     kAddLinkScrollMilliseconds / 1000.0);
}

// Connects the model's signals after all widgets exist, since their handlers touch the form, the
// message area and the buttons without checking for them. The sheet owns the model from here on.
ItemEditorSheet::ItemEditorSheet(
    std::unique_ptr<workspace::ItemEditorModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("itemEditor"));
  sheets::frameSheet(*this, kWidth, kHeight);
  // No way out while a save is under way.
  sheets::holdSheetOpen(*this, [this] { return model_->saving(); });
  const double z = common::textZoomOf(parent);
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(
      common::scaledLength(24, z), common::scaledLength(20, z),
      common::scaledLength(24, z), common::scaledLength(20, z));
  column_->setSpacing(0);

  // The message area: a failure, or the conflict banner.
  failureArea_ = new QScrollArea(this);
  failureArea_->setFrameShape(QFrame::NoFrame);
  // The label follows the width of the area and wraps its text there. The height is fixed, so a
  // longer message scrolls instead of pushing the form up.
  failureArea_->setWidgetResizable(true);
  failureArea_->setFixedHeight(common::scaledLength(42, z));
  failure_ = new QLabel(failureArea_);
  failure_->setObjectName(QStringLiteral("failure"));
  failure_->setFont(calloutFont(z));
  failure_->setWordWrap(true);
  // Plain text shows characters such as < as they stand; the label would otherwise try to
  // recognise markup in a message.
  failure_->setTextFormat(Qt::PlainText);
  failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failure_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  {
    QPalette palette = failure_->palette();
    palette.setColor(QPalette::WindowText,
                     common::tintColor(workspace::Tint::red, this));
    failure_->setPalette(palette);
  }
  failureArea_->setWidget(failure_);

  conflict_ = new QWidget(this);
  conflict_->setObjectName(QStringLiteral("conflict"));
  auto* banner = new QHBoxLayout(conflict_);
  banner->setContentsMargins(0, 0, 0, 0);
  conflictText_ = new QLabel(conflict_);
  QFont medium = calloutFont(z);
  medium.setWeight(QFont::Medium);
  conflictText_->setFont(medium);
  banner->addWidget(conflictText_);
  banner->addStretch(1);
  copy_ = plainButton(QString(), conflict_);
  copy_->setObjectName(QStringLiteral("copyDraft"));
  banner->addWidget(copy_);
  reload_ = plainButton(QStringLiteral("Reload"), conflict_);
  reload_->setObjectName(QStringLiteral("reload"));
  banner->addWidget(reload_);
  connect(copy_, &QPushButton::clicked, this, [this] { model_->copyDraft(); });
  // Reloading gives up the draft, so the button just raises the model's question. present() shows
  // it, and the draft goes when the user confirms there. The trash button below takes the same
  // path.
  connect(reload_, &QPushButton::clicked, this,
          [this] { model_->setConfirmDiscard(true); });

  // The button row.
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(common::scaledLength(10, z));
  discard_ = new QToolButton(this);
  discard_->setObjectName(QStringLiteral("discardDraft"));
  discard_->setAutoRaise(true);
  discard_->setIcon(common::IconCatalog::icon(
      QStringLiteral("trash"), palette().color(QPalette::WindowText)));
  discard_->setToolTip(QStringLiteral("Discard draft"));
  discard_->setAccessibleName(QStringLiteral("Discard draft"));
  connect(discard_, &QToolButton::clicked, this,
          [this] { model_->setConfirmDiscard(true); });
  buttons->addWidget(discard_);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("draftStatus"));
  status_->setFont(captionFont(z));
  paintSecondary(status_);
  buttons->addWidget(status_);
  buttons->addStretch(1);
  progress_ = new QProgressBar(this);
  // A range from 0 to 0 makes Qt show a busy indicator without a percentage.
  progress_->setRange(0, 0);
  progress_->setTextVisible(false);
  progress_->setFixedSize(common::scaledLength(16, z),
                          common::scaledLength(16, z));
  buttons->addWidget(progress_);
  close_ = plainButton(QString(), this);
  close_->setObjectName(QStringLiteral("close"));
  // Closing goes through the dialog around the sheet once adoptDialog has found one; closing the
  // sheet alone would leave that dialog standing. Without a dialog the sheet closes itself.
  connect(close_, &QPushButton::clicked, this, [this] {
    if (dialog_ != nullptr) {
      dialog_->close();
    } else {
      close();
    }
  });
  buttons->addWidget(close_);
  save_ = plainButton(QString(), this);
  save_->setObjectName(QStringLiteral("save"));
  save_->setToolTip(QString::fromLatin1(workspace::ItemEditorModel::kSaveHelp));
  QPalette prominent = save_->palette();
  // The selection colours of the palette mark this as the main button. Text and background are
  // taken as a pair, so they keep the contrast the platform chose for them.
  prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
  prominent.setColor(QPalette::ButtonText,
                     prominent.color(QPalette::HighlightedText));
  save_->setPalette(prominent);
  connect(save_, &QPushButton::clicked, this, [this] { model_->save(false); });
  buttons->addWidget(save_);
  // Qt tells the main Return key from the keypad's Enter, so each has a shortcut of its own. The
  // window context lets them work whichever field holds the focus, the notes included, where a
  // plain Return starts a new line.
  auto* saveKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  saveKey->setContext(Qt::WindowShortcut);
  connect(saveKey, &QShortcut::activated, this,
          [this] { model_->save(false); });
  auto* saveEnter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
  saveEnter->setContext(Qt::WindowShortcut);
  connect(saveEnter, &QShortcut::activated, this,
          [this] { model_->save(false); });

  // Has to run while column_ is still empty or holds just the lower parts: the form inserts itself
  // at the top, and the divider, messages and buttons are appended beneath it.
  buildForm();
  column_->addWidget(divider(this));
  // The message's own gap below the divider; none without a message.
  messageGap_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
  // The layout owns the spacer; the pointer is kept so that updateBottom can change its height.
  column_->addSpacerItem(messageGap_);
  column_->addWidget(failureArea_);
  column_->addWidget(conflict_);
  column_->addSpacing(common::scaledLength(15, z));
  column_->addLayout(buttons);

  workspace::ItemEditorModel& m = *model_;
  // A change made by a field arrives with editing_ set. Rebuilding then would delete the very
  // widget being typed in, along with its focus and cursor, so the form is just brought up to
  // date.
  connect(&m, &workspace::ItemEditorModel::draftChanged, this, [this] {
    if (editing_) {
      updateForm();
    } else {
      // Restored or reloaded: every field starts again from the draft.
      buildForm();
    }
    updateBottom();
  });
  // These signals share one handler because it reads the model's state anew and takes nothing from
  // the signal itself.
  for (auto signal : {&workspace::ItemEditorModel::currentTaskChanged,
                      &workspace::ItemEditorModel::loadedChanged,
                      &workspace::ItemEditorModel::restoredChanged,
                      &workspace::ItemEditorModel::failureChanged,
                      &workspace::ItemEditorModel::copiedChanged,
                      &workspace::ItemEditorModel::originalChanged}) {
    connect(&m, signal, this, &ItemEditorSheet::updateBottom);
  }
  // Disabling the sheet disables its children too, so no field can alter the draft while it is
  // being saved. They come back when saving ends, whether or not it succeeded.
  connect(&m, &workspace::ItemEditorModel::savingChanged, this, [this] {
    setEnabled(!model_->saving());
    updateBottom();
  });
  // The days come from the date fields and are kept in the model apart from the draft's text, so
  // they have signals of their own. The repeat and lead fields count from them.
  connect(&m, &workspace::ItemEditorModel::scheduledDayChanged, this,
          &ItemEditorSheet::updateAnchors);
  connect(&m, &workspace::ItemEditorModel::deadlineDayChanged, this,
          &ItemEditorSheet::updateAnchors);
  // Acts when the flag turns on; turning it off leaves the focus where it is.
  connect(&m, &workspace::ItemEditorModel::typingTitleChanged, this, [this] {
    if (model_->typingTitle()) focusTitle();
  });
  connect(&m, &workspace::ItemEditorModel::newerValueChanged, this,
          &ItemEditorSheet::present);
  connect(&m, &workspace::ItemEditorModel::confirmDiscardChanged, this,
          &ItemEditorSheet::present);
  // A library change refreshes today's date and the label views without rebuilding the form, so
  // typing goes on undisturbed. The field models exist by now, because buildForm ran above and
  // makes all four, even those without a button.
  connect(&m.workspace(), &workspace::Workspace::libraryChanged, this, [this] {
    const QString today = qs(model_->workspace().library().today());
    for (auto* field : {start_.get(), deadline_.get()}) field->setToday(today);
    for (auto* field : {repeat_.get(), lead_.get()}) field->setToday(today);
    for (LabelsView* view : labelFields_) view->refresh();
  });
  // The signals report later changes only, so the first state of messages and buttons is set by
  // hand.
  updateBottom();
}

// Members are destroyed before the QWidget base deletes its children. Left to that order, the
// field models would go first and the form's views would still hold references to them.
ItemEditorSheet::~ItemEditorSheet() {
  // The views go before the field models they draw.
  delete form_;
  form_ = nullptr;
}

// The way from a field to the draft. The flag covers the model's call, so a draftChanged raised
// within it counts as the sheet's own. Calls must not nest: the inner one would clear the flag
// while the outer one is still at work.
void ItemEditorSheet::edit(const std::function<void(EditorDraft&)>& change) {
  editing_ = true;
  model_->editDraft(change);
  editing_ = false;
}

// Makes the form from nothing: the old views go, then the field models are replaced, then new
// views are built on them. Runs in the constructor and again when the draft is changed from
// outside the fields. The widget pointers set here belong to the current form and are stale after
// the next build.
void ItemEditorSheet::buildForm() {
  workspace::ItemEditorModel& m = *model_;
  workspace::Workspace& ws = m.workspace();
  const double z = common::textZoomOf(this);
  // Null when the model holds no original; the rules called below take that case as well. The
  // pointer refers into the model and is used during this build alone.
  const engine::Item* original = m.original() ? &*m.original() : nullptr;
  const rules::FormControls shown = rules::formControls(original, m.draft());

  // The old views go before the models they draw.
  if (form_ != nullptr) {
    form_->hide();
    // Deleted at once and not with deleteLater: the assignments below destroy the old field
    // models, and a view waiting for the event loop would outlive the model it refers to.
    delete form_;
  }
  // Holds plain pointers to the views just deleted. It is emptied here so that a library change
  // can't reach them.
  labelFields_.clear();
  form_ = new QWidget(this);
  form_->setObjectName(QStringLiteral("form"));
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The binding reads the draft on each call and keeps no copy, so the destination can't drift
  // from the model. Writes go through edit() and therefore leave the form standing.
  destination_ = std::make_unique<rules::EditorDestination>(
      rules::EditorDestination::Binding{
          [this] { return model_->draft().destination; },
          [this](const rules::EditorDestination::Id& id) {
            edit([&id](EditorDraft& d) { d.destination = id; });
          }},
      original ? std::optional<std::string>(original->id) : std::nullopt,
      m.draftStore(),
      [&ws]() -> const engine::LibrarySnapshot& { return ws.library(); });
  // Turns a pointer to one of the draft's string members into a getter and a setter, so the date
  // and schedule fields share the code. Both lambdas hold the member pointer by value and stay
  // valid after this method returns.
  const auto textBinding = [this](std::string EditorDraft::*member) {
    return std::pair{
        std::function<QString()>(
            [this, member] { return qs(model_->draft().*member); }),
        std::function<void(const QString&)>(
            [this, member](const QString& text) {
              edit([&](EditorDraft& d) { d.*member = text.toStdString(); });
            })};
  };
  // A date field writes two things: the text as typed goes to the draft, and the day understood
  // from it goes to the model. dateField(true), for example, binds EditorDraft::deadline and
  // reports through setDeadlineDay, whose signal then moves the anchors.
  const auto dateField = [&](bool deadline) {
    auto [get, set] = textBinding(deadline ? &EditorDraft::deadline
                                           : &EditorDraft::scheduled);
    return std::make_unique<rules::EditorDateField>(
        deadline, rules::EditorDateField::Binding{get, set},
        [this, deadline](const std::optional<std::string>& day) {
          if (deadline) {
            model_->setDeadlineDay(day);
          } else {
            model_->setScheduledDay(day);
          }
        },
        editorDayLabel, ws.transport(), ws.clockSource());
  };
  start_ = dateField(false);
  deadline_ = dateField(true);
  // True binds the recurrence text and false the lead text; the flag must agree with the one
  // handed to the field model.
  const auto scheduleField = [&](bool repeating) {
    auto [get, set] =
        textBinding(repeating ? &EditorDraft::recurrence : &EditorDraft::lead);
    return std::make_unique<rules::EditorScheduleField>(
        repeating, rules::EditorScheduleField::Binding{get, set},
        ws.transport(), ws.clockSource());
  };
  repeat_ = scheduleField(true);
  lead_ = scheduleField(false);
  // The field models are new and have not been told the day yet; the libraryChanged handler brings
  // later changes only.
  const QString today = qs(ws.library().today());
  for (auto* field : {start_.get(), deadline_.get()}) field->setToday(today);
  for (auto* field : {repeat_.get(), lead_.get()}) field->setToday(today);
  // As with the text fields, a member pointer picks the list: true for contexts, false for tags. A
  // write replaces the whole list in the draft.
  const auto labels = [this](bool contexts) {
    EditorDraft::Labels EditorDraft::*member =
        contexts ? &EditorDraft::contexts : &EditorDraft::tags;
    return std::make_unique<rules::EditorLabels>(
        contexts, rules::EditorLabels::Binding{
                      [this, member] { return model_->draft().*member; },
                      [this, member](const EditorDraft::Labels& value) {
                        edit([&](EditorDraft& d) { d.*member = value; });
                      }});
  };
  contexts_ = labels(true);
  tags_ = labels(false);

  // 1. The header row.
  auto* header = new QHBoxLayout;
  header->setSpacing(common::scaledLength(14, z));
  QFont headerFont = calloutFont(z);
  headerFont.setWeight(QFont::Medium);
  auto* place = new DestinationButton(*destination_, form_);
  place->setFont(headerFont);
  header->addWidget(place);
  header->addStretch(1);
  header->addSpacing(common::scaledLength(6, z));
  state_ = menuButton(QStringLiteral("circle.dotted"), form_);
  state_->setObjectName(QStringLiteral("state"));
  state_->setFont(headerFont);
  state_->setAccessibleName(QStringLiteral("State"));
  state_->setToolTip(qs(rules::stateHelp(original)));
  state_->setEnabled(rules::stateMenuEnabled(original));
  {
    // The group makes the entries exclusive, so picking one unchecks the last. Each action carries
    // the draft's raw value as data, apart from the label it shows, and updateForm finds the entry
    // to check by that value.
    auto* group = new QActionGroup(state_);
    for (const rules::StateOption& option : rules::stateOptions(original)) {
      QAction* action = state_->menu()->addAction(qs(option.label));
      action->setCheckable(true);
      action->setData(qs(option.value));
      group->addAction(action);
      // triggered comes from the user's choice and not from setChecked, so the check marks set by
      // updateForm don't write to the draft. The value is captured by copy, as the option list is
      // gone after the loop.
      connect(action, &QAction::triggered, this, [this, value = option.value] {
        edit([&value](EditorDraft& d) { d.state = value; });
      });
    }
  }
  header->addWidget(state_);
  priority_ = menuButton(QStringLiteral("exclamationmark"), form_);
  priority_->setObjectName(QStringLiteral("priority"));
  priority_->setFont(headerFont);
  priority_->setAccessibleName(QStringLiteral("Priority"));
  priority_->setToolTip(QStringLiteral("Set priority"));
  {
    auto* group = new QActionGroup(priority_);
    for (const std::string& value : rules::priorityValues()) {
      QAction* action =
          priority_->menu()->addAction(qs(rules::priorityChoiceLabel(value)));
      action->setCheckable(true);
      action->setData(qs(value));
      group->addAction(action);
      // Built like the state menu: the raw value is copied into the handler and written to the
      // draft, and the resulting refresh sets the button's text.
      connect(action, &QAction::triggered, this, [this, value] {
        edit([&value](EditorDraft& d) { d.priority = value; });
      });
    }
  }
  header->addWidget(priority_);
  column->addLayout(header);

  // 2. The title.
  column->addSpacing(common::scaledLength(18, z));
  title_ = new QLineEdit(qs(m.draft().title), form_);
  title_->setObjectName(QStringLiteral("title"));
  title_->setFrame(false);
  title_->setPlaceholderText(QStringLiteral("What needs doing?"));
  title_->setAccessibleName(QStringLiteral("Task title"));
  // Lengths here are points of the sheet's scale: one point one pixel.
  QFont titleFont = font();
  titleFont.setPixelSize(common::scaledLength(23, z));
  titleFont.setWeight(QFont::DemiBold);
  title_->setFont(titleFont);
  title_->setStyleSheet(QStringLiteral("background: transparent"));
  // textEdited reports the user's typing and not text set by code, so filling the field doesn't
  // count as an edit.
  connect(title_, &QLineEdit::textEdited, this, [this](const QString& text) {
    edit([&text](EditorDraft& d) { d.title = text.toStdString(); });
  });
  connect(title_, &QLineEdit::returnPressed, this,
          [this] { model_->save(false); });
  column->addWidget(title_);

  // 3. The notes.
  column->addSpacing(common::scaledLength(9, z));
  notes_ = new QPlainTextEdit(qs(m.draft().notes), form_);
  notes_->setObjectName(QStringLiteral("notes"));
  notes_->setFrameShape(QFrame::NoFrame);
  notes_->setAccessibleName(QStringLiteral("Notes"));
  QFont notesFont = font();
  notesFont.setPixelSize(common::scaledLength(14, z));
  notes_->setFont(notesFont);
  // "Add notes" over the top-leading corner while the notes are empty, at
  // the text's own place, 5 points in.
  {
    auto* prompt = new NotesPrompt(QStringLiteral("Add notes"), notes_);
    prompt->setObjectName(QStringLiteral("notesPrompt"));
    prompt->setFont(notesFont);
    const QFontMetrics metrics(notesFont);
    const int inset = common::scaledLength(5, z);
    const int top = static_cast<int>(notes_->document()->documentMargin());
    prompt->setGeometry(inset, top,
                        metrics.horizontalAdvance(prompt->text()) + 2,
                        metrics.height());
    // The text was given to the constructor, before the connection below, so the first visibility
    // is taken from the draft.
    prompt->setVisible(m.draft().notes.empty());
    connect(notes_, &QPlainTextEdit::textChanged, prompt, [this, prompt] {
      prompt->setVisible(notes_->document()->isEmpty());
    });
  }
  notes_->setStyleSheet(QStringLiteral("background: transparent"));
  notes_->setFixedHeight(common::scaledLength(68, z));
  // Tab moves on to the next field instead of putting a tab character into the notes.
  notes_->setTabChangesFocus(true);
  connect(notes_, &QPlainTextEdit::textChanged, this, [this] {
    const std::string text = notes_->toPlainText().toStdString();
    // textChanged can also come when the formatting changes and the words don't. Equal text stops
    // here, so such a signal doesn't pass for an edit of the draft.
    if (text == model_->draft().notes) return;
    edit([&text](EditorDraft& d) { d.notes = text; });
  });
  column->addWidget(notes_);

  // 4. The dates.
  column->addSpacing(common::scaledLength(7, z));
  auto* dates = new QHBoxLayout;
  dates->setSpacing(0);
  const bool reduce = ws.reduceMotion();
  // Hiding the start leaves out its button alone; the model behind it exists either way, so other
  // code uses start_ without a check.
  if (shown.start) {
    auto* button = new DateFieldButton(*start_, ws.clockSource(), form_);
    button->setReduceMotion(reduce);
    dates->addWidget(button);
  }
  // The old button went with the old form. A task with a sequence line gets no new one, and
  // updateForm tests this pointer before using it.
  repeatButton_ = nullptr;
  if (shown.sequenceLine.has_value()) {
    // A tool button used as a label with an icon: nothing is connected to its click, and it stays
    // out of the Tab order. It stands in place of the deadline, repeat and lead buttons.
    auto* line = new QToolButton(form_);
    line->setObjectName(QStringLiteral("sequenceStep"));
    line->setAutoRaise(true);
    line->setEnabled(true);
    line->setFocusPolicy(Qt::NoFocus);
    line->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    line->setIcon(
        common::IconCatalog::icon(QStringLiteral("link"), secondary(this)));
    line->setText(qs(*shown.sequenceLine));
    line->setToolTip(QString::fromLatin1(rules::kSequenceHelp));
    line->setStyleSheet(QStringLiteral("border: none"));
    paintSecondary(line);
    dates->addWidget(line, 1, Qt::AlignLeft);
  } else {
    auto* deadline = new DateFieldButton(*deadline_, ws.clockSource(), form_);
    deadline->setReduceMotion(reduce);
    dates->addWidget(deadline);
    repeatButton_ = new ScheduleFieldButton(*repeat_, ws.clockSource(), form_);
    repeatButton_->setReduceMotion(reduce);
    dates->addWidget(repeatButton_);
    auto* lead = new ScheduleFieldButton(*lead_, ws.clockSource(), form_);
    lead->setReduceMotion(reduce);
    dates->addWidget(lead);
  }
  // The fields share the row's width; a sequence line takes the rest.
  if (shown.sequenceLine.has_value()) dates->addStretch(1);
  auto* datesColumn = new QVBoxLayout;
  datesColumn->setSpacing(common::scaledLength(4, z));
  datesColumn->addLayout(dates);
  repeatFrom_ = new QComboBox(form_);
  repeatFrom_->setObjectName(QStringLiteral("repeat-anchor"));
  repeatFrom_->setAccessibleName(QStringLiteral("Repeat from"));
  repeatFrom_->setFont(calloutFont(z));
  // The order of the entries matters: the handler below and updateForm both go by index, with 0
  // for Start and 1 for Deadline. Swapping them here alone would store the opposite choice.
  repeatFrom_->addItem(QStringLiteral("Start"), QStringLiteral("scheduled"));
  repeatFrom_->addItem(QStringLiteral("Deadline"), QString());
  repeatFrom_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // activated comes from the user's choice and not from setCurrentIndex, so updateForm can set the
  // entry without writing back. Start is stored as "scheduled" and Deadline as no value.
  connect(repeatFrom_, &QComboBox::activated, this, [this](int index) {
    edit([index](EditorDraft& d) {
      d.recurAnchor =
          index == 0 ? std::optional<std::string>("scheduled") : std::nullopt;
    });
  });
  {
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("Repeat from"), form_);
    label->setFont(calloutFont(z));
    label->setBuddy(repeatFrom_);
    row->addWidget(label);
    row->addWidget(repeatFrom_);
    row->addStretch(1);
    // Setting the layout on this host makes it the parent of both the label and the combo box.
    // updateForm relies on that: it hides the whole row through repeatFrom_->parentWidget().
    auto* host = new QWidget(form_);
    host->setObjectName(QStringLiteral("repeatFromRow"));
    host->setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    datesColumn->addWidget(host);
  }
  column->addLayout(datesColumn);
  column->addSpacing(common::scaledLength(7, z));
  column->addWidget(divider(form_));

  // 6. The details.
  details_ = new QScrollArea(form_);
  details_->setObjectName(QStringLiteral("details"));
  details_->setFrameShape(QFrame::NoFrame);
  details_->setWidgetResizable(true);
  details_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* grid = new QWidget(details_);
  grid->setObjectName(QStringLiteral("detailsGrid"));
  auto* cells = new QGridLayout(grid);
  cells->setHorizontalSpacing(common::scaledLength(16, z));
  cells->setVerticalSpacing(common::scaledLength(10, z));
  cells->setContentsMargins(0, common::scaledLength(16, z),
                            common::scaledLength(4, z),
                            common::scaledLength(16, z));
  // The content column takes the spare width, and the titles keep their own.
  cells->setColumnStretch(1, 1);
  int rowIndex = 0;
  // Adds a title and its content at the next free grid row. Title and content share a least height
  // of 21 scaled points and both sit at the top, so the title stays level with the first line when
  // the content grows taller.
  const auto addRow = [&](const QString& title, const QString& symbol,
                          QWidget* content) {
    auto* label = new QWidget(grid);
    auto* line = new QHBoxLayout(label);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(common::scaledLength(7, z));
    auto* icon = new QLabel(label);
    const int side = common::scaledLength(14, z);
    icon->setPixmap(common::IconCatalog::pixmap(symbol, QSize(side, side),
                                                secondary(this)));
    icon->setFixedWidth(common::scaledLength(16, z));
    icon->setAlignment(Qt::AlignCenter);
    line->addWidget(icon);
    auto* text = new QLabel(title, label);
    paintSecondary(text);
    line->addWidget(text);
    label->setFixedHeight(common::scaledLength(21, z));
    cells->addWidget(label, rowIndex, 0, Qt::AlignLeft | Qt::AlignTop);
    content->setMinimumHeight(common::scaledLength(21, z));
    cells->addWidget(content, rowIndex, 1, Qt::AlignTop);
    ++rowIndex;
  };
  // Gives the view a function and not a list, so that refresh() can read the labels of the library
  // as it is at that moment.
  const auto library = [&ws](bool contexts) {
    return [&ws, contexts] { return libraryLabels(ws.library(), contexts); };
  };
  auto* contextsView = new LabelsView(*contexts_, library(true), grid);
  contextsView->setReduceMotion(reduce);
  labelFields_.push_back(contextsView);
  addRow(QStringLiteral("Contexts"), QStringLiteral("at"), contextsView);
  auto* tagsView = new LabelsView(*tags_, library(false), grid);
  tagsView->setReduceMotion(reduce);
  labelFields_.push_back(tagsView);
  addRow(QStringLiteral("Tags"), QStringLiteral("tag"), tagsView);
  if (shown.options) {
    auto* options = new QWidget(grid);
    options->setObjectName(QStringLiteral("options"));
    auto* line = new QHBoxLayout(options);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(common::scaledLength(18, z));
    auto* someday = new QCheckBox(QStringLiteral("Someday"), options);
    someday->setObjectName(QStringLiteral("someday"));
    someday->setToolTip(
        QStringLiteral("Put this task on hold without changing its dates."));
    // Set before the connection, because toggled also comes from setChecked. In the other order,
    // opening a deferred task would count as an edit. The same holds for the box below.
    someday->setChecked(m.draft().deferred);
    connect(someday, &QCheckBox::toggled, this, [this](bool on) {
      edit([on](EditorDraft& d) { d.deferred = on; });
    });
    line->addWidget(someday);
    if (shown.hostContext) {
      auto* host = new QCheckBox(
          QStringLiteral("Use this computer\u2019s context"), options);
      host->setObjectName(QStringLiteral("hostContext"));
      host->setToolTip(QStringLiteral(
          "Apply the context configured in Zorvil for this computer."));
      host->setChecked(m.draft().applyHostContext);
      connect(host, &QCheckBox::toggled, this, [this](bool on) {
        edit([on](EditorDraft& d) { d.applyHostContext = on; });
      });
      line->addWidget(host);
    }
    line->addStretch(1);
    addRow(QStringLiteral("Options"), QStringLiteral("slider.horizontal.3"),
           options);
  }
  links_ = new QWidget(grid);
  links_->setObjectName(QStringLiteral("links"));
  auto* linkColumn = new QVBoxLayout(links_);
  linkColumn->setContentsMargins(0, 0, 0, 0);
  linkColumn->setSpacing(common::scaledLength(7, z));
  addRow(QStringLiteral("Links"), QStringLiteral("link"), links_);
  // rowIndex now names the row after the last, an empty one that takes the spare height and keeps
  // the others packed at the top. With the options shown, Links is row 3 and row 4 stretches;
  // without them it is 2 and 3.
  cells->setRowStretch(rowIndex, 1);
  details_->setWidget(grid);
  column->addWidget(details_, 1);

  // Position 0 puts a rebuilt form back above the divider, and the stretch of 1 gives it the
  // sheet's spare height.
  column_->insertWidget(0, form_, 1);
  // Both need the widgets made above: buildLinks fills links_ and may scroll details_, and
  // updateForm sets the menus, the repeat row and the anchors.
  buildLinks();
  updateForm();
  // A child added to a parent already on screen stays hidden until it is shown. During
  // construction the sheet isn't visible yet, and its own show brings the form along.
  if (isVisible()) form_->show();
}

// Empties the link column and makes a row for each link of the draft, with the Add Link button
// last. It runs when the form is built and after a link is added or removed, but not while one is
// typed in, since that would delete the field under the cursor.
void ItemEditorSheet::buildLinks() {
  const double z = common::textZoomOf(this);
  auto* column = static_cast<QVBoxLayout*>(links_->layout());
  // takeAt hands over the layout item, which has to be deleted here. Deleting it doesn't delete
  // its widget, so that is dealt with separately.
  while (QLayoutItem* item = column->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      // Out of the sheet now, deleted once the click that got here is over.
      widget->hide();
      widget->setParent(nullptr);
      widget->deleteLater();
    }
    delete item;
  }
  QLineEdit* lastAddress = nullptr;
  for (const EditorDraft::Link& link : model_->draft().links) {
    auto* row = new QWidget(links_);
    row->setObjectName(QStringLiteral("linkRow"));
    row->setFixedHeight(common::scaledLength(21, z));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    // The handlers keep the link's id and not its index or a reference, as both can go stale when
    // the draft's list changes. With links A, B and C, removing A moves B from 1 to 0, yet its id
    // still finds it.
    const QUuid id = link.id;
    // Applies a change to the link with this id and does nothing when the draft no longer has it.
    // The connections below hold copies of this lambda, so it outlasts the loop.
    const auto change = [this, id](auto apply) {
      edit([&](EditorDraft& d) {
        for (EditorDraft::Link& each : d.links) {
          if (each.id == id) apply(each);
        }
      });
    };
    auto* address = new QLineEdit(qs(link.url), row);
    address->setObjectName(QStringLiteral("linkURL"));
    address->setFrame(false);
    address->setPlaceholderText(QStringLiteral("Link or shortcut"));
    address->setAccessibleName(QStringLiteral("Link URL"));
    connect(
        address, &QLineEdit::textEdited, this, [change](const QString& text) {
          change([&text](EditorDraft::Link& l) { l.url = text.toStdString(); });
        });
    line->addWidget(address, 1);
    auto* label = new QLineEdit(qs(link.label), row);
    label->setObjectName(QStringLiteral("linkLabel"));
    label->setFrame(false);
    label->setPlaceholderText(QStringLiteral("Label"));
    label->setAccessibleName(QStringLiteral("Link label"));
    label->setFixedWidth(common::scaledLength(104, z));
    connect(label, &QLineEdit::textEdited, this, [change](const QString& text) {
      change([&text](EditorDraft::Link& l) { l.label = text.toStdString(); });
    });
    line->addWidget(label);
    auto* remove = new QToolButton(row);
    remove->setObjectName(QStringLiteral("removeLink"));
    remove->setAutoRaise(true);
    remove->setIcon(common::IconCatalog::icon(QStringLiteral("minus.circle"),
                                              secondary(this)));
    remove->setToolTip(QStringLiteral("Remove link"));
    remove->setAccessibleName(QStringLiteral("Remove link"));
    connect(remove, &QToolButton::clicked, this, [this, id] {
      // removeLink changes the draft without passing through edit(), so the flag is raised by
      // hand. Otherwise a draftChanged from it would run buildForm, which deletes this button in
      // the middle of its own click. buildLinks then redoes the rows alone and defers their
      // deletion.
      editing_ = true;
      model_->removeLink(id);
      editing_ = false;
      buildLinks();
    });
    line->addWidget(remove);
    column->addWidget(row);
    lastAddress = address;
  }
  addLink_ = new QPushButton(QStringLiteral("Add Link"), links_);
  addLink_->setObjectName(QStringLiteral("add-link"));
  addLink_->setAutoDefault(false);
  addLink_->setFlat(true);
  addLink_->setCursor(Qt::PointingHandCursor);
  addLink_->setIcon(common::IconCatalog::icon(
      QStringLiteral("plus"), common::tintColor(workspace::Tint::blue, this)));
  {
    QPalette palette = addLink_->palette();
    palette.setColor(QPalette::ButtonText,
                     common::tintColor(workspace::Tint::blue, this));
    addLink_->setPalette(palette);
  }
  addLink_->setStyleSheet(QStringLiteral("text-align: left; border: none"));
  connect(addLink_, &QPushButton::clicked, this, [this] {
    // Flagged for the same reason as a removal. The new row is then made by buildLinks, which
    // looks at addingLink to tell a requested row from an ordinary rebuild.
    editing_ = true;
    model_->addLink();
    editing_ = false;
    buildLinks();
  });
  column->addWidget(addLink_, 0, Qt::AlignLeft);

  // A row the user just asked for takes the focus, and the button comes
  // into view at the bottom of the details.
  if (model_->addingLink()) {
    // Cleared first, so that the next rebuild doesn't take the focus and scroll again.
    model_->setAddingLink(false);
    // The new rows take their place now, so that the range of the scroll
    // holds them before it is read (a shown parent shows added children
    // only later).
    for (QWidget* child : links_->findChildren<QWidget*>(
             QString(), Qt::FindDirectChildrenOnly)) {
      child->show();
    }
    // The layouts keep their computed sizes, so both are told to drop them, the link column first
    // and then the grid around it.
    links_->layout()->invalidate();
    links_->updateGeometry();
    details_->widget()->layout()->invalidate();
    QEvent relayout(QEvent::LayoutRequest);
    // Sent and not posted: the scroll area handles the request before this call returns, and
    // maximum() below already counts the new row.
    QCoreApplication::sendEvent(details_, &relayout);
    if (lastAddress != nullptr) lastAddress->setFocus();
    QScrollBar* bar = details_->verticalScrollBar();
    // A scroll of an earlier add gives way to this one.
    if (auto* running = bar->findChild<QPropertyAnimation*>(
            QStringLiteral("addLinkScroll"), Qt::FindDirectChildrenOnly)) {
      // Stopping deletes the animation through the event loop, so it remains a child of the bar
      // for a while. Without its name, the next search can't find it in place of the one started
      // below.
      running->setObjectName(QString());
      running->stop();
    }
    const int target = bar->maximum();
    // Jumps straight to the end when motion is reduced, or when the sheet isn't visible and nobody
    // would see it move.
    if (model_->workspace().reduceMotion() || !isVisible()) {
      bar->setValue(target);
    } else {
      auto* motion = new QPropertyAnimation(bar, "value", bar);
      motion->setObjectName(QStringLiteral("addLinkScroll"));
      motion->setDuration(kAddLinkScrollMilliseconds);
      QEasingCurve spring;
      spring.setCustomType(&ItemEditorSheet::addLinkScrollShare);
      motion->setEasingCurve(spring);
      // Without a start value the animation begins at the bar's current one. From 40 to a target
      // of 120, a share of 0.5 puts the bar at 80.
      motion->setEndValue(target);
      motion->start(QAbstractAnimation::DeleteWhenStopped);
    }
  }
}

// Brings the menus, the repeat row and the anchors in line with the draft. Title, notes, links and
// check boxes are left out: they hold what the user just entered, and setting them again would
// disturb the cursor. The setters used on the menus and the combo box don't raise the signals that
// write to the draft.
void ItemEditorSheet::updateForm() {
  const workspace::ItemEditorModel& m = *model_;
  const EditorDraft& draft = m.draft();
  const engine::Item* original = m.original() ? &*m.original() : nullptr;
  const rules::FormControls shown = rules::formControls(original, draft);

  const QString stateLabel = qs(rules::stateLabel(draft.state));
  state_->setText(stateLabel);
  state_->setAccessibleDescription(stateLabel);
  for (QAction* action : state_->menu()->actions()) {
    action->setChecked(action->data().toString() == qs(draft.state));
  }
  priority_->setText(qs(rules::priorityLabel(draft.priority)));
  priority_->setAccessibleDescription(
      qs(rules::priorityAccessibleValue(draft.priority)));
  for (QAction* action : priority_->menu()->actions()) {
    action->setChecked(action->data().toString() == qs(draft.priority));
  }
  // Hidden and not removed, since an edit of the draft can bring the button back without a
  // rebuild. The pointer is null when a sequence line took its place.
  if (repeatButton_ != nullptr) repeatButton_->setHidden(!shown.repeat);
  repeatFrom_->parentWidget()->setHidden(!shown.repeatFrom);
  repeatFrom_->setCurrentIndex(draft.recurAnchor.has_value() ? 0 : 1);
  updateAnchors();
}

// Tells the repeat and lead fields which day they count from. The repeat anchor depends on the
// draft as well as on both days, so updateForm calls this too; the lead anchor depends on the days
// alone. A missing day is passed on as no anchor.
void ItemEditorSheet::updateAnchors() {
  if (repeat_ == nullptr) return;
  const workspace::ItemEditorModel& m = *model_;
  const auto text = [](const std::optional<std::string>& day) {
    return day ? std::optional<QString>(qs(*day)) : std::nullopt;
  };
  repeat_->setAnchor(text(
      rules::repeatAnchorDay(m.draft(), m.scheduledDay(), m.deadlineDay())));
  lead_->setAnchor(
      text(rules::leadAnchorDay(m.scheduledDay(), m.deadlineDay())));
}

// Sets the message area and the button row from the model. It can run at any time after
// construction and repeating it does no harm.
void ItemEditorSheet::updateBottom() {
  const workspace::ItemEditorModel& m = *model_;
  const bool current = m.isCurrent();
  failure_->setText(m.failure().value_or(QString()));
  failureArea_->setVisible(current && m.failure().has_value());
  const std::optional<QString> conflict = m.conflictText();
  conflict_->setVisible(conflict.has_value());
  conflictText_->setText(conflict.value_or(QString()));
  const double z = common::textZoomOf(this);
  // The conflict banner goes first with 12, then a shown failure with 10, else 0. isVisibleTo asks
  // whether the area would show along with the sheet; isVisible would say no until the sheet is on
  // screen and give the first layout no gap.
  const int gap = conflict.has_value() ? common::scaledLength(12, z)
                  : failureArea_->isVisibleTo(this)
                      ? common::scaledLength(10, z)
                      : 0;
  // A spacer doesn't tell its layout about a new size, so the column is invalidated by hand, and
  // just when the gap differs, to spare a new layout on each signal.
  if (messageGap_->sizeHint().height() != gap) {
    messageGap_->changeSize(0, gap, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column_->invalidate();
  }
  copy_->setText(m.copyTitle());
  reload_->setVisible(m.currentTask().has_value());
  const std::optional<QString> status = m.statusText();
  discard_->setVisible(m.changed());
  status_->setVisible(status.has_value());
  status_->setText(status.value_or(QString()));
  progress_->setVisible(m.saving());
  close_->setText(m.closeTitle());
  save_->setText(m.saveTitle());
  save_->setEnabled(m.canSave());
}

// Brings the two message boxes in line with the model's flags. The pointers to open boxes keep a
// second signal from opening another of the same kind, and they fall back to null when a closed
// box is deleted.
void ItemEditorSheet::present() {
  workspace::ItemEditorModel& m = *model_;
  if (m.newerValue().has_value() && newer_.isNull()) {
    auto* alert = new QMessageBox(this);
    alert->setObjectName(QStringLiteral("newerValueAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QString::fromLatin1(engine::kNewerValueTitle));
    alert->setText(QString::fromLatin1(engine::kNewerValueTitle));
    alert->setInformativeText(engine::newerValueMessage(*m.newerValue()));
    // The confirming action saves with true, where the sheet's other saves pass false. An action
    // without a callback still gets its button, which then does no more than close the box.
    for (engine::AlertAction& action :
         engine::newerValueActions([this] { model_->save(true); })) {
      QPushButton* button = alert->addButton(
          action.title, action.cancelRole ? QMessageBox::RejectRole
                                          : QMessageBox::AcceptRole);
      if (action.action) {
        connect(button, &QPushButton::clicked, this,
                [run = std::move(action.action)] { run(); });
      }
    }
    // Closing it in any way clears the warning (before a Save runs again).
    connect(alert, &QMessageBox::finished, this,
            [this] { model_->setNewerValuePresented(false); });
    newer_ = alert;
    // open() returns at once and blocks just this window, so the answer comes through the
    // connections above.
    alert->open();
  }
  if (m.confirmDiscard() && discard_box_.isNull()) {
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("discardConfirmation"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(
        QString::fromLatin1(workspace::ItemEditorModel::kDiscardTitle));
    box->setText(
        QString::fromLatin1(workspace::ItemEditorModel::kDiscardTitle));
    box->setInformativeText(m.discardMessage());
    QPushButton* discard = box->addButton(QStringLiteral("Discard Draft"),
                                          QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardDraftConfirm"));
    box->addButton(QMessageBox::Cancel);
    connect(discard, &QPushButton::clicked, this,
            [this] { model_->discardDraft(); });
    connect(box, &QMessageBox::finished, this,
            [this] { model_->setConfirmDiscard(false); });
    discard_box_ = box;
    box->open();
  } else if (!m.confirmDiscard() && !discard_box_.isNull()) {
    discard_box_->close();
  }
}

// Puts the cursor after the last character with nothing selected, so that typing adds to the title
// instead of replacing it.
void ItemEditorSheet::focusTitle() {
  if (title_ == nullptr) return;
  title_->setFocus(Qt::OtherFocusReason);
  title_->deselect();
  title_->end(false);
}

// Looks for the dialog through the top-level window. When that isn't a dialog, the one found
// earlier is kept.
void ItemEditorSheet::adoptDialog() {
  if (auto* dialog = qobject_cast<QDialog*>(window())) dialog_ = dialog;
}

bool ItemEditorSheet::event(QEvent* event) {
  // This event comes when the sheet itself gets a new parent, and not when a widget above it moves
  // into a dialog. showEvent looks again for that case.
  if (event->type() == QEvent::ParentChange) adoptDialog();
  return QWidget::event(event);
}

void ItemEditorSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  adoptDialog();
  // Limited to the first show: hiding the sheet and showing it again must not lay the stored draft
  // over later typing. The restore runs with editing_ off, so a draftChanged from it rebuilds the
  // form.
  if (!shownOnce_) {
    shownOnce_ = true;
    model_->restoreStoredDraft();
    // After the dialog has given its first focus (which selects the text).
    QTimer::singleShot(0, this, [this] { focusTitle(); });
  }
}

void registerItemEditorSheet() {
  // Generic over the opening, so both kinds of request share one way to make model and sheet.
  auto make = [](auto opening, const sheets::SheetContext& context) {
    auto model = std::make_unique<workspace::ItemEditorModel>(
        context.workspace, std::move(opening), context.dismiss,
        context.onSaved);
    // The sheet takes over the model. It has no parent yet, which is why the dialog is looked up
    // later and not in the constructor.
    return new ItemEditorSheet(std::move(model));
  };
  sheets::SheetBuilders::shared().add<workspace::sheet::Editor>(
      [make](const workspace::sheet::Editor& editor,
             const sheets::SheetContext& context) -> QWidget* {
        return make(workspace::ItemEditorModel::opening(editor), context);
      });
  sheets::SheetBuilders::shared().add<workspace::sheet::Capture>(
      [make](const workspace::sheet::Capture& capture,
             const sheets::SheetContext& context) -> QWidget* {
        return make(workspace::ItemEditorModel::opening(capture), context);
      });
}

}  // namespace orvanta::ui::editor
