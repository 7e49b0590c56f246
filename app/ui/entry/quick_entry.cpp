/*
 * Builds the one-line entry row and connects it to the bar model it owns. Typed text, Return and
 * the add button go to the model, and the workspace's change signal brings text and symbol back
 * through refresh(), so the widgets follow the model. While a create is being saved the controls
 * are disabled. Registration installs a factory that the library window uses to make such a row
 * and keep its side inset in step with the list.
 */
#include "ui/entry/quick_entry.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include "core/key_text.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/window/library_view.h"
#include "workspace/workspace.h"

namespace orvanta::ui::entry {

namespace {

// These lengths are unscaled. All but kBelow are multiplied by the zoom where they are used.
constexpr double kMaxWidth = 848;
constexpr int kBelow = 16;
constexpr double kSymbolSize = 20;
constexpr double kSymbolFrame = 32;
// The callout font against the body font.
constexpr double kCalloutRatio = 12.0 / 13.0;

// The rounded glass the row sits on.
class Capsule : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so half a pixel of inset keeps the 1-wide edge inside the
    // widget instead of cutting it in half.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Half the height makes the ends full half circles: a 44-high capsule has an area of 43 and a
    // radius of 21.5.
    const double radius = area.height() / 2;
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.85);
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlphaF(0.5);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(area, radius, radius);
  }
};

}  // namespace

