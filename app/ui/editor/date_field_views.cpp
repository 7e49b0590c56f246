/*
 * Builds the calendar popover for one date field and the button that opens it. Input on a control
 * goes to the picker's model or, for typing, to the field's text. When the model emits changed,
 * refresh() copies its state back into the widgets, so what they show follows the model. The
 * button listens to the field's own signals instead, and gives its base class a function that
 * builds a picker on request.
 */
#include "ui/editor/date_field_views.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QTextCharFormat>
#include <QVBoxLayout>
#include <utility>

#include "engine/day_keys.h"
#include "list/day_labels.h"
#include "ui/common/palette.h"
#include "ui/common/text_zoom.h"
#include "ui/editor/fonts.h"

namespace orvanta::ui::editor {

using orvanta::editor::EditorCalendarPicker;
using orvanta::editor::EditorDateField;

namespace {

// The calendar and the time field show the UTC day and clock of a moment.
QDate utcDate(absl::Time time) {
  // The day passes through as ISO text, so Qt applies no time zone of its own. Text that does not
  // parse would give an invalid QDate.
  return QDate::fromString(QString::fromStdString(engine::utcDayKey(time)),
                           Qt::ISODate);
}

QTime utcTime(absl::Time time) {
  // The format has no seconds, so a moment at 16:05:40 shows as 16:05.
  return QTime::fromString(QString::fromStdString(engine::utcClockText(time)),
                           QStringLiteral("HH:mm"));
}

}  // namespace

std::string editorDayLabel(std::string_view key, std::string_view today) {
  return list::dayLabel(key, today);
}

CalendarPicker::CalendarPicker(EditorDateField& field, const core::Clock& clock,
                               std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), model_(field, clock, std::move(dismiss)) {
  setObjectName(QStringLiteral("calendarPicker"));
  const double z = common::textZoomOf(parent);
  auto* column = new QVBoxLayout(this);
  const int inset = common::scaledLength(16, z);
  column->setContentsMargins(inset, inset, inset, inset);
  column->setSpacing(common::scaledLength(10, z));
  setFixedWidth(common::scaledLength(300, z));

  auto* title = new QLabel(field.name(), this);
  title->setFont(headlineFont(z));
  column->addWidget(title);

  text_ = new QLineEdit(field.text(), this);
  text_->setPlaceholderText(QStringLiteral("Friday at 4pm"));
  text_->setAccessibleName(field.name() + QStringLiteral(" date and time"));
  column->addWidget(text_);
  // textEdited fires for the user's typing but not for setText(), so refresh() can replace the
  // text without writing it back to the field.
  connect(text_, &QLineEdit::textEdited, this,
          [this](const QString& text) { model_.field().setText(text); });
  connect(text_, &QLineEdit::returnPressed, this, [this] { model_.submit(); });

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status"));
  status_->setFont(calloutFont(z));
  status_->setWordWrap(true);
  column->addWidget(status_);

  auto* quick = new QHBoxLayout;
  auto small = [this](const QString& text) {
    auto* button = new QPushButton(text, this);
    // In a dialog, an auto-default button can be pressed by Return, which here belongs to the text
    // line and submits.
    button->setAutoDefault(false);
    return button;
  };
  today_ = small(QStringLiteral("Today"));
  tomorrow_ = small(QStringLiteral("Tomorrow"));
  clear_ = small(QStringLiteral("Clear"));
  quick->addWidget(today_);
  quick->addWidget(tomorrow_);
  quick->addStretch(1);
  quick->addWidget(clear_);
  column->addLayout(quick);
  connect(today_, &QPushButton::clicked, this,
          [this] { model_.chooseToday(); });
  connect(tomorrow_, &QPushButton::clicked, this,
          [this] { model_.chooseTomorrow(); });
  connect(clear_, &QPushButton::clicked, this, [this] { model_.clearDate(); });

  calendar_ = new QCalendarWidget(this);
  calendar_->setAccessibleName(field.name());
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar_->setGridVisible(false);
  column->addWidget(calendar_);
  connect(calendar_, &QCalendarWidget::clicked, this, [this](QDate date) {
    // The clicked date becomes a day key such as 2024-03-09 and then a moment. A key the engine
    // cannot read leaves the field as it was.
    const std::optional<absl::Time> day =
        engine::dateFromDayKey(date.toString(Qt::ISODate).toStdString());
    if (day) model_.pickDay(*day);
  });

  auto* timeRow = new QHBoxLayout;
  hasTime_ = new QCheckBox(QStringLiteral("Time"), this);
  time_ = new QTimeEdit(this);
  time_->setDisplayFormat(QStringLiteral("HH:mm"));
  time_->setAccessibleName(QStringLiteral("Time"));
  done_ = new QPushButton(QStringLiteral("Done"), this);
  done_->setAutoDefault(false);
  QPalette prominent = done_->palette();
  prominent.setColor(QPalette::Button, prominent.color(QPalette::Highlight));
  prominent.setColor(QPalette::ButtonText,
                     prominent.color(QPalette::HighlightedText));
  done_->setPalette(prominent);
  timeRow->addWidget(hasTime_);
  timeRow->addStretch(1);
  timeRow->addWidget(time_);
  timeRow->addWidget(done_);
  column->addLayout(timeRow);
  // clicked comes from the user and not from setChecked(), so this box and the fold box need no
  // guard against refresh().
  connect(hasTime_, &QCheckBox::clicked, this,
          [this](bool on) { model_.setHasTime(on); });
  connect(time_, &QTimeEdit::timeChanged, this, [this](QTime time) {
    // timeChanged also fires when refresh() calls setTime(), and without this guard showing a
    // moment would count as editing it. With no clock in the model there is no time to change
    // either.
    if (refreshing_ || !model_.clock()) return;
    // The editor supplies only hours and minutes, so the day comes from the model: changing 09:00
    // to 09:30 keeps the current day.
    const std::optional<absl::Time> at = engine::dateFromDayKey(
        model_.currentDay(),
        time.toString(QStringLiteral("HH:mm")).toStdString());
    if (at) model_.setClock(*at);
  });
  connect(done_, &QPushButton::clicked, this, [this] { model_.done(); });

  // The zone button and the fold box share one parent, so refresh() hides both by hiding the row.
  zoneRow_ = new QWidget(this);
  auto* zoneLine = new QHBoxLayout(zoneRow_);
  zoneLine->setContentsMargins(0, 0, 0, 0);
  zone_ = new QToolButton(zoneRow_);
  zone_->setAutoRaise(true);
  zone_->setPopupMode(QToolButton::InstantPopup);
  zone_->setFont(calloutFont(z));
  zone_->setToolTip(QStringLiteral(
      "Type any time zone after the time, such as Europe/Berlin."));
  auto* menu = new QMenu(zone_);
  const QStringList zones = EditorCalendarPicker::zoneChoices();
  for (int i = 0; i < zones.size(); ++i) {
    // The action passes its position in zoneChoices() back to the model, so the menu must keep the
    // order of that list.
    menu->addAction(zones[i], this, [this, i] { model_.chooseZone(i); });
  }
  zone_->setMenu(menu);
  fold_ = new QCheckBox(QStringLiteral("Later fold"), zoneRow_);
  fold_->setFont(calloutFont(z));
  fold_->setToolTip(QStringLiteral(
      "During a daylight saving change, use the second occurrence of this "
      "time."));
  zoneLine->addWidget(zone_);
  zoneLine->addStretch(1);
  zoneLine->addWidget(fold_);
  column->addWidget(zoneRow_);
  connect(fold_, &QCheckBox::clicked, this,
          [this](bool on) { model_.setLaterFold(on); });

  // refresh() uses the widgets created above, so both the connection and the first call come after
  // them.
  connect(&model_, &EditorCalendarPicker::changed, this,
          &CalendarPicker::refresh);
  refresh();
}

void CalendarPicker::refresh() {
  // Raised while the widgets are filled, because setTime() emits timeChanged. A return before the
  // flag is lowered would leave later time edits ignored.
  refreshing_ = true;
  EditorDateField& field = model_.field();
  // setText() moves the cursor to the end, so equal text is left alone; otherwise typing in the
  // middle of the line would throw the cursor about.
  if (text_->text() != field.text()) text_->setText(field.text());
  QPalette tone = palette();
  tone.setColor(
      QPalette::WindowText,
      common::tintColor(model_.statusIsError() ? workspace::Tint::red
                                               : workspace::Tint::secondary,
                        this));
  status_->setPalette(tone);
  status_->setText(model_.status());
  clear_->setEnabled(model_.clearEnabled());
  done_->setEnabled(model_.doneEnabled());
  const absl::Time selected = model_.selectedDate();
  calendar_->setSelectedDate(utcDate(selected));
  const bool timed = model_.clock().has_value();
  hasTime_->setChecked(timed);
  time_->setVisible(timed);
  time_->setTime(utcTime(selected));
  zoneRow_->setVisible(timed);
  zone_->setText(model_.zoneLabel());
  // The test of timed comes first because the clock is an optional and may be read only when it
  // holds a value. Fold 1 ticks the box; another fold, or no time, clears it.
  fold_->setChecked(timed && model_.clock()->fold == 1);
  refreshing_ = false;
}

void CalendarPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  text_->setFocus();
}

