/*
 * Draws the quick find sheet and turns typing, arrow keys and clicks into calls on a
 * QuickFindModel, which holds the query, the hits and the highlighted index. Typing and library
 * changes go through redraw, which stores the model's current hits and rebuilds the rows; arrow
 * keys leave the rows in place and only restyle them through highlight. When there are hits, row i
 * stands for hit i, and both the click handlers and highlight rely on that. The function at the
 * end makes the sheet router build this widget for the Find sheet.
 */
#include "ui/find/quick_find.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/sheets/sheet_router.h"
#include "workspace/presentation.h"
#include "workspace/workspace.h"

namespace orvanta::ui::find {

namespace {

using Key = workspace::QuickFindModel::Key;

constexpr double kWidth = 540;
constexpr double kHeight = 400;
constexpr int kRowPadding = 9;
constexpr int kIconFrame = 24;
// Scales the body font for the search field: a 13 point body gives a 15 point query.
constexpr double kTitle3Ratio = 15.0 / 13.0;
constexpr double kHighlightOpacity = 0.14;

// A row's whole rectangle chooses its hit.
class HitRow : public QFrame {
 public:
  // The callback is called without a check, so it must not be empty.
  HitRow(std::function<void()> onClick, QWidget* parent)
      : QFrame(parent), onClick_(std::move(onClick)) {
    setObjectName(QStringLiteral("hit"));
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Acts on release and not on press, so dragging off the row before letting go chooses nothing.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
      onClick_();
    }
  }

 private:
  std::function<void()> onClick_;
};

}  // namespace

QuickFind::QuickFind(workspace::Workspace& workspace,
                     std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), workspace_(workspace), model_(workspace, dismiss) {
  setObjectName(QStringLiteral("quick-find"));
  // One factor scales the frame and the fonts below. At a factor of 1 the sheet is 540 by 400.
  const double z =
      common::sheetScale(kWidth, kHeight, common::TextZoom::instance().value(),
                         common::sheetScreen());
  setFixedSize(common::scaledSize({kWidth, kHeight}, z));

  auto* stack = new QVBoxLayout(this);
  stack->setSpacing(0);
  stack->setContentsMargins(0, 0, 0, 0);

  // Taken unzoomed, because scaledFont applies z afterwards; asking for a zoomed font here would
  // apply the zoom twice.
  const QFont body = common::bodyFont(1.0);
  QFont title3 = body;
  title3.setPointSizeF(body.pointSizeF() * kTitle3Ratio);
  title3 = common::scaledFont(title3, z);
  const QColor secondary = palette().color(QPalette::PlaceholderText);

  auto* search = new QHBoxLayout();
  search->setSpacing(12);
  search->setContentsMargins(18, 18, 18, 18);
  auto* glass = new QLabel(this);
  const int glassSize = QFontMetrics(title3).height();
  glass->setPixmap(common::IconCatalog::pixmap(
      QStringLiteral("magnifyingglass"), {glassSize, glassSize}, secondary,
      devicePixelRatioF()));
  search->addWidget(glass, 0, Qt::AlignVCenter);
  field_ = new QLineEdit(this);
  field_->setObjectName(QStringLiteral("query"));
  field_->setFrame(false);
  field_->setFont(title3);
  field_->setPlaceholderText(QStringLiteral("Find a list, project or task"));
  // Shows the query the model already holds when the sheet opens, such as one left by an earlier
  // opening.
  field_->setText(QString::fromStdString(model_.query()));
  // The filter sees key presses before the line edit does, so Return, Up and Down can be taken
  // without subclassing the field.
  field_->installEventFilter(this);
  search->addWidget(field_, 1, Qt::AlignVCenter);
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName(QStringLiteral("done"));
  // Keeps Done from becoming the dialog's automatic default button, so Return belongs to the
  // highlighted hit.
  done->setAutoDefault(false);
  done->setFont(common::scaledFont(body, z));
  // Holds its own copy of the callback, which may be empty. The model is not told, so the query
  // stays as it is.
  connect(done, &QPushButton::clicked, this, [dismiss] {
    if (dismiss) dismiss();
  });
  search->addWidget(done, 0, Qt::AlignVCenter);
  stack->addLayout(search);

  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Plain);
  divider->setForegroundRole(QPalette::Mid);
  stack->addWidget(divider);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_ = new QWidget(scroll_);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setSpacing(2);
  rowsLayout_->setContentsMargins(8, 8, 8, 8);
  scroll_->setWidget(rows_);
  stack->addWidget(scroll_, 1);

  // textEdited fires for the user's edits only, so a setText from code would change neither the
  // model nor the rows.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.setQuery(text.toStdString());
    redraw();
  });
  // A read while the sheet is up changes the task hits.
  connect(&workspace_, &workspace::Workspace::libraryChanged, this,
          &QuickFind::redraw);
  redraw();
}

