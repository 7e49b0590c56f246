/*
 * Shows a sheet that edits one name for a project or area, and keeps its widgets in step with a
 * model that holds the value, draft state and error. Typing, key presses and button clicks call
 * the model; its changed signal runs refresh(), which copies the model's state back into the
 * widgets. refresh() touches nearly every widget, so the constructor creates them all before
 * calling it. registerProjectEditor() adds the builders that create the editor for three sheet
 * types.
 */
#include "ui/projects/project_editor.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"
#include "ui/sheets/sheet_draft_notice.h"
#include "ui/sheets/sheet_frame.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/workspace.h"

namespace orvanta::ui::projects {
namespace {

// Unscaled lengths: padding and spacing are multiplied up through scaledLength(), while the width
// is passed raw to frameSheet() and sheetScale().
constexpr double kWidth = 400;
constexpr double kPadding = 24;
constexpr double kSpacing = 18;

// Word wrap lets a long message grow downwards instead of widening the sheet. The text is left
// empty for the caller to set.
QLabel* redLine(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  common::setTextColor(*label, common::tintColor(workspace::Tint::red, parent));
  return label;
}

}  // namespace

// subject and dismiss are moved into model_, so the body must not read either parameter.
ProjectEditor::ProjectEditor(workspace::Workspace& workspace,
                             review::ProjectEditorModel::Subject subject,
                             std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent),
      model_(workspace, std::move(subject), std::move(dismiss)) {
  setObjectName(QStringLiteral("project-editor"));
  sheets::frameSheet(*this, kWidth);
  const double z = common::sheetScale(kWidth, std::nullopt,
                                      common::TextZoom::instance().value(),
                                      common::sheetScreen());

  auto* stack = new QVBoxLayout(this);
  const int padding = common::scaledLength(kPadding, z);
  stack->setContentsMargins(padding, padding, padding, padding);
  stack->setSpacing(common::scaledLength(kSpacing, z));

  auto* heading = new QHBoxLayout();
  heading->setSpacing(common::scaledLength(8, z));
  const QFont title2 = common::semibold(common::title2Font(z));
  symbol_ = new QLabel(this);
  symbol_->setObjectName(QStringLiteral("header-symbol"));
  // The icon is a square as tall as one line of the title font, so it scales with the heading.
  const int side = QFontMetrics(title2).height();
  symbol_->setPixmap(common::IconCatalog::pixmap(
      model_.headerSymbol(), {side, side}, palette().color(QPalette::Highlight),
      devicePixelRatioF()));
  heading->addWidget(symbol_);
  header_ = new QLabel(this);
  header_->setObjectName(QStringLiteral("header"));
  header_->setFont(title2);
  heading->addWidget(header_, 1);
  stack->addLayout(heading);

  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("name"));
  field_->setFrame(false);
  field_->setFont(common::title3Font(z));
  // textEdited fires for user edits but not for setText(), so refresh() can write the field
  // without feeding the value back into the model.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.setValue(text.toStdString()); });
  stack->addWidget(field_);

  removed_ = redLine(QStringLiteral("removed"), this);
  removed_->setText(QStringLiteral("This project was removed elsewhere."));
  stack->addWidget(removed_);
  notice_ = new sheets::SheetDraftNotice(
      QString(), [this] { model_.keepDraft(); },
      [this] { model_.useCurrent(); }, this);
  stack->addWidget(notice_);
  restored_ = sheets::draftRestoredCaption(this);
  stack->addWidget(restored_);
  error_ = redLine(QStringLiteral("error"), this);
  stack->addWidget(error_);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  // Stops Cancel from becoming a dialog's default button when it takes focus, which leaves that
  // role to confirm_.
  cancel_->setAutoDefault(false);
  connect(cancel_, &QPushButton::clicked, this, [this] { model_.cancel(); });
  buttons->addWidget(cancel_);
  confirm_ = new QPushButton(this);
  confirm_->setObjectName(QStringLiteral("confirm"));
  confirm_->setDefault(true);
  connect(confirm_, &QPushButton::clicked, this, [this] { model_.save(); });
  buttons->addWidget(confirm_);
  stack->addLayout(buttons);

  connect(&model_, &review::ProjectEditorModel::changed, this,
          &ProjectEditor::refresh);
  connect(&model_, &review::ProjectEditorModel::focusRequested, field_,
          [this] { field_->setFocus(); });
  // Fills the widgets for the first time, without waiting for a changed signal.
  refresh();
}

void ProjectEditor::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A widget gets a show event each time it is shown again, but appear() must run once. The flag
  // is set before the call, so a nested show cannot repeat it.
  if (appeared_) return;
  appeared_ = true;
  model_.appear();
}

void ProjectEditor::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
      model_.cancel();
      // Accepting the event keeps it from travelling on to a parent dialog, which would handle
      // Escape itself.
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Here from the name field: the dialog's own default handling would
      // press the button a second time.
      model_.save();
      event->accept();
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}

void ProjectEditor::refresh() {
  header_->setText(QString::fromStdString(model_.header()));
  field_->setPlaceholderText(QString::fromStdString(model_.prompt()));
  const QString value = QString::fromStdString(model_.value());
  // setText() moves the cursor to the end. Typing x inside "ab" makes both sides "axb", so the
  // field is left alone and the cursor stays put.
  if (field_->text() != value) field_->setText(value);

  // A missing current title means removed. Removed outranks stale, and stale outranks restored, so
  // at most one of these three shows: with all three true, only the removed line appears.
  const bool removed = !model_.currentTitle().has_value();
  const auto& state = model_.state();
  removed_->setVisible(removed);
  notice_->setVisible(!removed && state.stale);
  // isVisibleTo() ignores whether the editor itself is on screen, so the detail is also set during
  // the constructor's refresh(), when isVisible() would be false.
  if (notice_->isVisibleTo(this)) {
    notice_->setDetail(QString::fromStdString(model_.staleDetail()));
  }
  restored_->setVisible(!removed && !state.stale && state.restored);
  // The error is independent of the three states above and can appear beside any of them.
  error_->setVisible(model_.error().has_value());
  error_->setText(QString::fromStdString(model_.error().value_or("")));

  confirm_->setText(QString::fromStdString(model_.confirmTitle()));
  confirm_->setEnabled(model_.canSave());
  // Lines that appear or vanish change the height needed. Without a separate, visible window
  // around the editor, there is nothing to resize yet.
  if (QWidget* sheet = window(); sheet != this && sheet->isVisible()) {
    sheet->adjustSize();
  }
}

void registerProjectEditor() {
  auto& builders = sheets::SheetBuilders::shared();
  const auto build = [](review::ProjectEditorModel::Subject subject,
                        const sheets::SheetContext& context) -> QWidget* {
    return new ProjectEditor(context.workspace, std::move(subject),
                             context.dismiss);
  };
  // build is captured by copy because the stored builder outlives this function's locals.
  builders.add<workspace::sheet::Project>(
      [build](const workspace::sheet::Project& sheet,
              const sheets::SheetContext& context) {
        return build(review::ProjectEditorModel::subjectOf(sheet), context);
      });
  builders.add<workspace::sheet::ProjectInArea>(
      [build](const workspace::sheet::ProjectInArea& sheet,
              const sheets::SheetContext& context) {
        return build(review::ProjectEditorModel::subjectOf(sheet), context);
      });
  builders.add<workspace::sheet::Area>(
      [build](const workspace::sheet::Area& sheet,
              const sheets::SheetContext& context) {
        return build(review::ProjectEditorModel::subjectOf(sheet), context);
      });
}

}  // namespace orvanta::ui::projects
