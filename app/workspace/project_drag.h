#pragma once

#include <QMimeData>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/menu_entry.h"
#include "engine/outline.h"
#include "engine/snapshot.h"
#include "ordering/task_drag.h"

// The sidebar's project drag and its editing menu: the drag value of a
// project, the record of the drag in flight, the rule that tells a drop of
// that drag from a task drop, and the Move Up / Move Down / Remove entries.
// Main thread only, except the pure functions (projectDragValue,
// containsAll, projectDrop), which any thread may call.
namespace orvanta::workspace {

class Workspace;

// The drag scope of a project drag.
inline constexpr char kProjectPlacementScope[] = "project-placement";
// The format Qt's item views drag rows in: it stands for the list's own
// row reordering among a drag's types.
inline constexpr char kRowReorderMimeType[] =
    "application/x-qabstractitemmodeldatalist";

// The drag value of `project`: its id, no revision, the placement scope and
// this run's process token.
[[nodiscard]] ordering::TaskDrag projectDragValue(
    const engine::Project& project);

// The project drag started last: the project (none when no drag is
// pending) and the drag count its drop will see.
struct PendingProjectDrag {
  std::optional<std::string> id;
  std::uint64_t changeCount = 0;
  friend bool operator==(const PendingProjectDrag&,
                         const PendingProjectDrag&) = default;
};
// The one record of the process.
[[nodiscard]] PendingProjectDrag& pendingProjectDrag();

// What a drop sees of the drag: the drags counted so far and the drop's
// formats.
struct DragPasteboardState {
  std::uint64_t changeCount = 0;
  std::set<std::string> types;
};
// ordering::dragCount() and the formats of `data` (none for null).
[[nodiscard]] DragPasteboardState dragPasteboardState(const QMimeData* data);

// Every text of `texts` is in `set` (true for none).
[[nodiscard]] bool containsAll(std::span<const std::string> texts,
                               const std::set<std::string>& set);

// Gives the drag value when the drag asks for it.
using ProjectDragProvider = std::function<ordering::TaskDrag()>;
// The provider of a project row's drag, recording it in `pending` with
// `changeCount` plus one (the count once the drag has started); none, and
// nothing recorded, for an area or without area placement.
[[nodiscard]] std::optional<ProjectDragProvider> projectDragProvider(
    const engine::Project& project, const engine::LibrarySnapshot& library,
    PendingProjectDrag& pending, std::uint64_t changeCount);

// What a drop on an area row does.
struct ProjectDropDecision {
  enum class Kind { kPlace, kTaskDrop, kRefused };
  Kind kind = Kind::kRefused;
  // For kPlace: rows of the snapshot given.
  const engine::Project* project = nullptr;
  const engine::Project* area = nullptr;

  [[nodiscard]] static ProjectDropDecision refused() { return {}; }
};
// Decides a drop of `items` (the decoded values, perhaps none) on the area
// `target`: a value of another scope is a task drop; one project value of
// this run, or with none decoded the pending drag whose count and types
// match `pasteboard`, is placed when the library places projects in areas,
// the target is an open area and the project no area; anything else is
// refused.
[[nodiscard]] ProjectDropDecision projectDrop(
    std::span<const ordering::TaskDrag> items, std::string_view target,
    const PendingProjectDrag& pending, const DragPasteboardState& pasteboard,
    const engine::LibrarySnapshot& library);

// Carries out a drop on the area row `areaId` in `workspace`: decides it
// with the process's pending drag (cleared when nothing was decoded), then
// moves the project into the area or hands the items to dropItem.
void dropOnArea(Workspace& workspace, std::span<const ordering::TaskDrag> items,
                const std::string& areaId,
                const DragPasteboardState& pasteboard);

// Whether Move Up and Move Down are offered for `project`: not for the first
// (last) of its siblings; both when it has none.
struct ProjectMoveState {
  bool up = true;
  bool down = true;
  friend bool operator==(const ProjectMoveState&,
                         const ProjectMoveState&) = default;
};
[[nodiscard]] ProjectMoveState projectMoveState(
    const engine::Project& project, std::span<const engine::Project> rows);

// Moves `project` one place up (-1) or down (+1) among its siblings through
// placeProject; nothing at either end.
void moveProjectBy(Workspace& workspace, const engine::Project& project,
                   int offset);

// The context menu of an area or project row: "Move Up", "Move Down", and
// for an empty one a divider and the destructive "Remove Area…" or "Remove
// Project…". Each action looks the record up again by id when it runs.
[[nodiscard]] std::vector<core::MenuEntry> projectMenu(
    Workspace& workspace, const engine::Project& project);

}  // namespace orvanta::workspace
