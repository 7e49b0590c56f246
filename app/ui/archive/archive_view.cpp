/*
 * Draws two sheets: one that archives finished tasks and one that restores an archived task. Each
 * constructor builds its fixed widgets once and connects the model's changed signal to refresh,
 * which sets texts, visibility and enabled states from the model. Buttons and keys mostly just
 * call the model, and its next signal brings the outcome back to the screen. The first show event
 * starts the load, so building a sheet asks for nothing. In the archive sheet the task rows are
 * rebuilt separately, when the preview differs from the one drawn.
 */
#include "ui/archive/archive_view.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>
#include <utility>

#include "list/day_labels.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/sheets/sheet_frame.h"
#include "ui/sheets/sheet_router.h"

namespace orvanta::ui::archive {
namespace {

// Sizes before scaling. Each sheet passes its own pair to both frameSheet and sheetZoom, so frame
// and contents are worked out from the same size.
constexpr double kArchiveWidth = 520;
constexpr double kArchiveHeight = 440;
constexpr double kRestoreWidth = 460;
constexpr double kRestoreHeight = 365;
constexpr double kPadding = 24;
constexpr double kSpacing = 16;

// Read once while a sheet is being built; the fonts and lengths derived from it do not follow a
// later change of the text zoom.
double sheetZoom(double width, double height) {
  return common::sheetScale(width, height, common::TextZoom::instance().value(),
                            common::sheetScreen());
}

QColor tint(workspace::Tint tint, const QWidget* widget) {
  return common::tintColor(tint, widget);
}

// The sheet's stack: padded and spaced as both sheets are.
QVBoxLayout* sheetStack(QWidget* sheet, double z) {
  auto* stack = new QVBoxLayout(sheet);
  const int padding = common::scaledLength(kPadding, z);
  stack->setContentsMargins(padding, padding, padding, padding);
  stack->setSpacing(common::scaledLength(kSpacing, z));
  return stack;
}

// The symbol is a square as high as a line of `font`, so it sits level with text in that font. It
// is drawn once into a pixmap with the colour and pixel ratio of that moment.
QLabel* symbolLabel(const QString& name, const QFont& font, const QColor& color,
                    QWidget* parent) {
  auto* label = new QLabel(parent);
  const int side = QFontMetrics(font).height();
  label->setPixmap(common::IconCatalog::pixmap(name, {side, side}, color,
                                               parent->devicePixelRatioF()));
  return label;
}

// Wraps by default, so callers that need a single line turn that off. Without a colour the label
// keeps the one from its palette, and the text is left for the caller or refresh to set.
QLabel* textLine(const QString& name, const QFont& font,
                 std::optional<QColor> color, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setFont(font);
  label->setWordWrap(true);
  if (color) common::setTextColor(*label, *color);
  return label;
}

// At most `lines` lines of `label`'s font.
void capLines(QLabel& label, int lines) {
  // Measures the font the label has now, so set the font first. With a line spacing of 18 pixels,
  // 3 lines give a maximum height of 54; longer text is cut off.
  label.setMaximumHeight(QFontMetrics(label.font()).lineSpacing() * lines);
}

QProgressBar* spinner(QWidget* parent, double z) {
  auto* progress = new QProgressBar(parent);
  progress->setObjectName(QStringLiteral("progress"));
  // An empty range is Qt's busy indicator: the bar moves without showing a share of work done.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setFixedSize(common::scaledLength(48, z),
                         common::scaledLength(8, z));
  return progress;
}

QPushButton* button(const QString& name, QWidget* parent) {
  auto* pushed = new QPushButton(parent);
  pushed->setObjectName(name);
  // Inside a QDialog, push buttons are auto-default and take over the Return key when focused.
  // Switching it off leaves Return to the one button marked as default.
  pushed->setAutoDefault(false);
  return pushed;
}

}  // namespace

// ---- ArchiveView ----

