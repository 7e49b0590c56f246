/*
 * Paints a sunrise over a lake as a function of one time value and plays it as a short
 * celebration. DawnIllustration turns its clock into a frame number on each timer tick and hands
 * the resulting time to its DawnScene. The scene repaints into an image that it keeps between
 * paints: drawScene() lays the picture down from back to front, then applyVignette() fades the
 * edges. A frame depends only on time, size, appearance and contrast, so any moment can be drawn
 * without the ones before it. Changing the celebrating or reduced-motion setting goes through
 * restart(), which chooses between a still frame and playback.
 */
#include "ui/images/dawn_scene.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QRadialGradient>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "images/day_postcard.h"
#include "ui/common/palette.h"

namespace orvanta::ui::images {
namespace {

using orvanta::images::dawnPulse;
using orvanta::images::smoothStep;

struct P {
  double x;
  double y;
};

// The landscape's tables, in design units.
constexpr P kCloudA[] = {{65, 52},  {86, 51},  {93, 49},
                         {106, 50}, {127, 53}, {96, 53}};
constexpr P kCloudB[] = {{183, 61}, {199, 58}, {203, 56},
                         {216, 56}, {240, 59}, {206, 60}};
constexpr P kCloudC[] = {{94, 57}, {116, 56}, {132, 58}, {110, 58}};
// The last two points close the shape along y = 85. The lake is painted later from y = 83 down and
// hides that straight lower edge.
constexpr P kFarHills[] = {
    {0, 58},   {48, 57},  {73, 64},  {82, 61},  {95, 65},  {102, 63},
    {112, 69}, {117, 68}, {128, 73}, {133, 72}, {143, 76}, {154, 81},
    {165, 81}, {178, 77}, {185, 77}, {196, 71}, {202, 72}, {222, 62},
    {228, 63}, {240, 56}, {267, 63}, {320, 55}, {320, 85}, {0, 85}};
constexpr P kLeftNearHill[] = {{0, 40},   {29, 52},  {41, 51},  {56, 59},
                               {70, 56},  {84, 65},  {92, 66},  {105, 73},
                               {116, 74}, {133, 82}, {148, 87}, {0, 87}};
constexpr P kRightNearHill[] = {
    {320, 41}, {287, 55}, {277, 52}, {264, 60}, {253, 62}, {242, 69}, {232, 68},
    {214, 76}, {202, 77}, {190, 82}, {180, 86}, {171, 88}, {320, 88}};
constexpr P kLeftLowerSlope[] = {{0, 58},   {32, 62},  {48, 70},  {59, 72},
                                 {71, 79},  {82, 81},  {93, 85},  {106, 88},
                                 {113, 91}, {128, 93}, {135, 96}, {0, 96}};
constexpr P kRightLowerSlope[] = {{320, 52}, {289, 65}, {268, 73}, {257, 75},
                                  {240, 82}, {231, 83}, {215, 89}, {207, 90},
                                  {191, 96}, {182, 97}, {178, 99}, {320, 99}};
// Both banks reach down to y = 145, the bottom of the picture, and both run clockwise on the
// screen, as the tree outline does. The combined fill in drawScene() relies on this shared
// direction.
constexpr P kLeftBank[] = {{0, 78},    {43, 85},   {60, 92},   {73, 94},
                           {92, 102},  {111, 106}, {119, 109}, {98, 112},
                           {107, 114}, {123, 116}, {130, 119}, {129, 120},
                           {145, 126}, {149, 131}, {151, 145}, {0, 145}};
constexpr P kRightBank[] = {{320, 145}, {169, 145}, {174, 137}, {193, 126},
                            {201, 124}, {225, 120}, {192, 116}, {181, 113},
                            {184, 111}, {208, 107}, {216, 104}, {243, 100},
                            {252, 94},  {279, 89},  {320, 76}};
// A tree of height 1 with its foot at the origin; y points down, so the tip is at -1. The first
// entry of kTrees, {42, 88, 19}, puts the tip at (42, 69) and the foot from x = 35.92 to 48.08.
constexpr P kUnitTree[] = {{0, -1},        {0.18, -0.53},  {0.09, -0.56},
                           {0.25, -0.24},  {0.16, -0.26},  {0.32, 0},
                           {-0.32, 0},     {-0.16, -0.26}, {-0.25, -0.24},
                           {-0.09, -0.56}, {-0.18, -0.53}};

// The position is the middle of the foot, and the scale equals the height in design units.
struct Tree {
  double x;
  double y;
  double scale;
};
constexpr Tree kTrees[] = {
    {42, 88, 19},  {50, 91, 14},   {56, 93, 18},   {62, 94, 13},
    {66, 96, 20},  {72, 96, 11},   {77, 99, 13},   {83, 101, 9},
    {87, 102, 10}, {92, 104, 6},   {96, 105, 7},   {101, 106, 5},
    {215, 106, 6}, {219, 105, 5},  {224, 105, 7},  {229, 104, 6},
    {234, 104, 9}, {239, 103, 12}, {243, 102, 10}, {248, 99, 17},
    {254, 96, 12}, {259, 95, 15},  {265, 94, 22},  {272, 92, 15},
    {278, 91, 23}};

// The size is the distance from centre to tip at rest. The position also decides when the star
// twinkles.
struct Star {
  double x;
  double y;
  double size;
};
constexpr Star kStars[] = {{88, 43, 4},    {114, 29, 2.7}, {214, 40, 5},
                           {231, 52, 2.8}, {99, 37, 1.6},  {182, 23, 2.2},
                           {131, 32, 1.6}};

// The position is the left end of the upper edge, and w is the length of that edge.
struct Glint {
  double x;
  double y;
  double w;
};
constexpr Glint kGlints[] = {{138, 83, 45},  {146, 85, 28},  {142, 87, 36},
                             {152, 89, 24},  {141, 91, 29},  {148, 94, 30},
                             {143, 97, 21},  {156, 100, 22}, {147, 103, 20},
                             {142, 107, 18}, {154, 111, 19}, {150, 116, 12},
                             {163, 120, 11}, {117, 100, 18}, {186, 103, 17},
                             {131, 112, 8},  {97, 98, 12},   {126, 105, 8},
                             {182, 104, 7},  {170, 108, 12}, {158, 125, 9}};

QColor rgb(int r, int g, int b, double opacity = 1) {
  QColor colour(r, g, b);
  // Callers pass computed opacities, so the value is held within the range from 0 to 1 that
  // setAlphaF() accepts.
  colour.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return colour;
}

// Adds a closed outline to whatever the path already holds, which lets several shapes share one
// fill. The first point is read without a check, so the list must not be empty.
void addPolygon(QPainterPath& path, std::span<const P> points) {
  path.moveTo(points[0].x, points[0].y);
  for (const P& p : points.subspan(1)) path.lineTo(p.x, p.y);
  path.closeSubpath();
}

QPainterPath polygon(std::span<const P> points) {
  QPainterPath path;
  addPolygon(path, points);
  return path;
}

// Evenly spaced stops.
template <typename Gradient>
void spread(Gradient& gradient, std::initializer_list<QColor> colours) {
  // Four colours land at 0, 1/3, 2/3 and 1. At least two are needed, since one alone would divide
  // by zero. Keeping n a double makes the division below fractional.
  const auto n = static_cast<double>(colours.size() - 1);
  int i = 0;
  for (const QColor& colour : colours) gradient.setColorAt(i++ / n, colour);
}

QLinearGradient vertical(double from, double to,
                         std::initializer_list<QColor> colours) {
  // Both ends have the same x, so the colour depends on height alone. The ends are in the
  // coordinates of the shape being filled and follow the painter's transform.
  QLinearGradient gradient(0, from, 0, to);
  spread(gradient, colours);
  return gradient;
}

// A four-pointed star with concave sides, of half-size r around (x, y).
QPainterPath starShape(double x, double y, double r) {
  QPainterPath path;
  // Each side uses the centre as its control point, which pulls it inwards. Around (10, 10) with r
  // = 4, the side from (10, 6) to (14, 10) passes through (11, 9), whereas a straight side would
  // pass through (12, 8).
  path.moveTo(x, y - r);
  path.quadTo(x, y, x + r, y);
  path.quadTo(x, y, x, y + r);
  path.quadTo(x, y, x - r, y);
  path.quadTo(x, y, x, y - r);
  path.closeSubpath();
  return path;
}

QPainterPath shortArm() {
  QPainterPath path;
  path.moveTo(145, 555);
  path.quadTo(118, 524, 155, 515);
  path.cubicTo(238, 492, 292, 518, 361, 571);
  path.lineTo(444, 637);
  path.cubicTo(408, 683, 383, 780, 355, 759);
  path.closeSubpath();
  return path;
}

// The first curve is the end of shortArm() run backwards, so the two arms meet along exactly the
// same edge. Change both together or a gap or an overlap appears.
QPainterPath longArm() {
  QPainterPath path;
  path.moveTo(355, 759);
  path.cubicTo(383, 780, 408, 683, 444, 637);
  path.lineTo(698, 292);
  path.cubicTo(752, 219, 813, 195, 879, 200);
  path.quadTo(906, 202, 894, 222);
  path.lineTo(505, 781);
  path.cubicTo(478, 821, 428, 824, 395, 795);
  path.closeSubpath();
  return path;
}

// The guide of the mark's drawing, cut to `fraction` of its length.
QPainterPath guide(double fraction) {
  constexpr P kGuide[] = {{12, 417}, {429, 748}, {910, 172}};
  double total = 0;
  for (int i = 1; i < 3; ++i) {
    total += std::hypot(kGuide[i].x - kGuide[i - 1].x,
                        kGuide[i].y - kGuide[i - 1].y);
  }
  // The two segments are about 532 and 750 long, 1283 together. For fraction 0.5 some 641 are left
  // to draw: the whole first segment and 109 of the second, ending near (499, 664).
  double left = total * std::clamp(fraction, 0.0, 1.0);
  QPainterPath path;
  path.moveTo(kGuide[0].x, kGuide[0].y);
  for (int i = 1; i < 3 && left > 0; ++i) {
    const P a = kGuide[i - 1];
    const P b = kGuide[i];
    const double length = std::hypot(b.x - a.x, b.y - a.y);
    const double t = std::min(1.0, left / length);
    path.lineTo(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
    left -= length;
  }
  return path;
}

// Blurs the alpha of `image` (premultiplied ARGB) with three box passes
// of `radius` pixels each way, which approach a Gaussian.
void blurAlpha(QImage& image, int radius) {
  if (radius <= 0) return;
  const int w = image.width();
  const int h = image.height();
  // The transparency is copied out as plain numbers, so the passes work on one array and leave the
  // colours aside.
  std::vector<int> alpha(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) alpha[y * w + x] = qAlpha(line[x]);
  }
  std::vector<int> scratch(alpha.size());
  const auto pass = [&](bool horizontal) {
    const int outer = horizontal ? h : w;
    const int inner = horizontal ? w : h;
    for (int o = 0; o < outer; ++o) {
      const auto at = [&](int i) {
        // Positions outside the picture read the border pixel again, so the window always has 2 *
        // radius + 1 samples.
        i = std::clamp(i, 0, inner - 1);
        return horizontal ? o * w + i : i * w + o;
      };
      // A running sum: each step adds the sample entering the window and drops the one leaving it,
      // so the cost does not grow with the radius. With radius 1 the row 0, 0, 9, 0 becomes 0, 3,
      // 3, 3. Results go to `scratch` because the old values are still needed when they leave the
      // window.
      int sum = 0;
      for (int i = -radius; i <= radius; ++i) sum += alpha[at(i)];
      for (int i = 0; i < inner; ++i) {
        scratch[at(i)] = sum / (2 * radius + 1);
        sum += alpha[at(i + radius + 1)] - alpha[at(i - radius)];
      }
    }
    // The result of this pass becomes the input of the next one.
    alpha.swap(scratch);
  };
  for (int i = 0; i < 3; ++i) {
    pass(true);
    pass(false);
  }
  for (int y = 0; y < h; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const int a = alpha[y * w + x];
      // With all four channels equal this is valid premultiplied white. The original colours are
      // gone, which suits the caller, as it tints the result.
      line[x] = qRgba(a, a, a, a);
    }
  }
}

void drawCheckMark(QPainter& painter, const QTransform& uniform,
                   bool increasedContrast, double time, double d) {
  // The mark begins to appear at 0.26 and is complete at 0.84. Its fade below runs from 1.46 to
  // 1.84, so from then on there is nothing left to draw.
  const double a = smoothStep((time - 0.26) / 0.58);
  if (!(a > 0) || time >= 1.84) return;
  QTransform mark = uniform;
  // The mark rises with the daylight: its offset from the top is 22 at d = 0 and 10 at d = 1. The
  // scale brings the arms' own large units down to design units.
  mark.translate(112, 10 + 12 * (1 - d));
  mark.scale(0.095, 0.095);

  QPainterPath arms = shortArm();
  arms.addPath(longArm());
  QPainterPath clip;
  // While the mark is being written, a broad stroke along the guide uncovers it, and the round cap
  // gives the moving end its shape. Once complete it is drawn unclipped, so the stroke's outline
  // cannot cut into it.
  if (a < 1) {
    QPainterPathStroker stroker;
    stroker.setWidth(192);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    clip = stroker.createStroke(guide(a));
  }
  // The mark and its shadow are drawn on a layer of their own, so the
  // fading applies to them as one group.
  const QRectF bounds = mark.map(arms).boundingRect().adjusted(-8, -8, 8, 10);
  const QRect area = bounds.toAlignedRect();
  if (area.isEmpty()) return;
  const qreal ratio = painter.device()->devicePixelRatioF();
  const QSize pixels = (QSizeF(area.size()) * ratio).toSize();
  QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  // Qt applies the left factor first: from the arms' units to the painter's, then to the layer's
  // corner, then to device pixels.
  QTransform local = mark * QTransform::fromTranslate(-area.x(), -area.y()) *
                     QTransform::fromScale(ratio, ratio);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.setTransform(local);
    if (a < 1) p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    p.setBrush(vertical(513, 720, {rgb(246, 255, 255), rgb(116, 180, 255)}));
    p.drawPath(shortArm());
    p.setBrush(vertical(292, 815, {rgb(255, 255, 255), rgb(237, 252, 255)}));
    p.drawPath(longArm());
  }
  // The shadow: the layer's shape, blurred, tinted and moved down.
  const double unit = std::sqrt(std::abs(uniform.determinant())) * ratio;
  // A separate copy, because the sharp layer is drawn over the shadow later.
  QImage shadow = layer.copy();
  blurAlpha(shadow, std::max(1, static_cast<int>(std::lround(2 * unit / 3))));
  {
    QPainter tint(&shadow);
    // Keeps the blurred transparency and replaces only the colour.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(shadow.rect(), rgb(35, 34, 118, 1));
  }
  QImage group(pixels, QImage::Format_ARGB32_Premultiplied);
  group.fill(Qt::transparent);
  {
    QPainter p(&group);
    p.setOpacity(increasedContrast ? 0.8 : 0.45);
    p.drawImage(QPointF(0, 2 * unit), shadow);
    p.setOpacity(1);
    p.drawImage(QPointF(0, 0), layer);
  }
  // Set after painting, so the drawing above works in device pixels while the finished group
  // covers `area` in the painter's units.
  group.setDevicePixelRatio(ratio);
  painter.save();
  // The area already includes the uniform transform. Leaving the painter's transform on would
  // apply the scale twice.
  painter.resetTransform();
  // Halfway through the fade, at 1.65, the argument is 0.5 and the group is half transparent.
  painter.setOpacity(1 - smoothStep((time - 1.46) / 0.38));
  painter.drawImage(QPointF(area.topLeft()), group);
  painter.restore();
}

