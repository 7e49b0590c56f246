#pragma once

#include <QByteArray>
#include <optional>

#include "images/attachment_store.h"

// The stores' decoder over QImageReader. Any thread; never throws.
namespace orvanta::ui::images {

// The largest side of a thumbnail, in pixels.
inline constexpr int kThumbnailSide = 320;

// Decodes `bytes` at once into a thumbnail no larger than kThumbnailSide a
// side, the image's orientation applied; none when Qt cannot read it.
[[nodiscard]] std::optional<orvanta::images::DecodedImage> decodeImage(
    const QByteArray& bytes);

}  // namespace orvanta::ui::images