ArchiveView::ArchiveView(workspace::Workspace& workspace,
                         std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(workspace, dismiss),
      dismiss_(std::move(dismiss)),
      z_(sheetZoom(kArchiveWidth, kArchiveHeight)) {
  // The initializers above copy the callback into model_ before moving it into dismiss_. Members
  // are initialized in the order the class declares them, so model_ must stay declared ahead of
  // dismiss_.
  setObjectName(QStringLiteral("archive-sheet"));
  sheets::frameSheet(*this, kArchiveWidth, kArchiveHeight);
  // The predicate asks the model each time it is called, so it follows the work as it starts and
  // ends.
  sheets::holdSheetOpen(*this, [this] { return model_.working(); });
  const QColor secondary = tint(workspace::Tint::secondary, this);
  const QColor orange = tint(workspace::Tint::orange, this);
  auto* stack = sheetStack(this, z_);

  auto* header = new QHBoxLayout();
  header->setSpacing(common::scaledLength(12, z_));
  const QFont title2 = common::bold(common::title2Font(z_));
  header->addWidget(
      symbolLabel(QStringLiteral("archivebox.fill"), title2, orange, this));
  QLabel* title = textLine(QStringLiteral("title"), title2, std::nullopt, this);
  title->setText(QStringLiteral("Archive Completed Tasks"));
  title->setWordWrap(false);
  header->addWidget(title);
  header->addStretch(1);
  progress_ = spinner(this, z_);
  header->addWidget(progress_);
  stack->addLayout(header);

  // A widget of its own around symbol and text lets refresh hide the whole row at once, while the
  // symbol can also be hidden alone for the plain question.
  messageRow_ = new QWidget(this);
  auto* messageLayout = new QHBoxLayout(messageRow_);
  messageLayout->setContentsMargins(0, 0, 0, 0);
  messageLayout->setSpacing(common::scaledLength(6, z_));
  messageSymbol_ = symbolLabel(QStringLiteral("exclamationmark.triangle"),
                               font(), orange, messageRow_);
  messageLayout->addWidget(messageSymbol_, 0, Qt::AlignTop);
  message_ = textLine(QStringLiteral("message"), common::bodyFont(z_),
                      std::nullopt, messageRow_);
  messageLayout->addWidget(message_, 1);
  stack->addWidget(messageRow_);

  scroll_ = new QScrollArea(this);
  scroll_->setObjectName(QStringLiteral("list"));
  // The rows take the width of the viewport, which gives wrapping titles a width to wrap at, so no
  // horizontal scroll bar is needed.
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_ = new QWidget(scroll_);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setSpacing(0);
  // This stretch stays the last item for good. It pushes the rows to the top, new rows are
  // inserted before it, and rebuildRows stops clearing when only it is left.
  rowsLayout_->addStretch(1);
  scroll_->setWidget(rows_);
  stack->addWidget(scroll_, 1);

  // Shares the stretch factor of the list because it takes the list's place: refresh never shows
  // both.
  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("all-caught-up"));
  auto* emptyLayout = new QVBoxLayout(empty_);
  emptyLayout->addStretch(1);
  const QFont emptyTitle = common::semibold(common::title3Font(z_));
  QLabel* seal = symbolLabel(QStringLiteral("checkmark.seal"),
                             common::title2Font(z_ * 1.6), secondary, empty_);
  emptyLayout->addWidget(seal, 0, Qt::AlignHCenter);
  QLabel* caught =
      textLine(QStringLiteral("empty-title"), emptyTitle, std::nullopt, empty_);
  caught->setText(QStringLiteral("All caught up"));
  caught->setAlignment(Qt::AlignHCenter);
  emptyLayout->addWidget(caught);
  QLabel* nothing = textLine(QStringLiteral("empty-detail"),
                             common::bodyFont(z_), secondary, empty_);
  nothing->setText(
      QStringLiteral("There are no completed or cancelled tasks to archive."));
  nothing->setAlignment(Qt::AlignHCenter);
  emptyLayout->addWidget(nothing);
  emptyLayout->addStretch(1);
  stack->addWidget(empty_, 1);

  error_ = textLine(QStringLiteral("error"), common::bodyFont(z_),
                    tint(workspace::Tint::red, this), this);
  // Lets the user select the error text and copy it.
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  capLines(*error_, 3);
  stack->addWidget(error_);
  note_ = textLine(QStringLiteral("note"), common::calloutFont(z_), secondary,
                   this);
  stack->addWidget(note_);

  auto* buttons = new QHBoxLayout();
  refresh_ = button(QStringLiteral("refresh"), this);
  refresh_->setText(QStringLiteral("Refresh"));
  connect(refresh_, &QPushButton::clicked, this,
          [this] { model_.loadPreview(); });
  buttons->addWidget(refresh_);
  buttons->addStretch(1);
  close_ = button(QStringLiteral("close"), this);
  connect(close_, &QPushButton::clicked, this, [this] {
    // The callback may be empty, and calling an empty std::function throws.
    if (dismiss_) dismiss_();
  });
  buttons->addWidget(close_);
  confirm_ = button(QStringLiteral("confirm"), this);
  // Return is left to the surrounding dialog here, as keyPressEvent handles only Escape.
  confirm_->setDefault(true);
  connect(confirm_, &QPushButton::clicked, this, [this] { model_.archive(); });
  buttons->addWidget(confirm_);
  stack->addLayout(buttons);

  connect(&model_, &review::ArchiveSheetModel::changed, this,
          &ArchiveView::refresh);
  // Draws the first state without waiting for a signal. As long as there is no preview, the
  // message, the list and the empty notice are all hidden.
  refresh();
}

