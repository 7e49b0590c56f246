/*
 * Turns encoded bytes, an open device or a file into an image of at most kThumbnailSide a side.
 * Every path ends in readScaled, which keeps that bound; decodeImage also reports the format's
 * name and refuses bytes for which the reader finds none.
 */
#include "ui/images/image_decoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace orvanta::ui::images {
namespace {

QImage readScaled(QImageReader& reader) {
  // Orientation may swap the sides after scaling; the bound is square, so it still holds.
  reader.setAutoTransform(true);
  reader.setDecideFormatFromContent(true);
  const QSize full = reader.size();
  // 2000 × 3 would scale to 320 × 0, an empty size, so each side is kept at 1 or more.
  if (full.isValid() && !full.isEmpty() &&
      (full.width() > kThumbnailSide || full.height() > kThumbnailSide)) {
    // Scaled while decoding where the format allows, so the full image is
    // never held.
    reader.setScaledSize(
        full.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio)
            .expandedTo(QSize(1, 1)));
  }
  QImage image = reader.read();
  if (image.isNull()) return {};
  // A format that gives no size before decoding arrives here at full size and is shrunk now.
  if (image.width() > kThumbnailSide || image.height() > kThumbnailSide) {
    image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace

std::optional<orvanta::images::DecodedImage> decodeImage(
    const QByteArray& bytes) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  if (!buffer.open(QIODevice::ReadOnly)) return std::nullopt;
  QImageReader reader(&buffer);
  reader.setDecideFormatFromContent(true);
  const QByteArray format = reader.format();
  if (format.isEmpty()) return std::nullopt;
  const QImage image = readScaled(reader);
  if (image.isNull()) return std::nullopt;
  return orvanta::images::DecodedImage{QString::fromLatin1(format),
                                       image.size()};
}

QImage readThumbnail(QIODevice& device) {
  QImageReader reader(&device);
  return readScaled(reader);
}

QImage thumbnailOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return readThumbnail(file);
}

}  // namespace orvanta::ui::images
