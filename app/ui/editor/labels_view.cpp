/*
 * Lays out label chips and a text field in wrapping rows and keeps them in step with an
 * EditorLabels model. Typed text, Return, a chip's close button and menu picks go to the model,
 * and its labelsChanged signal leads back to refresh(), which refills the flow when the tokens
 * differ from the chips. refresh() can also arm the flow, whose next setGeometry() turns old and
 * new frames into moves that a 0-to-1 animation plays through place(). Arming has to come before
 * that layout pass, since the pass consumes the flag.
 */
#include "ui/editor/labels_view.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "list/ordering.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/springs.h"
#include "ui/common/text_zoom.h"
#include "ui/editor/fonts.h"

namespace orvanta::ui::editor {

namespace {

// kHeight and kClose are scaled by the text zoom where they are used; kLeading, kTrailing and kGap
// stay plain pixels at any zoom.
constexpr int kHeight = 21;
constexpr int kLeading = 9;
constexpr int kTrailing = 3;
constexpr int kGap = 3;
constexpr int kClose = 17;

QColor accent(const QWidget* widget) {
  return common::tintColor(workspace::Tint::blue, widget);
}

}  // namespace

// The animation carries just a share from 0 to 1. The frames live in moves_, so new targets need
// no new key values.
LabelFlow::LabelFlow(QWidget* parent) : QLayout(parent) {
  motion_.setStartValue(0.0);
  motion_.setEndValue(1.0);
  motion_.setDuration(kMoveMilliseconds);
  QEasingCurve spring;
  // QEasingCurve takes a plain function pointer here, which is why springShare() is static.
  spring.setCustomType(&LabelFlow::springShare);
  motion_.setEasingCurve(spring);
  QObject::connect(&motion_, &QVariantAnimation::valueChanged, this,
                   [this](const QVariant& share) { place(share.toReal()); });
}

qreal LabelFlow::springShare(qreal progress) {
  return common::criticalSpringShare(progress, 0.16,
                                     kMoveMilliseconds / 1000.0);
}

// Mixes position and size in whole pixels: from 10 to 21 at share 0.5 gives 10 + lround(5.5) = 16.
// Share 0 gives exactly the start frame, share 1 exactly the target.
void LabelFlow::place(qreal share) {
  for (const Move& move : moves_) {
    // A chip can be deleted while its move runs; the QPointer is null then.
    if (move.widget.isNull()) continue;
    const auto mix = [share](int from, int to) {
      return from + static_cast<int>(std::lround((to - from) * share));
    };
    move.widget->setGeometry(
        QRect(QPoint(mix(move.from.x(), move.to.x()),
                     mix(move.from.y(), move.to.y())),
              QSize(mix(move.from.width(), move.to.width()),
                    mix(move.from.height(), move.to.height()))));
  }
}

// The items belong to the flow and are deleted here; their widgets belong to the parent widget and
// are not.
LabelFlow::~LabelFlow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

// The caller takes ownership of the item. The null result on an empty list is what ends the loops
// that call takeAt(0).
QLayoutItem* LabelFlow::takeAt(int index) {
  if (index < 0 || index >= items_.size()) return nullptr;
  return items_.takeAt(index);
}

// Pushes one size per item in item order, because setGeometry() looks up the frame of item i at
// index i.
orvanta::editor::LabelFlowFrames LabelFlow::frames(int width) const {
  std::vector<QSize> sizes;
  sizes.reserve(items_.size());
  for (QLayoutItem* item : items_) {
    // The widget's own hint: the item's cached one can predate its font.
    QWidget* widget = item->widget();
    sizes.push_back(widget != nullptr ? widget->sizeHint() : item->sizeHint());
  }
  return orvanta::editor::labelFlowFrames(sizes, width);
}

QSize LabelFlow::sizeHint() const {
  // The height depends on the width, so until a layout has given one, the rows are worked out for
  // 100 px.
  const int width = geometry().width() > 0 ? geometry().width() : 100;
  return {width, frames(width).height};
}

QSize LabelFlow::minimumSize() const { return {0, frames(100).height}; }

void LabelFlow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  const orvanta::editor::LabelFlowFrames flow = frames(rect.width());
  // Read before stop() below: a layout during a move counts as animated even without a new
  // request.
  const bool moving = motion_.state() == QAbstractAnimation::Running;
  const bool animate = animateNext_ || moving;
  animateNext_ = false;
  std::vector<Move> moves;
  std::vector<std::pair<QPointer<QWidget>, QRect>> placed;
  for (int i = 0; i < items_.size(); ++i) {
    const QRect to = flow.frames[i].translated(rect.topLeft());
    QWidget* widget = items_[i]->widget();
    if (widget == nullptr) {
      items_[i]->setGeometry(to);
      continue;
    }
    // A new widget has no earlier place in the flow. Starting from its current geometry would make
    // it slide in from wherever it was created.
    const bool known = std::any_of(
        placed_.begin(), placed_.end(),
        [widget](const auto& entry) { return entry.first == widget; });
    // The live geometry lets an interrupted move go on from midway, without a jump back to its old
    // start.
    moves.push_back({widget, animate && known ? widget->geometry() : to, to});
    placed.emplace_back(widget, to);
  }
  // Start frames are left out of the comparison. They can differ between passes during a move, and
  // restarting for that would drag the move out.
  const bool sameTargets =
      moving && moves.size() == moves_.size() &&
      std::equal(moves.begin(), moves.end(), moves_.begin(),
                 [](const Move& a, const Move& b) {
                   return a.widget == b.widget && a.to == b.to;
                 });
  placed_ = std::move(placed);
  // A layout pass over the same frames leaves a running move alone.
  if (sameTargets) return;
  motion_.stop();
  // Must be set before place() and start(), which work on moves_. Widgets with equal start and
  // target, such as new ones, reach their final frame with place(0).
  moves_ = std::move(moves);
  place(0);
  const bool still = std::all_of(moves_.begin(), moves_.end(),
                                 [](const Move& m) { return m.from == m.to; });
  if (animate && !still) {
    motion_.start();
  } else {
    place(1);
  }
}

