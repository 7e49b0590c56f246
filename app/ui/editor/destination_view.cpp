/*
 * Draws a button with the current destination and, below it, a popup with a search line and a list
 * of rows to choose from. The query, highlight, choice and open state live in one shared
 * EditorDestination; the widgets call it on input and redraw when it emits changed. The panel
 * answers by building its rows anew, the button by opening or closing the popup until it matches
 * showing(). Opening and closing therefore go through the model, even when Qt itself hides the
 * popup.
 */
#include "ui/editor/destination_view.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/editor/fonts.h"

namespace orvanta::ui::editor {

using orvanta::editor::EditorDestination;

namespace {

QColor accent(const QWidget* widget) {
  return common::tintColor(workspace::Tint::blue, widget);
}

QColor secondary(const QWidget* widget) {
  return common::tintColor(workspace::Tint::secondary, widget);
}

}  // namespace

// The chosen and highlighted states are fixed when the row is built; the panel shows a change by
// replacing the row. The title is also set as the button's text and accessible name, although
// paintEvent() draws it by hand.
DestinationRow::DestinationRow(EditorDestination::Row row, bool chosen,
                               bool highlighted, QWidget* parent)
    : QAbstractButton(parent),
      row_(std::move(row)),
      chosen_(chosen),
      highlighted_(highlighted) {
  setText(row_.title);
  setAccessibleName(row_.title);
  // Highlighted rows report themselves selected.
  setCheckable(true);
  // A click toggles the checked state of a checkable button, but painting reads highlighted_, so
  // the look holds until the panel rebuilds.
  setChecked(highlighted_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize DestinationRow::sizeHint() const {
  const double z = common::textZoomOf(this);
  // Must agree with paintEvent(): 5 pixels of inset above and below, and a gap of 2 before the
  // subtitle. With a title 16 high and a caption 13 high the row is 16 + 2 + 13 + 10 = 41, or 26
  // without a subtitle.
  int height = fontMetrics().height();
  if (row_.subtitle) height += 2 + QFontMetrics(captionFont(z)).height();
  return {200, height + 10};
}

void DestinationRow::paintEvent(QPaintEvent*) {
  const double z = common::textZoomOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (highlighted_) {
    QColor fill = accent(this);
    fill.setAlphaF(0.12);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 7, 7);
  }
  const QRect inner = rect().adjusted(6, 5, -6, -5);
  // The symbol column follows the zoom while the symbol follows the font, so the symbol is centred
  // in its column and may be smaller or larger than it.
  const int symbolWidth = common::scaledLength(16, z);
  const int symbolSize = fontMetrics().height() - 2;
  common::IconCatalog::paint(
      painter, row_.symbol,
      QRectF(inner.left() + (symbolWidth - symbolSize) / 2.0,
             inner.top() + (fontMetrics().height() - symbolSize) / 2.0,
             symbolSize, symbolSize),
      secondary(this));
  // Room for the check mark is taken from the text only on a chosen row. In a row 300 wide, inner
  // runs from 6 to 293; with a symbol column of 16 and a symbol of 15, the text starts at 28 and
  // is 293 - 28 - 21 = 244 wide, ending 6 pixels before the mark.
  const int checkWidth = chosen_ ? symbolSize + 6 : 0;
  const int textLeft = inner.left() + symbolWidth + 6;
  const int textWidth = inner.right() - textLeft - checkWidth;
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(
      QRect(textLeft, inner.top(), textWidth, fontMetrics().height()),
      Qt::AlignLeft | Qt::AlignVCenter,
      fontMetrics().elidedText(row_.title, Qt::ElideRight, textWidth));
  if (row_.subtitle) {
    const QFont caption = captionFont(z);
    painter.setFont(caption);
    painter.setPen(secondary(this));
    const QFontMetrics metrics(caption);
    // fontMetrics() belongs to the widget and not to the painter, so it still gives the title's
    // height here after the painter's font has changed.
    painter.drawText(
        QRect(textLeft, inner.top() + fontMetrics().height() + 2, textWidth,
              metrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(*row_.subtitle, Qt::ElideRight, textWidth));
  }
  if (chosen_) {
    common::IconCatalog::paint(
        painter, QStringLiteral("checkmark"),
        QRectF(inner.right() - symbolSize,
               inner.center().y() - symbolSize / 2.0, symbolSize, symbolSize),
        accent(this));
  }
}

DestinationPanel::DestinationPanel(EditorDestination& picker, QWidget* parent)
    : QWidget(parent), picker_(picker) {
  setObjectName(QStringLiteral("destinationPanel"));
  const double z = common::textZoomOf(parent);
  setFixedSize(common::scaledLength(328, z), common::scaledLength(340, z));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 12, 0, 0);
  column->setSpacing(8);
  search_ = new QLineEdit(picker.query(), this);
  search_->setPlaceholderText(QStringLiteral("Find a list, project or task"));
  search_->setAccessibleName(QStringLiteral("Find a list, project or task"));
  // The panel sees the search line's keys first, so the arrows can move the highlight while the
  // focus stays in the text.
  search_->installEventFilter(this);
  auto* searchRow = new QVBoxLayout;
  searchRow->setContentsMargins(12, 0, 12, 0);
  searchRow->addWidget(search_);
  column->addLayout(searchRow);
  connect(search_, &QLineEdit::textEdited, this,
          [this](const QString& text) { picker_.setQuery(text); });
  connect(search_, &QLineEdit::returnPressed, this,
          [this] { picker_.submit(); });

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  // The layout attaches itself to list_, and rebuild() gets it back through list_->layout() with a
  // static cast, so it must remain a QVBoxLayout.
  new QVBoxLayout(list_);
  scroll_->setWidget(list_);
  column->addWidget(scroll_, 1);
  // A child of the viewport outside any layout, so rebuild() and showEvent() must set its geometry
  // by hand.
  empty_ = new QLabel(QStringLiteral("No matches"), scroll_->viewport());
  QPalette tone = empty_->palette();
  tone.setColor(QPalette::WindowText, secondary(this));
  empty_->setPalette(tone);
  empty_->setAlignment(Qt::AlignCenter);

  connect(&picker_, &EditorDestination::changed, this,
          &DestinationPanel::rebuild);
  rebuild();
}

QStringList DestinationPanel::sections() const {
  QStringList texts;
  for (QLabel* header : headers_) texts << header->text();
  return texts;
}

// Runs on every change of the picker, including each one caused by a click on a row, so the old
// rows must survive until control returns to the event loop.
void DestinationPanel::rebuild() {
  const double z = common::textZoomOf(this);
  auto* layout = static_cast<QVBoxLayout*>(list_->layout());
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Gone from sight at once; deleted once the click that chose it is over.
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    // takeAt() hands over the layout item, and deleting it does not delete the widget. The closing
    // stretch has no widget, which is why that is tested above.
    delete item;
  }
  rows_.clear();
  headers_.clear();
  layout->setContentsMargins(6, 0, 6, 6);
  layout->setSpacing(0);
  const std::vector<EditorDestination::Row> rows = picker_.rows();
  DestinationRow* highlighted = nullptr;
  // Empty at first, so the first row gets a header whichever section it is in. For two places
  // followed by a task, headers go before the first and the third row. Rows of one section must
  // arrive together, or its header would repeat.
  std::optional<bool> section;
  for (const EditorDestination::Row& row : rows) {
    if (section != row.places) {
      section = row.places;
      auto* header = new QLabel(row.places ? QStringLiteral("Lists & Projects")
                                           : QStringLiteral("Tasks"),
                                list_);
      QFont font = captionFont(z);
      font.setWeight(QFont::DemiBold);
      header->setFont(font);
      QPalette tone = header->palette();
      tone.setColor(QPalette::WindowText, secondary(this));
      header->setPalette(tone);
      header->setContentsMargins(6, 6, 6, 2);
      layout->addWidget(header);
      headers_.push_back(header);
    }
    auto* button = new DestinationRow(row, picker_.isChosen(row),
                                      picker_.isHighlighted(row), list_);
    // The click handler keeps a copy of the id, because rows is local and is gone by the time of a
    // click.
    const EditorDestination::Id id = row.id;
    connect(button, &QAbstractButton::clicked, this,
            [this, id] { picker_.choose(id); });
    layout->addWidget(button);
    rows_.push_back(button);
    if (button->highlighted()) highlighted = button;
  }
  layout->addStretch(1);
  empty_->setVisible(rows.empty());
  empty_->setGeometry(scroll_->viewport()->rect());
  if (highlighted != nullptr) {
    // The new rows have no positions until the layout has run; adjustSize() makes it run, so
    // scrolling aims at the real place of the highlighted row.
    list_->adjustSize();
    scroll_->ensureWidgetVisible(highlighted, 0, 0);
  }
}

bool DestinationPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) {
      // Tests four named modifiers instead of comparing with none, because macOS also sets the
      // keypad modifier on arrow keys.
      const bool modified =
          (key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier |
                               Qt::ControlModifier | Qt::MetaModifier)) != 0;
      // A key the picker uses stops here. If it reports false, the key goes on to the search line
      // as usual.
      if (picker_.moveHighlight(key->key() == Qt::Key_Down ? 1 : -1,
                                modified)) {
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

void DestinationPanel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first rebuild() ran in the constructor, before the viewport had its final size, so the
  // label is fitted again.
  empty_->setGeometry(scroll_->viewport()->rect());
  search_->setFocus();
}

