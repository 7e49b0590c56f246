/*
 * Paints and runs a compact button that shows a field's value and opens a popover below itself.
 * Clicks, the keyboard shortcut, the content's dismiss callback and a hide of the popup all go
 * through setShowing, and whether popover_ is null is the single record of open or closed.
 * Hovering and opening feed one highlight value, which an animation moves and paintEvent reads.
 * The field variant at the end ties this to a schedule field: the field's signals push value and
 * error in, and show and hide events switch the field on and off.
 */
#include "ui/editor/schedule_button.h"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/editor/fonts.h"
#include "ui/editor/schedule_picker.h"

namespace orvanta::ui::editor {

namespace {

constexpr double kInsetX = 8;
constexpr double kInsetY = 5;
constexpr double kRowGap = 6;
constexpr double kIconGap = 5;
constexpr double kRadius = 9;
constexpr double kChevron = 9;

// Qt::Key values for letters equal their upper-case ASCII codes, so 'r' becomes 'R', 0x52, which
// is Qt::Key_R, and the cast needs no table.
QKeySequence sequence(orvanta::editor::ScheduleShortcut shortcut) {
  const auto key = static_cast<Qt::Key>(shortcut.key.toUpper().unicode());
  return shortcut.shift ? QKeySequence(Qt::CTRL | Qt::SHIFT | key)
                        : QKeySequence(Qt::CTRL | key);
}

QFont mediumCallout(double z) {
  QFont font = calloutFont(z);
  font.setWeight(QFont::Medium);
  return font;
}

}  // namespace

// The shortcut is built from look_, not from look, which has been moved from by then; look_ is
// declared before shortcut_, so it is ready.
EditorScheduleButton::EditorScheduleButton(Look look, Content content,
                                           QWidget* parent)
    : QAbstractButton(parent),
      look_(std::move(look)),
      content_(std::move(content)),
      shortcut_(new QShortcut(sequence(look_.shortcut), this)) {
  setAccessibleName(look_.name);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Tab reaches the button, but a click on it does not take the keyboard focus.
  setFocusPolicy(Qt::TabFocus);
  shortcut_->setContext(Qt::WindowShortcut);
  connect(shortcut_, &QShortcut::activated, this,
          [this] { setShowing(!showing()); });
  connect(this, &QAbstractButton::clicked, this,
          [this] { setShowing(!showing()); });
  fade_.setDuration(120);
  fade_.setEasingCurve(QEasingCurve::OutCubic);
  connect(&fade_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) {
            highlight_ = v.toDouble();
            update();
          });
  describe();
}

EditorScheduleButton::~EditorScheduleButton() {
  // The popover's hide on the way out must not call back into a button
  // that is going away.
  if (QFrame* open = popover_.data()) {
    open->removeEventFilter(this);
    // Deleted here because QObject would delete this child only after the members of this class
    // are gone.
    delete open;
  }
}

// An unchanged value returns early, so a caller may push the same value repeatedly without a new
// layout pass or repaint.
void EditorScheduleButton::setValue(QString value) {
  if (value == value_) return;
  value_ = std::move(value);
  describe();
}

void EditorScheduleButton::setError(std::optional<QString> error) {
  if (error == error_) return;
  error_ = std::move(error);
  describe();
}

void EditorScheduleButton::describe() {
  setToolTip(helpText());
  setAccessibleDescription(accessibleValue());
  updateGeometry();
  update();
}

QString EditorScheduleButton::helpText() const {
  return orvanta::editor::scheduleHelpText(look_.name, value_, error_,
                                           look_.shortcut);
}

QString EditorScheduleButton::accessibleValue() const {
  if (error_) return *error_;
  return value_.isEmpty() ? look_.placeholder : value_;
}