// The illustration is decoration: assistive technology passes over it.
class HiddenAccessible : public QAccessibleWidget {
 public:
  explicit HiddenAccessible(QWidget* widget)
      : QAccessibleWidget(widget, QAccessible::NoRole) {}
  [[nodiscard]] QAccessible::State state() const override {
    QAccessible::State hidden = QAccessibleWidget::state();
    hidden.invisible = true;
    return hidden;
  }
  // Reporting no children also hides the scene widget inside the illustration.
  [[nodiscard]] int childCount() const override { return 0; }
  [[nodiscard]] QAccessibleInterface* child(int /*index*/) const override {
    return nullptr;
  }
};

QAccessibleInterface* illustrationFactory(const QString& /*key*/,
                                          QObject* object) {
  // Qt asks this factory about other objects as well. Returning null leaves those to the remaining
  // factories.
  auto* illustration = qobject_cast<DawnIllustration*>(object);
  if (illustration == nullptr) return nullptr;
  return new HiddenAccessible(illustration);
}

}  // namespace

// Scales width and height separately so the landscape fills the whole widget. At 400 by 145 x
// grows by 1.25 and y stays as it is.
QTransform stretchedTransform(double width, double height) {
  return QTransform::fromScale(width / kDawnWidth, height / kDawnHeight);
}

