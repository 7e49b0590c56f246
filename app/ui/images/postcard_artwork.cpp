/*
 * Paints a day's card at whatever size is asked, for the widget on screen and for the exported PNG
 * alike. paintPostcard draws sky, land and stars on a separate image, turns that image's hue by
 * the day's tint, then writes the texts untinted on top. Measures are in points of a
 * 360-point-wide design and scaled by the actual width. The widget keeps only the card, the star
 * progress, a corner radius and an outgoing picture; its setters request a repaint and paintEvent
 * reads them.
 */
#include "ui/images/postcard_artwork.h"

#include <QAccessibleWidget>
#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/backend_error.h"
#include "ui/images/dawn_scene.h"

namespace orvanta::ui::images {
namespace {

using orvanta::images::DayPostcard;

QColor shade(int r, int g, int b, double opacity = 1) {
  QColor colour(r, g, b);
  colour.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return colour;
}

// Rotates the hue of every pixel by `degrees` (the colour matrix of a hue
// rotation, which keeps luminance).
void rotateHue(QImage& image, double degrees) {
  // No turn leaves the pixels untouched, without rounding.
  if (degrees == 0) return;
  const double a = degrees * std::numbers::pi / 180;
  const double c = std::cos(a);
  const double s = std::sin(a);
  // Each row sums to 1 at any angle, so greys keep their value. At 180 degrees pure red (255, 0,
  // 0) comes to about (-146, 109, 109), and the clamp in channel makes it (0, 109, 109).
  const double m[9] = {
      0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715,
      0.072 - c * 0.072 + s * 0.928, 0.213 - c * 0.213 + s * 0.143,
      0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283,
      0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715,
      0.072 + c * 0.928 + s * 0.072};
  // Saturated colours can leave the valid range after the matrix. The upper bound is alpha, not
  // 255, because a premultiplied channel must not exceed its alpha.
  const auto channel = [](double v, int alpha) {
    return std::clamp(static_cast<int>(std::lround(v)), 0, alpha);
  };
  for (int y = 0; y < image.height(); ++y) {
    // Reads the row as 32-bit pixels, so the image must be in a 32-bit ARGB format, as the canvas
    // of paintPostcard is.
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb p = line[x];
      const int alpha = qAlpha(p);
      const double r = qRed(p);
      const double g = qGreen(p);
      const double b = qBlue(p);
      // Premultiplied: a linear map keeps each channel within alpha.
      line[x] = qRgba(channel(m[0] * r + m[1] * g + m[2] * b, alpha),
                      channel(m[3] * r + m[4] * g + m[5] * b, alpha),
                      channel(m[6] * r + m[7] * g + m[8] * b, alpha), alpha);
    }
  }
}

void paintCanvas(QPainter& painter, QSizeF size, const DayPostcard& card,
                 double progress) {
  const double w = size.width();
  const double h = size.height();
  // Points of the design to units of this size: at 360 × 450, s is 1 and the horizon lies at 277;
  // at 180 × 225, s is 0.5 and the horizon lies at 138.5.
  const double s = w / kPostcardWidth;
  const double horizon = h - 173 * s;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Sky, its last colour below the horizon.
  QLinearGradient sky(0, 0, 0, horizon);
  sky.setColorAt(0, shade(16, 23, 62));
  sky.setColorAt(0.5, shade(24, 36, 99));
  sky.setColorAt(1, shade(38, 50, 129));
  painter.fillRect(QRectF(0, 0, w, h), sky);
  // The dark landscape from the horizon down, overhanging right and below.
  QTransform land = painter.transform();
  land.translate(0, horizon);
  land.scale(1.19 * s, 1.2 * s);
  // Applied inside the scale, so the shift is 8 × 1.19 = 9.52 design points to the left.
  land.translate(-8, 0);
  const QTransform own = painter.transform();
  drawScene(painter, land, land, true, false, 0);
  // The stars are placed in the caller's coordinates and filled without an outline, so transform
  // and pen are set again after the scene.
  painter.setTransform(own);
  painter.setPen(Qt::NoPen);

  const orvanta::images::StarField field =
      orvanta::images::starField(card.date, card.completed, progress);
  for (const orvanta::images::DustStar& dust : field.dust) {
    const double r = dust.radius * s;
    painter.setBrush(shade(255, 255, 255, dust.opacity));
    // Dust positions are fractions of the width and of the sky's height, so no dust starts below
    // the horizon while y stays within 0 to 1. They mark the corner of the dot's box, not its
    // centre.
    painter.drawEllipse(QRectF(dust.x * w, dust.y * horizon, 2 * r, 2 * r));
  }
  for (const orvanta::images::RisingStar& star : field.rising) {
    const double x = star.x * s;
    // Rising stars are measured in design points, with their height counted upwards from the
    // horizon.
    const double y = horizon - star.above * s;
    const double r = star.radius * s;
    QRadialGradient glow(QPointF(x, y), 5 * r);
    // The system yellow of the dark appearance.
    glow.setColorAt(0, shade(255, 214, 10, 0.32 * star.appearance));
    glow.setColorAt(1, shade(255, 214, 10, 0));
    painter.setBrush(glow);
    painter.drawEllipse(QPointF(x, y), 5 * r, 5 * r);
    painter.setBrush(shade(255, 239, 194, star.appearance));
    painter.drawEllipse(QPointF(x, y), r, r);
    if (star.cross) {
      painter.setPen(QPen(shade(255, 255, 255, star.appearance), s));
      painter.drawLine(QPointF(x - 2 * r, y), QPointF(x + 2 * r, y));
      painter.drawLine(QPointF(x, y - 2 * r), QPointF(x, y + 2 * r));
      // Without this the next star's glow and disc would be outlined in white.
      painter.setPen(Qt::NoPen);
    }
  }
}

QFont roundedFont(double pixels, QFont::Weight weight) {
  QFont font(roundedFamily());
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  font.setWeight(weight);
  return font;
}

// Draws one line at `top`, shrunk down to `least` of its size to fit
// `width`; answers its height.
double drawLine(QPainter& painter, QFont font, const QString& text, double left,
                double top, double width, double least, const QColor& colour,
                double spacing = 0) {
  // Works from the pixel size, so the font must have been given one; a font set in points reports
  // -1 here.
  const double full = font.pixelSize();
  double size = full;
  for (;;) {
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
    if (spacing != 0) {
      // The spacing shrinks in step with the glyphs, keeping the line's proportions.
      font.setLetterSpacing(QFont::AbsoluteSpacing, spacing * size / full);
    }
    const QFontMetricsF metrics(font);
    // At the smallest size the line is drawn even if it is still too wide, which also ends the
    // loop. With least at 1 the first pass draws.
    if (metrics.horizontalAdvance(text) <= width || size <= full * least) {
      // As an outline: glyphs from Qt's cache may differ by a few pixels
      // from one drawing to the next, and a day's picture must not.
      QPainterPath outline;
      outline.addText(QPointF(left, top + metrics.ascent()), font, text);
      painter.fillPath(outline, colour);
      return metrics.height();
    }
    // Steps by 3 % of the full size but at least one pixel. The weekday at 46 pixels goes 46,
    // 44.62, 43.24 and so on, down to 25.3 with least at 0.55.
    size = std::max(full * least, size - std::max(1.0, full * 0.03));
  }
}

QString monthDayYear(const QDate& day) {
  const QLocale locale;
  // The locale's long date without its weekday.
  QString format = locale.dateFormat(QLocale::LongFormat);
  // Takes the weekday with its punctuation from either end: "dddd, MMMM d, yyyy" becomes "MMMM d,
  // yyyy".
  static const QRegularExpression weekday(
      QStringLiteral("dddd[,.]?\\s*|\\s*[,.]?\\s*dddd"));
  format.remove(weekday);
  return locale.toString(day, format.trimmed());
}

void paintTexts(QPainter& painter, QSizeF size, const DayPostcard& card) {
  const double s = size.width() / kPostcardWidth;
  const double inset = 27 * s;
  const double width = size.width() - 2 * inset;
  const QDate day = postcardDay(card.date);
  // Each line's own height moves y on, so when the weekday shrinks, the lines below it move up.
  double y = inset;
  y += drawLine(painter, roundedFont(11 * s, QFont::Bold),
                QStringLiteral("ORVANTA"), inset, y, width, 1,
                shade(255, 255, 255, 0.8), 2.6 * s) +
       5 * s;
  y += drawLine(painter, roundedFont(46 * s, QFont::Bold),
                QLocale().dayName(day.dayOfWeek(), QLocale::LongFormat), inset,
                y, width, 0.55, Qt::white, -1.4 * s) +
       5 * s;
  QFont medium(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  medium.setPixelSize(std::max(1, static_cast<int>(std::lround(16 * s))));
  medium.setWeight(QFont::Medium);
  y += drawLine(painter, medium, monthDayYear(day), inset, y, width, 1,
                Qt::white) +
       5 * s + 7 * s;
  (void)drawLine(painter, roundedFont(19 * s, QFont::DemiBold),
                 orvanta::images::completedText(card.completed), inset, y,
                 width, 0.7, QColor::fromRgbF(1.0F, 0.88F, 0.66F));
}

// One picture for assistive technology: its label is the day and the count.
QAccessibleInterface* artworkFactory(const QString& /*key*/, QObject* object) {
  auto* artwork = qobject_cast<PostcardArtwork*>(object);
  // Null for other objects lets Qt go on to its other factories.
  if (artwork == nullptr) return nullptr;
  return new QAccessibleWidget(artwork, QAccessible::Graphic);
}

}  // namespace

// The fallback affects only what is drawn and spoken; the file name and share title use the key as
// it stands.
QDate postcardDay(const std::string& dayKey) {
  const QDate day =
      QDate::fromString(QString::fromStdString(dayKey), Qt::ISODate);
  return day.isValid() ? day : QDate::currentDate();
}

QString roundedFamily() {
  // Searched once and kept for the life of the process, so a font installed later is not picked
  // up.
  static const QString family = [] {
    for (const QString& name : QFontDatabase::families()) {
      if (name.contains(QLatin1String("Rounded"), Qt::CaseInsensitive)) {
        return name;
      }
    }
    return QStringLiteral("DejaVu Sans");
  }();
  return family;
}

void paintPostcard(QPainter& painter, QSizeF size, const DayPostcard& card,
                   double progress) {
  if (size.width() <= 0 || size.height() <= 0) return;
  painter.save();
  // Intersecting keeps a clip the caller has set, such as the rounded corners from paintEvent.
  painter.setClipRect(QRectF(QPointF(0, 0), size), Qt::IntersectClip);
  // The canvas on a layer of its own: the day's tint is for it alone.
  const qreal ratio = std::max<qreal>(
      1,
      painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1);
  const QTransform base = painter.transform();
  // The painter's own scaling, also under rotation. It sizes the canvas to the pixels it will
  // cover: 360 × 450 points unscaled at ratio 3 give 1080 × 1350.
  const double scale = std::sqrt(std::abs(base.determinant()));
  QImage canvas((size * scale * ratio).toSize(),
                QImage::Format_ARGB32_Premultiplied);
  canvas.setDevicePixelRatio(ratio * scale);
  canvas.fill(Qt::transparent);
  {
    // The inner scope ends this painter before rotateHue changes the pixels beneath it.
    QPainter layer(&canvas);
    paintCanvas(layer, size, card, progress);
  }
  rotateHue(canvas, orvanta::images::postcardTint(card.date));
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(QPointF(0, 0), size), canvas);
  painter.setRenderHint(QPainter::Antialiasing);
  paintTexts(painter, size, card);
  painter.restore();
}