DestinationButton::DestinationButton(EditorDestination& picker, QWidget* parent)
    : QAbstractButton(parent), picker_(picker) {
  setObjectName(QStringLiteral("destinationField"));
  setToolTip(EditorDestination::helpText());
  setCursor(Qt::ArrowCursor);
  shortcut_ =
      new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), this);
  shortcut_->setContext(Qt::WindowShortcut);
  // Only flips the state in the model; sync() does the opening or closing once changed arrives.
  auto toggle = [this] { picker_.setShowing(!picker_.showing()); };
  connect(shortcut_, &QShortcut::activated, this, toggle);
  connect(this, &QAbstractButton::clicked, this, toggle);
  connect(&picker_, &EditorDestination::changed, this,
          &DestinationButton::sync);
  sync();
}

DestinationButton::~DestinationButton() {
  // The popup is a child and is deleted by the base class destructor, after this class's members
  // are gone. Without its filter, events from that teardown do not come back here.
  if (popover_) popover_->removeEventFilter(this);
}

DestinationPanel* DestinationButton::panel() const {
  return popover_ ? popover_->findChild<DestinationPanel*>() : nullptr;
}

void DestinationButton::sync() {
  setAccessibleName(picker_.accessibleName());
  // The size hint depends on the title, so the surrounding layout has to ask again.
  updateGeometry();
  update();
  // Compares the wanted state with the actual one, so a change of query or highlight only repaints
  // the button and leaves an open popup alone.
  if (picker_.showing() == !popover_.isNull()) return;
  if (!picker_.showing()) {
    QFrame* open = popover_.data();
    // The pointer and the filter go before hide(), so the Hide event does not call setShowing()
    // again. deleteLater() is needed because this can run inside an event of the popup or its
    // children.
    popover_.clear();
    open->removeEventFilter(this);
    open->hide();
    open->deleteLater();
    return;
  }
  auto* frame = new QFrame(this, Qt::Popup);
  frame->setObjectName(QStringLiteral("destinationPopover"));
  frame->setFrameShape(QFrame::StyledPanel);
  // The press that closes the popup is not replayed to the widget below it. Otherwise a click on
  // this button would close the popup and open it again.
  frame->setAttribute(Qt::WA_NoMouseReplay);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new DestinationPanel(picker_, frame));
  // A popup is a window of its own, so the button's window-wide shortcut does not cover it; this
  // one closes it with the same keys.
  auto* again =
      new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), frame);
  connect(again, &QShortcut::activated, this,
          [this] { picker_.setShowing(false); });
  popover_ = frame;
  frame->installEventFilter(this);
  frame->adjustSize();
  frame->move(mapToGlobal(QPoint(0, height())));
  frame->show();
}