QTransform uniformTransform(double width, double height) {
  QTransform uniform = stretchedTransform(width, height);
  // Replaces the horizontal scale with the vertical one around the middle, x = 160, so circles
  // stay round. At 400 by 145 the centre lands on 200, and a point 10 units to its right on 210
  // instead of 212.5.
  uniform.translate(160, 0);
  uniform.scale((height / kDawnHeight) / (width / kDawnWidth), 1);
  uniform.translate(-160, 0);
  return uniform;
}

void drawScene(QPainter& painter, const QTransform& stretched,
               const QTransform& uniform, bool dark, bool increasedContrast,
               double time) {
  // This pulse drives the daylight, the sun, the reflection and the ripples. At d = 0 they are in
  // their resting state.
  const double d = dawnPulse(time);
  // setTransform() below replaces the caller's transform instead of adding to it, so the painter's
  // state is saved here and restored at the end.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setTransform(stretched);

  // 1. Sky.
  painter.setBrush(dark ? vertical(0, 84,
                                   {rgb(38, 50, 129), rgb(88, 79, 170),
                                    rgb(197, 122, 179), rgb(255, 175, 120)})
                        : vertical(0, 84,
                                   {rgb(136, 177, 255), rgb(210, 222, 255),
                                    rgb(255, 219, 221), rgb(255, 181, 121)}));
  painter.drawRect(QRectF(0, 0, 320, 85));
  // 2. The sun's glow.
  {
    QRadialGradient glow(QPointF(160, 83), 76);
    spread(glow, {rgb(255, 255, 194), rgb(255, 222, 153, 0.88),
                  rgb(255, 186, 115, 0)});
    painter.setBrush(glow);
    // The glow's centre lies at y = 83 and the rectangle stops at 84, so little more than its
    // upper half is painted.
    painter.drawRect(QRectF(0, 0, 320, 84));
  }
  // 3. Daylight.
  if (d > 0) {
    const QColor colour = dark ? rgb(48, 50, 150) : rgb(55, 107, 255);
    QColor from = colour;
    from.setAlphaF(static_cast<float>(0.91 * d));
    // Both ends share one colour and differ only in transparency, so the light thins out without
    // changing its hue.
    QColor to = colour;
    to.setAlphaF(0);
    // From radius 8 to 84: the inner 8 keep the first colour.
    QRadialGradient light(QPointF(160, 56), 84);
    light.setColorAt(0, from);
    light.setColorAt(8.0 / 84, from);
    light.setColorAt(1, to);
    painter.setBrush(light);
    painter.drawRect(QRectF(0, 0, 320, 84));
  }
  // 4. Clouds.
  {
    QPainterPath clouds = polygon(kCloudA);
    addPolygon(clouds, kCloudB);
    addPolygon(clouds, kCloudC);
    clouds.setFillRule(Qt::WindingFill);
    painter.setBrush(dark ? rgb(255, 204, 187, 0.38 - 0.23 * d)
                          : rgb(255, 248, 221, 0.58 - 0.23 * d));
    painter.drawPath(clouds);
  }
  // 5. Twinkling stars.
  painter.setTransform(uniform);
  painter.setBrush(Qt::white);
  for (const Star& star : kStars) {
    // Stars further from y = 41 start later, and those on the left 0.18 later than those on the
    // right. The star at (88, 43) starts at 0.914, peaks at 1.074 and rests again at 1.434. At its
    // peak it stands 3 units higher and its size of 4 has grown to 6.56.
    const double start =
        std::abs(star.y - 41) * 0.007 + (star.x < 160 ? 0.9 : 0.72);
    const double p = smoothStep((time - start) / 0.16) -
                     smoothStep((time - start - 0.16) / 0.36);
    painter.drawPath(
        starShape(star.x, star.y - 3 * p, star.size * (1 + 0.64 * p)));
  }
  // 6. Sun.
  {
    // At d = 0 the radius is 25 around (160, 70), and at d = 1 it is 16 around (149, 43). The
    // resting sun reaches down to y = 95; the hills and lake painted afterwards cover that part,
    // so it seems to come up from behind them.
    const double r = 25 - 9 * d;
    const double cx = 160 - 11 * d;
    const double cy = 70 - 27 * d;
    painter.setBrush(
        vertical(cy - r, cy + r,
                 {rgb(255, 251, 197), rgb(255, 192, 74), rgb(255, 115, 83)}));
    painter.setPen(
        QPen(rgb(255, 255, 255, 0.6), increasedContrast ? 1.5 : 0.8));
    painter.drawEllipse(QPointF(cx, cy), r, r);
    // The pen is removed again, or the hills and all later shapes would get an outline.
    painter.setPen(Qt::NoPen);
  }
  painter.setTransform(stretched);
  // 7. Far hills.
  painter.setBrush(
      dark ? vertical(54, 84, {rgb(117, 96, 180), rgb(215, 127, 160)})
           : vertical(54, 84, {rgb(169, 144, 203), rgb(247, 152, 142)}));
  painter.drawPath(polygon(kFarHills));
  // 8. Lake: water, reflection, glints.
  painter.setBrush(dark ? vertical(83, 145,
                                   {rgb(255, 170, 121), rgb(180, 97, 171),
                                    rgb(81, 69, 152), rgb(34, 34, 92)})
                        : vertical(83, 145,
                                   {rgb(255, 190, 139), rgb(247, 154, 181),
                                    rgb(136, 116, 223), rgb(68, 68, 184)}));
  painter.drawRect(QRectF(0, 83, 320, 62));
  {
    const double outer = 43 + 7 * d;
    QRadialGradient reflection(QPointF(160, 82), outer);
    reflection.setColorAt(0, rgb(255, 251, 182));
    // Keeps the inner 2 units at full colour, whatever the outer radius, which grows from 43 to
    // 50.
    reflection.setColorAt(2 / outer, rgb(255, 251, 182));
    reflection.setColorAt(1, rgb(255, 220, 152, 0));
    painter.setBrush(reflection);
    painter.drawRect(QRectF(0, 83, 320, 62));
  }
  {
    const double th = increasedContrast ? 1.9 : 1.1;
    for (const Glint& glint : kGlints) {
      // The height of a glint shifts its phase, so the glints ripple one after another. The factor
      // d stills them when there is no daylight.
      const double wobble = std::sin(0.28 * glint.y - 8 * time) * d;
      const double x = glint.x + 3 * wobble;
      QPainterPath shape;
      shape.moveTo(x, glint.y);
      shape.lineTo(x + glint.w, glint.y);
      // The lower corner lies between 0.2 and 0.8 of the width, chosen from the glint's height.
      // The triangles therefore differ from each other but keep their shape from frame to frame.
      shape.lineTo(x + (0.5 + 0.3 * std::sin(glint.y)) * glint.w,
                   glint.y + th + 0.4 * wobble);
      shape.closeSubpath();
      painter.setBrush(rgb(255, 255, 217, glint.y < 100 ? 0.98 : 0.68));
      painter.drawPath(shape);
    }
  }
  // 9. Near hills and their lower slopes.
  {
    const std::initializer_list<QColor> near =
        dark
            ? std::initializer_list<QColor>{rgb(51, 58, 138), rgb(100, 95, 198),
                                            rgb(186, 117, 170)}
            : std::initializer_list<QColor>{
                  rgb(72, 91, 206), rgb(119, 115, 217), rgb(216, 132, 174)};
    // Both gradients run from the outer side down towards the middle, so the warm last colour
    // faces the sun on either side.
    QLinearGradient left(38, 54, 138, 88);
    spread(left, near);
    painter.setBrush(left);
    painter.drawPath(polygon(kLeftNearHill));
    QLinearGradient right(270, 55, 178, 88);
    spread(right, near);
    painter.setBrush(right);
    painter.drawPath(polygon(kRightNearHill));
    const QLinearGradient slope =
        dark ? vertical(60, 98, {rgb(56, 69, 152), rgb(36, 37, 105)})
             : vertical(60, 98, {rgb(87, 101, 212), rgb(49, 53, 159)});
    painter.setBrush(slope);
    painter.drawPath(polygon(kLeftLowerSlope));
    painter.drawPath(polygon(kRightLowerSlope));
  }
  // 10. Banks and trees, one path in one fill.
  {
    QPainterPath front = polygon(kLeftBank);
    addPolygon(front, kRightBank);
    for (const Tree& tree : kTrees) {
      std::vector<P> moved;
      moved.reserve(std::size(kUnitTree));
      for (const P& p : kUnitTree) {
        moved.push_back({tree.x + tree.scale * p.x, tree.y + tree.scale * p.y});
      }
      addPolygon(front, moved);
    }
    // Neighbouring trees overlap each other and the banks. With the default odd-even rule those
    // overlaps would become holes; here the windings add up because the outlines all turn the same
    // way.
    front.setFillRule(Qt::WindingFill);
    painter.setBrush(
        dark ? (increasedContrast ? rgb(8, 13, 48) : rgb(17, 21, 70))
             : (increasedContrast ? rgb(17, 23, 88) : rgb(33, 41, 131)));
    painter.drawPath(front);
  }
  // 11. The check mark and its shine.
  if (d > 0) {
    drawCheckMark(painter, uniform, increasedContrast, time, d);
    // The shine grows from 0.68 to 0.86 and is gone by 1.26. It sits near the tip of the long arm:
    // (879, 200) scaled by 0.095 and moved by (112, 10) gives about (195.5, 29).
    const double q =
        smoothStep((time - 0.68) / 0.18) - smoothStep((time - 0.86) / 0.4);
    if (q > 0) {
      painter.setTransform(uniform);
      painter.setOpacity(1);
      painter.setBrush(Qt::white);
      painter.drawPath(starShape(198, 29, 9 * q));
    }
  }
  painter.restore();
}