void ArchiveView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A show event comes again whenever the sheet is hidden and shown, and that must not reload the
  // preview. Later loads come from the Refresh button.
  if (appeared_) return;
  appeared_ = true;
  model_.loadPreview();
}

void ArchiveView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // The close button's key, which every state allows.
    if (dismiss_) dismiss_();
    // Accepting ends the key here, so the parent does not act on the same Escape.
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Safe to repeat, since it sets everything from the model. With 3 records and no blocks it shows
// the question and the list. With 0 records and 1 block it shows the orange warning, its symbol
// and the list. With neither it shows only the empty notice between header and footer.
void ArchiveView::refresh() {
  const auto& preview = model_.preview();
  progress_->setVisible(model_.working());
  const bool blocked = preview && !preview->blocked.empty();
  messageRow_->setVisible(preview && (blocked || preview->records >= 1));
  messageSymbol_->setVisible(blocked);
  if (blocked) {
    message_->setText(
        QStringLiteral("Finish or move these open subtasks first."));
    common::setTextColor(*message_, tint(workspace::Tint::orange, this));
  } else {
    message_->setText(QStringLiteral(
        "Move these tasks from the Logbook to Archive? You can still find "
        "them there, including their notes and images."));
    // The label is reused, so the normal colour has to be put back after an earlier warning turned
    // it orange.
    common::setTextColor(*message_, palette().color(QPalette::WindowText));
  }
  // Blocks alone are enough to show the list, since their links lead to the open subtasks that
  // have to be dealt with.
  const bool listed = preview && (preview->records != 0 || blocked);
  scroll_->setVisible(listed);
  empty_->setVisible(preview && !listed);
  // Compares with the preview the rows were made from. A signal that only changes the progress or
  // the error thus keeps the rows, the focus and the scroll position.
  if (shown_ != preview) rebuildRows();

  error_->setVisible(model_.error().has_value());
  // Falls back to an empty string, so an old error does not linger in the hidden label.
  error_->setText(QString::fromStdString(model_.error().value_or("")));
  const auto note = model_.footerNote();
  note_->setVisible(note.has_value());
  note_->setText(QString::fromStdString(note.value_or("")));

  refresh_->setVisible(model_.showsRefresh());
  refresh_->setEnabled(!model_.working());
  close_->setText(QString::fromStdString(model_.closeTitle()));
  confirm_->setVisible(model_.showsConfirm());
  confirm_->setText(QString::fromStdString(model_.confirmTitle()));
  confirm_->setEnabled(model_.confirmEnabled());
}

// Throws all rows away and makes them anew, blocked groups first and then the tasks to archive. It
// remembers the preview before anything else, so the comparison in refresh holds even when there
// is no preview and the list ends up empty.
void ArchiveView::rebuildRows() {
  shown_ = model_.preview();
  while (rowsLayout_->count() > 1) {
    // takeAt hands over the layout item, and deleting an item does not delete its widget, so both
    // are deleted here. The item goes last because it is what names the widget.
    QLayoutItem* item = rowsLayout_->takeAt(0);
    delete item->widget();
    delete item;
  }
  if (!shown_) return;
  for (const auto& block : shown_->blocked) addBlocked(block);
  // The pointers are used only during this loop; addCandidate copies the texts it needs into
  // labels.
  for (const engine::Item* item : model_.candidates()) addCandidate(*item);
}

