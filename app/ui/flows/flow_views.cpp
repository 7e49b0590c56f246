/*
 * Draws what completing a task leads to and provides a compact count field. FlowSummary reads the
 * item's flow once, in its constructor, and builds one row per link whose target step exists;
 * nothing refreshes it later, so a changed item needs a new view. In FlowCount the text of the
 * line edit is the single state: CountStepper keeps no number of its own, parses the text whenever
 * it is asked and writes a new text back. Typing and stepping therefore leave through the same
 * textChanged signal.
 */
#include "ui/flows/flow_views.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>
#include <limits>

#include "core/whole_number.h"
#include "ui/common/icon_catalog.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "weather/forecast.h"

namespace orvanta::ui::flows {
namespace {

using common::IconCatalog;
using common::scaledFont;
using common::scaledLength;
using common::scaledSize;
using common::textZoomOf;
using common::tintColor;

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// The callout style: a point below the body text.
QFont calloutFont(double z) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  // The floor of 1 keeps the size positive, which setPointSizeF requires: 13 points become 12,
  // while a font without a point size reports -1 and ends at 1.
  font.setPointSizeF(std::max(1.0, font.pointSizeF() - 1));
  return scaledFont(font, z);
}

// The side is in unscaled points; the zoom and the pixel ratio come from the parent, which must
// not be null. The colour is fixed into the pixmap here.
QLabel* symbolLabel(const QString& name, double side, const QColor& color,
                    QWidget* parent) {
  auto* label = new QLabel(parent);
  const QSize size = scaledSize({side, side}, textZoomOf(parent));
  label->setPixmap(
      IconCatalog::pixmap(name, size, color, parent->devicePixelRatioF()));
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  return label;
}

QLabel* wrappingLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  // Titles come from the user's data, so markup in them has to show as typed.
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// The delay comes from the link, the rest from the target step. A part that does not apply adds
// neither text nor separator.
std::string FlowSummary::detailLine(const engine::TaskFlow::Link& link,
                                    const engine::TaskFlow::Step& target) {
  std::string line = link.delayDays == 0 ? "Same day"
                     : link.delayDays == 1
                         ? "1 day later"
                         : std::to_string(link.delayDays) + " days later";
  // No limit and a limit of 0 both leave the part out.
  if (target.maxOpen && *target.maxOpen > 0) {
    line += " · Up to " + std::to_string(*target.maxOpen) + " open";
  }
  if (target.checklist && !target.checklist->empty()) {
    const std::size_t n = target.checklist->size();
    line += n == 1 ? " · 1 checklist item"
                   : " · " + std::to_string(n) + " checklist items";
  }
  // Counts the target's links as stored, without checking that their own targets exist.
  if (!target.next.empty()) {
    const std::size_t n = target.next.size();
    line +=
        n == 1 ? " · 1 follow-up" : " · " + std::to_string(n) + " follow-ups";
  }
  return line;
}

QString FlowSummary::conditionSymbol(const std::string& condition) {
  const std::optional<weather::WeatherCondition> known =
      weather::conditionFromRaw(condition);
  // A condition name that is not recognised still gets a neutral symbol.
  if (!known) return QStringLiteral("cloud");
  switch (*known) {
    case weather::WeatherCondition::clear:
      return QStringLiteral("sun.max.fill");
    case weather::WeatherCondition::dry:
      return QStringLiteral("cloud.sun.fill");
    case weather::WeatherCondition::rain:
      return QStringLiteral("cloud.rain.fill");
    case weather::WeatherCondition::snow:
      return QStringLiteral("cloud.snow.fill");
    case weather::WeatherCondition::frost:
      return QStringLiteral("thermometer.snowflake");
  }
  return QStringLiteral("cloud");
}

FlowSummary::FlowSummary(const engine::Item& item, std::string scope,
                         const core::Defaults& defaults, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("flowSummary"));
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(0, 0, 0, 0);
  // Returning here or below leaves an empty layout and entries_ at 0.
  if (!item.flow) return;
  const engine::TaskFlow& flow = *item.flow;
  const engine::TaskFlow::Step* current = flow.step(flow.currentId);
  if (current == nullptr) return;

