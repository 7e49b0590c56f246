/*
 * Turns a pairing code into a QR image and paints it centred on a white card. PairingGraphic
 * encodes the code once in its constructor just to learn whether that works, and hasImage_ then
 * settles for good between a fixed-size card and a label with instructions. paintEvent() encodes
 * the code again for each redraw and does nothing in the label case.
 */
#include "ui/sync/pairing_graphic.h"

#include <qrencode.h>

#include <QByteArray>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <memory>

#include "ui/common/text_zoom.h"

namespace orvanta::ui::sync {
namespace {

constexpr int kQuietZone = 4;
constexpr double kSide = 244;
constexpr int kPadding = 16;
constexpr double kCorner = 12;

}  // namespace

QImage qrImage(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  // The length is passed explicitly, so a zero byte does not end the text early; version 0 lets
  // the library pick the smallest symbol that fits. The deleter is skipped for a null result.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(
      QRcode_encodeData(
          static_cast<int>(bytes.size()),
          reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
          QR_ECLEVEL_M),
      &QRcode_free);
  if (symbol == nullptr || symbol->width <= 0) return {};
  const int width = symbol->width;
  // A symbol 29 modules wide gives an image 37 pixels wide, with 4 white ones on either side.
  const int side = width + 2 * kQuietZone;
  QImage image(side, side, QImage::Format_Grayscale8);
  if (image.isNull()) return {};
  image.fill(Qt::white);
  for (int y = 0; y < width; ++y) {
    uchar* line = image.scanLine(y + kQuietZone);
    for (int x = 0; x < width; ++x) {
      // Bit 0 of each module is dark.
      if ((symbol->data[y * width + x] & 1) != 0) line[x + kQuietZone] = 0;
    }
  }
  return image;
}

PairingGraphic::PairingGraphic(QString code, double zoom, QWidget* parent)
    : QWidget(parent),
      code_(std::move(code)),
      zoom_(zoom),
      hasImage_(!qrImage(code_).isNull()) {
  if (hasImage_) {
    // The padding is added after scaling and paintEvent() takes the same amount off, which leaves
    // the whole scaled side for the symbol.
    const int side = common::scaledLength(kSide, zoom_) + 2 * kPadding;
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Private pairing QR code"));
    setAccessibleDescription(QStringLiteral(
        "Scan with Orvanta on your phone or iPad. You can also use Copy "
        "Code."));
  } else {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    fallback_ = new QLabel(
        QStringLiteral("Use Copy Code to connect your other device."), this);
    fallback_->setWordWrap(true);
    fallback_->setAlignment(Qt::AlignCenter);
    layout->addWidget(fallback_);
  }
}

void PairingGraphic::paintEvent(QPaintEvent* /*event*/) {
  if (!hasImage_) return;
  // Not cached: no picture of the code outlives the redraw.
  const QImage image = qrImage(code_);
  if (image.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath card;
  card.addRoundedRect(QRectF(rect()), kCorner, kCorner);
  painter.fillPath(card, Qt::white);
  const QRect inner = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
  // Fast transformation picks the nearest pixel, which keeps module edges hard; smoothing would
  // blur them to grey.
  const QImage scaled =
      image.scaled(inner.size(), Qt::KeepAspectRatio, Qt::FastTransformation);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(QPoint(inner.x() + (inner.width() - scaled.width()) / 2,
                           inner.y() + (inner.height() - scaled.height()) / 2),
                    scaled);
}

}  // namespace orvanta::ui::sync
