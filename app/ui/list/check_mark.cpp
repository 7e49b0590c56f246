/*
 * Paints the round check control and a dashed ring, and keeps the timing that animates the check.
 * The geometry helpers hold no state: the tick's frame is derived from the mark's square, its path
 * is built inside that frame, then cut to the current progress. CheckProgress stores only start
 * times and works out the eased value from the clock whenever it is asked. Its timer just
 * announces frames and drops finished entries, so a late tick cannot distort the animation.
 */
#include "ui/list/check_mark.h"

#include <QEasingCurve>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "workspace/places.h"

namespace orvanta::ui::list {
namespace {

constexpr double kMark = 18;
constexpr double kRingWidth = 1.55;
constexpr double kTickWidth = 2;
constexpr double kDiscStart = 0.72;

// The ease-out curve: cubic Bézier (0, 0), (0.58, 1).
const QEasingCurve& easeOut() {
  // Built once, on first use. An easing spline has to end at (1, 1), which this single segment
  // does.
  static const QEasingCurve curve = [] {
    QEasingCurve c(QEasingCurve::BezierSpline);
    c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return c;
  }();
  return curve;
}

QRectF centred(const QRectF& frame, double width, double height) {
  return {frame.center().x() - width / 2, frame.center().y() - height / 2,
          width, height};
}

// The colour with its alpha scaled by `opacity`.
QColor faded(QColor color, double opacity) {
  color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
  return color;
}

}  // namespace

QPainterPath checkStroke(const QRectF& r) {
  QPainterPath path;
  path.moveTo(r.left(), r.center().y());
  path.lineTo(r.left() + 0.37 * r.width(), r.bottom());
  path.lineTo(r.right(), r.top());
  return path;
}

QPainterPath trimmedPath(const QPainterPath& path, double t) {
  QPainterPath out;
  t = std::clamp(t, 0.0, 1.0);
  if (t <= 0 || path.elementCount() == 0) return out;
  double total = 0;
  for (int i = 1; i < path.elementCount(); ++i) {
    if (path.elementAt(i).isLineTo()) {
      total += QLineF(path.elementAt(i - 1), path.elementAt(i)).length();
    }
  }
  // Second pass: spend `left` along the segments. For a 10 × 7 tick the segments are about 5.09
  // and 9.42 long, so t = 0.5 leaves 7.26; the first is copied whole and the second is cut after
  // 2.16, near (5.15, 5.39).
  double left = t * total;
  for (int i = 0; i < path.elementCount(); ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    if (!e.isLineTo()) {
      out.moveTo(e);
      continue;
    }
    const QLineF segment(path.elementAt(i - 1), e);
    // A zero-length segment gets in here only when the whole path has no length; taking its end
    // avoids dividing 0 by 0. At t = 1 rounding may leave `left` a hair too long, and the loop
    // then ends with the full path copied.
    if (segment.length() >= left) {
      out.lineTo(segment.length() > 0 ? segment.pointAt(left / segment.length())
                                      : segment.p2());
      break;
    }
    out.lineTo(e);
    left -= segment.length();
  }
  return out;
}

QRectF checkMarkRect(const QRectF& frame, double z) {
  return centred(frame, kMark * z, kMark * z);
}

QRectF checkTickRect(const QRectF& square, double z) {
  return centred(square, 10 * z, 7 * z);
}

void paintCheckMark(QPainter& painter, const QRectF& square, double progress,
                    bool hovered, bool reduced, common::Appearance appearance) {
  const double p = std::clamp(progress, 0.0, 1.0);
  // The zoom is recovered from the square: a width of 27 gives 1.5, hence a tick frame of 15 ×
  // 10.5.
  const double z = square.width() / kMark;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Between 0 and 1 both parts are drawn and cross-fade: at 0.25 the ring keeps 75% of its alpha
  // while the disc has 25% and 0.79 of its full size.
  if (p < 1) {
    const QColor ring =
        hovered
            ? common::tintColor(workspace::Tint::blue, appearance)
            : faded(common::tintColor(workspace::Tint::secondary, appearance),
                    0.59);
    QPen pen(faded(ring, 1 - p), kRingWidth, Qt::SolidLine, Qt::FlatCap,
             Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Stroked inside its bounds.
    painter.drawEllipse(square.adjusted(kRingWidth / 2, kRingWidth / 2,
                                        -kRingWidth / 2, -kRingWidth / 2));
  }
  if (p > 0) {
    const double scale = reduced ? 1.0 : kDiscStart + (1 - kDiscStart) * p;
    const QRectF disc =
        centred(square, square.width() * scale, square.height() * scale);
    const QColor green = common::tintColor(workspace::Tint::green, appearance);
    QLinearGradient fill(disc.topLeft(), disc.bottomLeft());
    fill.setColorAt(0, faded(green.lighter(115), p));
    fill.setColorAt(1, faded(green, p));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(disc);

    // The tick is opaque from the start; it appears by growing in length, not by fading in.
    QPen tick(Qt::white, kTickWidth, Qt::SolidLine, Qt::RoundCap,
              Qt::RoundJoin);
    tick.setMiterLimit(10);
    painter.setPen(tick);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(trimmedPath(checkStroke(checkTickRect(square, z)), p));
  }
  painter.restore();
}

void paintProposalRing(QPainter& painter, const QRectF& frame, double z,
                       common::Appearance appearance) {
  constexpr double kWidth = 1.6;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPen pen(common::proposalTint(appearance), kWidth, Qt::CustomDashLine,
           Qt::FlatCap, Qt::MiterJoin);
  // Qt counts dashes in pen widths.
  pen.setDashPattern({2.6 / kWidth, 2.3 / kWidth});
  pen.setDashOffset(0);
  pen.setMiterLimit(10);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // Half the pen width is taken off each side so that the stroke's outer edge meets the square: at
  // zoom 1 the ellipse is 16.4 wide.
  painter.drawEllipse(checkMarkRect(frame, z).adjusted(
      kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2));
  painter.restore();
}

CheckProgress::CheckProgress(core::Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {
  frames_.setInterval(std::chrono::milliseconds(16));
  connect(&frames_, &QTimer::timeout, this, &CheckProgress::frame);
}

void CheckProgress::start(const std::string& id) {
  // Starting an id that is still moving overwrites its time, so that mark begins again from 0.
  starts_.insert_or_assign(id, clock_.uptime());
  // Starting a running QTimer would restart its interval, and a quick series of starts could hold
  // back the frames of the others.
  if (!frames_.isActive()) frames_.start();
}

double CheckProgress::progress(const std::string& id, bool done) const {
  if (!done) return 0;
  const auto found = starts_.find(id);
  // No entry means the mark has settled, so rows that were done all along need no bookkeeping.
  if (found == starts_.end()) return 1;
  const double elapsed =
      absl::FDivDuration(clock_.uptime() - found->second, kDuration);
  if (elapsed >= 1) return 1;
  return easeOut().valueForProgress(std::max(elapsed, 0.0));
}

void CheckProgress::frame() {
  const absl::Duration now = clock_.uptime();
  absl::erase_if(starts_, [now](const auto& entry) {
    return now - entry.second >= kDuration;
  });
  // The signal below also goes out on the last frame, after the erase, so listeners read exactly
  // 1; without it a mark would stay as last painted, just short of done.
  if (starts_.empty()) frames_.stop();
  emit advanced();
}

}  // namespace orvanta::ui::list
