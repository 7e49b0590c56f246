#pragma once

#include <QRect>
#include <QString>
#include <string>
#include <vector>

#include "ordering/drop_targets.h"

class QMimeData;
class QPainter;
class QPixmap;
class QWidget;

// What task drags draw and how a task row starts one, shared by the task
// list's lines and the subtask rows. Lengths are pixels of the widget the
// drawing lands on. Main thread only.
namespace orvanta::ui::ordering {

// The insertion line over `row`: the accent bar and its label.
void paintInsertion(QPainter& painter, const QWidget& on, const QRect& row,
                    const orvanta::ordering::InsertionFeedback& line);

// Where the inside badge of `row` is drawn: its zone at the trailing end.
[[nodiscard]] QRect insideBadgeRect(
    const QWidget& on, const QRect& row,
    const orvanta::ordering::InsideBadge& badge);
void paintInsideBadge(QPainter& painter, const QWidget& on, const QRect& row,
                      const orvanta::ordering::InsideBadge& badge);

// An end strip: the label with its symbol, highlighted while `targeted`.
void paintEndStrip(QPainter& painter, const QWidget& on, const QRect& strip,
                   const QString& title, bool targeted);
// Its height on `on`: at least 44 points.
[[nodiscard]] int endStripHeight(const QWidget& on);

// Starts the drag of `row` from `source`, with `picture` as its image held
// at `hotSpot`: none when the row has no payload. Reports the phases of the
// drag to the TaskDragActivity (initial, active while it moves, ended).
// Returns once the drag has ended.
void runRowDrag(QWidget& source, const orvanta::ordering::TaskOrderRow& row,
                const QPixmap& picture, QPoint hotSpot);

// The ids of the tasks a drag carries, for a drag started inside the
// application; none for any other.
[[nodiscard]] std::vector<std::string> ownDraggedIds(const QMimeData* data);

// A task drag target of this process saw the running drag move: reports
// its active phase.
void reportDragMoving();

}  // namespace orvanta::ui::ordering
