/*
 * Edits a repeat rule that is stored as text, through a frequency picker, an interval stepper and
 * a grid of day toggles. The text is the source of truth: a click parses the current rule, changes
 * it, writes its canonical text back and calls refresh(), which sets the controls from the text
 * again. Check marks that a click leaves on a button are therefore provisional until the rule
 * confirms them. refresh() also sorts the rule into a shape and has rebuild() replace the details
 * widget when that shape changes; otherwise the existing toggles are just updated.
 */
#include "ui/editor/repeat_controls.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/editor/fonts.h"

namespace orvanta::ui::editor {

namespace {

using orvanta::editor::RepeatChoice;
using orvanta::editor::RepeatOrdinal;
using orvanta::editor::RepeatOrdinalDay;
using orvanta::editor::RepeatRule;
using orvanta::editor::RepeatWeekday;

// Bounds what the stepper writes, not what it shows: a stored interval above it is displayed as it
// is.
constexpr int kMaxInterval = 99;

// A string_view need not end in a null character, so its length is passed along.
QString fromView(std::string_view view) {
  return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
}

QString weekdayName(RepeatWeekday day) {
  return fromView(orvanta::editor::displayText(day));
}

// The number is left out for 1: interval 1 gives "Every " and the unit, interval 3 gives "Every 3
// " and the unit. unitWord() receives the interval too, so the word can depend on it.
QString intervalLabel(const RepeatRule& rule) {
  QString label = QStringLiteral("Every ");
  if (rule.interval != 1) label += QString::number(rule.interval) + ' ';
  return label + QString::fromStdString(
                     orvanta::editor::unitWord(rule.choice(), rule.interval));
}

}  // namespace

// ---- DayToggle ----

DayToggle::DayToggle(QString label, QString help, bool on,
                     std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent) {
  setText(std::move(label));
  setToolTip(help);
  // Comes after setToolTip(), because the move leaves help without its text.
  setAccessibleName(std::move(help));
  // A click flips the check state before the action runs; refresh() then sets it from the rule, so
  // a change the rule did not take on is undone.
  setCheckable(true);
  setChecked(on);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFont(calloutFont(common::textZoomOf(parent)));
  connect(this, &QAbstractButton::clicked, this,
          [action = std::move(action)] { action(); });
}

// Measures in the bold weight used for the on state, even when off, so that toggling does not
// change the width and shift the grid. The height grows with the font: a 22 px font height asks
// for 26 px, which wins over a scaled minimum of 24.
QSize DayToggle::sizeHint() const {
  QFont bold = font();
  bold.setWeight(QFont::DemiBold);
  const QFontMetrics metrics(bold);
  const double z = common::textZoomOf(this);
  const int height =
      std::max(common::scaledLength(24, z), metrics.height() + 4);
  return {metrics.horizontalAdvance(text()) + common::scaledLength(12, z),
          height};
}

// Narrower than the text may need, so that a row of seven toggles can shrink with the editor. The
// height is not given up.
QSize DayToggle::minimumSizeHint() const {
  return {common::scaledLength(16, common::textZoomOf(this)),
          sizeHint().height()};
}

void DayToggle::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect());
  const double radius = frame.height() / 2;
  QColor fill;
  // Hovering shows in the off state alone; the on state keeps one fill.
  if (on()) {
    fill = common::tintColor(workspace::Tint::indigo, this);
  } else {
    fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(hovering_ ? 0.1F : 0.05F);
  }
  QPainterPath capsule;
  capsule.addRoundedRect(frame, radius, radius);
  painter.fillPath(capsule, fill);
  // The toggles of the ordinal grid have no text and are drawn as bare capsules. Their meaning is
  // in the tooltip and accessible name.
  if (text().isEmpty()) return;
  QFont label = font();
  label.setWeight(on() ? QFont::DemiBold : QFont::Normal);
  painter.setFont(label);
  painter.setPen(on() ? QColor(Qt::white)
                      : palette().color(QPalette::WindowText));
  painter.drawText(frame, Qt::AlignCenter, text());
}