QuickEntry::QuickEntry(workspace::Workspace& workspace, bool first,
                       QWidget* parent)
    : QWidget(parent),
      workspace_(workspace),
      bar_(workspace, workspace.route(), first) {
  setObjectName(QStringLiteral("quick-entry"));
  // Read once. The sizes below and later setInset() calls use this same value, so the parts stay
  // in proportion to each other.
  zoom_ = common::TextZoom::instance().value();
  const double z = zoom_;

  auto* outer = new QHBoxLayout(this);
  outer->setSpacing(0);
  capsule_ = new Capsule(this);
  capsule_->setObjectName(QStringLiteral("capsule"));
  capsule_->setMaximumWidth(common::scaledLength(kMaxWidth, z));
  capsule_->setMinimumHeight(common::scaledLength(first ? 52 : 44, z));
  outer->addWidget(capsule_, 1);
  // Starts from the default inset until an owner sets another. It has to come after the outer
  // layout and zoom_ are set, as setInset() uses both.
  setInset(common::ListMetrics{}.inset);

  auto* row = new QHBoxLayout(capsule_);
  row->setSpacing(common::scaledLength(8, z));
  row->setContentsMargins(common::scaledLength(8, z), 0,
                          common::scaledLength(16, z), 0);

  add_ = new QToolButton(capsule_);
  add_->setObjectName(QStringLiteral("add"));
  add_->setAutoRaise(true);
  add_->setToolTip(QStringLiteral("Add Task"));
  const int symbol = common::scaledLength(kSymbolSize, z);
  add_->setIconSize({symbol, symbol});
  add_->setFixedWidth(common::scaledLength(kSymbolFrame, z));
  row->addWidget(add_, 0, Qt::AlignVCenter);

  field_ = new QLineEdit(capsule_);
  field_->setObjectName(QStringLiteral("field"));
  field_->setFrame(false);
  field_->setAttribute(Qt::WA_MacShowFocusRect, false);
  // Fetched at zoom 1 because scaledFont() applies the zoom below; a font that was already zoomed
  // would be scaled twice.
  QFont font = common::bodyFont(1.0);
  // 16 and 14 points against the body font's nominal 13.
  font.setPointSizeF(font.pointSizeF() * (first ? 16 : 14) / 13.0);
  field_->setFont(common::scaledFont(font, z));
  field_->setPlaceholderText(first
                                 ? QStringLiteral("What would you like to do?")
                                 : workspace.quickAddPrompt());
  // A transparent base lets the capsule's fill show through the field.
  QPalette clear = field_->palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  field_->setPalette(clear);
  row->addWidget(field_, 1, Qt::AlignVCenter);

  details_ = new QToolButton(capsule_);
  details_->setObjectName(QStringLiteral("details"));
  details_->setAutoRaise(true);
  details_->setText(QStringLiteral("Details"));
  details_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  details_->setToolTip(core::keyText(
      QStringLiteral("Expand to add dates, notes and more (⌘N)")));
  QFont callout = common::bodyFont(1.0);
  callout.setPointSizeF(callout.pointSizeF() * kCalloutRatio);
  details_->setFont(common::scaledFont(callout, z));
  const QColor secondary = palette().color(QPalette::PlaceholderText);
  QPalette muted = details_->palette();
  muted.setColor(QPalette::ButtonText, secondary);
  details_->setPalette(muted);
  details_->setIcon(common::IconCatalog::icon(
      QStringLiteral("arrow.up.left.and.arrow.down.right"), secondary));
  row->addWidget(details_, 0, Qt::AlignVCenter);

  // textEdited fires for the user's edits and not for setText(), so the text that refresh() writes
  // does not come back here as typing.
  connect(field_, &QLineEdit::textEdited, this,
          [this](const QString& text) { bar_.setText(text.toStdString()); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { bar_.submit(); });
  // Unlike Return, the add button on blank text moves the focus to the field.
  connect(add_, &QToolButton::clicked, this, [this] { bar_.add(); });
  connect(details_, &QToolButton::clicked, this,
          [this] { workspace_.startNewTask(); });
  // This focus reason leaves the text unselected, where a tab or shortcut reason would select it
  // all and let the next key replace it.
  connect(&bar_, &workspace::QuickEntryBar::focusRequested, this,
          [this] { field_->setFocus(Qt::OtherFocusReason); });
  connect(&bar_, &workspace::QuickEntryBar::savingChanged, this,
          [this](bool saving) {
            for (QWidget* control :
                 {static_cast<QWidget*>(add_), static_cast<QWidget*>(field_),
                  static_cast<QWidget*>(details_)}) {
              control->setEnabled(!saving);
            }
            // Focus left the disabled field; the bar asks for it again
            // once a create succeeds.
          });
  connect(&workspace_, &workspace::Workspace::quickChanged, this,
          &QuickEntry::refresh);
  // Comes after the connections. The refresh() that follows shows the restored text and sets the
  // first icon, as symbol_ is still empty.
  bar_.restoreText();
  refresh();
}

void QuickEntry::setInset(double inset) {
  const int side = common::scaledLength(inset, zoom_);
  layout()->setContentsMargins(side, 0, side, kBelow);
}

void QuickEntry::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (bar_.first()) field_->setFocus(Qt::OtherFocusReason);
}

void QuickEntry::refresh() {
  const QString text = QString::fromStdString(bar_.text());
  // Writing equal text would still move the cursor to the end and clear the undo history, which
  // would disturb typing in the middle of a line.
  if (field_->text() != text) field_->setText(text);
  const QString symbol = bar_.symbol();
  // Most keystrokes leave the symbol as it is, so the icon is rebuilt only on a change.
  if (symbol == symbol_) return;
  symbol_ = symbol;
  add_->setIcon(common::IconCatalog::icon(
      symbol, common::tintColor(workspace::Tint::blue, this)));
}

void registerQuickEntry() {
  auto& parts = window::LibraryParts::shared();
  parts.addBar = [](workspace::Workspace& ws,
                    window::LibraryView& view) -> QWidget* {
    auto* entry = new QuickEntry(ws, false);
    // The signal reports later changes only, so the current inset is applied by hand first.
    entry->setInset(view.listMetrics().inset);
    // Passing the entry as context ends the connection when the entry is deleted, so the lambda
    // cannot run with a dead pointer.
    QObject::connect(&view, &window::LibraryView::listMetricsChanged, entry,
                     [entry](const common::ListMetrics& metrics) {
                       entry->setInset(metrics.inset);
                     });
    return entry;
  };
}

}  // namespace orvanta::ui::entry
