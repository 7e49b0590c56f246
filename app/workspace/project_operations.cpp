// The project and area operations of Workspace: placing, ordering, removing
// and making an area's lists into projects.
#include <QString>
#include <string>
#include <utility>

#include "ordering/project_tree.h"
#include "ordering/task_position.h"
#include "workspace/workspace.h"

namespace orvanta::workspace {
namespace {

// Used bare for the DELETE request; the other operations append "/place", "/move" or "/place_all".
std::string projectPath(const std::string& id) { return "/projects/" + id; }

// Made outside the coroutines: GCC 12 cannot build a braced JSON value from
// literals inside one.
nlohmann::ordered_json dryRunBody(bool dryRun) { return {{"dry_run", dryRun}}; }

// Builds an object with a single key: target "p2" gives {"after":"p2"} when `after` is true and
// {"before":"p2"} otherwise.
nlohmann::ordered_json moveBody(const std::string& target, bool after) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body[after ? "after" : "before"] = target;
  return body;
}

}  // namespace

// The shared route for writes that need nothing done after the reply. The arguments are taken by
// value and held by the closures, because the request can still be running when the caller's
// strings are gone.
void Workspace::startProjectWrite(std::string path, std::string method,
                                  std::optional<nlohmann::ordered_json> body,
                                  std::string ifMatch, std::string notice) {
  core::spawn(this, [this, path = std::move(path), method = std::move(method),
                     body = std::move(body), ifMatch = std::move(ifMatch),
                     notice = std::move(notice)]() {
    return perform(
        [this, path, method, body, ifMatch, notice]() -> QCoro::Task<> {
          (void)co_await send(path, method, body, ifMatch, notice);
        });
  });
}

void Workspace::moveProject(const engine::Project& project,
                            const engine::Project* area) {
  if (!library_.areaProjects || project.kind == "area") return;
  // Skips moves that would change nothing: into the area that is already the parent, or, with a
  // null `area`, out to Projects when the project lies in no area.
  if (area != nullptr ? project.parentId == area->id
                      : ordering::areaOf(library_, project) == nullptr) {
    return;
  }
  const std::optional<std::string_view> revision =
      ordering::currentStoreRevision(library_);
  // Without a store revision there is nothing to send as ifMatch, so no request goes out. The
  // revision is a view, hence the copy into a string for work that may outlast this snapshot.
  if (!revision.has_value()) return;
  startProjectWrite(
      projectPath(project.id) + "/place", "POST",
      ordering::areaBody(area != nullptr
                             ? std::optional<std::string_view>(area->id)
                             : std::nullopt),
      std::string(*revision),
      "Moved to " + (area != nullptr ? area->title : std::string("Projects")));
}

void Workspace::placeProject(const engine::Project& project,
                             const engine::Project& target, bool after) {
  // Ordering works only between siblings of the same kind: an area is not placed next to a
  // project, and a change of parent is left to moveProject().
  if (target.id == project.id || target.kind != project.kind ||
      target.parentId != project.parentId) {
    return;
  }
  const std::optional<std::string_view> revision =
      ordering::currentStoreRevision(library_);
  if (!revision.has_value()) return;
  startProjectWrite(projectPath(project.id) + "/move", "POST",
                    moveBody(target.id, after), std::string(*revision),
                    project.kind == "area" ? "Area moved" : "Project moved");
}

bool Workspace::isEmptyProject(const engine::Project& project) const {
  return ordering::isEmptyContainer(
      project, library_.items(), library_.folders(), library_.closedCounts());
}

void Workspace::confirmRemoveProject(const engine::Project& project) {
  // Checked again here, since the project may have been filled after the menu offered its removal.
  if (!isEmptyProject(project)) return;
  const std::optional<std::string_view> revision =
      ordering::currentStoreRevision(library_);
  if (!revision.has_value()) return;
  const bool area = project.kind == "area";
  const std::string word = area ? "area" : "project";
  std::string notice = area ? "Area removed" : "Project removed";
  // The action holds copies of the id, the revision and the notice, because `project` refers to a
  // row that may be gone when the user answers. The revision is the one at the time of asking, so
  // the DELETE carries the state in which the project was found empty.
  setConfirmation(Confirmation(
      "Remove “" + project.title + "”?",
      "This " + word + " is empty. You can undo this.", "Remove", true,
      [this, id = project.id, revision = std::string(*revision),
       notice = std::move(notice)] {
        core::spawn(this, [this, id, revision, notice]() {
          // The route is compared after the awaited send, not before it, so a user who has opened
          // another list in the meantime stays there.
          return perform([this, id, revision, notice]() -> QCoro::Task<> {
            (void)co_await send(projectPath(id), "DELETE", std::nullopt,
                                revision, notice);
            // The list on show is gone: fall back to the projects.
            if (route_ == "folder:" + id) setRoute("projects");
          });
        });
      }));
}

// Starts a two-step operation: makeListsIntoProjects() first asks for a dry run, and only the
// user's confirmation sends the real request.
void Workspace::placeAll(const engine::Project& area) {
  if (!library_.areaProjects) return;
  const std::optional<std::string_view> revision =
      ordering::currentStoreRevision(library_);
  if (!revision.has_value()) return;
  core::spawn(this, [this, path = projectPath(area.id) + "/place_all",
                     revision = std::string(*revision)]() {
    // The coroutine takes both strings by value, so its frame owns them across the suspension and
    // does not lean on this lambda's captures.
    return perform([this, path, revision] {
      return makeListsIntoProjects(path, revision);
    });
  });
}

QCoro::Task<> Workspace::makeListsIntoProjects(std::string path,
                                               std::string storeRevision) {
  // The trial run is an exchange of its own: no busy guard, no re-read and
  // no notice, so it may go out while another change saves.
  const engine::Packet trial = co_await transport_.sendRequest(
      QString::fromStdString(path), QStringLiteral("POST"), dryRunBody(true),
      QString::fromStdString(storeRevision));
  const ordering::PlaceAllResult result =
      ordering::PlaceAllResult::fromJson(trial.data);
  // Prefers the revision that came with the trial's reply, so that the real run is sent against
  // the state the summary describes; without one, the revision the trial was sent with is used
  // again.
  std::string revision = trial.revision.has_value()
                             ? trial.revision->toStdString()
                             : storeRevision;
  // With nothing to place there is no question to ask, so the summary appears as a plain notice
  // and no write follows.
  if (result.placedIds.empty()) {
    showNotice(ordering::placementSummary(library_, {}), std::nullopt);
    co_return;
  }
  // Shown only after the trial has answered, as its text is made from the ids the trial would
  // place. `path` and `revision` move into the action, since this coroutine has ended by the time
  // the user confirms.
  setConfirmation(Confirmation(
      "Make Lists into Projects?",
      ordering::placementSummary(library_, result.placedIds), "Make Projects",
      false, [this, path = std::move(path), revision = std::move(revision)] {
        // The same path as the trial, now with dry_run false, and through startProjectWrite() so
        // that it runs under perform() and send() with a notice.
        startProjectWrite(path, "POST", dryRunBody(false), revision,
                          "Lists made into projects");
      }));
}

}  // namespace orvanta::workspace
