/*
 * Keeps a light and a dark value for each view colour and returns the one that fits. A caller gets
 * an Appearance from a palette or a widget and hands it to a colour function, which has pick
 * choose that half of a pair. Nothing is remembered between calls, so a view must ask again after
 * its palette changes.
 */
#include "ui/common/palette.h"

#include <QApplication>
#include <QWidget>
#include <array>

namespace orvanta::ui::common {
namespace {

struct Pair {
  // Written as 0xRRGGBB; QColor::fromRgb ignores the missing alpha and gives an opaque colour.
  QRgb light;
  QRgb dark;
};

// In the order of workspace::Tint; the dark ones lighter, to keep their
// contrast on a dark window.
constexpr std::array<Pair, 10> kTints = {{
    {0x1F6FE5, 0x4A94FF},  // blue
    {0xE8890C, 0xFFA23A},  // orange
    {0xDC3B30, 0xFF5C50},  // red
    {0x2A9DAF, 0x5CC8D8},  // teal
    {0x5450C8, 0x7F7BF0},  // indigo
    {0x9B4DCC, 0xC07FF0},  // purple
    {0xE0346A, 0xFF5E8E},  // pink
    {0x2E9E4F, 0x4CCB6E},  // green
    {0x94704F, 0xB8926E},  // brown
    {0x6E6E73, 0x9C9CA2},  // secondary
}};

QColor pick(Appearance appearance, Pair pair) {
  return QColor::fromRgb(appearance == Appearance::dark ? pair.dark
                                                        : pair.light);
}

}  // namespace

// The test is strict, so equal lightness counts as light: window 30 with text 230 is dark, 128
// with 128 is light.
Appearance appearanceOf(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() <
                 palette.color(QPalette::WindowText).lightness()
             ? Appearance::dark
             : Appearance::light;
}

Appearance appearanceOf(const QWidget* widget) {
  return appearanceOf(widget != nullptr ? widget->palette()
                                        : QApplication::palette());
}

// The tint's number is an unchecked index into kTints, so the enum must run from 0 in the table's
// order, and a new tint needs its row there.
QColor tintColor(workspace::Tint tint, Appearance appearance) {
  return pick(appearance, kTints[static_cast<std::size_t>(tint)]);
}

QColor proposalTint(Appearance appearance) {
  return pick(appearance, {0x3C7BE0, 0x75B5FF});
}

QColor selectionTint(Appearance appearance) {
  return pick(appearance, {0xE6F1FF, 0x193451});
}

QColor urgentTint(Appearance appearance) {
  return pick(appearance, {0xC0352B, 0xFF7A70});
}

QColor warningTint(Appearance appearance) {
  return pick(appearance, {0xA65A00, 0xF0B050});
}

// Shares the warning pair with toneSoon, so an edit of that pair changes all three.
QColor priorityMedium(Appearance appearance) { return warningTint(appearance); }

QColor toneSoon(Appearance appearance) { return warningTint(appearance); }

QColor approveInk(Appearance appearance) {
  return pick(appearance, {0x1759CD, 0x9DC7FF});
}

// Differs from approveInk only in the dark appearance.
QColor approveInkSelected(Appearance appearance) {
  return pick(appearance, {0x1759CD, 0xF0F7FF});
}

QColor approveFillHover(Appearance appearance) {
  return pick(appearance, {0x1759CD, 0x2F6FE0});
}

QColor approveFill(Appearance appearance) {
  return pick(appearance, {0xE8EFFF, 0x283B59});
}

QColor approveFillSelected(Appearance appearance) {
  return pick(appearance, {0xFFFFFF, 0x375879});
}

}  // namespace orvanta::ui::common