DateFieldButton::DateFieldButton(EditorDateField& field,
                                 const core::Clock& clock, QWidget* parent)
    : EditorScheduleButton(
          {field.name(), field.symbol(),
           common::tintColor(
               field.deadline() ? workspace::Tint::red : workspace::Tint::blue,
               parent),
           field.placeholder(), field.shortcut()},
          [&field, &clock](Dismiss dismiss) {
            // The lambda keeps references to the field and the clock, and each call makes a new
            // picker that takes over the dismiss function.
            return new CalendarPicker(field, clock, std::move(dismiss));
          },
          parent),
      field_(field) {
  setObjectName(field.deadline() ? QStringLiteral("deadlineField")
                                 : QStringLiteral("startField"));
  auto sync = [this] {
    setValue(field_.buttonValue());
    setError(field_.error());
  };
  // The value and the error are read again on either signal, since both are taken from the field
  // and not carried by the signal. The direct call below fills the button before the first change.
  connect(&field, &EditorDateField::textChanged, this, sync);
  connect(&field, &EditorDateField::previewChanged, this, sync);
  sync();
}

void DateFieldButton::showEvent(QShowEvent* event) {
  // Showing and hiding the button switch the field on and off, so the two handlers must stay a
  // pair. The field is switched before the base class handles the event.
  field_.setActive(true);
  EditorScheduleButton::showEvent(event);
}

void DateFieldButton::hideEvent(QHideEvent* event) {
  field_.setActive(false);
  EditorScheduleButton::hideEvent(event);
}

}  // namespace orvanta::ui::editor
