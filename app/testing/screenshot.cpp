/*
 * Lays a widget out, lets pending events run, grabs it and writes the picture as a PNG into the
 * screenshots folder, throwing when a step fails.
 */
#include "testing/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>
#include <stdexcept>

namespace orvanta::testing {

QString saveScreenshot(QWidget& widget, const QString& name) {
  widget.ensurePolished();
  if (widget.layout() != nullptr) widget.layout()->activate();
  // A widget nobody has resized still reports a default, non-empty size, so isEmpty alone would
  // miss it; WA_Resized tells whether a size was set.
  if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized)) {
    widget.resize(widget.sizeHint().expandedTo(widget.minimumSizeHint()));
  }
  QApplication::processEvents();
  const QImage image = widget.grab().toImage();
  const QString folder = QStringLiteral(ORVANTA_SCREENSHOTS);
  // mkpath also succeeds when the folder already exists.
  if (image.isNull() || !QDir().mkpath(folder)) {
    throw std::runtime_error("cannot grab " + name.toStdString());
  }
  // Written whole or not at all: the same test may run twice at once
  // (offscreen and under Xvfb).
  const QString path =
      folder + QLatin1Char('/') + name + QStringLiteral(".png");
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") ||
      !file.commit()) {
    throw std::runtime_error("cannot write " + path.toStdString());
  }
  return path;
}

}  // namespace orvanta::testing
