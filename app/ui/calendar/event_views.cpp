/*
 * Builds the contents of the calendar rows and of the event popup, and starts the calendar
 * application. labelMeasures turns sizes and a zoom into measures, which each label keeps and
 * passes to layOut for the font, padding and minimum height that both share. The event label adds
 * a painted dot and a title that cuts itself on resize, while the detail stacks icon and text
 * lines above a button. Colours are the palette's text colour at several opacities, except for the
 * calendar's own tint and the highlight. The button goes through the shared hooks first and falls
 * back to the desktop launcher.
 */
#include "ui/calendar/event_views.h"

#include <QColor>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <variant>

#include "calendar/app_launcher.h"
#include "calendar/event_texts.h"
#include "ui/calendar/view_hooks.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/text_lines.h"
#include "ui/common/text_zoom.h"

namespace orvanta::ui::calendar {
namespace {

namespace cal = orvanta::calendar;

// Not scaled by the zoom. labelMeasures subtracts it from the gap, because the row layout already
// adds it.
constexpr double kRowSpacing = 8;
constexpr double kFontSize = 13;
constexpr double kSecondary = 0.55;
constexpr double kTertiary = 0.35;
constexpr double kTitleOpacity = 0.82;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A font of `points` (one point one device-independent pixel).
QFont fontOf(const QWidget& widget, double points, QFont::Weight weight) {
  QFont font = widget.font();
  // The fallback of 96 avoids a division by zero. At 96 dpi, 19.5 pixels become 19.5 * 72 / 96 =
  // 14.625 points.
  const int dpi = widget.logicalDpiY() > 0 ? widget.logicalDpiY() : 96;
  font.setPointSizeF(points * 72.0 / dpi);
  font.setWeight(weight);
  return font;
}

QColor faded(const QWidget& widget, double opacity) {
  QColor color = widget.palette().color(QPalette::WindowText);
  color.setAlphaF(static_cast<float>(opacity));
  return color;
}

// Works on a copy of the label's palette, so its other colours stay as they were.
void colour(QLabel& label, const QColor& color) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, color);
  label.setPalette(palette);
}

// The dot's column: the circle centred in the first `column` points, its
// bottom edge 0.2 × d above the text's first baseline.
class DotColumn : public QWidget {
 public:
  DotColumn(const LabelMeasures& m, QColor color, QWidget* parent)
      : QWidget(parent), m_(m), color_(color) {
    setObjectName(QStringLiteral("event-dot"));
    // The trailing part belongs to the width but not to the centring, so it is blank space on the
    // right. With a gap of 12 it adds 4 to the row spacing of 8.
    setFixedWidth(static_cast<int>(std::lround(m.column + m.trailing)));
  }
  // Meant to be called before the first paint, since it asks for no repaint itself. The minimum
  // height makes the column reach down to the baseline, so the circle above it is not clipped.
  void setBaseline(double baseline) {
    baseline_ = baseline;
    setMinimumHeight(static_cast<int>(std::ceil(baseline)));
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // With a dot of 7 and a baseline of 12, the circle runs from 3.6 down to 10.6. In a column of
    // 32 it starts at (32 - 7) / 2 = 12.5.
    const double bottom = baseline_ - 0.2 * m_.dot;
    painter.drawEllipse(
        QRectF((m_.column - m_.dot) / 2, bottom - m_.dot, m_.dot, m_.dot));
  }

 private:
  LabelMeasures m_;
  QColor color_;
  double baseline_ = 0;
};

// The row shared by both labels: `lead` (the column), then `texts`, with the
// padding above and below, the minimum height and the content centred.
void layOut(QWidget& label, const LabelMeasures& m, QWidget* lead,
            QWidget* texts) {
  // The font is set on the label itself, and the child widgets inherit it. Callers that measure
  // text have to do so after this call.
  label.setFont(fontOf(label, m.fontSize, QFont::Normal));
  auto* outer = new QVBoxLayout(&label);
  const int pad = static_cast<int>(std::lround(m.padding));
  outer->setContentsMargins(0, pad, 0, pad);
  outer->setSpacing(0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(kRowSpacing));
  row->addWidget(lead, 0, Qt::AlignTop);
  row->addWidget(texts, 1, Qt::AlignTop);
  // The equal stretches here and after the row share any spare height, which centres the content
  // when the minimum height exceeds what the text needs.
  outer->addStretch();
  outer->addLayout(row);
  outer->addStretch();
  label.setMinimumHeight(static_cast<int>(std::ceil(m.minHeight)));
}

