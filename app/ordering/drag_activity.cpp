/*
 * Keeps one process-wide record of the current task drag, session and payload together, and
 * signals changes to it. `report` drives it: the first report of a new session stores both, and
 * the matching end clears both.
 */
#include "ordering/drag_activity.h"

#include <utility>

namespace orvanta::ordering {

TaskDragActivity& TaskDragActivity::shared() {
  static TaskDragActivity* const activity = new TaskDragActivity();
  return *activity;
}

void TaskDragActivity::setDrag(std::optional<TaskDrag> drag) {
  drag_ = std::move(drag);
  emit dragChanged();
}

void TaskDragActivity::setSession(std::optional<Session> session) {
  if (session == session_) return;
  session_ = session;
  emit sessionChanged();
}

bool TaskDragActivity::isDragging(std::string_view scope) const {
  return drag_.has_value() && drag_->scope == scope;
}

void TaskDragActivity::report(DragPhase phase, Session session,
                              const engine::Item& item, std::string_view scope,
                              const engine::LibrarySnapshot& library) {
  // Repeated reports of the stored session return early, so the payload is built once per session.
  // A late end from an older session cannot clear a newer drag.
  switch (phase) {
    case DragPhase::kInitial:
    case DragPhase::kActive:
      if (session_ == session) return;
      setSession(session);
      setDrag(TaskDrag::make(item, scope, library));
      return;
    case DragPhase::kEnded:
      if (session_ != session) return;
      setSession(std::nullopt);
      setDrag(std::nullopt);
      return;
  }
}

}  // namespace orvanta::ordering
