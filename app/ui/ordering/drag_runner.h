#pragma once

#include <QDrag>
#include <QMimeData>
#include <functional>

// Drags this process runs, so a drop can tell a drag that started inside
// the application from one that came from outside: Qt fills in
// QDropEvent::source() only inside its own drag loop, but hands in-process
// drops the drag's own QMimeData. Main thread only.
namespace orvanta::ui::ordering {

// Runs a drag to its end and answers the action taken.
using DragRunner = std::function<Qt::DropAction(QDrag&, Qt::DropActions)>;

// Runs `drag` through the current runner (QDrag::exec by default), with its
// mime data recorded as this process's drag until the runner returns;
// counts it first (ordering::raiseDragCount).
Qt::DropAction runDrag(QDrag& drag, Qt::DropActions actions);

// Whether `data` is the mime data of the drag runDrag is running now.
[[nodiscard]] bool isOwnDrag(const QMimeData* data);

// Replaces the runner (tests); an empty function restores QDrag::exec.
void setDragRunner(DragRunner runner);

}  // namespace orvanta::ui::ordering