// A call for the state the popover is already in does nothing. showingChanged comes last, once
// popover_ and the highlight target reflect the new state.
void EditorScheduleButton::setShowing(bool show) {
  if (show == showing()) return;
  if (!show) {
    QFrame* open = popover_.data();
    // Cleared before hide(), which sends the Hide event at once: eventFilter then no longer
    // recognises the frame and does not close it a second time, and showing() is already false for
    // the highlight and the signal.
    popover_.clear();
    open->hide();
    // Deferred because the call may come from a button inside the popover or from the frame's own
    // Hide event, and that code is still running.
    open->deleteLater();
    highlight();
    emit showingChanged(false);
    return;
  }
  auto* frame = new QFrame(this, Qt::Popup);
  frame->setObjectName(QStringLiteral("schedulePopover"));
  frame->setFrameShape(QFrame::StyledPanel);
  // A click on this button closes the popover only, not reopens it.
  frame->setAttribute(Qt::WA_NoMouseReplay);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  popover_ = frame;
  // The content may keep the dismiss callback, so the callback holds a guarded pointer and does
  // nothing once the button is gone.
  QPointer<EditorScheduleButton> self(this);
  QWidget* content = content_([self] {
    if (self) self->setShowing(false);
  });
  if (content != nullptr) layout->addWidget(content);
  // Qt treats an open popup as the active window when it matches shortcuts, so the button's own
  // shortcut does not fire here; this one, owned by the frame, closes the popover with the same
  // keys.
  auto* again = new QShortcut(sequence(look_.shortcut), frame);
  connect(again, &QShortcut::activated, this, [this] { setShowing(false); });
  frame->installEventFilter(this);
  frame->adjustSize();
  // A popup is a top-level window, so the button's bottom left corner is converted to screen
  // coordinates.
  frame->move(mapToGlobal(QPoint(0, height())));
  frame->show();
  highlight();
  emit showingChanged(true);
}

bool EditorScheduleButton::eventFilter(QObject* watched, QEvent* event) {
  // A click outside hides the popup; the button then closes it for good.
  if (watched == popover_.data() && event->type() == QEvent::Hide) {
    setShowing(false);
  }
  return QAbstractButton::eventFilter(watched, event);
}

void EditorScheduleButton::enterEvent(QEnterEvent* event) {
  setHovering(true);
  QAbstractButton::enterEvent(event);
}

void EditorScheduleButton::leaveEvent(QEvent* event) {
  setHovering(false);
  QAbstractButton::leaveEvent(event);
}

void EditorScheduleButton::setHovering(bool hovering) {
  if (hovering == hovering_) return;
  hovering_ = hovering;
  highlight();
}

// The background stays lit while the popover is open, even after the pointer leaves. A new fade
// starts from the current highlight_, so a pointer that leaves at 0.4 fades from 0.4 to 0 with no
// jump to 1. With reduced motion, or while the button is hidden, the value is set at once.
void EditorScheduleButton::highlight() {
  const double target = hovering_ || showing() ? 1.0 : 0.0;
  fade_.stop();
  if (reduceMotion_ || !isVisible()) {
    highlight_ = target;
    update();
    return;
  }
  fade_.setStartValue(highlight_);
  fade_.setEndValue(target);
  fade_.start();
}

// The size depends on the name, the fonts and the zoom but not on the value, so the button keeps
// its size as the value changes. With unscaled lengths, a row height of 20 and a name 50 wide, the
// width is 20 + 10 + 50 + 9 + 16 = 105, which the minimum raises to 120.
QSize EditorScheduleButton::sizeHint() const {
  const double z = common::textZoomOf(this);
  const QFontMetrics row(mediumCallout(z));
  const QFontMetrics body(common::bodyFont(z));
  const int width = row.height() + common::scaledLength(kIconGap * 2, z) +
                    row.horizontalAdvance(look_.name) +
                    common::scaledLength(kChevron + kInsetX * 2, z);
  // Both insets and the row gap, 5 * 2 + 6 = 16 unscaled, plus the row and the two value lines
  // that paintEvent lays out.
  const int height = common::scaledLength(kInsetY * 2 + kRowGap, z) +
                     row.height() + body.lineSpacing() * 2;
  return {std::max(width, common::scaledLength(120, z)), height};
}

QSize EditorScheduleButton::minimumSizeHint() const { return sizeHint(); }

