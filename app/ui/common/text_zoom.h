#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <array>
#include <optional>

class QDialog;
class QWidget;

// The text zoom: one factor by which every font and fixed length of the
// main window and its sheets is scaled (lengths are points at zoom 1, one
// point one device-independent pixel). Main thread only.
namespace orvanta::ui::common {

// The application-wide zoom, 1 until the text size root sets it.
class TextZoom : public QObject {
  Q_OBJECT

 public:
  [[nodiscard]] static TextZoom& instance();

  [[nodiscard]] double value() const { return value_; }
  // Emits changed() only when the number differs.
  void setValue(double value);

 signals:
  void changed(double value);

 private:
  using QObject::QObject;
  double value_ = 1.0;
};

// The zoom that applies inside `widget`: the one a ScaledSheetFrame set on it
// or an ancestor, else the application's.
[[nodiscard]] double textZoomOf(const QWidget* widget);

// Whether `z` is exactly 1 (a zoom that is not a number is not).
[[nodiscard]] inline bool isUnzoomed(double z) { return z == 1.0; }

// `font` with its point or pixel size times `z`, family and weight kept;
// `font` itself at exactly 1.
[[nodiscard]] QFont scaledFont(const QFont& font, double z);
// The body font of the platform scaled by `z`; at 1 the default font.
[[nodiscard]] QFont bodyFont(double z);

// Each dimension times `z`, rounded to whole pixels.
[[nodiscard]] QSize scaledSize(QSizeF size, double z);
[[nodiscard]] int scaledLength(double length, double z);

// A flexible frame: minimum, ideal and maximum width, then minimum, ideal and
// maximum height, each optional (unconstrained when missing).
using FlexibleFrame = std::array<std::optional<double>, 6>;
// Every present length times `z`.
[[nodiscard]] FlexibleFrame scaledFlexibleFrame(const FlexibleFrame& lengths,
                                                double z);
// Applies the scaled frame to `widget`: minimum and maximum sizes, and the
// ideal size as its size when given.
void applyFlexibleFrame(QWidget& widget, const FlexibleFrame& lengths,
                        double z);

// The scale of a sheet `width` × `height` (height optional) at zoom `z` on a
// screen whose available area is `screen` (none: no screen, unbounded): the
// zoom reduced only as far as the sheet needs to fit in the screen less 40
// points across and 100 down, never below 1 for fitting; a sheet already
// taller than the room keeps min(z, 1).
[[nodiscard]] double sheetScale(double width, std::optional<double> height,
                                double z, std::optional<QRectF> screen);

// The available area of the active window's screen, else of the primary
// screen; none without any screen.
[[nodiscard]] std::optional<QRectF> sheetScreen();

// Keeps a dialog at its sheet size: `width` × `height` points scaled by
// sheetScale of the application's zoom on sheetScreen(), the dialog's font
// the body font at that scale, and that scale as the zoom inside it
// (textZoomOf). Applied at once, at each show and on every zoom change. Lives
// as a child of the dialog.
class ScaledSheetFrame : public QObject {
  Q_OBJECT

 public:
  ScaledSheetFrame(QDialog& dialog, double width,
                   std::optional<double> height = std::nullopt);

  [[nodiscard]] double scale() const { return scale_; }
  // Computes the scale again and applies it.
  void update();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QDialog> dialog_;
  double width_;
  std::optional<double> height_;
  double scale_ = 1.0;
};

}  // namespace orvanta::ui::common
