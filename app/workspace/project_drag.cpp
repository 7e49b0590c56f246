/*
 * Carries a project from its sidebar row to an area, and moves it among its siblings from the
 * menu. projectDragProvider() records the drag as it is offered; dropOnArea() passes that record,
 * the decoded items and the pasteboard state to projectDrop(), then acts on the decision. The
 * record is what lets a drop be recognised when no value could be decoded. Decisions point into
 * the library snapshot, so they must be used before it changes.
 */
#include "workspace/project_drag.h"

#include <QPointer>
#include <algorithm>
#include <array>
#include <utility>

#include "ordering/drag_count.h"
#include "ordering/project_tree.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

// Returns a pointer into the snapshot's own rows, or null when the id is not there. It must not be
// kept beyond the snapshot.
const engine::Project* projectWithId(const engine::LibrarySnapshot& library,
                                     std::string_view id) {
  for (const engine::Project& project : library.projects()) {
    if (project.id == id) return &project;
  }
  return nullptr;
}

}  // namespace

ordering::TaskDrag projectDragValue(const engine::Project& project) {
  return {project.id, "", kProjectPlacementScope, ordering::currentProcess()};
}

PendingProjectDrag& pendingProjectDrag() {
  static PendingProjectDrag pending;
  return pending;
}

DragPasteboardState dragPasteboardState(const QMimeData* data) {
  DragPasteboardState state;
  // Read before the null check, so the count is filled in even without data. The types then stay
  // empty, which makes the fallback in projectDrop() refuse the drop.
  state.changeCount = ordering::dragCount();
  if (data == nullptr) return state;
  for (const QString& format : data->formats()) {
    state.types.insert(format.toStdString());
  }
  return state;
}

bool containsAll(std::span<const std::string> texts,
                 const std::set<std::string>& set) {
  return std::all_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return set.contains(text);
  });
}

std::optional<ProjectDragProvider> projectDragProvider(
    const engine::Project& project, const engine::LibrarySnapshot& library,
    PendingProjectDrag& pending, std::uint64_t changeCount) {
  // Leaves before `pending` is written, so a record of an earlier drag stays as it was.
  if (!library.areaProjects || project.kind == "area") return std::nullopt;
  // The drop compares counts for equality, so the value must be the one seen after this drag
  // starts. Offered at count 4, the drag is recorded as 5; once another drag has raised the count
  // to 6, the record no longer matches.
  pending = {project.id, changeCount + 1};
  // The value is made now and held by the closure, so the provider does not depend on the
  // `project` reference.
  return [value = projectDragValue(project)] { return value; };
}

ProjectDropDecision projectDrop(std::span<const ordering::TaskDrag> items,
                                std::string_view target,
                                const PendingProjectDrag& pending,
                                const DragPasteboardState& pasteboard,
                                const engine::LibrarySnapshot& library) {
  std::string_view candidate;
  if (!items.empty()) {
    // One value of another scope makes the whole drop a task drop, even among project values. This
    // comes before the checks on size and process, which therefore apply to project values alone.
    const bool tasks = std::any_of(items.begin(), items.end(),
                                   [](const ordering::TaskDrag& d) {
                                     return d.scope != kProjectPlacementScope;
                                   });
    if (tasks) return {ProjectDropDecision::Kind::kTaskDrop};
    // From here on the values are all project drags, and just one project can be placed at a time.
    if (items.size() > 1) return ProjectDropDecision::refused();
    if (items.front().process != ordering::currentProcess()) {
      return ProjectDropDecision::refused();
    }
    candidate = items.front().id;
  } else {
    // Without decoded values the drop must offer both formats, and the count must match too;
    // formats alone could belong to another drag.
    static const std::array<std::string, 2> kBoth = {
        kRowReorderMimeType, ordering::kTaskOrderMimeType};
    if (!pending.id.has_value() ||
        pending.changeCount != pasteboard.changeCount ||
        !containsAll(kBoth, pasteboard.types)) {
      return ProjectDropDecision::refused();
    }
    // Like the id taken from the items above, this is a view of the caller's string, so `pending`
    // must stay unchanged until the lookup below is done.
    candidate = *pending.id;
  }
  // Checked after the task-drop branch, so tasks can still be dropped on an area row when the
  // library does not place projects in areas.
  if (!library.areaProjects) return ProjectDropDecision::refused();
  const ordering::ProjectRows areas = ordering::areas(library);
  const auto area = std::find_if(
      areas.begin(), areas.end(),
      [&](const engine::Project* row) { return row->id == target; });
  const engine::Project* project = projectWithId(library, candidate);
  // The ids come from a drag that may be older than this snapshot, so both ends are looked up
  // again, and an area is not accepted as the thing being moved.
  if (area == areas.end() || project == nullptr || project->kind == "area") {
    return ProjectDropDecision::refused();
  }
  return {ProjectDropDecision::Kind::kPlace, project, *area};
}