void applyVignette(QImage& image) {
  if (image.isNull()) return;
  QPainter painter(&image);
  // Multiplies what is already painted by the mask's transparency, so the mask's black never
  // shows. Beyond the last stop the mask stays at 0, which clears the corners.
  painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  // An ellipse of the image's own proportions: a circle in a unit box.
  QRadialGradient mask(QPointF(0.5, 0.5), 0.5);
  mask.setCoordinateMode(QGradient::ObjectMode);
  mask.setColorAt(0, rgb(0, 0, 0));
  mask.setColorAt(0.6, rgb(0, 0, 0));
  mask.setColorAt(0.72, rgb(0, 0, 0, 0.88));
  mask.setColorAt(0.88, rgb(0, 0, 0, 0.24));
  mask.setColorAt(0.96, rgb(0, 0, 0, 0.04));
  mask.setColorAt(1, rgb(0, 0, 0, 0));
  painter.setPen(Qt::NoPen);
  painter.setBrush(mask);
  // The painter measures in logical units once the image has a device pixel ratio; the pixel size
  // would be too large here.
  const QSizeF size = image.deviceIndependentSize();
  painter.drawRect(QRectF(QPointF(0, 0), size));
}

void paintDawnFrame(QImage& image, double time, bool dark,
                    bool increasedContrast) {
  // The image is reused from frame to frame, so the previous one has to be cleared first.
  image.fill(Qt::transparent);
  const QSizeF size = image.deviceIndependentSize();
  if (size.width() <= 0 || size.height() <= 0) return;
  {
    // The block ends this painter before applyVignette() opens its own, as an image can have only
    // one active painter at a time.
    QPainter painter(&image);
    drawScene(painter, stretchedTransform(size.width(), size.height()),
              uniformTransform(size.width(), size.height()), dark,
              increasedContrast, time);
  }
  applyVignette(image);
}