bool DestinationButton::eventFilter(QObject* watched, QEvent* event) {
  // Dismissed by a click outside: closed, nothing else changes.
  if (watched == popover_.data() && event->type() == QEvent::Hide) {
    picker_.setShowing(false);
  }
  return QAbstractButton::eventFilter(watched, event);
}

QSize DestinationButton::sizeHint() const {
  const double z = common::textZoomOf(this);
  const int symbol = fontMetrics().height();
  const int chevron = QFontMetrics(captionFont(z)).height();
  // Symbol, gap, title, gap, chevron: with a font height of 16, a title 80 wide and a caption
  // height of 13 this is 16 + 5 + 80 + 5 + 13 = 119. paintEvent() draws both icons a little
  // smaller, so at this width the title is not shortened.
  return {symbol + 5 + fontMetrics().horizontalAdvance(picker_.title()) + 5 +
              chevron,
          fontMetrics().height() + 4};
}

void DestinationButton::paintEvent(QPaintEvent*) {
  const double z = common::textZoomOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int symbol = fontMetrics().height() - 2;
  const int chevron = QFontMetrics(captionFont(z)).height() - 4;
  const int middle = height() / 2;
  common::IconCatalog::paint(painter, picker_.symbol(),
                             QRectF(0, middle - symbol / 2.0, symbol, symbol),
                             accent(this));
  const int textLeft = symbol + 5;
  // The title gets what the icons and gaps leave. When the button is too narrow it is shortened in
  // the middle, which keeps its start and end readable.
  const int textWidth = width() - textLeft - 5 - chevron;
  painter.setPen(palette().color(QPalette::ButtonText));
  painter.drawText(
      QRect(textLeft, 0, textWidth, height()), Qt::AlignLeft | Qt::AlignVCenter,
      fontMetrics().elidedText(picker_.title(), Qt::ElideMiddle, textWidth));
  common::IconCatalog::paint(
      painter, QStringLiteral("chevron.down"),
      QRectF(width() - chevron, middle - chevron / 2.0, chevron, chevron),
      secondary(this));
}

}  // namespace orvanta::ui::editor