  const double z = textZoomOf(parent);
  stack->setSpacing(scaledLength(10, z));
  // Set on the view itself so that the detail and weather labels inherit it; the titles get their
  // own font below.
  setFont(calloutFont(z));
  const QColor secondary = tintColor(workspace::Tint::secondary, this);
  QPalette grey = palette();
  grey.setColor(QPalette::WindowText, secondary);
  QFont titleFont =
      scaledFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont), z);
  titleFont.setWeight(QFont::Medium);

  for (const engine::TaskFlow::Link& link : current->next) {
    const engine::TaskFlow::Step* target = flow.step(link.id);
    // A link to a step that no longer exists makes no row and is not counted.
    if (target == nullptr) continue;
    auto* entry = new QWidget(this);
    entry->setObjectName(QStringLiteral("flowEntry"));
    auto* row = new QHBoxLayout(entry);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(scaledLength(7, z));
    row->setAlignment(Qt::AlignTop);
    // A link back to the current step is a repeat and gets its own symbol.
    const bool repeats = target->id == current->id;
    QLabel* symbol =
        symbolLabel(repeats ? QStringLiteral("repeat")
                            : QStringLiteral("arrow.turn.down.right"),
                    14, secondary, entry);
    // A column slightly wider than the 14-point symbol keeps the texts of the rows aligned.
    symbol->setFixedWidth(scaledLength(16, z));
    row->addWidget(symbol, 0, Qt::AlignTop);

    auto* lines = new QVBoxLayout();
    lines->setSpacing(scaledLength(3, z));
    QLabel* title = wrappingLabel(QString::fromStdString(target->title), entry);
    title->setFont(titleFont);
    lines->addWidget(title);
    QLabel* detail =
        wrappingLabel(QString::fromStdString(detailLine(link, *target)), entry);
    detail->setPalette(grey);
    lines->addWidget(detail);
    if (link.weather) {
      auto* weatherRow = new QHBoxLayout();
      weatherRow->setSpacing(scaledLength(4, z));
      weatherRow->addWidget(
          symbolLabel(conditionSymbol(link.weather->condition), 14, secondary,
                      entry),
          0, Qt::AlignTop);
      QLabel* text = wrappingLabel(
          QString::fromStdString(link.weather->label(scope, defaults)), entry);
      text->setPalette(grey);
      weatherRow->addWidget(text, 1);
      lines->addLayout(weatherRow);
    }
    row->addLayout(lines, 1);
    // Built from the labels' own texts, for example "Later, 2 days later", so the spoken name
    // matches what is drawn.
    entry->setAccessibleName(title->text() + QStringLiteral(", ") +
                             detail->text());
    stack->addWidget(entry);
    ++entries_;
  }
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// The line edit is held by reference and must outlive the stepper's use.
CountStepper::CountStepper(QLineEdit& text, QWidget* parent)
    : QAbstractSpinBox(parent), text_(text) {
  // Only the arrows show: the count is typed into the field beside it.
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  lineEdit()->setReadOnly(true);
  lineEdit()->setFocusPolicy(Qt::NoFocus);
  setFocusPolicy(Qt::TabFocus);
  // Which arrows are enabled depends on the text, so an edit there has to repaint them.
  connect(&text_, &QLineEdit::textChanged, this, [this] { update(); });
}

std::int64_t CountStepper::value() const {
  const std::optional<std::int64_t> n =
      core::wholeNumber(text_.text().toStdString());
  // Unreadable text, zero and negative numbers all count as 0: "-5" gives 0, "+41" gives 41.
  return n && *n >= 1 ? *n : 0;
}

// Clamps instead of overflowing by comparing before adding. At kLargest - 1, a step of 10 finds
// now above kLargest - 10 and lands on kLargest; at 3, a step of -5 finds 3 below 5 and lands on
// 0. The negation is done in 64 bits because the smallest int has no positive counterpart in 32.
void CountStepper::stepBy(int steps) {
  const std::int64_t now = value();
  std::int64_t next = now;
  if (steps > 0) {
    next = now > kLargest - steps ? kLargest : now + steps;
  } else if (steps < 0) {
    next = now < -static_cast<std::int64_t>(steps) ? 0 : now + steps;
  }
  // An unchanged number leaves the text alone, so stepping down from "abc", which reads as 0, does
  // not replace it with "0".
  if (next != now) text_.setText(QString::number(next));
}

QAbstractSpinBox::StepEnabled CountStepper::stepEnabled() const {
  const std::int64_t now = value();
  StepEnabled enabled = StepNone;
  if (now < kLargest) enabled |= StepUpEnabled;
  if (now > 0) enabled |= StepDownEnabled;
  return enabled;
}

QSize CountStepper::sizeHint() const {
  QStyleOptionSpinBox option;
  initStyleOption(&option);
  const QRect up = style()->subControlRect(QStyle::CC_SpinBox, &option,
                                           QStyle::SC_SpinBoxUp, this);
  // Room for the arrows alone: an arrow 16 wide gives 20, and one of 8 is raised to 12 and gives
  // 16.
  const int width = std::max(up.width(), 12) + 4;
  return {width, QAbstractSpinBox::sizeHint().height()};
}

QSize CountStepper::minimumSizeHint() const { return sizeHint(); }

// The field is created first because the stepper's constructor takes a reference to it.
FlowCount::FlowCount(const QString& value, const QString& label,
                     QWidget* parent)
    : QWidget(parent),
      field_(new QLineEdit(value, this)),
      stepper_(new CountStepper(*field_, this)) {
  setObjectName(QStringLiteral("flowCount"));
  const double z = textZoomOf(parent);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(scaledLength(3, z));
  field_->setPlaceholderText(QStringLiteral("0"));
  field_->setAlignment(Qt::AlignCenter);
  field_->setAccessibleName(label);
  QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // Fixed-pitch digits at the widget's own text size, then scaled by the zoom.
  digits.setPointSizeF(font().pointSizeF());
  field_->setFont(scaledFont(digits, z));
  field_->setFixedWidth(scaledLength(52, z));
  stepper_->setAccessibleName(label);
  row->addWidget(field_, 0, Qt::AlignVCenter);
  row->addWidget(stepper_, 0, Qt::AlignVCenter);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Connected after the field has its first text, so construction emits nothing.
  connect(field_, &QLineEdit::textChanged, this, &FlowCount::valueChanged);
}

void FlowCount::setValue(const QString& value) {
  // Setting the same text again would still move the cursor and drop the undo history.
  if (value != field_->text()) field_->setText(value);
}

}  // namespace orvanta::ui::flows
