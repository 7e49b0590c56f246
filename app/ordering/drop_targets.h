#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "engine/item.h"
#include "engine/snapshot.h"
#include "list/row_groups.h"
#include "list/task_lines.h"
#include "ordering/list_move.h"
#include "ordering/task_drag.h"
#include "ordering/task_position.h"

// The drop targets of task rows and of the end-of-destination strips, as
// controllers without a view: from a pointer position, the snapshot and the
// drag in progress they work out landings, moves, what to offer and what to
// draw. They never send: a drop or a reorder action goes to `receive`.
// Lengths are points at the row's own scale, origin at the row's top left.
// Main thread; `item` and `library` must outlive the controller.
namespace orvanta::ordering {

enum class LayoutDirection { kLeftToRight, kRightToLeft };
// What a drop at a place would do; kForbidden shows a refused drop.
enum class DropOperation { kForbidden, kMove };
// A hover report: the drag entered or moved over the target, or any other
// phase (it left, or the drag ended).
enum class HoverPhase { kOver, kOther };

struct DropPoint {
  double x = 0;
  double y = 0;
};

// The place a hovered landing marks with a line.
struct InsertionFeedback {
  bool before = false;  // "Before" rather than "After"
  bool nested = false;  // the list is a tree
  bool atTop = false;   // at the row's top edge, else its bottom edge
  double inset = 6;     // from the leading edge
  std::string label;    // "Before", "After", with " · as subtask"

  friend bool operator==(const InsertionFeedback&,
                         const InsertionFeedback&) = default;
};

// The badge of a row that could take the dragged task as a subtask.
struct InsideBadge {
  bool filled = false;  // the pointer is over it: accent background
  double width = 0;     // the inside zone
  std::string accessibleName;

  friend bool operator==(const InsideBadge&, const InsideBadge&) = default;
};

inline constexpr char kMoveInside[] = "Move inside";
inline constexpr char kInsideTargetId[] = "inside-target";
inline constexpr char kMoveToEnd[] = "Move to End";
inline constexpr char kEndStripHint[] =
    "Drop a task here to move it to the end of this destination";

// A named move of a row, for the menus and assistive technologies.
struct OrderMove {
  std::string title;  // "Move Up", "Move Down", "Indent", "Outdent", ...
  std::optional<TaskMove> move;  // none: nothing to do

  friend bool operator==(const OrderMove&, const OrderMove&) = default;
};

// The order moves of `item` in `arrangement`, in menu order: in a list
// "Move Up", "Move Down" and "Move to End" (order moves, failures none);
// in a tree the four Reorder cases and "Move to End" (place moves).
[[nodiscard]] std::vector<OrderMove> orderMoves(
    const engine::LibrarySnapshot& library, const engine::Item& item,
    const Arrangement& arrangement, bool showClosed, bool inbox);

// What the creator of a row target hands it.
struct TaskOrderRowInputs {
  const engine::Item* item = nullptr;
  const engine::LibrarySnapshot* library = nullptr;
  std::string scope;
  Arrangement arrangement;
  bool enabled = false;
  bool showClosed = false;
  bool inbox = false;
  std::function<void(const TaskDrag&, TaskMove)> receive;
};

// The drop target and drag source of one task row.
class TaskOrderRow {
 public:
  explicit TaskOrderRow(TaskOrderRowInputs inputs);

  void setSize(double width, double height);
  void setDirection(LayoutDirection direction) { direction_ = direction; }
  void setZoom(double zoom) { zoom_ = zoom; }

  [[nodiscard]] const engine::Item& item() const { return *in_.item; }
  [[nodiscard]] const TaskOrderRowInputs& inputs() const { return in_; }

  // The width of the inside zone along the trailing edge.
  [[nodiscard]] double zone() const;
  // Whether `dragged` may land inside the row's task here.
  [[nodiscard]] bool canDropInside(const engine::Item& dragged) const;
  // Inside in the zone (when allowed), else before or after by the height.
  [[nodiscard]] TaskLanding landing(const engine::Item& dragged,
                                    DropPoint at) const;
  // The move of a landing; none when refused or nothing changes.
  [[nodiscard]] std::optional<TaskMove> move(const engine::Item& dragged,
                                             const TaskLanding& landing) const;
  // What a payload that no longer resolves is handed on with.
  [[nodiscard]] TaskMove staleDropMove() const;

