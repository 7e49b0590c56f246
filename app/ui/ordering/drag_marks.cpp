/*
 * Paints the marks a task drag leaves on widgets and carries one row's drag from payload to end.
 * The painting functions take font, palette, text zoom and layout direction from the widget they
 * draw on, and mirror their left and right edges in right-to-left layouts. runRowDrag reports the
 * initial phase, then keeps a record of the drag while runDrag blocks, and reports the end from
 * its own copies. reportDragMoving reads that record, so it can be called from the drag's signal
 * or from a drop target without knowing which row is dragged, and does nothing when no record is
 * set.
 */
#include "ui/ordering/drag_marks.h"

#include <QDrag>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <optional>
#include <string>

#include "ordering/drag_activity.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_zoom.h"
#include "ui/ordering/drag_runner.h"

namespace orvanta::ui::ordering {
namespace {

namespace model = orvanta::ordering;

// Sizes in points at zoom 1.
constexpr double kCaption2 = 11;
constexpr double kCallout = 12;
constexpr double kStripHeight = 44;
constexpr double kStripInset = 8;
constexpr double kGap = 6;

// Passes the length along, because a string_view need not end in a null character.
QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QFont fontOf(const QWidget& widget, double pixels, QFont::Weight weight) {
  QFont font = widget.font();
  // Held at 1 or more, since Qt takes only pixel sizes above zero.
  font.setPixelSize(
      std::max(1, common::scaledLength(pixels, common::textZoomOf(&widget))));
  font.setWeight(weight);
  return font;
}

QColor accent(const QWidget& widget) {
  return widget.palette().color(QPalette::Highlight);
}

QColor faded(const QWidget& widget, double alpha) {
  QColor color = widget.palette().color(QPalette::Text);
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

bool rightToLeft(const QWidget& widget) {
  return widget.layoutDirection() == Qt::RightToLeft;
}

// The drag runDrag is running from a row, for its active reports.
struct RunningRowDrag {
  model::TaskDragActivity::Session session = 0;
  engine::Item item;
  std::string scope;
  engine::LibrarySnapshot library;
};

// Holds a value only while runRowDrag is inside runDrag. Returned by reference, so that runRowDrag
// can set it and put the earlier one back.
std::optional<RunningRowDrag>& runningRowDrag() {
  static std::optional<RunningRowDrag> running;
  return running;
}

// The session serial each drag of a row reports.
model::TaskDragActivity::Session nextSession() {
  static model::TaskDragActivity::Session serial = 0;
  // Counts before returning: the first session is 1, and the 0 that RunningRowDrag starts with is
  // not handed out.
  return ++serial;
}

}  // namespace

void paintInsertion(QPainter& painter, const QWidget& on, const QRect& row,
                    const model::InsertionFeedback& line) {
  const QFont font = fontOf(on, kCaption2, QFont::Bold);
  const QFontMetricsF metrics(font);
  const QString label = qs(line.label);
  const double labelWidth = metrics.horizontalAdvance(label);
  const double height = metrics.height();
  // QRect::bottom() is the last pixel inside the row, so 1 is added to reach its edge. A row from
  // 0 with height 40 has bottom 39; a label 14 high then starts at 26 and ends flush at 40.
  const double top = line.atTop ? row.top() : row.bottom() + 1 - height;
  const bool rtl = rightToLeft(on);
  const double start =
      rtl ? row.right() + 1 - line.inset : row.left() + line.inset;
  // The bar takes what inset, gap and label leave. Left to right in a row 400 wide from 0, with
  // inset 20 and a label 60 wide, it is 314 long: bar 20 to 334, label 340 to 400. A narrow row
  // gives 0, not a negative length.
  const double barLength =
      std::max(0.0, row.width() - line.inset - kGap - labelWidth);
  // Two pixels thick and centred on the label's height. Right to left, `start` is the bar's right
  // end, so its length is taken off to find the left one.
  const QRectF bar(rtl ? start - barLength : start, top + height / 2 - 1,
                   barLength, 2);
  const QRectF text(rtl ? bar.left() - kGap - labelWidth : bar.right() + kGap,
                    top, labelWidth, height);
  painter.save();
  painter.fillRect(bar, accent(on));
  painter.setFont(font);
  painter.setPen(accent(on));
  painter.drawText(text, Qt::AlignCenter, label);
  painter.restore();
}

QRect insideBadgeRect(const QWidget& on, const QRect& row,
                      const model::InsideBadge& badge) {
  // Rounded to the nearest pixel, 135.6 giving 136, and no wider than the row.
  const int width = std::min(row.width(), static_cast<int>(badge.width + 0.5));
  return {rightToLeft(on) ? row.left() : row.right() + 1 - width, row.top(),
          width, row.height()};
}

void paintInsideBadge(QPainter& painter, const QWidget& on, const QRect& row,
                      const model::InsideBadge& badge) {
  const bool rtl = rightToLeft(on);
  const QRectF frame(rtl ? row.left() : row.right() + 1 - badge.width,
                     row.top(), badge.width, row.height());
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath capsule;
  const double radius = frame.height() / 2;
  // Drawn one pixel in, so the hairline stays inside the frame. The radius is half the full
  // height, a little more than the inset rectangle can hold; Qt limits it, which leaves fully
  // round ends.
  capsule.addRoundedRect(frame.adjusted(1, 1, -1, -1), radius, radius);
  if (badge.filled) {
    painter.fillPath(capsule, accent(on));
  } else {
    // The material: the base colour, nearly opaque, with a hairline.
    QColor material = on.palette().color(QPalette::Base);
    material.setAlphaF(0.92F);
    painter.fillPath(capsule, material);
    painter.setPen(QPen(faded(on, 0.15), 1));
    painter.drawPath(capsule);
  }
  const QColor ink =
      badge.filled ? QColor(Qt::white) : on.palette().color(QPalette::Text);
  QFont font = fontOf(on, kCallout, QFont::Medium);
  const QString label = QString::fromUtf8(model::kMoveInside);
  const double room = frame.width() - 2 * kGap;
  // Shrinks down to 0.8 of its size before the text is cut.
  for (double scale = 1.0; scale > 0.79; scale -= 0.05) {
    // The scales are 1, 0.95, 0.9, 0.85 and 0.8. The bounds 0.79 and 0.81 stand either side of the
    // last one, because repeated subtraction does not land on 0.8 exactly. A font of 12 pixels is
    // tried at 12, 11, 11, 10 and 10.
    QFont tried = font;
    tried.setPixelSize(
        std::max(1, static_cast<int>(font.pixelSize() * scale + 0.5)));
    const QFontMetricsF m(tried);
    // The symbol is as wide as the font is high and stands 4 pixels from the text. The last scale
    // is taken even if it does not fit; the text is then elided below.
    if (m.height() + 4 + m.horizontalAdvance(label) <= room || scale < 0.81) {
      font = tried;
      break;
    }
  }
  const QFontMetricsF metrics(font);
  const double icon = metrics.height();
  // What the symbol and its gap leave, down to 0 in a very small badge.
  const double textWidth = std::min(metrics.horizontalAdvance(label),
                                    std::max(0.0, room - icon - 4));
  // Centres symbol and text as one group. With a symbol of 14 and text of 70 the group is 88 wide,
  // so in a frame from 0 to 136 it starts at 68 - 44 = 24.
  const double left = frame.center().x() - (icon + 4 + textWidth) / 2;
  const double y = frame.center().y();
  common::IconCatalog::paint(painter, QStringLiteral("arrow.turn.down.right"),
                             QRectF(left, y - icon / 2, icon, icon), ink);
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(
      QRectF(left + icon + 4, frame.top(), textWidth, frame.height()),
      Qt::AlignVCenter | Qt::AlignLeft,
      metrics.elidedText(label, Qt::ElideRight, textWidth));
  painter.restore();
}

void paintEndStrip(QPainter& painter, const QWidget& on, const QRect& area,
                   const QString& title, bool targeted) {
  const double z = common::textZoomOf(&on);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF strip = QRectF(area);
  if (targeted) {
    QColor fill = accent(on);
    fill.setAlphaF(0.12F);
    QPainterPath path;
    path.addRoundedRect(strip, 6, 6);
    painter.fillPath(path, fill);
  }
  const QColor ink = targeted ? accent(on) : faded(on, 0.55);
  const QFont font = fontOf(on, kCallout, QFont::Normal);
  const QFontMetricsF metrics(font);
  const double icon = metrics.height();
  const double pad = kStripInset * z;
  const bool rtl = rightToLeft(on);
  const double y = strip.center().y();
  // The symbol stands at the leading end, its side equal to the font's height.
  const QRectF iconRect(rtl ? strip.right() - pad - icon : strip.left() + pad,
                        y - icon / 2, icon, icon);
  common::IconCatalog::paint(painter, QStringLiteral("arrow.turn.down.right"),
                             iconRect, ink);
  // The text fills the space between the symbol and the far padding. At zoom 1, left to right, a
  // strip 300 wide with a symbol of 14 has the symbol at 8 to 22 and the text at 28 to 292; longer
  // titles are elided.
  const double textLeft = rtl ? strip.left() + pad : iconRect.right() + kGap;
  const double textRight = rtl ? iconRect.left() - kGap : strip.right() - pad;
  const QRectF textRect(textLeft, strip.top(),
                        std::max(0.0, textRight - textLeft), strip.height());
  painter.setFont(font);
  painter.setPen(ink);
  painter.drawText(textRect,
                   Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft),
                   metrics.elidedText(title, Qt::ElideRight, textRect.width()));
  painter.restore();
}

int endStripHeight(const QWidget& on) {
  const int text = QFontMetrics(fontOf(on, kCallout, QFont::Normal)).height();
  // A tall font can outgrow the scaled height: text 40 pixels high needs 48, more than 44.
  return std::max(common::scaledLength(kStripHeight, common::textZoomOf(&on)),
                  text + 8);
}

void runRowDrag(QWidget& source, const model::TaskOrderRow& row,
                const QPixmap& picture, QPoint hotSpot) {
  const std::optional<model::TaskDrag> payload = row.payload();
  // Returns before any report, so a row without a payload leaves no unmatched phase in the
  // activity.
  if (!payload.has_value()) return;
  // Copies: the phase reports rebuild what the row points into.
  RunningRowDrag running{nextSession(), row.item(), row.inputs().scope,
                         *row.inputs().library};
  // A child of `source`, so it is deleted with that widget, even in the middle of the drag.
  auto* drag = new QDrag(&source);
  // The QDrag takes ownership of the mime data, hence the release.
  drag->setMimeData(model::toMimeData(*payload).release());
  drag->setPixmap(picture);
  drag->setHotSpot(hotSpot);
  model::TaskDragActivity& activity = model::TaskDragActivity::shared();
  activity.report(model::DragPhase::kInitial, running.session, running.item,
                  running.scope, running.library);
  std::optional<RunningRowDrag>& current = runningRowDrag();
  // Kept for a drag begun while another runs, so that the outer drag's record can be put back.
  const std::optional<RunningRowDrag> outer = std::move(current);
  // Copied, not moved: the report of the end still needs `running`.
  current = running;
  // The platform tells the source when the target under the pointer
  // changes: the drag is active.
  QObject::connect(drag, &QDrag::targetChanged, &source,
                   [] { reportDragMoving(); });
  // The source may go while the drag runs (a new library rebuilds rows).
  const QPointer<QDrag> guard(drag);
  // Blocks until the drag is over, and events handled meanwhile may delete `source` and `drag`.
  // Below here only local copies, the shared activity and the guarded pointer are used.
  runDrag(*drag, Qt::MoveAction);
  current = outer;
  activity.report(model::DragPhase::kEnded, running.session, running.item,
                  running.scope, running.library);
  if (guard) guard->deleteLater();
}

std::vector<std::string> ownDraggedIds(const QMimeData* data) {
  std::vector<std::string> ids;
  // Mime data from elsewhere is not even parsed. An own drag gives one id, or none if its payload
  // can't be read.
  if (!isOwnDrag(data)) return ids;
  if (std::optional<model::TaskDrag> drag = model::fromMimeData(data)) {
    ids.push_back(std::move(drag->id));
  }
  return ids;
}

void reportDragMoving() {
  const std::optional<RunningRowDrag>& running = runningRowDrag();
  // runDrag can also be called without runRowDrag, and then there is no row to report.
  if (!running.has_value()) return;
  model::TaskDragActivity::shared().report(model::DragPhase::kActive,
                                           running->session, running->item,
                                           running->scope, running->library);
}

}  // namespace orvanta::ui::ordering
