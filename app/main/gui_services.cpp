#include "main/gui_services.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QSize>

namespace orvanta::main {
namespace {

constexpr int kThumbnailSide = 320;

}  // namespace

cli::GuiServices processGuiServices() {
  return cli::GuiServices{.postcardPng = {}, .decodeImage = decodeImage};
}

std::optional<cli::DecodedImage> decodeImage(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QByteArray format = reader.format();
  if (format.isEmpty()) return std::nullopt;
  // Decoded straight to the thumbnail's size, never the whole image.
  const QSize size = reader.size();
  if (size.isValid() &&
      (size.width() > kThumbnailSide || size.height() > kThumbnailSide)) {
    reader.setScaledSize(
        size.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio)
            .expandedTo(QSize(1, 1)));
  }
  const QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  return cli::DecodedImage{.format = QString::fromLatin1(format),
                           .thumbnail = image.size()};
}

bool drawsImages(const QStringList& arguments) {
  return arguments.size() >= 2 && arguments[0] == QLatin1String("--cli") &&
         arguments[1] == QLatin1String("postcard");
}

}  // namespace orvanta::main
