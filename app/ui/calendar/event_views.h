#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "absl/time/time.h"
#include "calendar/calendar_values.h"

class QLabel;

// The drawings of calendar events in the task lists: one event's line, the
// line shown when no calendar is chosen, and the detail of one event. Sizes
// are points at zoom 1, times the text zoom `z` unless said otherwise. The
// desktop has no system text size of its own, so the dot and the padding
// follow the text zoom alone, and the stacked layout of large system sizes
// does not exist here. Main thread only.
namespace orvanta::ui::calendar {

// The measures of a label at zoom `z`: the dot's diameter, the dot column's
// width and its trailing padding (gap − 8, never scaled: with the row's
// spacing of 8 the text starts `gap` after the column), the padding above
// and below, the minimum height and the font size.
struct LabelMeasures {
  double dot = 0;
  double column = 0;
  double trailing = 0;
  double padding = 0;
  double minHeight = 0;
  double fontSize = 0;
  friend bool operator==(const LabelMeasures&, const LabelMeasures&) = default;
};

struct LabelSizes {
  double gutter = 32;
  double gap = 8;
  double minHeight = 26;
  double dot = 7;
  double breathing = 4;
};

[[nodiscard]] LabelMeasures labelMeasures(const LabelSizes& sizes, double z);

// The colour of a calendar's tint, opaque; the grey without a calendar.
[[nodiscard]] QColor tintColor(
    const std::optional<orvanta::calendar::CalendarSource>& source);

// One event on one day: the dot in the calendar's tint, the time text and
// the title (at most two lines). Its accessible name is the spoken
// description of the event.
class CalendarEventLabel : public QWidget {
  Q_OBJECT

 public:
  CalendarEventLabel(const orvanta::calendar::DayEvent& entry,
                     std::optional<orvanta::calendar::CalendarSource> source,
                     const absl::TimeZone& zone, LabelSizes sizes, double z,
                     QWidget* parent = nullptr);

  [[nodiscard]] const LabelMeasures& measures() const { return measures_; }

 private:
  LabelMeasures measures_;
};

// "No calendars chosen." and "Choose Calendars" after the calendar symbol.
class CalendarUnchosenLabel : public QWidget {
  Q_OBJECT

 public:
  CalendarUnchosenLabel(LabelSizes sizes, double z, QWidget* parent = nullptr);

  [[nodiscard]] const LabelMeasures& measures() const { return measures_; }

 private:
  LabelMeasures measures_;
};

// A line of the detail: the symbol in a column 20 wide, then the text,
// wrapping.
class DetailLine : public QWidget {
  Q_OBJECT

 public:
  DetailLine(const QString& symbol, const QColor& symbolColor,
             const QString& text, double z, QWidget* parent = nullptr);

  [[nodiscard]] QLabel& text() const { return *text_; }

 private:
  QLabel* text_;
};

// The event's title, time, place and calendar with "Open Calendar", which
// starts the desktop's calendar application through CalendarViewHooks.
class CalendarEventDetail : public QWidget {
  Q_OBJECT

 public:
  CalendarEventDetail(const orvanta::calendar::DayEvent& entry,
                      std::optional<orvanta::calendar::CalendarSource> source,
                      const absl::TimeZone& zone, double z,
                      QWidget* parent = nullptr);
};

}  // namespace orvanta::ui::calendar