QByteArray postcardPng(const DayPostcard& card) {
  QImage image(static_cast<int>(kPostcardWidth) * kPostcardScale,
               static_cast<int>(kPostcardHeight) * kPostcardScale,
               QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) {
    throw engine::BackendError(QStringLiteral("Couldn’t draw the postcard."),
                               0);
  }
  // Lets the card be painted in points: 360 × 450 of them cover all 1080 × 1350 pixels.
  image.setDevicePixelRatio(kPostcardScale);
  image.fill(Qt::black);
  {
    QPainter painter(&image);
    // Progress 1 exports the stars fully risen, whatever an animation on screen is showing.
    paintPostcard(painter, QSizeF(kPostcardWidth, kPostcardHeight), card, 1);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly)) {
    throw engine::BackendError(QStringLiteral("Couldn’t prepare the image."),
                               0);
  }
  QImageWriter writer(&buffer, "png");
  if (!writer.canWrite()) {
    throw engine::BackendError(QStringLiteral("Couldn’t prepare the image."),
                               0);
  }
  image.setDevicePixelRatio(1);
  // RGB32 drops the alpha channel; the black fill has already made the picture opaque.
  if (!writer.write(image.convertToFormat(QImage::Format_RGB32))) {
    throw engine::BackendError(QStringLiteral("Couldn’t save the image."), 0);
  }
  return bytes;
}

