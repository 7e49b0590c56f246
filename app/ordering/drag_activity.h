#pragma once

#include <QObject>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/item.h"
#include "engine/snapshot.h"
#include "ordering/task_drag.h"

namespace orvanta::ordering {

// The stages a task row reports of a drag it is the source of.
enum class DragPhase { kInitial, kActive, kEnded };

// The one record of the task drag in progress, set and cleared by the task
// rows' phase reports. Main thread only.
class TaskDragActivity : public QObject {
  Q_OBJECT

 public:
  // A drag's identity, handed out by the drag source once per drag.
  using Session = std::uint64_t;

  [[nodiscard]] static TaskDragActivity& shared();

  [[nodiscard]] const std::optional<TaskDrag>& drag() const { return drag_; }
  void setDrag(std::optional<TaskDrag> drag);
  [[nodiscard]] const std::optional<Session>& session() const {
    return session_;
  }
  // Notifies only when `session` differs from the stored one.
  void setSession(std::optional<Session> session);

  // Whether a drag is recorded and it started in `scope`.
  [[nodiscard]] bool isDragging(std::string_view scope) const;

  // A row's report: a start or move of a new session records it and the
  // row's payload (possibly none); the end of the recorded session clears
  // both. Anything else changes nothing.
  void report(DragPhase phase, Session session, const engine::Item& item,
              std::string_view scope, const engine::LibrarySnapshot& library);

 signals:
  void dragChanged();
  void sessionChanged();

 private:
  TaskDragActivity() = default;

  std::optional<TaskDrag> drag_;
  std::optional<Session> session_;
};

}  // namespace orvanta::ordering