// Makes one group for a root task that cannot be archived yet: its title, then a link for each
// subtask still open.
void ArchiveView::addBlocked(const engine::ArchivePlan::Block& block) {
  auto* section = new QWidget(rows_);
  section->setObjectName(QStringLiteral("blocked-root"));
  auto* layout = new QVBoxLayout(section);
  layout->setSpacing(common::scaledLength(2, z_));
  QLabel* heading = textLine(QStringLiteral("root-title"),
                             common::semibold(common::calloutFont(z_)),
                             tint(workspace::Tint::secondary, this), section);
  heading->setText(QString::fromStdString(block.rootTitle));
  layout->addWidget(heading);
  const QColor accent = palette().color(QPalette::Link);
  for (std::size_t i = 0; i < block.openIds.size(); ++i) {
    const std::string& id = block.openIds[i];
    // The two lists are matched by index, and the titles may be fewer. With 3 ids and 2 titles,
    // the third link shows its id.
    const std::string& label =
        i < block.openTitles.size() ? block.openTitles[i] : id;
    auto* link = new QPushButton(QString::fromStdString(label), section);
    link->setObjectName(QStringLiteral("blocking-task"));
    link->setFlat(true);
    link->setAutoDefault(false);
    link->setCursor(Qt::PointingHandCursor);
    link->setIcon(common::IconCatalog::icon(
        QStringLiteral("arrow.turn.down.right"), accent));
    // Left alignment is not a property of QPushButton, so it takes a style sheet. The text colour
    // is written into it too and matches the icon.
    link->setStyleSheet(
        QStringLiteral("text-align: left; color: %1;").arg(accent.name()));
    // The id is captured by value, because the block belongs to shown_, which the next rebuild
    // replaces.
    connect(link, &QPushButton::clicked, this,
            [this, id] { model_.openBlockingTask(id); });
    layout->addWidget(link);
  }
  // Inserts just before the closing stretch. The first row finds a count of 1 and goes to index 0,
  // the next finds 2 and goes to index 1, so rows keep the order in which they are added.
  rowsLayout_->insertWidget(rowsLayout_->count() - 1, section);
}

// Builds one line: state symbol, title and, when known, the day the task was closed. Depth becomes
// the left margin, so subtasks stand indented under their parents.
void ArchiveView::addCandidate(const engine::Item& item) {
  const QColor secondary = tint(workspace::Tint::secondary, this);
  auto* row = new QWidget(rows_);
  row->setObjectName(QStringLiteral("candidate"));
  auto* layout = new QHBoxLayout(row);
  const int vertical = common::scaledLength(4, z_);
  layout->setContentsMargins(
      common::scaledLength(review::ArchiveSheetModel::rowIndent(item.depth),
                           z_),
      vertical, common::scaledLength(8, z_), vertical);
  layout->setSpacing(common::scaledLength(8, z_));
  const QFont body = common::bodyFont(z_);
  // Any state other than DONE gets the cross.
  layout->addWidget(symbolLabel(item.state == "DONE"
                                    ? QStringLiteral("checkmark.circle.fill")
                                    : QStringLiteral("xmark.circle"),
                                body, secondary, row));
  QLabel* title =
      textLine(QStringLiteral("candidate-title"), body, std::nullopt, row);
  title->setText(QString::fromStdString(item.title));
  capLines(*title, 2);
  // The title takes the spare width and wraps to at most two lines, while the day beside it stays
  // on one.
  layout->addWidget(title, 1);
  if (item.closed) {
    QLabel* day = textLine(QStringLiteral("closed-day"),
                           common::calloutFont(z_), secondary, row);
    day->setWordWrap(false);
    // The label is worded relative to the model's today, not the clock of this machine.
    day->setText(QString::fromStdString(
        list::dayLabel(*item.closed, model_.rows().today())));
    layout->addWidget(day);
  }
  rowsLayout_->insertWidget(rowsLayout_->count() - 1, row);
}

