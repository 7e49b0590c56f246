#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/menu_entry.h"
#include "engine/outline.h"
#include "engine/snapshot.h"
#include "ordering/project_tree.h"
#include "workspace/workspace.h"

// The Areas & Projects page without its view: which areas and projects are
// listed for the search and the closed switch, how their rows read, and the
// context menu of an area or project with its commands. The page functions
// are pure (any thread); the menus and commands run on the main thread and
// write only through the workspace. Rows are pointers into the snapshot
// given, valid as long as it or a copy of it lives.
namespace orvanta::review {

// The page: the tree of the listed entries and their number (areas and
// projects; an area shown only for one of its projects is not counted).
struct ProjectsPage {
  ordering::ProjectTree tree;
  std::size_t count = 0;
};

// The areas and projects of `library` that show: open ones, closed ones too
// with `showClosed`, whose title holds `search` ignoring case and
// diacritics (all for an empty search), in the snapshot's order.
[[nodiscard]] ordering::ProjectRows listedProjects(
    const engine::LibrarySnapshot& library, std::string_view search,
    bool showClosed);
[[nodiscard]] ProjectsPage projectsPage(const engine::LibrarySnapshot& library,
                                        std::string_view search,
                                        bool showClosed);

// The projects directly in the area `areaId` that an area's own list shows
// above its tasks: closed ones only with `showClosed`, filtered by `search`
// as above, in order.
[[nodiscard]] ordering::ProjectRows areaProjectRows(
    const engine::LibrarySnapshot& library, std::string_view areaId,
    std::string_view search, bool showClosed);

// The separator of a project's counts: two spaces, a middle dot, two
// spaces.
inline constexpr char kCountSeparator[] = "  \u00B7  ";

// The summary under a row's title: a closed entry's state capitalised
// ("Done"), an open area's "<n> open", an open project's "<n> open  ·  <n>
// next  ·  <n> on hold".
[[nodiscard]] std::string projectSummary(const engine::Project& entry);
// The shorter summary of an area's project row: the state capitalised when
// closed, else "<n> open".
[[nodiscard]] std::string areaRowSummary(const engine::Project& entry);
// Whether the row says "No next action": only an open stuck project.
[[nodiscard]] bool showsNoNextAction(const engine::Project& entry);
// Whether the row takes a dropped task: only while the entry is open.
[[nodiscard]] bool takesTaskDrops(const engine::Project& entry);
// The share of the entry's tasks that are closed, 0 to 1 (0 when the
// snapshot has none).
[[nodiscard]] double projectProgress(const engine::LibrarySnapshot& library,
                                     const std::string& id);
// The route a row opens: "folder:" and the id.
[[nodiscard]] std::string folderRoute(std::string_view id);

// The context menu of the folder `folder` in `workspace`'s library: empty
// for the inbox and the projects root; "Rename…"; "Reopen Project" and
// "Archive Project…" when closed, else "Add Task…" and, for a project,
// "Complete Project…" and "Cancel Project…"; the placement entries
// (areaActions); a divider last. Each action reads the library again when
// it runs.
[[nodiscard]] std::vector<core::MenuEntry> projectActions(
    workspace::Workspace& workspace, const engine::Folder& folder);
// The placement entries of an open folder when the engine places projects
// in areas: an area's "New Project in Area…" and, while it holds an open
// plain list, "Make Lists into Projects…"; a project's "Move to Area"
// submenu of toggles (each open area, a divider when there is one, "No
// Area"). None otherwise.
[[nodiscard]] std::vector<core::MenuEntry> areaActions(
    workspace::Workspace& workspace, const engine::Folder& folder);
// projectActions for the first folder with the entry's id; none when there
// is no such folder.
[[nodiscard]] std::vector<core::MenuEntry> projectRowMenu(
    workspace::Workspace& workspace, std::string_view id);

// Asks before the command `verb` ("complete", "drop", "archive") on
// `folder`: the title is the folder's, `detail` and `button` as given,
// destructive unless completing; confirming runs it with the store revision
// current now (or, when there is none now, the one current then).
void confirmProjectCommand(workspace::Workspace& workspace,
                           const engine::Folder& folder, std::string verb,
                           std::string button, std::string detail);
// POST "/projects/<id>/<verb>" without a body through send inside perform,
// with `revision` (else the current store revision) as the precondition and
// the notice "Project updated"; nothing without a revision. Returns at
// once.
void runProjectCommand(workspace::Workspace& workspace, std::string id,
                       std::string verb, std::optional<std::string> revision);

}  // namespace orvanta::review
