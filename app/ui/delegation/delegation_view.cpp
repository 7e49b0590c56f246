/*
 * Shows the sheet for delegating a task, or for approving delegations, and keeps it in step with
 * its model. User input goes to a setter of the model; the model's change signals lead back to one
 * refresh that writes its state into the widgets. Texts are compared before they are written, so
 * typing is not disturbed and no loop arises. Questions from the model open in a message box, and
 * the window's height follows the layout through an event filter and a queued call. The sheet
 * router can open these sheets only after the registration at the end has run.
 */
#include "ui/delegation/delegation_view.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/delegation/target_chip.h"
#include "ui/sheets/sheet_frame.h"
#include "ui/sheets/sheet_router.h"

namespace orvanta::ui::delegation {
namespace {

namespace rules = orvanta::delegation;
using review::DelegationSheetModel;

// Lengths at zoom 1; each is scaled where it is used, so none may go to a widget as it stands.
constexpr double kWidth = 480;
constexpr double kPadding = 24;
constexpr double kRowSpacing = 15;
constexpr double kSectionSpacing = 7;
// The fewest and the most lines the briefing field shows before it scrolls.
constexpr int kBriefingLines[] = {3, 7};

QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor secondaryColor(const QWidget* widget) {
  return common::tintColor(workspace::Tint::secondary, widget);
}

// Makes a label that wraps, which is why the sheet's height depends on its width. The name serves
// as the object name by which the label can be found.
QLabel* line(const QString& name, const QFont& font, const QColor& color,
             QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setFont(font);
  common::setTextColor(*label, color);
  return label;
}

QLabel* redLine(const QString& name, const QFont& font, QWidget* parent) {
  return line(name, font, common::tintColor(workspace::Tint::red, parent),
              parent);
}

// Two points smaller than the system font, then zoomed: 13 becomes 11, and 16.5 at a zoom of 1.5.
// The lower bound of 1 matters because Qt reports -1 for a font sized in pixels and does not
// accept a point size of zero or less.
QFont captionFont(double z) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPointSizeF(std::max(1.0, font.pointSizeF() - 2));
  return common::semibold(common::scaledFont(font, z));
}

// A column of a header ("TO", "MODE"...) over its items.
QVBoxLayout* section(const QString& name, const QString& header, double z,
                     QWidget* parent, QVBoxLayout* into) {
  // The column starts without an owner; adding it to the outer layout below hands it over. Callers
  // get it back to put their own widgets under the header.
  auto* column = new QVBoxLayout();
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(common::scaledLength(kSectionSpacing, z));
  QLabel* label = line(name, captionFont(z), secondaryColor(parent), parent);
  label->setText(header.toUpper());
  column->addWidget(label);
  into->addLayout(column);
  return column;
}

// Asks whether the widget would be visible if its parent were, because plain visibility is false
// for everything until the sheet is on screen. Setting only real changes spares the layout
// needless work on each refresh.
void setShown(QWidget& widget, bool shown) {
  if (widget.isVisibleTo(widget.parentWidget()) != shown) {
    widget.setVisible(shown);
  }
}

}  // namespace

