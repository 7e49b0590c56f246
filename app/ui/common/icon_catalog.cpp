/*
 * Draws named symbols from SVG resources in any colour. renderer() finds and keeps the parsed
 * drawing, and pixmap() renders it and replaces its black with the colour; paint() and icon() both
 * go through pixmap(). The cache is a plain static without a lock, which is why calls must stay on
 * one thread.
 */
#include "ui/common/icon_catalog.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>
#include <memory>

// Resources of a static library are registered by hand, once.
static void registerSymbols() { Q_INIT_RESOURCE(icons); }

namespace orvanta::ui::common {
namespace {

void ensureSymbols() {
  // The static's initialiser runs once, on the first call; the comma expression only gives it a
  // value to hold.
  static const bool registered = (registerSymbols(), true);
  (void)registered;
}

QString resourcePath(const QString& name) {
  ensureSymbols();
  return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// Parsed once per name: each drawing is read on first use and kept.
QSvgRenderer* renderer(const QString& name) {
  // Missing and invalid drawings are kept as null, so their files are not tried again. Entries are
  // never removed, so the returned pointer stays good.
  static QHash<QString, std::shared_ptr<QSvgRenderer>> cache;
  const auto found = cache.constFind(name);
  if (found != cache.constEnd()) return found->get();
  std::shared_ptr<QSvgRenderer> loaded;
  if (QFile::exists(resourcePath(name))) {
    loaded = std::make_shared<QSvgRenderer>(resourcePath(name));
    if (!loaded->isValid()) loaded.reset();
  }
  cache.insert(name, loaded);
  return loaded.get();
}

}  // namespace

QStringList IconCatalog::names() {
  ensureSymbols();
  QStringList out;
  for (const QString& file :
       QDir(QStringLiteral(":/symbols")).entryList(QDir::Files, QDir::Name)) {
    // Cuts ".svg": "circle.fill.svg" gives "circle.fill".
    out.append(file.chopped(4));
  }
  return out;
}

bool IconCatalog::contains(const QString& name) {
  return renderer(name) != nullptr;
}

void IconCatalog::paint(QPainter& painter, const QString& name,
                        const QRectF& rect, const QColor& color) {
  if (renderer(name) == nullptr || rect.isEmpty()) return;
  // Renders at the device's own density, so the symbol is not scaled up on a dense screen.
  const qreal ratio =
      painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
  painter.drawPixmap(rect, pixmap(name, rect.size().toSize(), color, ratio),
                     QRectF());
}

QPixmap IconCatalog::pixmap(const QString& name, QSize size,
                            const QColor& color, qreal devicePixelRatio) {
  QPixmap out(size * devicePixelRatio);
  out.setDevicePixelRatio(devicePixelRatio);
  out.fill(Qt::transparent);
  QSvgRenderer* svg = renderer(name);
  if (svg == nullptr || size.isEmpty()) return out;
  QImage image(size * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is converted.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg->render(&painter, QRectF(QPointF(0, 0), image.size()));
    // The drawings are black with white knock-outs: black takes the colour,
    // white becomes transparent.
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        const QRgb pixel = line[x];
        const int alpha = qAlpha(pixel);
        if (alpha == 0) continue;
        // Premultiplied: the grey level over alpha is the whiteness.
        const int ink = alpha - qRed(pixel);
        // Opaque black has alpha 255 and red 0, so ink 255; opaque white gives 0. With ink 255 and
        // a colour of alpha 128, a is 128, and a red of 200 is stored premultiplied as 200 * 128 /
        // 255 = 100.
        const int a = ink * color.alpha() / 255;
        line[x] = qRgba(color.red() * a / 255, color.green() * a / 255,
                        color.blue() * a / 255, a);
      }
    }
  }
  out = QPixmap::fromImage(image);
  // The image was made without a ratio, so the new pixmap needs it set again.
  out.setDevicePixelRatio(devicePixelRatio);
  return out;
}

QIcon IconCatalog::icon(const QString& name, const QColor& color) {
  if (renderer(name) == nullptr) return {};
  QIcon icon;
  for (const int side : {16, 24, 32, 48}) {
    icon.addPixmap(pixmap(name, QSize(side, side), color));
  }
  return icon;
}

}  // namespace orvanta::ui::common