// ---- RestoreView ----

RestoreView::RestoreView(workspace::Workspace& workspace, std::string id,
                         std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(workspace, std::move(id), dismiss),
      dismiss_(std::move(dismiss)) {
  setObjectName(QStringLiteral("restore-sheet"));
  sheets::frameSheet(*this, kRestoreWidth, kRestoreHeight);
  sheets::holdSheetOpen(*this, [this] { return model_.moving(); });
  // A local is enough here, since every widget is made in this constructor. ArchiveView keeps its
  // zoom because it builds rows later.
  const double z = sheetZoom(kRestoreWidth, kRestoreHeight);
  const QColor secondary = tint(workspace::Tint::secondary, this);
  const QFont body = common::bodyFont(z);
  auto* stack = sheetStack(this, z);

  auto* header = new QHBoxLayout();
  header->setSpacing(common::scaledLength(8, z));
  const QFont title2 = common::semibold(common::title2Font(z));
  header->addWidget(
      symbolLabel(QStringLiteral("arrow.uturn.backward.circle.fill"), title2,
                  palette().color(QPalette::Highlight), this));
  QLabel* heading =
      textLine(QStringLiteral("heading"), title2, std::nullopt, this);
  heading->setText(QStringLiteral("Restore from Archive"));
  header->addWidget(heading, 1);
  stack->addLayout(header);

  progress_ = spinner(this, z);
  stack->addWidget(progress_, 0, Qt::AlignHCenter);

  // Holds everything that makes sense only with a plan, so refresh can show or hide it in one
  // step.
  planBox_ = new QWidget(this);
  auto* plan = new QVBoxLayout(planBox_);
  plan->setContentsMargins(0, 0, 0, 0);
  plan->setSpacing(common::scaledLength(10, z));
  title_ =
      textLine(QStringLiteral("plan-title"),
               common::medium(common::title3Font(z)), std::nullopt, planBox_);
  capLines(*title_, 2);
  plan->addWidget(title_);
  auto* rows = new QGridLayout();
  rows->setHorizontalSpacing(common::scaledLength(12, z));
  // Spare width goes to the values, which wrap; the captions stay on one line.
  rows->setColumnStretch(1, 1);
  // Fills one grid line with a caption and an empty value and returns the value label for refresh
  // to fill. The caption's object name is derived from the value's: "destination" gets
  // "destination-label".
  const auto labelled = [&](int line, const QString& name,
                            const QString& caption) {
    QLabel* label =
        textLine(name + QStringLiteral("-label"), body, secondary, planBox_);
    label->setText(caption);
    label->setWordWrap(false);
    rows->addWidget(label, line, 0, Qt::AlignTop);
    QLabel* value = textLine(name, body, std::nullopt, planBox_);
    rows->addWidget(value, line, 1);
    return value;
  };
  destination_ =
      labelled(0, QStringLiteral("destination"), QStringLiteral("Destination"));
  after_ = labelled(1, QStringLiteral("after-restoring"),
                    QStringLiteral("After restoring"));
  plan->addLayout(rows);
  includes_ = textLine(QStringLiteral("includes"), body, secondary, planBox_);
  plan->addWidget(includes_);
  fallback_ = textLine(QStringLiteral("fallback"), body, secondary, planBox_);
  plan->addWidget(fallback_);
  toggle_ = new QCheckBox(planBox_);
  toggle_->setObjectName(QStringLiteral("keep-closed"));
  // toggled also fires when refresh sets the box from the model, not only on a click.
  connect(toggle_, &QCheckBox::toggled, this,
          [this](bool on) { model_.setKeepClosed(on); });
  plan->addWidget(toggle_);
  stack->addWidget(planBox_);

  error_ = textLine(QStringLiteral("error"), body,
                    tint(workspace::Tint::red, this), this);
  capLines(*error_, 3);
  stack->addWidget(error_);
  stack->addStretch(1);
  stack->addSpacing(common::scaledLength(4, z));

  auto* buttons = new QHBoxLayout();
  review_ = button(QStringLiteral("review-again"), this);
  review_->setText(QStringLiteral("Review Again"));
  connect(review_, &QPushButton::clicked, this,
          [this] { model_.reviewAgain(); });
  buttons->addWidget(review_);
  buttons->addStretch(1);
  cancel_ = button(QStringLiteral("cancel"), this);
  cancel_->setText(QStringLiteral("Cancel"));
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (dismiss_) dismiss_();
  });
  buttons->addWidget(cancel_);
  restore_ = button(QStringLiteral("restore"), this);
  restore_->setText(QStringLiteral("Restore"));
  restore_->setDefault(true);
  connect(restore_, &QPushButton::clicked, this, [this] { model_.restore(); });
  buttons->addWidget(restore_);
  stack->addLayout(buttons);

  connect(&model_, &review::RestoreSheetModel::changed, this,
          &RestoreView::refresh);
  // With neither a plan nor an error yet, this first pass shows the spinner and hides the plan.
  refresh();
}