// The zoom is worked out once, before any widget exists, and only the width limits it, since the
// height depends on the content. The widgets are then built from top to bottom, and the signals
// are connected after all of them, because a refresh touches every one.
DelegationView::DelegationView(workspace::Workspace& workspace,
                               review::DelegationPurpose purpose,
                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(workspace, std::move(purpose), std::move(dismiss)),
      zoom_(common::sheetScale(kWidth, std::nullopt,
                               common::TextZoom::instance().value(),
                               common::sheetScreen())) {
  setObjectName(QStringLiteral("delegation-sheet"));
  sheets::frameSheet(*this, kWidth);
  const double z = zoom_;
  const QFont callout = common::calloutFont(z);

  auto* stack = new QVBoxLayout(this);
  const int padding = common::scaledLength(kPadding, z);
  stack->setContentsMargins(padding, padding, padding, padding);
  stack->setSpacing(common::scaledLength(kRowSpacing, z));

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("title"));
  title_->setFont(common::bold(common::title2Font(z)));
  stack->addWidget(title_);
  subject_ = line(QStringLiteral("subject"), common::bodyFont(z),
                  secondaryColor(this), this);
  // A long subject is cut off after two lines, so it cannot push the fields out of the sheet.
  subject_->setMaximumHeight(2 * QFontMetrics(subject_->font()).lineSpacing());
  stack->addWidget(subject_);

  // The targets.
  QVBoxLayout* to = section(QStringLiteral("to-header"), QStringLiteral("To"),
                            z, this, stack);
  chipBox_ = new QWidget(this);
  chipBox_->setObjectName(QStringLiteral("chips"));
  // A layout created with a widget as its parent installs itself there, so the pointer need not be
  // kept; later code reaches it through the box.
  new ChipFlow(chipBox_);
  to->addWidget(chipBox_);
  other_ = new QLineEdit(this);
  other_->setObjectName(QStringLiteral("other"));
  other_->setPlaceholderText(
      QStringLiteral("Another agent name or an email address"));
  other_->setAccessibleName(other_->placeholderText());
  // This signal comes only from the user's typing, not from a text set in code, so a refresh does
  // not send the value back to the model.
  connect(other_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.setOtherText(text.toStdString());
  });
  to->addWidget(other_);
  targetMessage_ = redLine(QStringLiteral("target-message"), callout, this);
  to->addWidget(targetMessage_);

  // The mode picker: one exclusive row of checkable buttons.
  modeSection_ = new QWidget(this);
  modeSection_->setObjectName(QStringLiteral("mode-section"));
  auto* modeStack = new QVBoxLayout(modeSection_);
  modeStack->setContentsMargins(0, 0, 0, 0);
  modeStack->setSpacing(common::scaledLength(kSectionSpacing, z));
  section(QStringLiteral("mode-header"), QStringLiteral("Mode"), z,
          modeSection_, modeStack);
  modeRow_ = new QWidget(modeSection_);
  modeRow_->setObjectName(QStringLiteral("mode"));
  modeRow_->setAccessibleName(QStringLiteral("Mode"));
  auto* modeButtons = new QHBoxLayout(modeRow_);
  modeButtons->setContentsMargins(0, 0, 0, 0);
  modeButtons->setSpacing(0);
  // The stretch goes in first and stays last: the mode buttons are later inserted in front of it,
  // which keeps them together at the left.
  modeButtons->addStretch(1);
  modeStack->addWidget(modeRow_);
  modeGroup_ = new QButtonGroup(this);
  modeGroup_->setExclusive(true);
  // The id of a button is its index in the current options. The range check keeps an id that
  // matches no option from reaching the lookup.
  connect(modeGroup_, &QButtonGroup::idClicked, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(modeOptions_.size())) {
      model_.setMode(modeOptions_.at(static_cast<std::size_t>(index)).value);
    }
  });
  stack->addWidget(modeSection_);

  // The briefing.
  QVBoxLayout* brief =
      section(QStringLiteral("briefing-header"),
              QStringLiteral("Briefing (optional)"), z, this, stack);
  briefing_ = new QPlainTextEdit(this);
  briefing_->setObjectName(QStringLiteral("briefing"));
  briefing_->setPlaceholderText(QStringLiteral("What should they know?"));
  briefing_->setAccessibleName(QStringLiteral("Briefing"));
  // Tab moves on to the next field instead of writing a tab into the briefing, so the whole sheet
  // can be used from the keyboard.
  briefing_->setTabChangesFocus(true);
  briefing_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Unlike the one-line fields, this editor has no signal for user edits only; it also fires when
  // a refresh sets the text. The comparison stops that echo, while the height is fitted in both
  // cases.
  connect(briefing_, &QPlainTextEdit::textChanged, this, [this] {
    fitBriefing();
    const std::string text = briefing_->toPlainText().toStdString();
    if (text != model_.sheet().value.note) model_.setNote(text);
  });
  brief->addWidget(briefing_);

  keepState_ = new QCheckBox(this);
  keepState_->setObjectName(QStringLiteral("keep-state"));
  // Fires for the user's clicks but not when a refresh sets the check mark, so no guard is needed.
  connect(keepState_, &QCheckBox::clicked, this,
          [this](bool checked) { model_.setKeepState(checked); });
  stack->addWidget(keepState_);
  effect_ = line(QStringLiteral("effect"), callout, secondaryColor(this), this);
  stack->addWidget(effect_);

  // The work reference of a delegated task.
  workRefRow_ = new QWidget(this);
  workRefRow_->setObjectName(QStringLiteral("work-ref-row"));
  auto* refColumn = new QVBoxLayout(workRefRow_);
  refColumn->setContentsMargins(0, 0, 0, 0);
  refColumn->setSpacing(common::scaledLength(kRowSpacing, z));
  auto* divider = new QFrame(workRefRow_);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  QPalette dividerPalette = divider->palette();
  // A plain frame line is painted in the window text colour, so that is the role to change for a
  // softer divider.
  dividerPalette.setColor(QPalette::WindowText,
                          secondaryColor(this).lighter(150));
  divider->setPalette(dividerPalette);
  refColumn->addWidget(divider);
  auto* refRow = new QHBoxLayout();
  workRef_ = new QLineEdit(workRefRow_);
  workRef_->setObjectName(QStringLiteral("work-ref"));
  workRef_->setPlaceholderText(QStringLiteral("Work ref"));
  workRef_->setAccessibleName(QStringLiteral("Work ref"));
  connect(workRef_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.setReference(text.toStdString());
  });
  refRow->addWidget(workRef_, 1);
  saveRef_ = new QPushButton(QStringLiteral("Save Ref"), workRefRow_);
  saveRef_->setObjectName(QStringLiteral("save-ref"));
  // In a dialog Qt makes push buttons default candidates by themselves. Turning this off here, and
  // on the other side buttons, leaves Enter to the main button.
  saveRef_->setAutoDefault(false);
  connect(saveRef_, &QPushButton::clicked, this,
          [this] { model_.saveWorkRef(); });
  refRow->addWidget(saveRef_);
  refColumn->addLayout(refRow);
  stack->addWidget(workRefRow_);

  notice_ = new sheets::SheetDraftNotice(
      qs(model_.staleDetail()), [this] { model_.keepDraft(); },
      [this] { model_.useCurrent(); }, this);
  stack->addWidget(notice_);
  restored_ = sheets::draftRestoredCaption(this);
  stack->addWidget(restored_);
  problem_ = redLine(QStringLiteral("problem"), common::bodyFont(z), this);
  stack->addWidget(problem_);
  error_ = redLine(QStringLiteral("error"), common::bodyFont(z), this);
  stack->addWidget(error_);

  auto* buttons = new QHBoxLayout();
  remove_ = new QPushButton(QStringLiteral("Remove"), this);
  remove_->setObjectName(QStringLiteral("remove"));
  remove_->setAutoDefault(false);
  QPalette destructive = remove_->palette();
  destructive.setColor(QPalette::ButtonText,
                       common::tintColor(workspace::Tint::red, this));
  remove_->setPalette(destructive);
  connect(remove_, &QPushButton::clicked, this,
          [this] { model_.removeDelegation(); });
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this,
          [this] { model_.cancelSheet(); });
  buttons->addWidget(cancel_);
  main_ = new QPushButton(this);
  main_->setObjectName(QStringLiteral("delegate"));
  main_->setDefault(true);
  connect(main_, &QPushButton::clicked, this,
          [this] { model_.submitDelegation(); });
  buttons->addWidget(main_);
  stack->addLayout(buttons);

  // These signals have the same type, so one loop can connect them. None says which field changed,
  // so each leads to a full refresh.
  for (const auto signal : {&DelegationSheetModel::sheetChanged,
                            &DelegationSheetModel::restoredChanged,
                            &DelegationSheetModel::staleChanged,
                            &DelegationSheetModel::errorChanged,
                            &DelegationSheetModel::inputsChanged}) {
    connect(&model_, signal, this, &DelegationView::refresh);
  }
  connect(&model_, &DelegationSheetModel::askingChanged, this,
          &DelegationView::ask);
  // A refresh sets the briefing only when it differs from the note, so an empty one sends no
  // change signal. Without this call the field would then open without its fitted height.
  fitBriefing();
  refresh();
}