DawnScene::DawnScene(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dawn-scene"));
  // Clicks pass through to whatever lies beneath the picture.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DawnScene::setTime(double time) {
  // Several ticks can fall on the same frame; equal times then cost no repaint.
  if (time_ == time) return;
  time_ = time;
  update();
}

void DawnScene::setDark(bool dark) {
  if (dark_ == dark) return;
  dark_ = dark;
  update();
}

void DawnScene::setIncreasedContrast(bool increased) {
  if (increasedContrast_ == increased) return;
  increasedContrast_ = increased;
  update();
}

QSize DawnScene::sizeHint() const {
  return {static_cast<int>(kDawnWidth), static_cast<int>(kDawnHeight)};
}

void DawnScene::paintEvent(QPaintEvent* /*event*/) {
  if (width() <= 0 || height() <= 0) return;
  const qreal ratio = devicePixelRatioF();
  const QSize pixels = (QSizeF(size()) * ratio).toSize();
  // A new buffer is made only when the size in device pixels changes, not for each frame.
  if (frame_.size() != pixels) {
    frame_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
  }
  // Set at each paint because a new image starts with a ratio of 1. The frame is drawn off screen
  // since the vignette, applied directly to the widget, would also erase what lies behind it.
  frame_.setDevicePixelRatio(ratio);
  paintDawnFrame(frame_, time_, dark_, increasedContrast_);
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), frame_);
}

