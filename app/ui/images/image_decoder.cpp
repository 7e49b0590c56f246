#include "ui/images/image_decoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

namespace orvanta::ui::images {

std::optional<orvanta::images::DecodedImage> decodeImage(
    const QByteArray& bytes) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format();
  if (format.isEmpty()) return std::nullopt;
  const QSize full = reader.size();
  if (full.isValid() && !full.isEmpty() &&
      (full.width() > kThumbnailSide || full.height() > kThumbnailSide)) {
    // Scaled while decoding where the format allows, so the full image is
    // never held.
    reader.setScaledSize(
        full.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio)
            .expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return std::nullopt;
  if (image.width() > kThumbnailSide || image.height() > kThumbnailSide) {
    image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  }
  return orvanta::images::DecodedImage{QString::fromLatin1(format),
                                       image.size()};
}

}  // namespace orvanta::ui::images
