/*
 * Switches the whole application between the platform's look and the Fusion style with a light or
 * dark palette. The first call records the platform's style name and palette before anything is
 * changed, and a later return to the platform look is built from that record. The last look
 * applied is remembered, so repeated calls do no work.
 */
#include "main/appearance.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <optional>

namespace orvanta::main {

namespace {

enum class Look { kPlatform, kLight, kDark };

QPalette darkPalette() {
  QPalette palette;
  const QColor window(45, 45, 48);
  const QColor base(30, 30, 32);
  const QColor text(230, 230, 232);
  const QColor disabled(130, 130, 135);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::ToolTipBase, window);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, disabled);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Light, QColor(70, 70, 74));
  palette.setColor(QPalette::Midlight, QColor(58, 58, 62));
  palette.setColor(QPalette::Mid, QColor(38, 38, 40));
  palette.setColor(QPalette::Dark, QColor(20, 20, 22));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, QColor(10, 110, 220));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, QColor(80, 160, 255));
  // Setting a role without a group sets it for all groups, so these disabled colours must come
  // after the general ones or they would be overwritten.
  for (const QPalette::ColorRole role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabled);
  }
  return palette;
}

struct Platform {
  QString style;
  QPalette palette;
};

// The values are read once, on the first call. That call has to come before any style or palette
// is set here, or the override itself would be recorded as the original.
const Platform& platform() {
  static const Platform first{QApplication::style()->name(),
                              QApplication::palette()};
  return first;
}

}  // namespace

void applyAppearance(const QString& value) {
  // Empty until the first call, and an empty optional equals no look, so the first call always
  // gets past the comparison below.
  static std::optional<Look> applied;
  const Platform& original = platform();
  const Look look = value == QLatin1String("dark")    ? Look::kDark
                    : value == QLatin1String("light") ? Look::kLight
                                                      : Look::kPlatform;
  if (applied == look) return;
  if (!applied.has_value() && look == Look::kPlatform) {
    applied = look;  // nothing was overridden yet
    return;
  }
  applied = look;
  if (look == Look::kPlatform) {
    // The style is made anew from its name, since the application owns its style object and
    // deletes the old one when another is set.
    QApplication::setStyle(QStyleFactory::create(original.style));
    QApplication::setPalette(original.palette);
    return;
  }
  QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
  const QPalette palette =
      look == Look::kDark ? darkPalette() : fusion->standardPalette();
  // The palette is set after the style, so the colours chosen here are the ones that stay in
  // force.
  QApplication::setStyle(fusion);
  QApplication::setPalette(palette);
}

}  // namespace orvanta::main
