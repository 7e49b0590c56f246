/*
 * Puts content on the system clipboard as one QMimeData holding every form it has, so that the
 * pasting program picks the form it can use.
 */
#include "main/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QList>
#include <QMimeData>
#include <memory>

namespace orvanta::main {

bool QtClipboard::ownsClipboard() const {
  return QGuiApplication::clipboard()->ownsClipboard();
}

void QtClipboard::clearContents() { QGuiApplication::clipboard()->clear(); }

void QtClipboard::put(const core::ClipboardContent& content) {
  auto data = std::make_unique<QMimeData>();
  if (content.text.has_value()) data->setText(*content.text);
  if (!content.image.isEmpty()) {
    // Pasted as pixels where that is wanted, as the file elsewhere.
    if (QImage image = QImage::fromData(content.image); !image.isNull()) {
      data->setImageData(image);
    }
    // Set even when the image bytes could not be decoded, so the file can still be pasted.
    if (content.imageFile.has_value()) data->setUrls({*content.imageFile});
  }
  for (const auto& [type, bytes] : content.extra) data->setData(type, bytes);
  // QClipboard takes ownership of the data.
  QGuiApplication::clipboard()->setMimeData(data.release());
}

}  // namespace orvanta::main
