// The commands that change the outline: projects, areas, the placement of
// projects, checklist migrations and the restore of archived work. Each is
// one write through a store capability, refused early with exact messages
// by the checks before it. The expected store revision of every write is
// the operation's project revision.
#ifndef ZORVIL_APPLICATION_PROJECTS_H_
#define ZORVIL_APPLICATION_PROJECTS_H_

#include <string>
#include <string_view>

#include "application/application.h"
#include "application/outcome.h"
#include "application/read.h"
#include "store/restore.h"
#include "taskquery/views.h"

namespace zorvil::application {

// The section a project route writes to.
struct SectionTarget {
  taskquery::ProjectView View;
  // The outline kind: "projects_root", "inbox", "list", "area", "project"
  // or "subsection".
  std::string Role;

  // Why the verb may not touch this section; "" when it may.
  [[nodiscard]] std::string Refusal(std::string_view verb) const;
};

[[nodiscard]] Outcome CreateProject(const Application& app,
                                    std::string_view title,
                                    const OperationContext* operation);
[[nodiscard]] Outcome RenameProject(const Application& app, std::string_view id,
                                    std::string_view title,
                                    const OperationContext* operation);
[[nodiscard]] Outcome CompleteProject(const Application& app,
                                      std::string_view id,
                                      const OperationContext* operation);
[[nodiscard]] Outcome DropProject(const Application& app, std::string_view id,
                                  const OperationContext* operation);
[[nodiscard]] Outcome ReopenProject(const Application& app, std::string_view id,
                                    const OperationContext* operation);
// Whether open tasks may go with the project is the caller's to decide.
[[nodiscard]] Outcome ArchiveProject(const Application& app,
                                     std::string_view id,
                                     const OperationContext* operation);
[[nodiscard]] Outcome CreateArea(const Application& app, std::string_view title,
                                 const OperationContext* operation);
[[nodiscard]] Outcome RemoveSection(const Application& app, std::string_view id,
                                    const OperationContext* operation);
// `after` places the section after the target's subtree, else before the
// target.
[[nodiscard]] Outcome MoveSection(const Application& app, std::string_view id,
                                  std::string_view target_id, bool after,
                                  const OperationContext* operation);
[[nodiscard]] Outcome CreateProjectInArea(const Application& app,
                                          std::string_view title,
                                          std::string_view area_id,
                                          const OperationContext* operation);
// An empty area id places the project under the Projects heading.
[[nodiscard]] Outcome PlaceProject(const Application& app, std::string_view id,
                                   std::string_view area_id,
                                   const OperationContext* operation);
// A dry run writes nothing and answers the ids of the lists that would
// become projects.
[[nodiscard]] Outcome PlaceAllInArea(const Application& app,
                                     std::string_view area_id, bool dry_run,
                                     const OperationContext* operation);
[[nodiscard]] Outcome MigrateChecklists(const Application& app,
                                        const OperationContext* operation);
[[nodiscard]] Outcome MigrateCancelledChecklistItems(
    const Application& app, const OperationContext* operation);

// Runs even on a library a newer version wrote: the store's own checks
// answer it.
[[nodiscard]] store::RestoreResult RestoreArchived(
    const Application& app, const store::RestoreRequest& request);

// Which projects the section holds, so that it cannot be archived; "" when
// none, when it is a project itself, when the id is unknown or the library
// cannot be read.
[[nodiscard]] std::string ArchiveBlocked(const Application& app,
                                         std::string_view id,
                                         const OperationContext* operation);
// "not_found" for an id no live section has.
[[nodiscard]] ReadResult<SectionTarget> SectionTargetResult(
    const Application& app, std::string_view id,
    const OperationContext* operation);

namespace internal {

// The refusal of the verb ("rename", "complete", "drop", "archive",
// "remove", "move") for the section, as a "conflict"; none when the
// command may go on, also for an unknown id, which the store answers.
std::optional<Outcome> sectionRefusal(const Application& app,
                                      std::string_view id,
                                      std::string_view verb,
                                      const OperationContext* operation);

// The outcome of a failed project write, from what the handle reported.
Outcome projectFailure(const Store& store, store::MutationStatus status);

// The lock error the handle's last write reported; "" when none.
std::string lockUnavailable(const Store& store);

}  // namespace internal

}  // namespace zorvil::application

#endif  // ZORVIL_APPLICATION_PROJECTS_H_
