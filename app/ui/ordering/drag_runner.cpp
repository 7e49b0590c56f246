/*
 * Runs drags through a replaceable runner and records the mime data of the current one, so that
 * isOwnDrag can recognise it by address, not by content.
 */
#include "ui/ordering/drag_runner.h"

#include <utility>

#include "ordering/drag_count.h"

namespace orvanta::ui::ordering {
namespace {

const QMimeData* running = nullptr;

DragRunner& runner() {
  static DragRunner current;
  return current;
}

}  // namespace

Qt::DropAction runDrag(QDrag& drag, Qt::DropActions actions) {
  orvanta::ordering::raiseDragCount();
  // Put back at the end, so a nested drag returns the record to the outer one.
  const QMimeData* const previous = running;
  running = drag.mimeData();
  // Cleared however the runner ends, an exception included.
  struct Restore {
    const QMimeData* previous;
    ~Restore() { running = previous; }
  } restore{previous};
  if (runner()) return runner()(drag, actions);
  return drag.exec(actions);
}

bool isOwnDrag(const QMimeData* data) {
  // `running` is null between drags, so without the first test null data would count as own.
  return data != nullptr && data == running;
}

void setDragRunner(DragRunner runner) {
  ordering::runner() = std::move(runner);
}

}  // namespace orvanta::ui::ordering
