/*
 * Supplies the project lists with their rows, summaries and menus, and sends the commands chosen
 * there. Rows are pointers into the library snapshot, filtered by closed state and title search,
 * and handed to the ordering code for the tree. Menu entries run later than they are built, so
 * they capture ids or copies and look projects up again when chosen. Completing, archiving and
 * cancelling pass through a confirmation that holds the store revision from when it was raised;
 * runProjectCommand() then posts the command with that revision.
 */
#include "review/projects.h"

#include <QString>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "core/async.h"
#include "core/characters.h"
#include "core/text.h"
#include "ordering/task_position.h"

namespace orvanta::review {
namespace {

using engine::Project;
using workspace::Workspace;

constexpr std::string_view kArea = "area";

// The rows of `rows` to keep: open, or closed with `showClosed`, whose title
// holds the search (folded once for all of them).
template <typename Rows>
ordering::ProjectRows filtered(const Rows& rows, std::string_view search,
                               bool showClosed) {
  const core::FoldedText part(search);
  // The kept pointers still refer to the caller's projects, so the result must not outlive the
  // snapshot.
  ordering::ProjectRows kept;
  for (const Project* row : rows) {
    if (row->state.has_value() && !showClosed) continue;
    // An empty search skips the folding of titles and matches each row.
    if (!search.empty() && !core::FoldedText(row->title).contains(part)) {
      continue;
    }
    kept.push_back(row);
  }
  return kept;
}

std::string capitalizedState(const std::string& state) {
  return core::capitalizedWords(QString::fromStdString(state)).toStdString();
}

// Linear search by id. The pointer belongs to the snapshot, so the menu actions here call this
// again when they run instead of holding on to a result.
const Project* projectById(const engine::LibrarySnapshot& library,
                           std::string_view id) {
  for (const Project& row : library.projects()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

// Copies the revision out of the library's view, so it can be kept in a callback while the library
// changes.
std::optional<std::string> storeRevision(const Workspace& workspace) {
  const std::optional<std::string_view> revision =
      ordering::currentStoreRevision(workspace.library());
  if (!revision.has_value()) return std::nullopt;
  return std::string(*revision);
}

// The "Move to Area" toggles of `project`.
core::MenuEntry moveToArea(Workspace& workspace, const Project& project) {
  const engine::LibrarySnapshot& library = workspace.library();
  std::vector<core::MenuEntry> toggles;
  // Captures the project's id and not the reference, because the entry may be chosen after the
  // snapshot has been replaced.
  const auto toggle = [&workspace, id = project.id](
                          std::string title, bool on,
                          std::optional<std::string> areaId) {
    core::MenuEntry entry = core::MenuEntry::item(
        std::move(title), [&workspace, id, on, areaId = std::move(areaId)] {
          // Switching a toggle off does nothing.
          if (on) return;
          const engine::LibrarySnapshot& now = workspace.library();
          const Project* moved = projectById(now, id);
          const Project* area =
              areaId.has_value() ? projectById(now, *areaId) : nullptr;
          // A null area means "No Area" to the move below, so an area that has since vanished must
          // stop here; otherwise choosing it would take the project out of its present area.
          if (moved == nullptr || (areaId.has_value() && area == nullptr)) {
            return;
          }
          workspace.moveProject(*moved, area);
        });
    entry.checked = on;
    return entry;
  };
  const ordering::ProjectRows open = ordering::areas(library);
  for (const Project* area : open) {
    toggles.push_back(
        toggle(area->title, project.parentId == area->id, area->id));
  }
  // The divider sets the areas apart from "No Area", so it is left out when there are none.
  if (!open.empty()) toggles.push_back(core::MenuEntry::divider());
  toggles.push_back(toggle(
      "No Area", ordering::areaOf(library, project) == nullptr, std::nullopt));
  return core::MenuEntry::submenu("Move to Area", std::move(toggles));
}

}  // namespace

ordering::ProjectRows listedProjects(const engine::LibrarySnapshot& library,
                                     std::string_view search, bool showClosed) {
  // Collects pointers first because the shared filter works on rows of pointers, while the library
  // holds the projects themselves.
  ordering::ProjectRows all;
  all.reserve(library.projects().size());
  for (const Project& row : library.projects()) all.push_back(&row);
  return filtered(all, search, showClosed);
}

// The tree is built from all the library's projects plus the ids that passed the filter, while the
// count covers the matching rows alone.
ProjectsPage projectsPage(const engine::LibrarySnapshot& library,
                          std::string_view search, bool showClosed) {
  const ordering::ProjectRows listed =
      listedProjects(library, search, showClosed);
  absl::flat_hash_set<std::string> ids;
  ids.reserve(listed.size());
  for (const Project* row : listed) ids.insert(row->id);
  return {ordering::buildProjectTree(library.projects(), ids), listed.size()};
}

ordering::ProjectRows areaProjectRows(const engine::LibrarySnapshot& library,
                                      std::string_view areaId,
                                      std::string_view search,
                                      bool showClosed) {
  // Closed rows have already been handled by the showClosed passed to ordering::projects(), so the
  // filter is told to let them through and applies just the search.
  return filtered(ordering::projects(library, areaId, showClosed), search,
                  true);
}

// A closed entry shows its state instead of counts. An open project with 5 open, 2 next and 1 held
// gives "5 open", "2 next" and "1 on hold" joined by the separator; an area stops after "5 open".
std::string projectSummary(const Project& entry) {
  if (entry.state.has_value()) return capitalizedState(*entry.state);
  std::string text = std::to_string(entry.openCount) + " open";
  if (entry.kind == kArea) return text;
  text += kCountSeparator;
  text += std::to_string(entry.nextCount) + " next";
  text += kCountSeparator;
  text += std::to_string(entry.heldCount) + " on hold";
  return text;
}

std::string areaRowSummary(const Project& entry) {
  if (entry.state.has_value()) return capitalizedState(*entry.state);
  return std::to_string(entry.openCount) + " open";
}

// Areas and closed projects don't get the hint, even when their stuck flag is set.
bool showsNoNextAction(const Project& entry) {
  return entry.kind != kArea && !entry.state.has_value() && entry.stuck;
}

bool takesTaskDrops(const Project& entry) { return !entry.state.has_value(); }

double projectProgress(const engine::LibrarySnapshot& library,
                       const std::string& id) {
  // An id without a progress entry counts as 0.0, so callers needn't check for it first.
  const auto found = library.progress().find(id);
  return found != library.progress().end() ? found->second : 0.0;
}

std::string folderRoute(std::string_view id) {
  return "folder:" + std::string(id);
}

// Builds the menu from the folder's state: a closed one can be reopened or archived, and an open
// one takes tasks and, unless it is an area, can be completed or cancelled. Area entries follow,
// then a closing divider.
std::vector<core::MenuEntry> projectActions(Workspace& workspace,
                                            const engine::Folder& folder) {
  std::vector<core::MenuEntry> entries;
  // These two kinds get an empty menu, without even the trailing divider.
  if (folder.kind == "projects_root" || folder.kind == "inbox") return entries;
  entries.push_back(core::MenuEntry::item("Rename…", [&workspace, folder] {
    workspace.setSheet(workspace::sheet::Project{folder});
  }));
  if (folder.state.has_value()) {
    entries.push_back(
        core::MenuEntry::item("Reopen Project", [&workspace, id = folder.id] {
          // Reopening asks for no confirmation, so no revision is passed and the one current at
          // the click is used.
          runProjectCommand(workspace, id, "reopen", std::nullopt);
        }));
    entries.push_back(
        core::MenuEntry::item("Archive Project…", [&workspace, folder] {
          confirmProjectCommand(
              workspace, folder, "archive", "Archive",
              "This project and its contents will move to the archive.");
        }));
  } else {
    entries.push_back(
        core::MenuEntry::item("Add Task…", [&workspace, id = folder.id] {
          workspace.setSheet(workspace::sheet::Editor{
              .task = std::nullopt, .parentId = id, .state = "TODO"});
        }));
    if (folder.kind != kArea) {
      entries.push_back(
          core::MenuEntry::item("Complete Project…", [&workspace, folder] {
            confirmProjectCommand(
                workspace, folder, "complete", "Complete",
                "All open tasks in this project will be completed.");
          }));
      entries.push_back(
          core::MenuEntry::item("Cancel Project…", [&workspace, folder] {
            confirmProjectCommand(
                workspace, folder, "drop", "Cancel Project",
                "All open tasks in this project will be cancelled.");
          }));
    }
  }
  // Adds nothing for a closed folder, since areaActions() returns an empty list for it.
  for (core::MenuEntry& entry : areaActions(workspace, folder)) {
    entries.push_back(std::move(entry));
  }
  entries.push_back(core::MenuEntry::divider());
  return entries;
}

std::vector<core::MenuEntry> areaActions(Workspace& workspace,
                                         const engine::Folder& folder) {
  std::vector<core::MenuEntry> entries;
  const engine::LibrarySnapshot& library = workspace.library();
  // Without area support in the library, or on a closed folder, there is nothing to offer.
  if (!library.areaProjects || folder.state.has_value()) return entries;
  const Project* project = projectById(library, folder.id);
  if (project == nullptr) return entries;
  if (project->kind == kArea) {
    entries.push_back(core::MenuEntry::item(
        "New Project in Area…", [&workspace, id = project->id] {
          workspace.setSheet(workspace::sheet::ProjectInArea{id});
        }));
    // Offered just while the area holds plain lists to convert.
    if (!ordering::plainLists(library, project->id).empty()) {
      entries.push_back(core::MenuEntry::item(
          "Make Lists into Projects…", [&workspace, id = project->id] {
            // Looked up again at the click; if the area has gone by then, nothing happens.
            const Project* area = projectById(workspace.library(), id);
            if (area != nullptr) workspace.placeAll(*area);
          }));
    }
  } else if (project->kind == "project") {
    entries.push_back(moveToArea(workspace, *project));
  }
  return entries;
}

// Returns an empty menu when the id no longer names a folder in the snapshot.
std::vector<core::MenuEntry> projectRowMenu(Workspace& workspace,
                                            std::string_view id) {
  const engine::Folder* folder = workspace.library().folder(id);
  if (folder == nullptr) return {};
  return projectActions(workspace, *folder);
}

void confirmProjectCommand(Workspace& workspace, const engine::Folder& folder,
                           std::string verb, std::string button,
                           std::string detail) {
  // Only "complete" is shown as non-destructive; "archive" and "drop" both count as destructive.
  const bool destructive = verb != "complete";
  // The revision is read now, while the confirmation is being raised, and not when it is accepted.
  // The command is therefore sent against the library the user was looking at, even if it changes
  // while the question is open.
  workspace.setConfirmation(workspace::Confirmation(
      folder.title, std::move(detail), std::move(button), destructive,
      [&workspace, id = folder.id, verb = std::move(verb),
       revision = storeRevision(workspace)] {
        runProjectCommand(workspace, id, verb, revision);
      }));
}

void runProjectCommand(Workspace& workspace, std::string id, std::string verb,
                       std::optional<std::string> revision) {
  // A missing revision is filled in from the current library. If there is none there either, the
  // command is dropped, so no request goes out without one.
  if (!revision.has_value()) revision = storeRevision(workspace);
  if (!revision.has_value()) return;
  // The path joins id and verb, so "p1" and "drop" give "/projects/p1/drop". Path and revision are
  // held by value because the work runs after this function's arguments are gone.
  core::spawn(&workspace, [&workspace, path = "/projects/" + id + "/" + verb,
                           ifMatch = std::move(*revision)]() {
    return workspace.perform([&workspace, path, ifMatch]() -> QCoro::Task<> {
      // Named locals: GCC 12 mishandles temporaries built inside co_await.
      std::string method = "POST";
      std::optional<nlohmann::ordered_json> body;
      std::optional<std::string> match = ifMatch;
      std::optional<std::string> notice = "Project updated";
      (void)co_await workspace.send(path, method, body, match, notice);
    });
  });
}

}  // namespace orvanta::review