  // The payload a drag of this row carries; none: the row is not dragged.
  [[nodiscard]] std::optional<TaskDrag> payload() const;
  // Whether the row takes drops at all: enabled, neither proposed nor
  // archived.
  [[nodiscard]] bool takesDrops() const;

  // `draggedIds`: the ids of a drag started inside the application.
  void hover(HoverPhase phase, std::span<const std::string> draggedIds,
             DropPoint at);
  // `drag`: the drag in progress (TaskDragActivity).
  [[nodiscard]] DropOperation operation(bool ownDrag,
                                        const std::optional<TaskDrag>& drag,
                                        DropPoint at) const;
  // Hands a drop to `receive`; false when it was ignored (not own, not one
  // payload) or gave no move.
  bool drop(bool ownDrag, std::size_t itemCount,
            std::span<const TaskDrag> payloads, DropPoint at);

  [[nodiscard]] const std::optional<TaskLanding>& hovered() const {
    return hovered_;
  }
  void setHovered(std::optional<TaskLanding> hovered) {
    hovered_ = std::move(hovered);
  }
  [[nodiscard]] std::optional<InsertionFeedback> feedback() const;
  [[nodiscard]] std::optional<InsideBadge> badge(
      const std::optional<TaskDrag>& drag) const;

  // The reorder actions whose move exists, in order.
  [[nodiscard]] std::vector<OrderMove> actions() const;
  // Runs the action titled `title`; false when there is none.
  bool perform(std::string_view title) const;

 private:
  [[nodiscard]] bool tree() const;
  [[nodiscard]] const engine::Item* resolved(
      const std::optional<TaskDrag>& drag) const;

  TaskOrderRowInputs in_;
  double width_ = 0;
  double height_ = 0;
  LayoutDirection direction_ = LayoutDirection::kLeftToRight;
  double zoom_ = 1.0;
  std::optional<TaskLanding> hovered_;
};

// What the creator of an end strip hands it.
struct TaskContainerTargetInputs {
  std::string parent;  // a task or folder id, or "root"
  std::string title;
  const engine::LibrarySnapshot* library = nullptr;
  std::string scope;
  bool enabled = false;
  std::function<void(const TaskDrag&, TaskPosition)> receive;
};

// The strip that takes a task to the end of `parent`.
class TaskContainerTarget {
 public:
  explicit TaskContainerTarget(TaskContainerTargetInputs inputs);

  [[nodiscard]] const TaskContainerTargetInputs& inputs() const { return in_; }

  void hover(HoverPhase phase, std::span<const std::string> draggedIds);
  [[nodiscard]] DropOperation operation(
      bool ownDrag, const std::optional<TaskDrag>& drag) const;
  // Hands the payload on unresolved; false when ignored.
  bool drop(bool ownDrag, std::size_t itemCount,
            std::span<const TaskDrag> payloads);

  [[nodiscard]] bool targeted() const { return targeted_; }
  void setTargeted(bool targeted) { targeted_ = targeted; }

 private:
  [[nodiscard]] bool takes(const engine::Item& item) const;

  TaskContainerTargetInputs in_;
  bool targeted_ = false;
};

// `lines` (makeLines of `groups`) with the end strips of a drag: after the
// task lines of each unfolded group one per order parent, and the route's
// extra destinations after endDropGroupCount groups.
[[nodiscard]] list::Lines withEndLines(
    list::Lines lines, const list::Groups& groups,
    const engine::LibrarySnapshot& library, std::string_view route,
    const absl::flat_hash_set<std::string>& collapsed);

// The container an end line made by withEndLines carries.
[[nodiscard]] std::string_view endLineParent(const list::TaskListLine& line,
                                             const list::Groups& groups);

}  // namespace orvanta::ordering
