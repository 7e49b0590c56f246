#pragma once

#include <QByteArray>
#include <QDate>
#include <QImage>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include "images/day_postcard.h"

class QPainter;

// The day postcard's picture: the night sky with its rising stars over the
// dark dawn landscape, tinted per day, and its texts; its PNG. Main thread
// only (Qt's painting and fonts).
namespace orvanta::ui::images {

// The postcard's design width and its PNG's size in points and scale.
inline constexpr double kPostcardWidth = 360;
inline constexpr double kPostcardHeight = 450;
inline constexpr int kPostcardScale = 3;

// The day of a day key at noon; today when the key does not parse.
[[nodiscard]] QDate postcardDay(const std::string& dayKey);

// The postcard's rounded family: the nearest installed rounded sans-serif,
// else DejaVu Sans.
[[nodiscard]] QString roundedFamily();

// Draws `card` with its stars risen to `progress` into `size` (points) of
// `painter`, at the painter's origin.
void paintPostcard(QPainter& painter, QSizeF size,
                   const orvanta::images::DayPostcard& card, double progress);

// The finished postcard as a 1080 × 1350 PNG, the same whatever the
// application's palette and text size. Throws engine::BackendError
// "Couldn’t draw the postcard.", "Couldn’t prepare the image." or
// "Couldn’t save the image.".
[[nodiscard]] QByteArray postcardPng(const orvanta::images::DayPostcard& card);

// The file name a postcard is offered under: "Orvanta-<date>.png".
[[nodiscard]] QString postcardFileName(
    const orvanta::images::DayPostcard& card);

// The title a shared postcard is shown under: "Orvanta · <date>".
[[nodiscard]] QString postcardShareTitle(
    const orvanta::images::DayPostcard& card);

// The postcard as a view; `progress` is what an animation moves.
class PostcardArtwork : public QWidget {
  Q_OBJECT

 public:
  explicit PostcardArtwork(QWidget* parent = nullptr);

  void setCard(orvanta::images::DayPostcard card);
  void setProgress(double progress);
  // A picture drawn over the card at `opacity`: the card it replaces, while
  // it fades out. A null pixmap ends it.
  void setOutgoing(QPixmap picture);
  void setOutgoingOpacity(double opacity);
  [[nodiscard]] bool fadingOut() const { return !outgoing_.isNull(); }
  // Rounds the picture's corners by `radius` points.
  void setCornerRadius(double radius);
  [[nodiscard]] const orvanta::images::DayPostcard& card() const {
    return card_;
  }
  [[nodiscard]] double progress() const { return progress_; }
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;
  [[nodiscard]] QSize sizeHint() const override;

 signals:
  void tapped();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  orvanta::images::DayPostcard card_;
  double progress_ = 0;
  double cornerRadius_ = 0;
  QPixmap outgoing_;
  double outgoingOpacity_ = 1;
};

}  // namespace orvanta::ui::images