void QuickFind::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  field_->setFocus();
}

// Handled keys return true and never reach the field. Others, Escape and Left among them, pass
// through and keep their usual effect.
bool QuickFind::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        model_.press(Key::kReturn);
        return true;
      case Qt::Key_Down:
        model_.press(Key::kDown);
        // An arrow changes the index but not the hits, so restyling is enough and the rows need no
        // rebuild.
        highlight();
        return true;
      case Qt::Key_Up:
        model_.press(Key::kUp);
        highlight();
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void QuickFind::redraw() {
  hits_ = model_.hits();
  // Later: the row clicked may be the one running.
  for (QWidget* row : rowWidgets_) {
    row->hide();
    row->deleteLater();
  }
  // Hidden rows live on until the event loop deletes them, so they must leave this list now or
  // highlight would style them. The loop that follows frees the layout items, including the
  // stretch, which do not own the widgets.
  rowWidgets_.clear();
  while (QLayoutItem* item = rowsLayout_->takeAt(0)) delete item;

  const double z = common::textZoomOf(this);
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  if (hits_.empty()) {
    auto* none = new QLabel(QStringLiteral("No results"), rows_);
    none->setObjectName(QStringLiteral("no-results"));
    none->setContentsMargins(16, 16, 16, 16);
    QPalette muted = none->palette();
    muted.setColor(QPalette::WindowText, secondary);
    none->setPalette(muted);
    rowsLayout_->addWidget(none);
    // Listed like a row so that the next redraw removes it. Here rowWidgets_ has one entry while
    // hits_ has none.
    rowWidgets_.push_back(none);
  }
  const int iconSize = common::scaledLength(16, z);
  for (std::size_t i = 0; i < hits_.size(); ++i) {
    const auto& hit = hits_[i];
    auto* row = new HitRow(
        [this, i] {
          // The row keeps an index, not a hit, so the bound matters once hits_ is shorter: index 4
          // from a list of five is ignored when one hit is left.
          if (i < hits_.size()) model_.choose(hits_[i]);
        },
        rows_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(kRowPadding, kRowPadding, kRowPadding,
                             kRowPadding);
    auto* icon = new QLabel(row);
    icon->setFixedWidth(common::scaledLength(kIconFrame, z));
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(common::IconCatalog::pixmap(
        hit.icon, {iconSize, iconSize}, secondary, devicePixelRatioF()));
    line->addWidget(icon);
    auto* title = new QLabel(row);
    title->setObjectName(QStringLiteral("title"));
    title->setText(QString::fromStdString(hit.title));
    // Shows a title holding markup as it was typed, where QLabel's automatic format could render
    // it as rich text.
    title->setTextFormat(Qt::PlainText);
    line->addWidget(title, 1);
    if (hit.item != nullptr && hit.item->project) {
      auto* project =
          new QLabel(QString::fromStdString(*hit.item->project), row);
      project->setObjectName(QStringLiteral("project"));
      project->setTextFormat(Qt::PlainText);
      QPalette muted = project->palette();
      muted.setColor(QPalette::WindowText, secondary);
      project->setPalette(muted);
      line->addWidget(project);
    }
    rowsLayout_->addWidget(row);
    rowWidgets_.push_back(row);
  }
  // Takes up the spare height, so a few rows stay at the top instead of spreading out.
  rowsLayout_->addStretch(1);
  highlight();
}

void QuickFind::highlight() {
  // The only widget may be the "No results" label, which must not be lit as row 0.
  if (hits_.empty()) return;
  QColor accent = palette().color(QPalette::Highlight);
  accent.setAlphaF(kHighlightOpacity);
  // The selector matches the object name set by HitRow, so the background applies to the row and
  // not to the labels inside it.
  const QString on = QStringLiteral(
                         "#hit { background: rgba(%1, %2, %3, %4); "
                         "border-radius: 9px; }")
                         .arg(accent.red())
                         .arg(accent.green())
                         .arg(accent.blue())
                         .arg(kHighlightOpacity);
  const int index = model_.index();
  for (int i = 0; i < static_cast<int>(rowWidgets_.size()); ++i) {
    // Clearing the other rows' style is what removes the previous highlight.
    rowWidgets_[static_cast<std::size_t>(i)]->setStyleSheet(
        i == index ? on : QString());
  }
  if (index >= 0 && index < static_cast<int>(rowWidgets_.size())) {
    scroll_->ensureWidgetVisible(rowWidgets_[static_cast<std::size_t>(index)],
                                 0, 0);
  }
}

void registerQuickFind() {
  sheets::SheetBuilders::shared().add<workspace::sheet::Find>(
      [](const workspace::sheet::Find&,
         const sheets::SheetContext& context) -> QWidget* {
        return new QuickFind(context.workspace, context.dismiss);
      });
}

}  // namespace orvanta::ui::find
