/*
 * Holds the application's zoom and scales fonts, lengths and sheets by it. A change of TextZoom
 * reaches each ScaledSheetFrame by signal; the frame works out the scale that fits the screen and
 * stores it as a property on its dialog. textZoomOf finds that property from any widget inside, so
 * a sheet's content follows the sheet's scale and not the application's.
 */
#include "ui/common/text_zoom.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <limits>

namespace orvanta::ui::common {
namespace {

// The zoom a sheet set for its content.
constexpr char kZoomProperty[] = "orvantaTextZoom";

}  // namespace

// Made at first use as a child of qApp, so the application must exist by then, and the reference
// is good only as long as it does.
TextZoom& TextZoom::instance() {
  static TextZoom* zoom = new TextZoom(qApp);
  return *zoom;
}

void TextZoom::setValue(double value) {
  if (value == value_) return;
  value_ = value;
  emit changed(value_);
}

double textZoomOf(const QWidget* widget) {
  // The nearest ancestor with the property wins; a null widget falls through to the application's
  // zoom.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant zoom = w->property(kZoomProperty);
    if (zoom.isValid()) return zoom.toDouble();
  }
  return TextZoom::instance().value();
}

QFont scaledFont(const QFont& font, double z) {
  if (isUnzoomed(z)) return font;
  QFont scaled = font;
  // Qt reports -1 for the unit a font is not sized in, so one branch applies: 13 pixels at 1.1
  // become 14.
  if (font.pointSizeF() > 0) {
    scaled.setPointSizeF(font.pointSizeF() * z);
  } else if (font.pixelSize() > 0) {
    scaled.setPixelSize(
        std::max(1, static_cast<int>(std::lround(font.pixelSize() * z))));
  }
  return scaled;
}

QFont bodyFont(double z) {
  if (isUnzoomed(z)) return QFont();
  return scaledFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont), z);
}

int scaledLength(double length, double z) {
  // Halves round away from zero: 10 at 1.25 is 12.5 and gives 13.
  return static_cast<int>(std::lround(length * z));
}

QSize scaledSize(QSizeF size, double z) {
  return {scaledLength(size.width(), z), scaledLength(size.height(), z)};
}

FlexibleFrame scaledFlexibleFrame(const FlexibleFrame& lengths, double z) {
  FlexibleFrame out;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i]) out[i] = *lengths[i] * z;
  }
  return out;
}

void applyFlexibleFrame(QWidget& widget, const FlexibleFrame& lengths,
                        double z) {
  const FlexibleFrame f = scaledFlexibleFrame(lengths, z);
  const auto px = [](const std::optional<double>& v, int otherwise) {
    return v ? static_cast<int>(std::lround(*v)) : otherwise;
  };
  widget.setMinimumSize(px(f[0], 0), px(f[3], 0));
  widget.setMaximumSize(px(f[2], QWIDGETSIZE_MAX), px(f[5], QWIDGETSIZE_MAX));
  // Comes after the limits, and Qt holds the new size within them. A side without an ideal keeps
  // its present length.
  if (f[1] || f[4]) {
    widget.resize(px(f[1], widget.width()), px(f[4], widget.height()));
  }
}

// A 500 by 600 sheet at zoom 1.5 on a 1440 by 900 area has 1400 by 800 of room, ratios 2.8 and
// 1.33, so it gets 1.33. At a height of 900 the ratio is below 1 and the result is 1. `width` and
// `height` must be above 0.
double sheetScale(double width, std::optional<double> height, double z,
                  std::optional<QRectF> screen) {
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  const double roomWidth = screen ? screen->width() - 40 : kUnbounded;
  const double roomHeight = screen ? screen->height() - 100 : kUnbounded;
  // Floored at 1, so a narrow screen never shrinks a sheet below its own width.
  const double widthRoom = std::max(roomWidth / width, 1.0);
  if (!height) return std::min(z, widthRoom);
  const double heightRoom = roomHeight / *height;
  if (heightRoom >= 1) return std::min({z, widthRoom, heightRoom});
  return std::min(z, 1.0);
}

std::optional<QRectF> sheetScreen() {
  const QWidget* active = QApplication::activeWindow();
  // There is no active window while another application has the focus.
  QScreen* screen = active != nullptr ? active->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return std::nullopt;
  return QRectF(screen->availableGeometry());
}

ScaledSheetFrame::ScaledSheetFrame(QDialog& dialog, double width,
                                   std::optional<double> height)
    : QObject(&dialog), dialog_(&dialog), width_(width), height_(height) {
  dialog.installEventFilter(this);
  connect(&TextZoom::instance(), &TextZoom::changed, this,
          &ScaledSheetFrame::update);
  update();
}

void ScaledSheetFrame::update() {
  // Null once the dialog is going away, when a zoom change may still arrive.
  if (dialog_ == nullptr) return;
  // Starts from the application's zoom, since textZoomOf would return the scale this frame stored
  // earlier.
  scale_ =
      sheetScale(width_, height_, TextZoom::instance().value(), sheetScreen());
  // Set before the font, so that code reacting to the font change already reads the new scale.
  dialog_->setProperty(kZoomProperty, scale_);
  dialog_->setFont(bodyFont(scale_));
  const int width = scaledLength(width_, scale_);
  if (height_) {
    dialog_->setFixedSize(width, scaledLength(*height_, scale_));
  } else {
    // Only the width is fixed here; the height stays with the dialog's layout.
    dialog_->setMinimumWidth(width);
    dialog_->setMaximumWidth(width);
  }
}

// Show computes the scale again because the active screen may have changed since construction. The
// event is only watched and still reaches the dialog.
bool ScaledSheetFrame::eventFilter(QObject* watched, QEvent* event) {
  // Compared as objects: the filter also sees the dialog's last events
  // while it is being destroyed, when it is a QDialog no more.
  if (event->type() == QEvent::Show && watched == parent()) update();
  return QObject::eventFilter(watched, event);
}

}  // namespace orvanta::ui::common
