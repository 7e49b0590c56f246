#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <optional>

#include "images/attachment_store.h"

class QIODevice;

// The stores' decoder and the strip's thumbnails over QImageReader. Any
// thread; never throws.
namespace orvanta::ui::images {

// The largest side of a thumbnail, in pixels.
inline constexpr int kThumbnailSide = 320;

// Decodes `bytes` at once into a thumbnail no larger than kThumbnailSide a
// side, the image's orientation applied; none when Qt cannot read it.
[[nodiscard]] std::optional<orvanta::images::DecodedImage> decodeImage(
    const QByteArray& bytes);

// The first image of `device` as such a thumbnail, always made from the
// full image (never one stored in the file); null when it is none.
[[nodiscard]] QImage readThumbnail(QIODevice& device);

// The thumbnail of the file at `path`; null when it cannot be opened or is
// no image.
[[nodiscard]] QImage thumbnailOfFile(const QString& path);

}  // namespace orvanta::ui::images
