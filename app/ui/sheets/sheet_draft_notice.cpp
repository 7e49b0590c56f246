/*
 * Builds the notice a sheet shows for a stale draft, and the separate caption for a draft that is
 * not stale. The constructor stacks a heading row, a wrapped detail label and a button row, and
 * binds each button to the callback it was given. Zoom and tint are looked up from the parent at
 * that point, so the parent has to be known by then. Afterwards setDetail changes only the text,
 * and the label itself is the sole store of it.
 */
#include "ui/sheets/sheet_draft_notice.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_styles.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::sheets {
namespace {

constexpr int kSpacing = 8;

// The action moves into the click handler, which lives as long as the connection. With `parent` as
// the connection's context, the handler is dropped when the parent goes. An empty action gives a
// button that does nothing when clicked.
QPushButton* plainButton(const QString& title, std::function<void()> action,
                         QWidget* parent) {
  auto* button = new QPushButton(title, parent);
  // Return stays with the sheet's own confirming button.
  button->setAutoDefault(false);
  QObject::connect(button, &QPushButton::clicked, parent,
                   [action = std::move(action)] {
                     if (action) action();
                   });
  return button;
}

}  // namespace

SheetDraftNotice::SheetDraftNotice(QString detail, std::function<void()> keep,
                                   std::function<void()> discard,
                                   QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("draft-notice"));
  const double z = common::textZoomOf(parent);
  const QFont callout = common::calloutFont(z);
  const QColor secondary =
      common::tintColor(workspace::Tint::secondary, parent);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(kSpacing);

  auto* heading = new QHBoxLayout();
  heading->setSpacing(common::scaledLength(6, z));
  const QFont headingFont = common::semibold(callout);
  // The symbol is a square as high as one line of the heading's font, so it grows with the text.
  const int side = QFontMetrics(headingFont).height();
  auto* symbol = new QLabel(this);
  symbol->setObjectName(QStringLiteral("draft-notice-symbol"));
  symbol->setPixmap(common::IconCatalog::pixmap(
      QStringLiteral("exclamationmark.triangle"), {side, side},
      palette().color(QPalette::WindowText), devicePixelRatioF()));
  heading->addWidget(symbol);
  auto* title =
      new QLabel(QStringLiteral("Unsaved draft from an earlier version"), this);
  title->setObjectName(QStringLiteral("draft-notice-title"));
  title->setFont(headingFont);
  // The stretch gives the title the spare width, which keeps the symbol at its own size beside it.
  heading->addWidget(title, 1);
  stack->addLayout(heading);

  detail_ = new QLabel(detail, this);
  detail_->setObjectName(QStringLiteral("draft-notice-detail"));
  detail_->setFont(callout);
  detail_->setWordWrap(true);
  common::setTextColor(*detail_, secondary);
  stack->addWidget(detail_);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(kSpacing);
  // The constructor takes `keep` first, but the discarding button comes first in the row. Both
  // callbacks have the same type, so the compiler would not notice them swapped.
  useCurrent_ =
      plainButton(QStringLiteral("Use Current"), std::move(discard), this);
  useCurrent_->setObjectName(QStringLiteral("use-current"));
  keep_ = plainButton(QStringLiteral("Keep My Draft"), std::move(keep), this);
  keep_->setObjectName(QStringLiteral("keep-draft"));
  buttons->addWidget(useCurrent_);
  buttons->addWidget(keep_);
  // The trailing stretch takes up the spare width and keeps both buttons together at the leading
  // edge.
  buttons->addStretch(1);
  stack->addLayout(buttons);
}

void SheetDraftNotice::setDetail(const QString& detail) {
  detail_->setText(detail);
}

QString SheetDraftNotice::detail() const { return detail_->text(); }

QLabel* draftRestoredCaption(QWidget* parent) {
  auto* caption = new QLabel(QStringLiteral("Draft restored"), parent);
  caption->setObjectName(QStringLiteral("draft-restored"));
  caption->setFont(common::calloutFont(common::textZoomOf(parent)));
  common::setTextColor(*caption,
                       common::tintColor(workspace::Tint::secondary, parent));
  return caption;
}

}  // namespace orvanta::ui::sheets