// Reads the chips from the layout in display order. No second list is kept that could hold deleted
// chips after a rebuild.
std::vector<TargetChip*> DelegationView::chips() const {
  std::vector<TargetChip*> out;
  const QLayout* flow = chipBox_->layout();
  for (int i = 0; i < flow->count(); ++i) {
    if (auto* chip = qobject_cast<TargetChip*>(flow->itemAt(i)->widget())) {
      out.push_back(chip);
    }
  }
  return out;
}

std::vector<QPushButton*> DelegationView::modeButtons() const {
  std::vector<QPushButton*> out;
  // The cast holds because this class puts only push buttons into the group.
  for (QAbstractButton* button : modeGroup_->buttons()) {
    out.push_back(static_cast<QPushButton*>(button));
  }
  // The group promises no order for its buttons; the ids are the option indexes, so sorting by
  // them gives the order on screen.
  std::sort(out.begin(), out.end(), [this](QPushButton* a, QPushButton* b) {
    return modeGroup_->id(a) < modeGroup_->id(b);
  });
  return out;
}

void DelegationView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first showing counts. Hiding and showing the sheet again must not start the model a
  // second time or add another filter.
  if (appeared_) return;
  appeared_ = true;
  // The enclosing window is known only now: the constructor may run before the view is placed in
  // its dialog. Shown as its own window, the view has nothing around it to resize.
  if (window() != this) window()->installEventFilter(this);
  model_.appear();
  refresh();
}

