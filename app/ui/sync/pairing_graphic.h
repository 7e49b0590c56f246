#pragma once

#include <QImage>
#include <QString>
#include <QWidget>

class QLabel;

// The pairing code as a QR symbol. Main thread only (Qt's painting).
namespace orvanta::ui::sync {

// The QR symbol of `text`'s UTF-8 bytes (8-bit mode, error correction M,
// letters kept as they are): one pixel per module, black on white, with a
// quiet zone of 4 modules. A null image when the text cannot be encoded.
// Made anew on every call.
[[nodiscard]] QImage qrImage(const QString& text);

// The symbol of `code`, scaled without smoothing to at most 244 points at
// the widget's zoom on a white rounded card; without a symbol the text
// "Use Copy Code to connect your other device.".
class PairingGraphic final : public QWidget {
  Q_OBJECT

 public:
  PairingGraphic(QString code, double zoom, QWidget* parent = nullptr);

  [[nodiscard]] const QString& code() const { return code_; }
  // Whether the code gave a symbol.
  [[nodiscard]] bool hasImage() const { return hasImage_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString code_;
  double zoom_;
  bool hasImage_;
  QLabel* fallback_ = nullptr;
};

}  // namespace orvanta::ui::sync