QString postcardFileName(const DayPostcard& card) {
  return QStringLiteral("Orvanta-") + QString::fromStdString(card.date) +
         QStringLiteral(".png");
}

QString postcardShareTitle(const DayPostcard& card) {
  return QStringLiteral("Orvanta · ") + QString::fromStdString(card.date);
}

PostcardArtwork::PostcardArtwork(QWidget* parent) : QWidget(parent) {
  // Before anything asks for the artwork's accessible interface.
  static const bool installed = [] {
    QAccessible::installFactory(artworkFactory);
    return true;
  }();
  (void)installed;
  setObjectName(QStringLiteral("postcard-artwork"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

void PostcardArtwork::setCard(DayPostcard card) {
  card_ = std::move(card);
  const QDate day = postcardDay(card_.date);
  // The day and count are painted, not held in labels, so this name is what assistive technology
  // can read.
  setAccessibleName(QLocale().toString(day, QLocale::LongFormat) +
                    QStringLiteral(", ") +
                    orvanta::images::completedText(card_.completed));
  update();
}

void PostcardArtwork::setProgress(double progress) {
  if (progress_ == progress) return;
  progress_ = progress;
  update();
}

int PostcardArtwork::heightForWidth(int width) const {
  // Width to height is 4:5, so 360 gives 450.
  return static_cast<int>(std::lround(width / 0.8));
}

QSize PostcardArtwork::sizeHint() const {
  return {static_cast<int>(kPostcardWidth), static_cast<int>(kPostcardHeight)};
}

void PostcardArtwork::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  update();
}

void PostcardArtwork::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  if (cornerRadius_ > 0) {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.setClipPath(corners);
  }
  // The card comes first and the outgoing picture over it, both inside the corner clip. The source
  // rectangle is in the pixmap's own pixels, so a grab from a dense screen still fills the widget
  // exactly.
  paintPostcard(painter, QSizeF(size()), card_, progress_);
  if (!outgoing_.isNull() && outgoingOpacity_ > 0) {
    painter.setOpacity(outgoingOpacity_);
    painter.drawPixmap(QRectF(rect()), outgoing_, QRectF(outgoing_.rect()));
  }
}

void PostcardArtwork::setOutgoing(QPixmap picture) {
  outgoing_ = std::move(picture);
  // Back to opaque, so a new fade does not inherit the end value of the last one.
  outgoingOpacity_ = 1;
  update();
}

void PostcardArtwork::setOutgoingOpacity(double opacity) {
  outgoingOpacity_ = opacity;
  update();
}

void PostcardArtwork::mouseReleaseEvent(QMouseEvent* event) {
  // A press dragged off the artwork before release is not a tap.
  if (event->button() == Qt::LeftButton && rect().contains(event->pos())) {
    emit tapped();
  }
  QWidget::mouseReleaseEvent(event);
}

}  // namespace orvanta::ui::images
