// The write routes of projects and areas: create, rename, complete, drop,
// reopen, archive and remove, and the pieces the placement routes share
// with them: the store-revision precondition, the target section with its
// reserved-section refusals, the failure mappings and the answer after a
// write.
#ifndef ZORVIL_API_PROJECTS_H_
#define ZORVIL_API_PROJECTS_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/functional/function_ref.h"
#include "api/answer.h"
#include "api/envelope.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/request.h"
#include "api/server.h"
#include "application/application.h"
#include "application/outcome.h"
#include "application/read.h"
#include "jsonout/writer.h"
#include "taskquery/views.h"

namespace zorvil::api::internal {

// The operation context of a project write: the store revision a single
// quoted If-Match names, checked against a fresh read, travels as its
// project revision; without If-Match the write is unguarded.
[[nodiscard]] checked<application::OperationContext> projectOperation(
    const Server& server, const Request& request, std::string_view request_id);

// The live section the action ("rename", "complete", "drop", "reopen",
// "archive", "remove", "move", "place") writes to, as it stands now;
// refused for the Inbox, the Projects heading and, for closing, areas.
[[nodiscard]] checked<taskquery::ProjectView> sectionTarget(
    const Server& server, std::string_view id, std::string_view action,
    const application::OperationContext& context);

// A write to one section: its guarded context and the section as it stood
// before the write.
struct projectWrite {
  application::OperationContext Context;
  taskquery::ProjectView Target;
};
// projectOperation, then sectionTarget.
[[nodiscard]] checked<projectWrite> projectWriteOn(const Server& server,
                                                   const Request& request,
                                                   std::string_view id,
                                                   std::string_view action,
                                                   std::string_view request_id);

// Unknown members first, then `title`, which must be non-blank text.
[[nodiscard]] checked<std::string> projectTitleFrom(
    const jsonObject& body, const std::vector<std::string_view>& allowed);

// None for "ok" and "no_change"; else the error of a refused project write.
// `id` is the route's section id, "" when it has none.
[[nodiscard]] std::optional<httpError> projectMutationFailure(
    const Server& server, std::string_view id,
    const application::Outcome& outcome);
// The error of a read that did not give the section.
[[nodiscard]] httpError projectReadFailure(application::ReadStatus status,
                                           std::string_view message);
// The fields in byte order, each with its reasons as stored.
[[nodiscard]] std::vector<fieldError> sortedFieldErrors(
    const std::map<std::string, std::vector<std::string>>& errors);

// The section as the write's own read-back shows it, with the outcome's
// store revision; none when the outcome carries no read-back or it lacks
// the section.
[[nodiscard]] std::optional<std::pair<std::string, taskquery::ProjectView>>
projectFromOutcome(const Server& server, std::string_view id,
                   const application::Outcome& outcome);
// 200 with the section read again; `fallback` stands in for a section the
// write took out of the live file.
[[nodiscard]] routeResult projectAfterMutation(
    const Server& server, std::string_view id,
    const application::OperationContext& context,
    const std::function<taskquery::ProjectView()>& fallback);
// 200 with the data and the store revision, the revision as entity tag.
[[nodiscard]] routeResult projectDataResponse(
    std::string_view store_revision,
    absl::FunctionRef<void(jsonout::Writer&)> data);
// 200 with the project object and the revision as entity tag.
[[nodiscard]] routeResult projectResponse(std::string_view store_revision,
                                          const taskquery::ProjectView& view);
// The section as a completed or dropped one reads once it has no tasks.
[[nodiscard]] taskquery::ProjectView completedProjectView(
    const taskquery::ProjectView& view, const application::Outcome& outcome);
[[nodiscard]] taskquery::ProjectView droppedProjectView(
    const taskquery::ProjectView& view, const application::Outcome& outcome);

// Eight lowercase hexadecimal digits.
[[nodiscard]] bool sectionID(std::string_view id);
// The body's `area_id`: "" when absent or null, else a section id.
[[nodiscard]] checked<std::string> areaIDFrom(const jsonObject& body);

// POST /api/v1/projects
[[nodiscard]] routeResult createProject(const Server& server,
                                        const Request& request,
                                        std::string_view request_id);
// PATCH /api/v1/projects/<id>
[[nodiscard]] routeResult renameProject(const Server& server,
                                        const Request& request,
                                        std::string_view id,
                                        std::string_view request_id);
// POST /api/v1/projects/<id>/complete, /drop and /reopen.
[[nodiscard]] routeResult completeProject(const Server& server,
                                          const Request& request,
                                          std::string_view id,
                                          std::string_view request_id);
[[nodiscard]] routeResult dropProject(const Server& server,
                                      const Request& request,
                                      std::string_view id,
                                      std::string_view request_id);
[[nodiscard]] routeResult reopenProject(const Server& server,
                                        const Request& request,
                                        std::string_view id,
                                        std::string_view request_id);
// POST /api/v1/projects/<id>/archive
[[nodiscard]] routeResult archiveProject(const Server& server,
                                         const Request& request,
                                         std::string_view id,
                                         std::string_view request_id);
// DELETE /api/v1/projects/<id>
[[nodiscard]] routeResult removeProject(const Server& server,
                                        const Request& request,
                                        std::string_view id,
                                        std::string_view request_id);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_PROJECTS_H_
