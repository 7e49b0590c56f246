/*
 * Adds the calendar's lines to the task list page in two passes around the page's layout. The
 * first asks the calendar context which lines are due, replaces the caller's groups with the ones
 * to lay out and keeps the day entries by id. Once a model has been built from those groups and
 * ids, the second walks its lines, finds each entry again by its id and sets a widget on the row.
 * The delegate then takes the row's height from that widget. Without a calendar context, the first
 * pass leaves the groups as they are.
 */
#include "ui/list/calendar_rows.h"

#include <QListView>

#include "calendar/calendar_context.h"
#include "ui/calendar/calendar_lines.h"
#include "ui/list/task_list.h"

namespace orvanta::ui::list {
namespace {

namespace cal = orvanta::calendar;
using Kind = orvanta::list::TaskListLine::Kind;

// Null when the workspace's calendar is some other implementation, which the callers treat as
// having no calendar lines.
const cal::CalendarContext* contextOf(workspace::Workspace& workspace) {
  return dynamic_cast<const cal::CalendarContext*>(&workspace.calendar());
}

}  // namespace

CalendarPart calendarPart(workspace::Workspace& workspace,
                          orvanta::list::Groups& groups) {
  CalendarPart part;
  const cal::CalendarContext* context = contextOf(workspace);
  if (context == nullptr) return part;
  cal::CalendarLines lines = context->calendarLines(groups, workspace.route(),
                                                    workspace.library().today(),
                                                    workspace.isPlainDayList());
  groups = std::move(lines.groups);
  part.ids.unchosen = lines.unchosen;
  for (cal::DayEvent& entry : lines.today) {
    // The id is taken before the entry is moved into the map. Should an id repeat, emplace keeps
    // the first entry.
    std::string id = entry.id();
    part.ids.top.push_back(id);
    part.entries.emplace(std::move(id), std::move(entry));
  }
  for (auto& [day, entries] : lines.byDay) {
    std::vector<std::string>& ids = part.ids.byGroup[day];
    for (const cal::DayEvent& entry : entries) {
      ids.push_back(entry.id());
      part.entries.emplace(ids.back(), entry);
    }
  }
  return part;
}

void placeCalendarLines(QListView& view, const TaskLineModel& model,
                        const CalendarPart& part,
                        workspace::Workspace& workspace,
                        QStyledItemDelegate& delegate) {
  if (!part.any()) return;
  const cal::CalendarContext* context = contextOf(workspace);
  const orvanta::list::Lines& lines = model.lines();
  for (std::size_t r = 0; r < lines.size(); ++r) {
    const orvanta::list::TaskListLine& line = lines[r];
    QWidget* widget = nullptr;
    if (line.kind == Kind::kUnchosen) {
      widget = new calendar::CalendarUnchosenLine(workspace, view.viewport());
    } else if (line.kind == Kind::kEvent && context != nullptr) {
      // "event:" + the entry's id.
      const auto it = part.entries.find(line.id.substr(6));
      // A line whose entry isn't in `part` gets no widget, and so no height from the delegate.
      if (it == part.entries.end()) continue;
      widget = new calendar::EventLine(*context, it->second, view.viewport());
    }
    if (widget == nullptr) continue;
    const int row = static_cast<int>(r);
    // The view doesn't take ownership of a row delegate, so it must live as long as the view uses
    // it. The index widget, in contrast, belongs to the view.
    view.setItemDelegateForRow(row, &delegate);
    view.setIndexWidget(model.index(row, 0), widget);
  }
}

void watchCalendar(workspace::Workspace& workspace, QObject& receiver,
                   const std::function<void()>& changed) {
  const auto* context = contextOf(workspace);
  if (context == nullptr) return;
  for (const auto signal : {&cal::CalendarContext::enabledChanged,
                            &cal::CalendarContext::accessChanged,
                            &cal::CalendarContext::calendarsChanged,
                            &cal::CalendarContext::selectedChanged,
                            &cal::CalendarContext::daysChanged,
                            &cal::CalendarContext::zoneChanged}) {
    // With `receiver` as the context object, the connection ends when either side is destroyed, so
    // `changed` may use what the receiver owns.
    QObject::connect(context, signal, &receiver, changed);
  }
}

void CalendarRowDelegate::paint(QPainter* /*painter*/,
                                const QStyleOptionViewItem& /*option*/,
                                const QModelIndex& /*index*/) const {}

QSize CalendarRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  const QWidget* widget = view_.indexWidget(index);
  // The row stays closed until its widget is placed.
  if (widget == nullptr) return {option.rect.width(), 0};
  const int width = view_.viewport()->width();
  const int height = widget->hasHeightForWidth() ? widget->heightForWidth(width)
                                                 : widget->sizeHint().height();
  // The widget's minimum wins over a smaller hint: a height of 20 for the width and a minimum of
  // 26 give 26.
  return {width, std::max(height, widget->minimumSizeHint().height())};
}

}  // namespace orvanta::ui::list