// A title of at most two lines, the second ending in "…" when more would
// follow.
class TwoLineTitle : public QLabel {
 public:
  // The base class is initialised first and takes its copy of the text, so moving it into full_
  // afterwards is sound.
  TwoLineTitle(QString text, QWidget* parent)
      : QLabel(text, parent), full_(std::move(text)) {
    setObjectName(QStringLiteral("event-title"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    // Wraps the full title each time, not the text on show, so a title that was cut gets its words
    // back when the row widens.
    const QString shown =
        common::wrappedLines(full_, font(), width(), 2).join(u'\n');
    // Setting a text makes the layout recompute, so an unchanged result is skipped to avoid
    // needless layout passes.
    if (shown != text()) setText(shown);
  }

 private:
  QString full_;
};

// Plain text keeps any markup in an event's title or location from being interpreted; it shows as
// typed.
QLabel* wrapping(const QString& text, const QString& name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

LabelMeasures labelMeasures(const LabelSizes& sizes, double z) {
  // The gap is the one size left unscaled, to match the fixed row spacing taken from it: a gap of
  // 12 leaves 4 at zoom 1 and at zoom 2.
  return {.dot = sizes.dot * z,
          .column = sizes.gutter * z,
          .trailing = sizes.gap - kRowSpacing,
          .padding = sizes.breathing * z,
          .minHeight = sizes.minHeight * z,
          .fontSize = kFontSize * z};
}

// An event whose calendar is unknown gets the grey tint. The components are fractions from 0 to 1,
// as fromRgbF expects.
QColor tintColor(const std::optional<cal::CalendarSource>& source) {
  const cal::CalendarTint tint = source ? source->tint : cal::kGreyTint;
  return QColor::fromRgbF(static_cast<float>(tint.red),
                          static_cast<float>(tint.green),
                          static_cast<float>(tint.blue));
}

// Builds the dot and the texts first, then lets layOut set the font, and only then measures. The
// source is optional: without it the dot is grey and the accessible text gets no calendar title.
CalendarEventLabel::CalendarEventLabel(
    const cal::DayEvent& entry, std::optional<cal::CalendarSource> source,
    const absl::TimeZone& zone, LabelSizes sizes, double z, QWidget* parent)
    : QWidget(parent), measures_(labelMeasures(sizes, z)) {
  setObjectName(QStringLiteral("event-label"));
  auto* dot = new DotColumn(measures_, tintColor(source), this);
  auto* texts = new QWidget(this);
  auto* line = new QHBoxLayout(texts);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(static_cast<int>(kRowSpacing));
  auto* span = new QLabel(qs(cal::spanText(entry, zone, {})), texts);
  span->setObjectName(QStringLiteral("event-time"));
  span->setTextFormat(Qt::PlainText);
  // The time keeps its width; the title takes what is left.
  span->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  colour(*span, faded(*this, kSecondary));
  auto* title = new TwoLineTitle(qs(entry.event.title), texts);
  colour(*title, faded(*this, kTitleOpacity));
  line->addWidget(span, 0, Qt::AlignTop);
  line->addWidget(title, 1, Qt::AlignTop);
  layOut(*this, measures_, dot, texts);
  // At most two lines of the title.
  const QFontMetricsF metrics(font());
  title->setMaximumHeight(
      static_cast<int>(std::ceil(metrics.lineSpacing() * 2)));
  // The dot column and the texts are both aligned to the top of the row, so the font's ascent is
  // also the first baseline in the column's coordinates.
  dot->setBaseline(metrics.ascent());
  const std::optional<std::string> calendarTitle =
      source ? std::optional<std::string>(source->title) : std::nullopt;
  setAccessibleName(qs(cal::accessibilityText(entry, calendarTitle, zone, {})));
}

CalendarUnchosenLabel::CalendarUnchosenLabel(LabelSizes sizes, double z,
                                             QWidget* parent)
    : QWidget(parent), measures_(labelMeasures(sizes, z)) {
  setObjectName(QStringLiteral("unchosen-label"));
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("unchosen-icon"));
  icon->setFixedWidth(
      static_cast<int>(std::lround(measures_.column + measures_.trailing)));
  // Keeps the trailing part out of the centring, so the icon sits in the middle of the column as
  // the dot does in an event's row.
  icon->setContentsMargins(0, 0, static_cast<int>(measures_.trailing), 0);
  icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Sized from the scaled font: 13 * 0.85 rounds to 11 at zoom 1, and 26 * 0.85 rounds to 22 at
  // zoom 2.
  const int side = static_cast<int>(std::lround(measures_.fontSize * 0.85));
  icon->setPixmap(common::IconCatalog::pixmap(
      QStringLiteral("calendar"), QSize(side, side), faded(*this, kTertiary),
      devicePixelRatioF()));
  const QColor secondary = faded(*this, kSecondary);
  const QColor accent = palette().color(QPalette::Highlight);
  auto* text = new QLabel(this);
  text->setObjectName(QStringLiteral("unchosen-text"));
  text->setWordWrap(true);
  text->setTextFormat(Qt::RichText);
  // The colours are written with HexArgb because the default form of name() drops the alpha, and
  // the first sentence would lose its fading.
  text->setText(
      QStringLiteral("<span style=\"color:%1\">No calendars "
                     "chosen.</span> <span style=\"color:%2\">Choose "
                     "Calendars</span>")
          .arg(secondary.name(QColor::HexArgb), accent.name(QColor::HexArgb)));
  layOut(*this, measures_, icon, text);
  // Repeats the visible wording without markup, so the two texts have to be changed together.
  setAccessibleName(QStringLiteral("No calendars chosen. Choose Calendars"));
}

DetailLine::DetailLine(const QString& symbol, const QColor& symbolColor,
                       const QString& text, double z, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(static_cast<int>(kRowSpacing));
  auto* icon = new QLabel(this);
  icon->setFixedWidth(common::scaledLength(20, z));
  icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // The widget already has its parent's font at this point, so the icon follows the zoom without
  // using z here.
  const QFontMetricsF metrics(font());
  const int side = static_cast<int>(std::lround(metrics.height() * 0.8));
  icon->setPixmap(common::IconCatalog::pixmap(
      symbol, QSize(side, side), symbolColor, devicePixelRatioF()));
  text_ = wrapping(text, {}, this);
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(text_, 1, Qt::AlignTop);
}

CalendarEventDetail::CalendarEventDetail(
    const cal::DayEvent& entry, std::optional<cal::CalendarSource> source,
    const absl::TimeZone& zone, double z, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("event-detail"));
  // Must come before the lines are made, because each DetailLine measures its icon from the
  // inherited font in its constructor.
  setFont(fontOf(*this, kFontSize * z, QFont::Normal));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  auto* title = wrapping(qs(entry.event.title),
                         QStringLiteral("event-detail-title"), this);
  title->setFont(fontOf(*this, kFontSize * z, QFont::Bold));
  title->setAccessibleDescription(QStringLiteral("Heading"));
  stack->addWidget(title);
  const QColor secondary = faded(*this, kSecondary);
  auto* when = new DetailLine(QStringLiteral("clock"), secondary,
                              qs(cal::whenText(entry, zone, {})), z, this);
  when->setObjectName(QStringLiteral("event-detail-time"));
  stack->addWidget(when);
  // Tests for presence only, so a location that is set but empty still gets a line.
  if (entry.event.location) {
    auto* place = new DetailLine(QStringLiteral("mappin.and.ellipse"),
                                 secondary, qs(*entry.event.location), z, this);
    place->setObjectName(QStringLiteral("event-detail-location"));
    place->text().setTextInteractionFlags(Qt::TextSelectableByMouse |
                                          Qt::TextSelectableByKeyboard);
    stack->addWidget(place);
  }
  // Without a source the line is left out altogether. With one it reads like the tooltip, such as
  // "Work · iCloud", or just "Home" when the account is empty.
  if (source) {
    std::string text = source->title;
    if (!source->account.empty()) text += " · " + source->account;
    auto* calendar = new DetailLine(QStringLiteral("circle.fill"),
                                    tintColor(source), qs(text), z, this);
    calendar->setObjectName(QStringLiteral("event-detail-calendar"));
    calendar->setAccessibleName(qs(source->title + " calendar"));
    stack->addWidget(calendar);
  }
  auto* open = new QPushButton(QStringLiteral("Open Calendar"), this);
  open->setObjectName(QStringLiteral("event-open-calendar"));
  connect(open, &QPushButton::clicked, this, [] { openCalendarApp(); });
  // Adds 4 to the stack's own spacing, to set the button apart from the lines above.
  stack->addSpacing(4);
  stack->addWidget(open, 0, Qt::AlignLeft);
}

// One instance for the whole process, made on the first call. It is returned by reference, so
// callers set or clear the hooks by assigning to it.
CalendarViewHooks& CalendarViewHooks::shared() {
  static CalendarViewHooks hooks;
  return hooks;
}

void openCalendarApp() {
  const QString type = QStringLiteral("text/calendar");
  // A hook that is set replaces the launcher entirely: the early return means the launcher below
  // is not even created. Otherwise it is created on first use and kept for later calls.
  if (const auto& open = CalendarViewHooks::shared().openDefaultApp) {
    open(type);
    return;
  }
  static cal::DesktopAppLauncher desktop;
  desktop.openDefault(type);
}

}  // namespace orvanta::ui::calendar