void dropOnArea(Workspace& workspace, std::span<const ordering::TaskDrag> items,
                const std::string& areaId,
                const DragPasteboardState& pasteboard) {
  PendingProjectDrag& pending = pendingProjectDrag();
  const ProjectDropDecision decision =
      projectDrop(items, areaId, pending, pasteboard, workspace.library());
  // Cleared only after the decision, which reads it, and also when the drop was refused: a second
  // drop without decoded values then needs a new drag. The decision points at library rows, not at
  // this record.
  if (items.empty()) pending = {};
  switch (decision.kind) {
    case ProjectDropDecision::Kind::kPlace:
      workspace.moveProject(*decision.project, decision.area);
      break;
    case ProjectDropDecision::Kind::kTaskDrop:
      // The area is passed in its route form, so area id "a1" becomes "folder:a1".
      workspace.dropItem({items.begin(), items.end()}, "folder:" + areaId);
      break;
    case ProjectDropDecision::Kind::kRefused:
      break;
  }
}

ProjectMoveState projectMoveState(const engine::Project& project,
                                  std::span<const engine::Project> rows) {
  // For siblings A, B, C the result is down only for A, both for B and up only for C. A project
  // that is its own sole sibling gets neither, while an empty list keeps the defaults, both true.
  const ordering::ProjectRows siblings =
      ordering::siblingProjects(project, rows);
  if (siblings.empty()) return {};
  return {siblings.front()->id != project.id,
          siblings.back()->id != project.id};
}

void moveProjectBy(Workspace& workspace, const engine::Project& project,
                   int offset) {
  const std::optional<ordering::ProjectNeighbour> next =
      ordering::neighbourProject(project, offset,
                                 workspace.library().projects());
  // Besides a missing result, a result without a neighbour row also ends here, before the pointer
  // is dereferenced.
  if (!next.has_value() || next->neighbour == nullptr) return;
  workspace.placeProject(project, *next->neighbour, next->after);
}

std::vector<core::MenuEntry> projectMenu(Workspace& workspace,
                                         const engine::Project& project) {
  // The move state is fixed when the menu is built, whereas the actions work out the neighbour
  // again when they run.
  const ProjectMoveState state =
      projectMoveState(project, workspace.library().projects());
  // The snapshot may have changed by the time an entry is chosen.
  const auto onRow =
      [ws = QPointer<Workspace>(&workspace), id = project.id](
          std::function<void(Workspace&, const engine::Project&)> act) {
        return [ws, id, act = std::move(act)] {
          if (ws == nullptr) return;
          const engine::Project* row = projectWithId(ws->library(), id);
          if (row != nullptr) act(*ws, *row);
        };
      };
  std::vector<core::MenuEntry> entries;
  entries.push_back(core::MenuEntry::item(
      "Move Up", onRow([](Workspace& ws, const engine::Project& p) {
        moveProjectBy(ws, p, -1);
      }),
      state.up));
  entries.push_back(core::MenuEntry::item(
      "Move Down", onRow([](Workspace& ws, const engine::Project& p) {
        moveProjectBy(ws, p, 1);
      }),
      state.down));
  if (workspace.isEmptyProject(project)) {
    entries.push_back(core::MenuEntry::divider());
    core::MenuEntry remove = core::MenuEntry::item(
        project.kind == "area" ? "Remove Area…" : "Remove Project…",
        onRow([](Workspace& ws, const engine::Project& p) {
          ws.confirmRemoveProject(p);
        }));
    remove.destructive = true;
    entries.push_back(std::move(remove));
  }
  return entries;
}

}  // namespace orvanta::workspace