// The close button calls remove unchecked, so it must hold a function. The tooltip carries the
// full text because the painted one may be elided.
LabelChip::LabelChip(QString text, std::function<void()> remove,
                     QWidget* parent)
    : QWidget(parent), text_(std::move(text)) {
  const double z = common::textZoomOf(parent);
  QFont font = calloutFont(z);
  font.setWeight(QFont::Medium);
  setFont(font);
  setToolTip(text_);
  setAccessibleName(text_);
  close_ = new QToolButton(this);
  close_->setAutoRaise(true);
  close_->setIcon(
      common::IconCatalog::icon(QStringLiteral("xmark"), accent(parent)));
  close_->setIconSize(
      QSize(common::scaledLength(9, z), common::scaledLength(9, z)));
  close_->setFixedSize(common::scaledLength(kClose, z),
                       common::scaledLength(kHeight, z));
  close_->setStyleSheet(QStringLiteral("border: none; background: none"));
  const QString help =
      orvanta::editor::EditorLabels::removeHelp(text_.toStdString());
  close_->setToolTip(help);
  close_->setAccessibleName(help);
  connect(close_, &QToolButton::clicked, this, std::move(remove));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// With a 40 px text and a 17 px button the width is 9 + 40 + 3 + 17 + 3 = 72.
QSize LabelChip::sizeHint() const {
  const int textWidth = fontMetrics().horizontalAdvance(text_);
  return {kLeading + textWidth + kGap + close_->width() + kTrailing,
          close_->height()};
}

// The button is in no layout, so it is kept at the right edge by hand.
void LabelChip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  close_->move(width() - kTrailing - close_->width(), 0);
}

void LabelChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = accent(this);
  fill.setAlphaF(0.1);
  const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
  painter.setPen(accent(this));
  // Reverses the sum in sizeHint(): 72 - 9 - 3 - 17 - 3 leaves the 40 px the text needs. A very
  // narrow chip makes this negative, hence the clamps to 0 below.
  const int room = width() - kLeading - kGap - close_->width() - kTrailing;
  // Elided only when narrowed: the measure of the hint fits exactly.
  const QString shown =
      fontMetrics().horizontalAdvance(text_) <= room
          ? text_
          : fontMetrics().elidedText(text_, Qt::ElideMiddle, std::max(room, 0));
  painter.drawText(QRect(kLeading, 0, std::max(room, 0), height()),
                   Qt::AlignLeft | Qt::AlignVCenter, shown);
}

