#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/item.h"
#include "engine/sibling_order.h"
#include "engine/snapshot.h"
#include "list/ordering.h"

// Where a task is to go in the tree of tasks and folders, and the local
// checks a move must pass before anything is sent. Every refusal is an
// engine::BackendError with status 0 and a message for the user. Main
// thread (or any one thread), against the snapshot the caller holds;
// lookups go through the snapshot's indexes and never scan its lists.
namespace orvanta::ordering {

// The top level of the library, outside every folder; also the parent sent
// to the engine for that place.
inline constexpr std::string_view kRoot = "root";

struct TaskPosition {
  std::string parent;                 // a task id, a folder id or "root"
  std::optional<std::string> before;  // none: after the last child
  std::string storeRevision;
  bool makeTodo = false;  // the same request sets the state "TODO"

  friend bool operator==(const TaskPosition&, const TaskPosition&) = default;
};

// Where a drop or a command starts from.
struct TaskLanding {
  enum class Kind {
    kBefore,  // above the row of task `id`, in its container
    kAfter,   // below the row of task `id`, in its container
    kInside,  // the last subtask of task `id`
    kEnd,     // after the last child of the container `id`
  };
  Kind kind = Kind::kEnd;
  std::string id;

  [[nodiscard]] static TaskLanding before(std::string id) {
    return {Kind::kBefore, std::move(id)};
  }
  [[nodiscard]] static TaskLanding after(std::string id) {
    return {Kind::kAfter, std::move(id)};
  }
  [[nodiscard]] static TaskLanding inside(std::string id) {
    return {Kind::kInside, std::move(id)};
  }
  [[nodiscard]] static TaskLanding end(std::string container) {
    return {Kind::kEnd, std::move(container)};
  }

  friend bool operator==(const TaskLanding&, const TaskLanding&) = default;
};

// The keyboard reorder commands, in menu order.
enum class Reorder { kEarlier, kLater, kIndent, kOutdent };

inline constexpr std::array<Reorder, 4> kReorders = {
    Reorder::kEarlier, Reorder::kLater, Reorder::kIndent, Reorder::kOutdent};

// "Move Up", "Move Down", "Indent", "Outdent".
[[nodiscard]] std::string_view rawValue(Reorder reorder);
// The command whose raw value is exactly `raw`, else none.
[[nodiscard]] std::optional<Reorder> reorder(std::string_view raw);

// The task's parent task, else its section, else "root".
[[nodiscard]] std::string_view containerOf(const engine::Item& item);

// The store revision of the history read with the snapshot, unchanged, when
// there is one and it is not blank.
[[nodiscard]] std::optional<std::string_view> currentStoreRevision(
    const engine::LibrarySnapshot& library);

// A task's visible siblings (itself included) and its index among them.
struct Siblings {
  std::span<const std::string_view> ids;
  std::size_t index = 0;
};

// The siblings `item` had when `order` was built: the container's inbox
// list with `inbox`, else every task with `showClosed`, else the open ones.
// None when the task has no slot there, moved to another container since,
// or is not in the chosen list.
[[nodiscard]] std::optional<Siblings> siblings(
    const engine::Item& item, bool showClosed, bool inbox,
    const engine::SiblingOrder& order);

// The position a landing gives `item`, checked by validatePosition.
[[nodiscard]] TaskPosition position(const engine::LibrarySnapshot& library,
                                    const engine::Item& item,
                                    const TaskLanding& landing);
// The position of a keyboard command in a list with the given flags; none
// when the command is not to be offered (any refusal included).
[[nodiscard]] std::optional<TaskPosition> position(
    const engine::LibrarySnapshot& library, const engine::Item& item,
    Reorder command, bool showClosed, bool inbox);
// "Move to End": after every child of the task's container; none when the
// task is already the last visible one, or on a refusal.
[[nodiscard]] std::optional<TaskPosition> endPosition(
    const engine::LibrarySnapshot& library, const engine::Item& item,
    bool showClosed, bool inbox);

// Throws engine::BackendError unless `position` is a place `item` (as the
// caller knows it) may take in `library` now.
void validatePosition(const engine::LibrarySnapshot& library,
                      const TaskPosition& position, const engine::Item& item);

// The body of the task update request that carries `position`.
[[nodiscard]] nlohmann::ordered_json placementBody(
    const TaskPosition& position);

// Whether the task may receive subtasks: open, not archived, without a
// chain, a flow or a weather hold.
[[nodiscard]] bool canHoldSubtasks(const engine::Item& item);
// "root", a task that canHoldSubtasks, or an open folder.
[[nodiscard]] bool acceptsTasks(const engine::LibrarySnapshot& library,
                                std::string_view id);
// Whether `id` is `item` or lies under it through parent tasks; a cycle
// counts as inside, so a damaged tree refuses the move.
[[nodiscard]] bool isWithinSubtree(const engine::LibrarySnapshot& library,
                                   std::string_view id,
                                   const engine::Item& item);
// Whether the folder is a project or lies inside one.
[[nodiscard]] bool isInProject(const engine::LibrarySnapshot& library,
                               std::string_view folderId);
// Whether the list of `route` can be arranged as a tree.
[[nodiscard]] bool canArrange(const engine::LibrarySnapshot& library,
                              std::string_view route, list::Ordering sort,
                              bool filtered);

}  // namespace orvanta::ordering