void DayToggle::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DayToggle::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---- SegmentedPicker ----

SegmentedPicker::SegmentedPicker(const QString& label,
                                 const QStringList& titles, QWidget* parent)
    : QWidget(parent) {
  setAccessibleName(label);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  for (int i = 0; i < titles.size(); ++i) {
    auto* segment = new QToolButton(this);
    segment->setText(titles[i]);
    segment->setAccessibleName(titles[i]);
    segment->setCheckable(true);
    segment->setAutoRaise(false);
    segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
    segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(segment);
    segments_.push_back(segment);
    // The index is captured by value, as the loop variable is gone by the time of a click.
    connect(segment, &QToolButton::clicked, this, [this, i] {
      // The owner decides what is selected; undo the button's own toggle.
      setSelected(selected_);
      // Emitted last, after the toggle is undone: the handler may select another segment, which a
      // later undo would revert, or have this picker replaced.
      emit chosen(i);
    });
  }
}

// An empty index equals no segment number, so it clears the whole row.
void SegmentedPicker::setSelected(std::optional<int> index) {
  selected_ = index;
  for (int i = 0; i < static_cast<int>(segments_.size()); ++i) {
    segments_[static_cast<std::size_t>(i)]->setChecked(index == i);
  }
}

// ---- RepeatControls ----

RepeatControls::RepeatControls(Binding text, std::optional<QString> canonical,
                               QString anchor, const core::Clock& clock,
                               QWidget* parent)
    : QWidget(parent),
      text_(std::move(text)),
      canonical_(std::move(canonical)),
      anchor_(std::move(anchor)),
      clock_(clock) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(common::scaledLength(10, common::textZoomOf(parent)));

  QStringList titles;
  // The order matters: a segment's index is cast straight to RepeatChoice on a click, and
  // refresh() casts the other way. The enumerators must therefore count from 0 in this same order.
  for (RepeatChoice choice : {RepeatChoice::kDaily, RepeatChoice::kWeekly,
                              RepeatChoice::kMonthly, RepeatChoice::kYearly}) {
    QString title = fromView(orvanta::editor::rawValue(choice));
    title[0] = title[0].toUpper();
    titles << title;
  }
  frequency_ = new SegmentedPicker(QStringLiteral("Frequency"), titles, this);
  frequency_->setObjectName(QStringLiteral("frequency"));
  layout_->addWidget(frequency_);
  connect(frequency_, &SegmentedPicker::chosen, this,
          [this](int index) { choose(static_cast<RepeatChoice>(index)); });

  // Our own stepper: a spin box would clamp a stored 120 to 99.
  stepper_ = new QWidget(this);
  stepper_->setObjectName(QStringLiteral("interval"));
  auto* row = new QHBoxLayout(stepper_);
  row->setContentsMargins(0, 0, 0, 0);
  interval_ = new QLabel(stepper_);
  interval_->setFont(calloutFont(common::textZoomOf(parent)));
  fewer_ = new QToolButton(stepper_);
  fewer_->setText(QStringLiteral("−"));
  fewer_->setAccessibleName(QStringLiteral("Decrement"));
  more_ = new QToolButton(stepper_);
  more_->setText(QStringLiteral("+"));
  more_->setAccessibleName(QStringLiteral("Increment"));
  row->addWidget(interval_, 1);
  row->addWidget(fewer_);
  row->addWidget(more_);
  layout_->addWidget(stepper_);
  connect(fewer_, &QToolButton::clicked, this, [this] {
    apply([](RepeatRule& rule) {
      // Clamps after the step, so from a stored 120 one click gives 119 and then 99. From 1 it
      // stays at 1.
      rule.interval =
          std::clamp<std::int64_t>(rule.interval - 1, 1, kMaxInterval);
    });
  });
  connect(more_, &QToolButton::clicked, this, [this] {
    apply([](RepeatRule& rule) {
      rule.interval =
          std::clamp<std::int64_t>(rule.interval + 1, 1, kMaxInterval);
    });
  });
  refresh();
}