void RestoreView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Loads the plan on the first show only; after that the Review Again button is the way to ask
  // anew.
  if (appeared_) return;
  appeared_ = true;
  model_.loadPlan();
}

// Takes Escape and both Return keys itself and accepts them even when nothing happens. A key
// pressed during a move therefore stops here and cannot close the sheet or press a button through
// the parent.
void RestoreView::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      // Goes by the button's state, which refresh ties to the move: while a task is being moved,
      // Escape does nothing.
      if (cancel_->isEnabled() && dismiss_) dismiss_();
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The same condition as a click on Restore, so the keyboard cannot start what the button
      // would refuse.
      if (restore_->isEnabled()) model_.restore();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

// Brings all widgets in line with the model. The sheet is in one of three states: loading with the
// spinner, a plan with its details, or an error with Review Again. A plan and an error can also
// show together.
void RestoreView::refresh() {
  const auto& plan = model_.plan();
  // Means loading only. During the move the plan stays visible, and the disabled buttons and
  // checkbox show that work is under way.
  progress_->setVisible(!plan && !model_.error());
  planBox_->setVisible(plan.has_value());
  // Without a plan the old texts remain in the labels, hidden along with their box.
  if (plan) {
    title_->setText(QString::fromStdString(plan->title));
    destination_->setText(QString::fromStdString(plan->destinationTitle));
    after_->setText(QString::fromStdString(review::afterRestoreLabel(*plan)));
  }
  const auto includes = model_.includesLine();
  includes_->setVisible(includes.has_value());
  includes_->setText(QString::fromStdString(includes.value_or("")));
  const auto fallback = model_.fallbackLine();
  fallback_->setVisible(fallback.has_value());
  fallback_->setText(QString::fromStdString(fallback.value_or("")));
  toggle_->setText(QString::fromStdString(model_.toggleTitle()));
  // Touches the box only when it disagrees with the model. The toggled signal then hands
  // setKeepClosed the value the model already holds.
  if (toggle_->isChecked() != model_.keepClosed()) {
    toggle_->setChecked(model_.keepClosed());
  }
  toggle_->setEnabled(!model_.moving());

  error_->setVisible(model_.error().has_value());
  error_->setText(QString::fromStdString(model_.error().value_or("")));
  // Offered only after an error.
  review_->setVisible(model_.error().has_value());
  cancel_->setEnabled(!model_.moving());
  restore_->setEnabled(model_.confirmEnabled());
}

// Ties each sheet request to the widget that draws it. The builders pass no parent, so whoever
// calls them takes ownership of the new widget.
void registerArchiveSheets() {
  auto& builders = sheets::SheetBuilders::shared();
  builders.add<workspace::sheet::Archive>(
      [](const workspace::sheet::Archive&,
         const sheets::SheetContext& context) -> QWidget* {
        return new ArchiveView(context.workspace, context.dismiss);
      });
  builders.add<workspace::sheet::Restore>(
      [](const workspace::sheet::Restore& sheet,
         const sheets::SheetContext& context) -> QWidget* {
        // The request carries the id of the task to restore, while the archive sheet needs nothing
        // beyond the context.
        return new RestoreView(context.workspace, sheet.id, context.dismiss);
      });
}

}  // namespace orvanta::ui::archive
