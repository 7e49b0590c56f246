#pragma once

#include <QObject>
#include <QStyledItemDelegate>
#include <functional>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "calendar/calendar_values.h"
#include "list/task_lines.h"
#include "workspace/workspace.h"

class QListView;

// The calendar's lines on the task list page: which are due, and the line
// widgets the view holds for them. Main thread only.
namespace orvanta::ui::list {

class TaskLineModel;

struct CalendarPart {
  orvanta::list::CalendarLineIds ids;
  // The day entries by their ids ("<day>/<event id>").
  absl::flat_hash_map<std::string, orvanta::calendar::DayEvent> entries;
  // Any calendar line is due.
  [[nodiscard]] bool any() const {
    return ids.unchosen || !ids.top.empty() || !ids.byGroup.empty();
  }
};

// The calendar part of the page over `groups`, which become the groups to
// lay out (Upcoming gains the days that have events alone). Nothing outside
// plain Today and Upcoming lists, or without the calendar context.
[[nodiscard]] CalendarPart calendarPart(workspace::Workspace& workspace,
                                        orvanta::list::Groups& groups);

// Puts an EventLine or a CalendarUnchosenLine on each calendar line of
// `model`, sized by `delegate`.
void placeCalendarLines(QListView& view, const TaskLineModel& model,
                        const CalendarPart& part,
                        workspace::Workspace& workspace,
                        QStyledItemDelegate& delegate);

// Calls `changed` on every change of the calendar state the lines show.
void watchCalendar(workspace::Workspace& workspace, QObject& receiver,
                   const std::function<void()>& changed);

// The calendar lines' rows: as tall as their line widget, drawing nothing
// of their own.
class CalendarRowDelegate : public QStyledItemDelegate {
 public:
  CalendarRowDelegate(QListView& view, QObject* parent)
      : QStyledItemDelegate(parent), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option,
                               const QModelIndex& index) const override;

 private:
  QListView& view_;
};

}  // namespace orvanta::ui::list