// The canonical text is the fallback of currentRule(), so a new one can change what the controls
// show even though the text is the same.
void RepeatControls::setCanonical(std::optional<QString> canonical) {
  if (canonical == canonical_) return;
  canonical_ = std::move(canonical);
  refresh();
}

// Needs no refresh: the anchor is read at the moment of a click, when a default rule or a new
// month mode is derived, and does not affect what is shown.
void RepeatControls::setAnchor(QString anchor) { anchor_ = std::move(anchor); }

int RepeatControls::firstWeekday() {
  // Qt counts Monday 1 to Sunday 7; the rules count Sunday 1 to Saturday 7.
  const int day = QLocale().firstDayOfWeek();
  // Monday 1 becomes 2 and Saturday 6 becomes 7. Sunday is singled out because 7 + 1 would give 8,
  // outside the range.
  return day == Qt::Sunday ? 1 : day + 1;
}

// The text wins when it parses; the canonical text steps in when it does not. The result is empty
// when neither gives a rule, and the callers then treat the field as having no repeat.
std::optional<RepeatRule> RepeatControls::currentRule() const {
  const QByteArray bytes = text_.get().toUtf8();
  if (auto rule = RepeatRule::parse(bytes.toStdString())) return rule;
  if (canonical_) return RepeatRule::parse(canonical_->toStdString());
  return std::nullopt;
}

void RepeatControls::choose(RepeatChoice choice) {
  const std::optional<RepeatRule> rule = currentRule();
  // Choosing the frequency that is already set leaves the text alone, so its days and interval
  // survive. Another choice, or no rule at all, starts from the default rule for the anchor.
  if (!rule || rule->choice() != choice) {
    text_.set(QString::fromStdString(
        RepeatRule::defaultRule(choice, anchor_.toStdString(), 1, clock_)
            .canonicalText()));
  }
  refresh();
}

// Runs one edit on a fresh copy of the rule and stores it as canonical text. If the rule came from
// the canonical fallback, this replaces the text that did not parse. Without a rule nothing is
// written.
void RepeatControls::apply(const std::function<void(RepeatRule&)>& change) {
  std::optional<RepeatRule> rule = currentRule();
  if (rule) {
    change(*rule);
    text_.set(QString::fromStdString(rule->canonicalText()));
  }
  // Has to follow text_.set(), since refresh() reads the rule back from the text. It may also
  // replace the details widget that holds the clicked toggle.
  refresh();
}

// Brings the controls in line with the rule in the text. It may run at any time, as it writes
// nothing to the text.
void RepeatControls::refresh() {
  const std::optional<RepeatRule> rule = currentRule();
  Shape shape = Shape::none;
  if (rule) {
    // The shape comes from the pattern and not from the frequency, because a month rule needs one
    // of two different grids. A pattern type not named here counts as yearly.
    shape = std::visit(
        [](const auto& pattern) {
          using P = std::decay_t<decltype(pattern)>;
          if constexpr (std::is_same_v<P, RepeatRule::Weekly>) {
            return Shape::weekly;
          } else if constexpr (std::is_same_v<P, RepeatRule::MonthDays>) {
            return Shape::monthDays;
          } else if constexpr (std::is_same_v<P, RepeatRule::MonthWeekdays>) {
            return Shape::monthWeekdays;
          } else if constexpr (std::is_same_v<P, RepeatRule::Daily>) {
            return Shape::daily;
          } else {
            return Shape::yearly;
          }
        },
        rule->pattern);
  }
  frequency_->setSelected(
      rule ? std::optional<int>(static_cast<int>(rule->choice()))
           : std::nullopt);
  stepper_->setVisible(rule.has_value());
  if (rule) {
    interval_->setText(intervalLabel(*rule));
    stepper_->setAccessibleName(interval_->text());
    // At 1 there is nothing to take away, and from 99 up nothing can be added. At a stored 120
    // just the decrement works, and it leads to 99.
    fewer_->setEnabled(rule->interval > 1);
    more_->setEnabled(rule->interval < kMaxInterval);
  }
  // Must come before the loop below, because new toggles start as off. Keeping the widgets while
  // the shape stays the same also leaves the keyboard focus on a toggle after it is used.
  if (shape != shape_) rebuild(shape);
  if (!rule) return;
  for (const Toggle& toggle : toggles_) toggle.view->setOn(toggle.isOn(*rule));
  // Index 1 is the weekday grid, the same mapping that the picker's handler in rebuild() uses.
  if (monthMode_ != nullptr) {
    monthMode_->setSelected(shape == Shape::monthWeekdays ? 1 : 0);
  }
}

