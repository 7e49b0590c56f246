/*
 * Paints a label's change of text as a roll. roll() keeps the old text in before_, sets the new
 * one and starts the animation; each tick asks for a repaint, and paintEvent() draws both texts
 * itself until the animation ends and QLabel takes over again.
 */
#include "ui/flows/rolling_text.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

namespace orvanta::ui::flows {

RollingText::RollingText(QWidget* parent) : QLabel(parent), motion_(this) {
  setTextFormat(Qt::PlainText);
  motion_.setObjectName(QString::fromLatin1(kRollMotion));
  motion_.setStartValue(0.0);
  motion_.setEndValue(1.0);
  connect(&motion_, &QVariantAnimation::valueChanged, this,
          [this] { update(); });
  // The animation has stopped by now, so this last repaint goes through QLabel.
  connect(&motion_, &QAbstractAnimation::finished, this, [this] {
    before_.clear();
    update();
  });
}

void RollingText::roll(const QString& text,
                       const std::optional<Motion>& motion) {
  if (text == this->text()) return;
  // A roll under way starts the next from the text it was heading to.
  motion_.stop();
  // Filled after the stop, because the finished handler clears it.
  before_ = this->text();
  setText(text);
  // Without a motion, or with nothing on one side, there is nothing to roll.
  if (!motion || before_.isEmpty() || text.isEmpty()) {
    before_.clear();
    return;
  }
  motion_.setDuration(motion->milliseconds);
  motion_.setEasingCurve(motion->curve);
  motion_.start();
}

void RollingText::paintEvent(QPaintEvent* event) {
  if (!rolling()) {
    QLabel::paintEvent(event);
    return;
  }
  // An easing curve may overshoot, and 1.05 would give the old characters a negative opacity.
  const qreal share = std::clamp(motion_.currentValue().toReal(), 0.0, 1.0);
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  painter.setClipRect(contentsRect());
  const QFontMetricsF metrics(font());
  const QString& after = text();
  const QRectF box = contentsRect();
  // Both texts laid where the label's alignment puts each of them.
  const auto left = [&](const QString& line) {
    const qreal width = metrics.horizontalAdvance(line);
    if (alignment() & Qt::AlignRight) return box.right() - width;
    if (alignment() & Qt::AlignHCenter) {
      return box.left() + (box.width() - width) / 2;
    }
    return box.left();
  };
  // Centres the line vertically: a box of 20 with a line height of 16 and an ascent of 12 puts the
  // baseline at 2 + 12 = 14.
  const qreal base =
      box.top() + (box.height() - metrics.height()) / 2 + metrics.ascent();
  const qreal rise = metrics.height();
  const qreal fromLeft = left(before_);
  const qreal toLeft = left(after);
  const qsizetype count = std::max(before_.size(), after.size());
  // Compares by position. From "Mar 3" to "Mar 10" the first four stay, "3" gives way to "1", and
  // "0" just rises in.
  for (qsizetype i = 0; i < count; ++i) {
    const bool inBefore = i < before_.size();
    const bool inAfter = i < after.size();
    const qreal toX = toLeft + metrics.horizontalAdvance(after.left(i));
    const qreal fromX =
        inBefore ? fromLeft + metrics.horizontalAdvance(before_.left(i)) : toX;
    if (inBefore && inAfter && before_[i] == after[i]) {
      // A character that stays glides from its old place to its new one.
      painter.setOpacity(1);
      painter.drawText(QPointF(fromX + (toX - fromX) * share, base),
                       QString(after[i]));
      continue;
    }
    // At a share of 0.25 and a rise of 16, the old character is 4 above the baseline at 0.75
    // opacity, the new one 12 below at 0.25.
    if (inBefore) {
      painter.setOpacity(1 - share);
      painter.drawText(QPointF(fromX, base - rise * share),
                       QString(before_[i]));
    }
    if (inAfter) {
      painter.setOpacity(share);
      painter.drawText(QPointF(toX, base + rise * (1 - share)),
                       QString(after[i]));
    }
  }
}

}  // namespace orvanta::ui::flows