// The scene and the timer are children and are deleted with the illustration. The clock is only
// referred to and has to outlive it.
DawnIllustration::DawnIllustration(core::Clock& clock, QWidget* parent)
    : QWidget(parent),
      clock_(clock),
      scene_(new DawnScene(this)),
      ticks_(new QTimer(this)) {
  setObjectName(QStringLiteral("dawn-illustration"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Before anything asks for the illustration's accessible interface.
  static const bool installed = [] {
    QAccessible::installFactory(illustrationFactory);
    return true;
  }();
  (void)installed;
  setFocusPolicy(Qt::NoFocus);
  // 320 wide at best, at most 400, always 145 high.
  setMinimumWidth(1);
  setMaximumWidth(400);
  setFixedHeight(static_cast<int>(kDawnHeight));
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Integer division gives 16 ms, slightly faster than 60 ticks a second. This does no harm,
  // because advance() takes the frame from the clock and does not count ticks.
  ticks_->setInterval(1000 / 60);
  ticks_->setTimerType(Qt::PreciseTimer);
  connect(ticks_, &QTimer::timeout, this, &DawnIllustration::advance);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(scene_);
  scene_->setDark(common::appearanceOf(this) == common::Appearance::dark);
  // Nothing else sets the first frame, so the picture starts in the state that matches the initial
  // settings.
  restart();
}

void DawnIllustration::setCelebrating(bool celebrating) {
  // Repeating the same value must not start a running celebration over again.
  if (celebrating_ == celebrating) return;
  celebrating_ = celebrating;
  restart();
}

void DawnIllustration::setIncreasedContrast(bool increased) {
  // Needs no restart: the scene repaints the current moment with the new contrast.
  scene_->setIncreasedContrast(increased);
}

void DawnIllustration::setReduceMotion(bool reduce) {
  if (reduceMotion_ == reduce) return;
  reduceMotion_ = reduce;
  restart();
}

void DawnIllustration::restart() {
  ticks_->stop();
  // A negative frame means that nothing is playing, and advance() does nothing while it lasts.
  // Both still pictures below leave it that way.
  frame_ = -1;
  if (!celebrating_) {
    scene_->setTime(0);
    return;
  }
  if (reduceMotion_) {
    // The still frame of the risen sun and the finished mark.
    scene_->setTime(1);
    return;
  }
  // The start time is taken before the timer runs, since advance() measures from it.
  start_ = clock_.uptime();
  frame_ = 0;
  scene_->setTime(0);
  ticks_->start();
}

void DawnIllustration::advance() {
  if (frame_ < 0) return;
  // The frame follows from the elapsed time: after 0.25 s it is 15, drawn at time 0.25. A late
  // tick skips frames instead of slowing the motion, and the clamp holds the last frame however
  // late the tick comes.
  const double elapsed = absl::ToDoubleSeconds(clock_.uptime() - start_);
  // The last frame stays: past every effect, the calm scene.
  const int frame = std::clamp(static_cast<int>(std::floor(elapsed * 60)), 0,
                               kCelebrationFrames - 1);
  frame_ = frame;
  scene_->setTime(frame / 60.0);
  // Stops the ticks once the end is reached; the scene keeps its last time and so remains on that
  // frame.
  if (frame == kCelebrationFrames - 1) ticks_->stop();
}

void DawnIllustration::changeEvent(QEvent* event) {
  if (event->type() == QEvent::PaletteChange) {
    // Recolours the current moment without touching the playback, so switching the appearance does
    // not interrupt a celebration.
    scene_->setDark(common::appearanceOf(this) == common::Appearance::dark);
  }
  QWidget::changeEvent(event);
}

}  // namespace orvanta::ui::images