// Needs details_ to exist. The toggle is deleted along with that widget, while toggles_ holds a
// plain pointer to it, so the list has to be cleared whenever details_ is replaced.
DayToggle* RepeatControls::addToggle(
    QGridLayout& grid, int row, int column, QString label, QString help,
    std::function<bool(const RepeatRule&)> isOn,
    std::function<void(RepeatRule&)> change, int span) {
  auto* view = new DayToggle(
      std::move(label), std::move(help), false,
      [this, change = std::move(change)] { apply(change); }, details_);
  grid.addWidget(view, row, column, 1, span);
  toggles_.push_back({view, std::move(isOn)});
  return view;
}

// Replaces the day controls with those of the given shape. The check marks and the selected month
// mode are left to refresh(), which sets them right afterwards.
void RepeatControls::rebuild(Shape shape) {
  shape_ = shape;
  // These point into details_ and must not be used once it is scheduled for deletion.
  toggles_.clear();
  monthMode_ = nullptr;
  if (details_ != nullptr) {
    // A toggle may be the one being clicked: delete it after its signal.
    details_->hide();
    details_->deleteLater();
    details_ = nullptr;
  }
  // Such rules have no days to pick, so details_ stays null.
  if (shape == Shape::none || shape == Shape::daily || shape == Shape::yearly) {
    return;
  }
  const double z = common::textZoomOf(this);
  const int gap = common::scaledLength(4, z);
  details_ = new QWidget(this);
  details_->setObjectName(QStringLiteral("days"));
  auto* column = new QVBoxLayout(details_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(layout_->spacing());
  auto* gridHolder = new QWidget(details_);
  auto* grid = new QGridLayout(gridHolder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(gap);
  grid->setVerticalSpacing(gap);
  const auto weekdays = orvanta::editor::orderedWeekdays(firstWeekday());

  if (shape == Shape::weekly) {
    for (int i = 0; i < 7; ++i) {
      // The weekdays are in the locale's order, starting from its first day of the week, so the
      // column is no weekday number. The day itself is captured by the toggle.
      const RepeatWeekday day = weekdays[static_cast<std::size_t>(i)];
      addToggle(
          *grid, 0, i, weekdayName(day).left(3), weekdayName(day),
          [day](const RepeatRule& rule) {
            const auto* weekly = std::get_if<RepeatRule::Weekly>(&rule.pattern);
            return weekly != nullptr && weekly->days.contains(day);
          },
          [day](RepeatRule& rule) { rule.toggleWeekday(day); });
    }
  } else {
    monthMode_ = new SegmentedPicker(QStringLiteral("Repeat on"),
                                     {QStringLiteral("Days of the month"),
                                      QStringLiteral("Days of the week")},
                                     details_);
    monthMode_->setObjectName(QStringLiteral("monthMode"));
    column->addWidget(monthMode_);
    connect(monthMode_, &SegmentedPicker::chosen, this, [this](int index) {
      const std::string anchor = anchor_.toStdString();
      // Switching the mode changes the pattern and so the shape, which replaces this picker during
      // its own signal. The anchor is read at the click, so one set after the grid was built
      // counts.
      apply([this, index, anchor](RepeatRule& rule) {
        rule.setMonthMode(index == 1, anchor, clock_);
      });
    });
    if (shape == Shape::monthDays) {
      for (int r = 0; r < 5; ++r) {
        for (int c = 1; c <= 7; ++c) {
          // Five rows of seven give 1 to 35. Row 4, column 3 is day 31; the next cell, 32, stands
          // for the last day and spans the remaining four columns, which is why 33 to 35 add
          // nothing.
          const int d = 7 * r + c;
          if (d <= 31) {
            addToggle(
                *grid, r, c - 1, QString::number(d),
                QStringLiteral("Day ") + QString::number(d),
                [d](const RepeatRule& rule) {
                  return rule.containsMonthDay(d);
                },
                [d](RepeatRule& rule) { rule.toggleMonthDay(d); });
          } else if (d == 32) {
            addToggle(
                *grid, r, c - 1, QStringLiteral("Last day"),
                QStringLiteral("The last day of the month"),
                [](const RepeatRule& rule) {
                  // The last day is a flag of its own beside the day numbers, so it can be on
                  // together with day 31.
                  const auto* days =
                      std::get_if<RepeatRule::MonthDays>(&rule.pattern);
                  return days != nullptr && days->lastDay;
                },
                [](RepeatRule& rule) { rule.toggleLastDay(); }, 4);
          }
        }
      }
    } else {
      QFont caption = captionFont(z);
      QPalette secondary = palette();
      secondary.setColor(QPalette::WindowText,
                         common::tintColor(workspace::Tint::secondary, this));
      auto captionLabel = [&](const QString& content, Qt::Alignment align) {
        auto* label = new QLabel(content, gridHolder);
        label->setFont(caption);
        label->setPalette(secondary);
        label->setAlignment(align | Qt::AlignVCenter);
        return label;
      };
      // Column 0 of this row stays free, as the ordinal captions take that column in the rows
      // below.
      for (int i = 0; i < 7; ++i) {
        grid->addWidget(
            captionLabel(
                weekdayName(weekdays[static_cast<std::size_t>(i)]).left(1),
                Qt::AlignHCenter),
            0, i + 1);
      }
      // The raw value doubles as the grid row, with row 0 holding the weekday captions. The result
      // is dereferenced unchecked, so repeatOrdinal() must give a value for 1 to 5.
      for (int raw = 1; raw <= 5; ++raw) {
        const RepeatOrdinal ordinal = *orvanta::editor::repeatOrdinal(raw);
        const QString ordinalText =
            fromView(orvanta::editor::displayText(ordinal));
        grid->addWidget(captionLabel(ordinalText, Qt::AlignLeft), raw, 0);
        for (int i = 0; i < 7; ++i) {
          const RepeatOrdinalDay day{ordinal,
                                     weekdays[static_cast<std::size_t>(i)]};
          // With no text on the toggle, this help, made of the ordinal and the weekday name, is
          // what tells one cell from another for a screen reader.
          addToggle(
              *grid, raw, i + 1, QString(),
              ordinalText + ' ' + weekdayName(day.weekday),
              [day](const RepeatRule& rule) {
                const auto* days =
                    std::get_if<RepeatRule::MonthWeekdays>(&rule.pattern);
                return days != nullptr && days->days.contains(day);
              },
              [day](RepeatRule& rule) { rule.toggleOrdinalDay(day); });
        }
      }
    }
  }
  // Added after the month mode picker, so that the picker stands above the grid.
  column->addWidget(gridHolder);
  layout_->addWidget(details_);
}

}  // namespace orvanta::ui::editor
