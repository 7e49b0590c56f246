#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

// The symbols the views draw: every symbol name maps to a monochrome SVG of
// the package's resources (":/symbols/<name>.svg"), tinted when drawn. A
// name without a drawing draws nothing. Main thread only (Qt's painting).
namespace orvanta::ui::common {

class IconCatalog {
 public:
  // Every name with a drawing, sorted.
  [[nodiscard]] static QStringList names();
  [[nodiscard]] static bool contains(const QString& name);

  // Draws `name` into `rect` in `color`; nothing for an unknown name.
  static void paint(QPainter& painter, const QString& name, const QRectF& rect,
                    const QColor& color);
  // The symbol at `size` device-independent pixels for `devicePixelRatio`;
  // a transparent pixmap for an unknown name.
  [[nodiscard]] static QPixmap pixmap(const QString& name, QSize size,
                                      const QColor& color,
                                      qreal devicePixelRatio = 1.0);
  // An icon of the symbol in `color`; a null icon for an unknown name.
  [[nodiscard]] static QIcon icon(const QString& name, const QColor& color);
};

}  // namespace orvanta::ui::common
