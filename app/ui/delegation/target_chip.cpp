/*
 * Draws a delegation target as a capsule-shaped button that can be switched on, and lays such
 * buttons out in lines that wrap. A chip's target decides its label, kind word and mark, and its
 * on state decides the label's weight and the colours. The size hints and the painting use the
 * same font and length helpers, so a change to the drawing must be matched in the measuring. The
 * layout likewise uses one arranging function both to report its height and to place its items,
 * which keeps the two in agreement.
 */
#include "ui/delegation/target_chip.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <utility>

#include "delegation/agent_names.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::delegation {
namespace {

namespace rules = orvanta::delegation;

// Lengths before zoom; each goes through common::scaledLength where it is used.
constexpr double kInset = 10;
constexpr double kHeight = 28;
constexpr double kSpacing = 6;
constexpr double kAvatar = 18;
constexpr double kSymbol = 14;  // the "cpu" symbol beside a 12-point label

// The size is kept at 1 or more because QFont does not accept a pixel size of zero.
QFont systemFont(double size, double zoom) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(std::max(1, common::scaledLength(size, zoom)));
  return font;
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

}  // namespace

TargetChip::TargetChip(rules::DelegateTo to, double zoom,
                       std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), to_(std::move(to)), zoom_(zoom) {
  // A click flips the checked state before `clicked` is sent, so `action` runs with the new state
  // already set.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  // Reads `to_`, since `to` has been moved from. The object name is the target's key, by which a
  // chip can be found.
  setObjectName(QString::fromStdString(rules::targetKey(to_)));
  setText(label());
  const bool person = std::holds_alternative<rules::PersonTarget>(to_);
  setAccessibleName(label() + (person ? QStringLiteral(", person")
                                      : QStringLiteral(", agent")));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  if (action) connect(this, &QAbstractButton::clicked, this, std::move(action));
}

// An unchanged state returns early and so asks for no new layout.
void TargetChip::setOn(bool on) {
  if (on == isChecked()) return;
  setChecked(on);
  // The label's weight changes the width.
  updateGeometry();
}

QString TargetChip::label() const {
  if (const auto* agent = std::get_if<rules::AgentTarget>(&to_)) {
    return QString::fromStdString(rules::agentDisplayName(agent->name));
  }
  if (const auto* person = std::get_if<rules::PersonTarget>(&to_)) {
    return QString::fromStdString(person->address);
  }
  return QStringLiteral("Any agent");
}

// Empty for the pool. The measuring and the painting both test for that and then leave out the
// word and the gap before it.
QString TargetChip::kind() const {
  if (std::holds_alternative<rules::AgentTarget>(to_)) {
    return QStringLiteral("agent");
  }
  if (std::holds_alternative<rules::PersonTarget>(to_)) {
    return QStringLiteral("person");
  }
  return {};
}

// Depends on the on state, so the width must be measured again whenever that state changes.
QFont TargetChip::labelFont() const {
  QFont font = systemFont(13, zoom_);
  if (on()) font.setWeight(QFont::DemiBold);
  return font;
}

QFont TargetChip::kindFont() const { return systemFont(12, zoom_); }

int TargetChip::horizontalInset() const {
  return common::scaledLength(kInset, zoom_);
}

int TargetChip::markWidth() const {
  return common::scaledLength(
      std::holds_alternative<rules::PoolTarget>(to_) ? kSymbol : kAvatar,
      zoom_);
}

// The ideal width without the insets. At zoom 1 an agent chip takes 18 + 6 + label + 6 + kind
// word, and the pool chip 14 + 6 + label.
int TargetChip::contentWidth() const {
  const int gap = common::scaledLength(kSpacing, zoom_);
  int width =
      markWidth() + gap + QFontMetrics(labelFont()).horizontalAdvance(label());
  if (const QString k = kind(); !k.isEmpty()) {
    width += gap + QFontMetrics(kindFont()).horizontalAdvance(k);
  }
  return width;
}

QSize TargetChip::sizeHint() const {
  return {contentWidth() + 2 * horizontalInset(),
          common::scaledLength(kHeight, zoom_)};
}

// Room for the mark and the insets only, so a chip can be made narrower than its text; paintEvent
// then shortens the label.
QSize TargetChip::minimumSizeHint() const {
  return {2 * horizontalInset() + markWidth(),
          common::scaledLength(kHeight, zoom_)};
}

void TargetChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor accent = palette().color(QPalette::Highlight);
  const QColor primary = palette().color(QPalette::WindowText);
  const QColor secondary = common::tintColor(workspace::Tint::secondary, this);

  // The capsule, stroked inside its edge.
  const double line = on() ? 1.5 : 1.0;
  const QRectF outer = QRectF(rect());
  const QRectF stroked =
      outer.adjusted(line / 2, line / 2, -line / 2, -line / 2);
  const double radius = stroked.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(on() ? withAlpha(accent, 0.12) : withAlpha(primary, 0.04));
  painter.drawRoundedRect(outer, outer.height() / 2, outer.height() / 2);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(on() ? accent : withAlpha(primary, 0.12), line));
  painter.drawRoundedRect(stroked, radius, radius);

  const int gap = common::scaledLength(kSpacing, zoom_);
  const int mark = markWidth();
  const double middle = outer.center().y();
  int x = horizontalInset();
  if (std::holds_alternative<rules::PoolTarget>(to_)) {
    common::IconCatalog::paint(painter, QStringLiteral("cpu"),
                               QRectF(x, middle - mark / 2.0, mark, mark),
                               primary);
  } else {
    const QRectF circle(x, middle - mark / 2.0, mark, mark);
    const bool agent = std::holds_alternative<rules::AgentTarget>(to_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(agent ? withAlpha(accent, 0.8) : secondary);
    painter.drawEllipse(circle);
    QFont initialFont = systemFont(10, zoom_);
    initialFont.setWeight(QFont::Bold);
    painter.setFont(initialFont);
    painter.setPen(Qt::white);
    const QString name = label();
    const QString initial = name.isEmpty() ? QString() : name.left(1).toUpper();
    painter.drawText(circle, Qt::AlignCenter, initial);
  }
  x += mark + gap;

  const QString k = kind();
  const int kindWidth =
      k.isEmpty() ? 0 : QFontMetrics(kindFont()).horizontalAdvance(k);
  // The label gets what the mark, the insets and the kind word leave, and is the only part to be
  // shortened. At zoom 1, in a chip 200 wide with a kind word of 30, x is 34 and the room is 200 -
  // 10 - 34 - 36 = 120.
  const int room = std::max(
      0, width() - horizontalInset() - x - (k.isEmpty() ? 0 : gap + kindWidth));
  const QFont font = labelFont();
  const QFontMetrics metrics(font);
  // Elided only when offered less than its ideal width: the eliding's own
  // measure rounds differently.
  const QString shown = metrics.horizontalAdvance(label()) <= room
                            ? label()
                            : metrics.elidedText(label(), Qt::ElideRight, room);
  painter.setFont(font);
  painter.setPen(primary);
  // Measured from the text as shown, so the kind word follows directly after a shortened label.
  const int labelWidth = metrics.horizontalAdvance(shown);
  painter.drawText(QRectF(x, 0, labelWidth, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, shown);
  x += labelWidth;
  if (!k.isEmpty()) {
    painter.setFont(kindFont());
    painter.setPen(secondary);
    painter.drawText(QRectF(x + gap, 0, kindWidth, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, k);
  }
}

// Fills lines from left to right, with frames relative to (0, 0) and one for each size, in order.
// An item wider than the line is cut to its width: 150 in a width of 100 becomes 100.
ChipFlow::Lines ChipFlow::arrange(const std::vector<QSize>& sizes, int width) {
  Lines lines;
  int x = 0;
  int y = 0;
  for (const QSize& size : sizes) {
    const int w = std::min(size.width(), width);
    const int h = size.height();
    // The test for x > 0 lets the first item of a line stay there, so no empty line is made. With
    // width 100, items of 60 and 50 take two lines.
    if (x > 0 && x + w > width) {
      x = 0;
      y = lines.bottom + kGap;
    }
    lines.frames.emplace_back(x, y, w, h);
    lines.bottom = std::max(lines.bottom, y + h);
    x += w + kGap;
  }
  return lines;
}

ChipFlow::ChipFlow(QWidget* parent) : QLayout(parent) {
  setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and takeAt(0) returns null once none are left, which ends the loop.
// Deleting a widget's item does not delete the widget.
ChipFlow::~ChipFlow() {
  while (QLayoutItem* item = takeAt(0)) delete item;
}

void ChipFlow::addItem(QLayoutItem* item) { items_.append(item); }

int ChipFlow::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* ChipFlow::itemAt(int index) const {
  return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

// Hands the item over to the caller, who must delete it. An index out of range gives null, as Qt
// expects from a layout.
QLayoutItem* ChipFlow::takeAt(int index) {
  return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

Qt::Orientations ChipFlow::expandingDirections() const { return {}; }

std::vector<QSize> ChipFlow::idealSizes() const {
  std::vector<QSize> sizes;
  sizes.reserve(items_.size());
  for (const QLayoutItem* item : items_) {
    // A hidden widget's item counts as empty. It keeps a zero size in the list, so that indexes
    // still match `items_`.
    if (item->isEmpty()) {
      sizes.emplace_back(0, 0);
    } else {
      sizes.push_back(item->sizeHint());
    }
  }
  return sizes;
}

int ChipFlow::heightForWidth(int width) const {
  return arrange(idealSizes(), width).bottom;
}

// No width is known at this point, so the height is worked out for a fixed one.
QSize ChipFlow::sizeHint() const {
  return {kFallbackWidth, heightForWidth(kFallbackWidth)};
}

// Zero, so the chips do not stop the parent from getting narrower.
QSize ChipFlow::minimumSize() const { return {0, 0}; }

void ChipFlow::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  // Same sizes and same function as in heightForWidth, so the lines fit the height reported for
  // this width. The frames are then moved to the corner of `rect`.
  const Lines lines = arrange(idealSizes(), rect.width());
  for (int i = 0; i < items_.size(); ++i) {
    items_.at(i)->setGeometry(lines.frames.at(static_cast<std::size_t>(i))
                                  .translated(rect.topLeft()));
  }
}

}  // namespace orvanta::ui::delegation