// Escape takes the same path as the Cancel button, so the model decides what happens to the draft.
// Enter is accepted even when the main button is disabled; otherwise the key would travel on to
// the dialog.
void DelegationView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      model_.cancelSheet();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Here from a one-line field: the dialog's own default handling would
      // press the button a second time.
      if (main_->isEnabled()) model_.submitDelegation();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void DelegationView::refreshChips() {
  const std::vector<rules::DelegateTo> targets = model_.chipTargets();
  std::vector<std::string> keys;
  keys.reserve(targets.size());
  for (const rules::DelegateTo& target : targets) {
    keys.push_back(rules::targetKey(target));
  }
  // Chips are rebuilt only when the set or order of targets changes. In any other refresh the same
  // widgets stay, and with them the keyboard focus.
  if (keys != chipKeys_) {
    chipKeys_ = std::move(keys);
    QLayout* flow = chipBox_->layout();
    // Taking an item out of a layout frees neither the item nor its widget, so both are deleted
    // here, the widget first because it is reached through the item.
    while (QLayoutItem* item = flow->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    for (const rules::DelegateTo& target : targets) {
      // The chip's action holds its own copy of the target, since the list it came from ends with
      // this call.
      auto* chip = new TargetChip(
          target, zoom_, [this, target] { model_.selectChip(target); },
          chipBox_);
      flow->addWidget(chip);
    }
  }
  for (TargetChip* chip : chips()) chip->setOn(model_.chipOn(chip->target()));
  // The sheet's width is fixed, so the lines are known: the window's own
  // sizing does not ask a layout for its height at a width.
  const int width = common::scaledLength(kWidth, zoom_) -
                    2 * common::scaledLength(kPadding, zoom_);
  chipBox_->setFixedHeight(chipBox_->layout()->heightForWidth(width));
}

// Rebuilds the buttons only when the options differ from the last ones, then marks the model's
// mode in every case, since the mode can change while the options stay the same.
void DelegationView::refreshModes() {
  std::vector<DelegationSheetModel::ModeOption> options = model_.modeOptions();
  if (options != modeOptions_) {
    modeOptions_ = std::move(options);
    // The group returns a copy of its list, so buttons can be removed and deleted while the loop
    // runs.
    for (QAbstractButton* button : modeGroup_->buttons()) {
      modeGroup_->removeButton(button);
      delete button;
    }
    auto* row = static_cast<QHBoxLayout*>(modeRow_->layout());
    for (std::size_t i = 0; i < modeOptions_.size(); ++i) {
      auto* button = new QPushButton(qs(modeOptions_[i].label), modeRow_);
      button->setObjectName(QStringLiteral("mode-") +
                            qs(modeOptions_[i].value));
      button->setCheckable(true);
      button->setAutoDefault(false);
      // A click on a mode does not take the focus from the field being typed in; Tab still reaches
      // the buttons.
      button->setFocusPolicy(Qt::TabFocus);
      // The index as id is what ties a button to its option: the click handler, the sorting and
      // the marking below all look it up this way.
      modeGroup_->addButton(button, static_cast<int>(i));
      row->insertWidget(static_cast<int>(i), button);
    }
  }
  const std::string& mode = model_.sheet().value.mode;
  bool any = false;
  for (QPushButton* button : modeButtons()) {
    const bool on =
        modeOptions_.at(static_cast<std::size_t>(modeGroup_->id(button)))
            .value == mode;
    any = any || on;
    if (on) button->setChecked(true);
  }
  // An exclusive group does not let its checked button be unchecked, so the rule is lifted while
  // all are cleared and then restored.
  if (!any) {
    // No option holds the mode: none is checked.
    modeGroup_->setExclusive(false);
    for (QAbstractButton* button : modeGroup_->buttons()) {
      button->setChecked(false);
    }
    modeGroup_->setExclusive(true);
  }
}

// For a plain text document the layout gives its height in lines, not pixels, with wrapped lines
// counted. So 1 line shows as 3, 5 as 5, and 12 as 7 with a scroll bar. The frame and the
// document's margin are added for top and bottom, or the last line would be cut.
void DelegationView::fitBriefing() {
  const QFontMetrics metrics(briefing_->font());
  const auto lines = static_cast<int>(
      briefing_->document()->documentLayout()->documentSize().height());
  const int shown = std::clamp(lines, kBriefingLines[0], kBriefingLines[1]);
  const int frame =
      2 * (briefing_->frameWidth() +
           static_cast<int>(briefing_->document()->documentMargin()));
  briefing_->setFixedHeight(shown * metrics.lineSpacing() + frame);
}

// Writes the whole state of the model into the widgets, whichever part changed. It can run after
// every keystroke, so it must not call setters of the model or replace text that is already right.
void DelegationView::refresh() {
  const auto& value = model_.sheet().value;
  const bool approving = model_.approving();
  title_->setText(qs(model_.title()));
  subject_->setText(qs(model_.subject()));

  refreshChips();
  // Setting even the same text would move the cursor to the end, so a user typing in the middle
  // would lose their place at each letter. The work reference and the briefing are compared for
  // the same reason.
  if (other_->text().toStdString() != value.other)
    other_->setText(qs(value.other));
  const rules::TypedTarget selected = model_.selectedTarget();
  targetMessage_->setText(qs(selected.message));
  // The message explains why the typed text names no target, so it goes away once a target is
  // found and stays hidden when there is nothing to say.
  setShown(*targetMessage_, !selected.target && !selected.message.empty());

  // A mode has meaning only for a chosen target; until there is one, the whole section with its
  // header is hidden.
  setShown(*modeSection_, selected.target.has_value());
  refreshModes();

  if (briefing_->toPlainText().toStdString() != value.note) {
    briefing_->setPlainText(qs(value.note));
  }
  const std::optional<std::string> keepLabel = model_.keepStateLabel();
  keepState_->setText(qs(keepLabel.value_or("")));
  keepState_->setChecked(value.keepState);
  // No label from the model means that the choice does not apply, so the box is hidden rather than
  // shown empty.
  setShown(*keepState_, keepLabel.has_value());
  effect_->setText(qs(model_.effect()));

  const bool delegated = model_.delegated();
  setShown(*workRefRow_, delegated);
  if (workRef_->text().toStdString() != value.reference) {
    workRef_->setText(qs(value.reference));
  }
  saveRef_->setEnabled(model_.canWriteDelegation());

  setShown(*notice_, model_.stale());
  // The two notes exclude each other: while the draft is stale, only the notice asking what to do
  // with it is shown.
  setShown(*restored_, !model_.stale() && model_.restored());
  const std::optional<std::string> problem = model_.sheetProblem();
  problem_->setText(qs(problem.value_or("")));
  setShown(*problem_, problem.has_value());
  error_->setText(qs(model_.error().value_or("")));
  setShown(*error_, model_.error().has_value());

  // Removing needs an existing delegation and is not offered while approving. Visibility says
  // whether the action makes sense, the enabled state whether it may run now.
  setShown(*remove_, !approving && delegated);
  remove_->setEnabled(model_.canWriteDelegation());
  main_->setText(qs(model_.title()));
  main_->setEnabled(model_.canSubmit());
}

// Layout requests for the window mean that its content changed size. The flag folds a burst of
// them into one queued fit, and the event itself is passed on so the window still handles it.
bool DelegationView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::LayoutRequest &&
      !fitting_) {
    // Once the layout has taken in every change of this turn.
    fitting_ = true;
    QMetaObject::invokeMethod(this, &DelegationView::fitWindow,
                              Qt::QueuedConnection);
  }
  return QWidget::eventFilter(watched, event);
}

