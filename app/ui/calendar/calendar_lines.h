#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include "calendar/calendar_context.h"
#include "calendar/calendar_values.h"
#include "workspace/workspace.h"

// The two calendar lines among the rows of Today and Upcoming. Main thread
// only.
namespace orvanta::ui::calendar {

class CalendarEventLabel;
class CalendarUnchosenLabel;

// One event: a click opens its detail in a popup below the line, 300 wide
// with 16 of margin, at the zoom the line was made with. The tooltip names
// the event's calendar and its account; empty when the calendar is gone.
class EventLine : public QAbstractButton {
  Q_OBJECT

 public:
  // `context` must outlive the line.
  EventLine(const orvanta::calendar::CalendarContext& context,
            orvanta::calendar::DayEvent entry, QWidget* parent = nullptr);
  ~EventLine() override;

  [[nodiscard]] const orvanta::calendar::DayEvent& entry() const {
    return entry_;
  }
  [[nodiscard]] CalendarEventLabel& label() const { return *label_; }
  // The detail is showing; it closes when the popup goes.
  [[nodiscard]] bool isOpen() const { return popup_ != nullptr; }
  [[nodiscard]] QFrame* popup() const { return popup_; }
  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void openDetail();

  const orvanta::calendar::CalendarContext& context_;
  orvanta::calendar::DayEvent entry_;
  std::optional<orvanta::calendar::CalendarSource> source_;
  double zoom_;
  CalendarEventLabel* label_;
  QPointer<QFrame> popup_;
};

// "No calendars chosen. Choose Calendars": a click shows the settings on
// their "Calendar" tab through CalendarViewHooks::openSettings.
class CalendarUnchosenLine : public QAbstractButton {
  Q_OBJECT

 public:
  // `workspace` must outlive the line.
  explicit CalendarUnchosenLine(workspace::Workspace& workspace,
                                QWidget* parent = nullptr);

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  workspace::Workspace& workspace_;
  CalendarUnchosenLabel* label_;
};

// The tooltip of an event of `source`: its title, and " · " and the account
// when there is one; empty without a calendar.
[[nodiscard]] QString calendarHelp(
    const std::optional<orvanta::calendar::CalendarSource>& source);

}  // namespace orvanta::ui::calendar