LabelsView::LabelsView(orvanta::editor::EditorLabels& labels,
                       LibraryLabels library, QWidget* parent)
    : QWidget(parent), labels_(labels), library_(std::move(library)) {
  setObjectName(labels.contexts() ? QStringLiteral("contextsField")
                                  : QStringLiteral("tagsField"));
  const double z = common::textZoomOf(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The flow needs a widget of its own, since this view's layout is the row that also holds the
  // menu button.
  flowHost_ = new QWidget(this);
  flow_ = new LabelFlow(flowHost_);
  flow_->setContentsMargins(0, 0, 0, 0);
  QSizePolicy grow(QSizePolicy::Expanding, QSizePolicy::Preferred);
  grow.setHeightForWidth(true);
  flowHost_->setSizePolicy(grow);
  // Top alignment here and on the menu button keeps both level with the first row when the chips
  // wrap.
  row->addWidget(flowHost_, 1, Qt::AlignTop);

  input_ = new QLineEdit(flowHost_);
  input_->setFrame(false);
  input_->setPlaceholderText(labels.prompt());
  input_->setAccessibleName(labels.accessibleName());
  input_->setToolTip(orvanta::editor::EditorLabels::fieldHelp());
  input_->setFixedHeight(common::scaledLength(kHeight, z));
  input_->setStyleSheet(QStringLiteral("background: transparent"));
  // textEdited is emitted for the user's edits but not for setText(), so refresh() can write the
  // field without feeding the text back to the model.
  connect(input_, &QLineEdit::textEdited, this, [this](const QString& text) {
    labels_.setInput(text.toStdString());
  });
  connect(input_, &QLineEdit::returnPressed, this,
          [this] { labels_.commitInput(); });

  menu_ = new QToolButton(this);
  menu_->setAutoRaise(true);
  menu_->setPopupMode(QToolButton::InstantPopup);
  menu_->setStyleSheet(
      QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  menu_->setIcon(
      common::IconCatalog::icon(QStringLiteral("plus.circle"), accent(parent)));
  menu_->setFixedHeight(common::scaledLength(kHeight, z));
  menu_->setToolTip(labels.menuHelp());
  menu_->setAccessibleName(labels.menuHelp());
  menu_->setMenu(new QMenu(menu_));
  row->addWidget(menu_, 0, Qt::AlignTop);

  connect(&labels_, &orvanta::editor::EditorLabels::labelsChanged, this,
          &LabelsView::refresh);
  refresh();
}

// The cast leaves out the text field, which can sit in the same flow.
std::vector<LabelChip*> LabelsView::chips() const {
  std::vector<LabelChip*> chips;
  for (int i = 0; i < flow_->count(); ++i) {
    if (auto* chip = qobject_cast<LabelChip*>(flow_->itemAt(i)->widget())) {
      chips.push_back(chip);
    }
  }
  return chips;
}

void LabelsView::refresh() {
  const orvanta::editor::EditorDraft::Labels labels = labels_.labels();
  std::vector<LabelChip*> old = chips();
  bool same = old.size() == labels.tokens.size();
  for (std::size_t i = 0; same && i < old.size(); ++i) {
    same = old[i]->text().toStdString() == labels.tokens[i];
  }
  if (!same) {
    // A chip stays with its token so that the flow can move it.
    std::unordered_map<std::string, LabelChip*> kept;
    for (LabelChip* chip : old) kept.emplace(chip->text().toStdString(), chip);
    while (QLayoutItem* item = flow_->takeAt(0)) delete item;
    // With chips a, b, c and tokens a, c, d, the chips of a and c are reused, d gets a new one,
    // and b stays in kept to be removed below.
    for (const std::string& token : labels.tokens) {
      LabelChip* chip = nullptr;
      if (auto found = kept.find(token); found != kept.end()) {
        chip = found->second;
        kept.erase(found);
      } else {
        chip = new LabelChip(
            QString::fromStdString(token),
            [this, token] { labels_.remove(token); }, flowHost_);
        // Applies the style now, so that the flow measures the chip with its final font.
        chip->ensurePolished();
      }
      flow_->addWidget(chip);
      chip->show();
    }
    // The chip's own close button may have led here, so deletion waits for the event loop; hiding
    // takes the chip off the screen at once.
    for (auto& [token, chip] : kept) {
      chip->hide();
      chip->deleteLater();
    }
    flow_->addWidget(input_);
    if (!reduceMotion_ && isVisible()) flow_->animateNextLayout();
  }
  const QString input = QString::fromStdString(labels.input);
  // setText() moves the cursor to the end and drops the undo history, so equal text is left alone.
  // Otherwise typing in the middle of a word would lose its place.
  if (input_->text() != input) input_->setText(input);

  const std::vector<std::string> options =
      labels_.menuOptions(library_ ? library_() : std::vector<std::string>{});
  QMenu* menu = menu_->menu();
  menu->clear();
  for (const std::string& option : options) {
    // The option is captured by value, because the list ends with this function and the action
    // lives on in the menu.
    menu->addAction(QString::fromStdString(option), this,
                    [this, option] { labels_.add(option); });
  }
  // menuButton() relies on this hidden state to report that nothing is on offer.
  menu_->setHidden(options.empty());
  updateGeometry();
}

std::vector<std::string> libraryLabels(const engine::LibrarySnapshot& library,
                                       bool contexts) {
  return contexts ? list::allContexts(library) : list::allTags(library);
}

}  // namespace orvanta::ui::editor