void DelegationView::fitWindow() {
  // Cleared before the early return below; otherwise a fit that found the window hidden would
  // block every later one.
  fitting_ = false;
  QWidget* sheet = window();
  if (sheet == this || !sheet->isVisible()) return;
  // The window is as tall as its lines at its fixed width need.
  const int height = sheet->heightForWidth(sheet->width());
  sheet->resize(sheet->width(),
                height > 0 ? height : sheet->sizeHint().height());
}

void DelegationView::ask() {
  const std::optional<review::Question>& asking = model_.asking();
  // Does nothing when the model has no question or a box is already noted, so repeated signals do
  // not stack boxes.
  if (!asking || question_) return;
  auto* box = new QMessageBox(window());
  box->setObjectName(QStringLiteral("named-agent-question"));
  box->setWindowModality(Qt::WindowModal);
  box->setText(qs(asking->title));
  box->setInformativeText(qs(asking->detail));
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  const QString title =
      asking->button.empty() ? QStringLiteral("OK") : qs(asking->button);
  QPushButton* confirm = box->addButton(title, QMessageBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("confirm"));
  box->setDefaultButton(confirm);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(confirm, &QPushButton::clicked, this,
          [this] { model_.confirmNamedAgent(); });
  // A dialog reports that it has finished however it was closed, by either button or by Escape, so
  // the model does not keep a question that is no longer on screen.
  connect(box, &QMessageBox::finished, this, [this] { model_.clearAsking(); });
  question_ = box;
  // Opens the box without waiting for the answer, so the event loop is not nested; the result
  // arrives through the connections above.
  box->open();
}

// Both sheet kinds use the same view and differ only in the purpose: one carries a single task,
// the other the ids to approve. Neither builder passes a parent, so the caller has to place the
// returned widget.
void registerDelegationSheet() {
  auto& builders = sheets::SheetBuilders::shared();
  builders.add<workspace::sheet::Delegate>(
      [](const workspace::sheet::Delegate& sheet,
         const sheets::SheetContext& context) -> QWidget* {
        return new DelegationView(context.workspace,
                                  review::DelegatePurpose{sheet.task},
                                  context.dismiss);
      });
  builders.add<workspace::sheet::ApproveDelegate>(
      [](const workspace::sheet::ApproveDelegate& sheet,
         const sheets::SheetContext& context) -> QWidget* {
        return new DelegationView(context.workspace,
                                  review::ApprovePurpose{sheet.ids},
                                  context.dismiss);
      });
}

}  // namespace orvanta::ui::delegation