void EditorScheduleButton::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double z = common::textZoomOf(this);
  const QRectF frame = QRectF(rect());
  // Full highlight gives the tint an opacity of 0.09; at a highlight of 0.5 it is 0.045.
  if (highlight_ > 0) {
    QColor fill = look_.tint;
    fill.setAlphaF(static_cast<float>(0.09 * highlight_));
    QPainterPath shape;
    const double radius = kRadius * z;
    shape.addRoundedRect(frame, radius, radius);
    painter.fillPath(shape, fill);
  }
  const QColor red = common::tintColor(workspace::Tint::red, this);
  const QColor secondary = common::tintColor(workspace::Tint::secondary, this);
  const QColor primary = palette().color(QPalette::WindowText);
  const QRectF inner =
      frame.adjusted(kInsetX * z, kInsetY * z, -kInsetX * z, -kInsetY * z);

  // The row: symbol, name, chevron, centred on one line.
  const QFont rowFont = mediumCallout(z);
  const QFontMetricsF row(rowFont);
  const double rowHeight = row.height();
  // x then runs from left to right: at zoom 1 with a row height of 20, the icon is 18 wide and
  // starts at 8, and the name starts at 8 + 18 + 5 = 31.
  const double icon = std::round(row.height() * 0.9);
  double x = inner.left();
  const double middle = inner.top() + rowHeight / 2;
  common::IconCatalog::paint(painter, look_.symbol,
                             QRectF(x, middle - icon / 2, icon, icon),
                             error_ ? red : look_.tint);
  x += icon + kIconGap * z;
  painter.setFont(rowFont);
  painter.setPen(primary);
  const double nameWidth = row.horizontalAdvance(look_.name);
  painter.drawText(QRectF(x, inner.top(), nameWidth + 1, rowHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, look_.name);
  x += nameWidth + kIconGap * z;
  const double chevron = kChevron * z;
  common::IconCatalog::paint(painter, QStringLiteral("chevron.down"),
                             QRectF(x, middle - chevron / 2, chevron, chevron),
                             secondary);

  // The value: two lines, always reserved.
  const QFont valueFont = common::bodyFont(z);
  const QFontMetricsF body(valueFont);
  const QRectF valueRect(inner.left(), inner.top() + rowHeight + kRowGap * z,
                         inner.width(), body.lineSpacing() * 2);
  const bool empty = value_.isEmpty();
  painter.setFont(valueFont);
  // On an error the value, or the placeholder if it is empty, turns red; the error's own words are
  // not painted but go to helpText and accessibleValue.
  painter.setPen(error_ ? red : (empty ? secondary : primary));
  // Text that wraps past the second line is cut off here, so it cannot run into the bottom inset.
  painter.setClipRect(valueRect);
  painter.drawText(valueRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   empty ? look_.placeholder : value_);
}

// ---- ScheduleFieldButton ----

ScheduleFieldButton::ScheduleFieldButton(
    orvanta::editor::EditorScheduleField& field, const core::Clock& clock,
    QWidget* parent)
    : EditorScheduleButton(
          {field.name(), field.symbol(),
           common::tintColor(field.repeating() ? workspace::Tint::indigo
                                               : workspace::Tint::teal,
                             parent),
           field.placeholder(), field.shortcut()},
          [&field, &clock](Dismiss dismiss) {
            // Runs on each opening, so a new picker starts from the field's current text; the
            // popover's layout then makes the frame its parent.
            return new SchedulePicker(field, clock, std::move(dismiss));
          },
          parent),
      field_(field) {
  setObjectName(field.repeating() ? QStringLiteral("repeatField")
                                  : QStringLiteral("leadField"));
  // Both signals lead to the same full copy; the setters drop what has not changed.
  auto sync = [this] {
    setValue(field_.value());
    setError(field_.error());
  };
  connect(&field, &orvanta::editor::EditorScheduleField::textChanged, this,
          sync);
  connect(&field, &orvanta::editor::EditorScheduleField::explanationChanged,
          this, sync);
  // The signals report later changes only, so the first copy is made by hand.
  sync();
}

// The button keeps the field active from its show event to its hide event; hiding a parent counts
// too, since Qt then sends hide events to the visible children.
void ScheduleFieldButton::showEvent(QShowEvent* event) {
  field_.setActive(true);
  EditorScheduleButton::showEvent(event);
}

void ScheduleFieldButton::hideEvent(QHideEvent* event) {
  field_.setActive(false);
  EditorScheduleButton::hideEvent(event);
}

}  // namespace orvanta::ui::editor
