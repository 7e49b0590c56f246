// The read routes of the library: sections, tasks and projects, the whole
// library as one snapshot document, and the views. Each checks its query
// first, then takes one checked read and answers from it alone.
#ifndef ZORVIL_API_READS_H_
#define ZORVIL_API_READS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.h"
#include "api/http.h"
#include "api/request.h"
#include "api/resource.h"
#include "api/server.h"
#include "application/targets.h"
#include "jsonout/writer.h"
#include "query/filter.h"
#include "store/snapshot.h"
#include "taskquery/queries.h"
#include "taskquery/views.h"

namespace zorvil::api::internal {

// One checked read through the server's reader, or the answer to a read
// that failed or found the library unsound.
[[nodiscard]] checked<CheckedRead> readLibrary(const Server& server);

// ---- sections, tasks, projects ----

routeResult sections(const Server& server, const Request& request);
routeResult listTasks(const Server& server, const Request& request);
routeResult getTask(const Server& server, const Request& request,
                    std::string_view id);
routeResult listProjects(const Server& server, const Request& request);
routeResult getProject(const Server& server, const Request& request,
                       std::string_view id);

// The task list's filter and the `available` value asked for.
struct taskFilter {
  query::Filter Filter;
  std::optional<bool> Available;
};
[[nodiscard]] checked<taskFilter> buildFilter(const queryValues& query);
// A `delegated` or `state` that the delegated or agent-ready scope rules
// out; none when they agree.
[[nodiscard]] std::optional<httpError> delegationScopeConflict(
    std::string_view scope, std::optional<bool> delegated,
    const std::optional<std::string>& state);
// The first task of the source ("live" or "archive") with exactly the id;
// null when none.
[[nodiscard]] const store::Item* findInSource(const taskquery::Queries& q,
                                              std::string_view id,
                                              std::string_view source);

// ---- the snapshot document ----

routeResult snapshot(const Server& server, const Request& request);
// The items that the closed "none" (empty today) or "today" selection
// keeps, in their order: open work and what the views list, each with its
// ancestors, and closed work directly below open tasks.
[[nodiscard]] taskquery::ItemRefs withoutClosed(
    const std::vector<store::Item>& items,
    const std::vector<const taskquery::NamedViewResult*>& views,
    std::string_view today);
// {section id: closed tasks below it}, sections in the order first met.
void writeClosedCounts(resourceContext& rc, jsonout::Writer& w,
                       const std::vector<store::Item>& items);
void writeDelegationTargets(
    jsonout::Writer& w,
    const std::vector<application::DelegationTarget>& targets);

// ---- views ----

routeResult view(const Server& server, const Request& request,
                 std::string_view name);
routeResult outlineView(const Server& server, const Request& request);
void writeViewGroups(jsonout::Writer& w,
                     const std::vector<taskquery::ViewGroup>& groups);
// The section object, then its four counts.
void writeOutlineSection(jsonout::Writer& w,
                         const taskquery::OutlineNode& node);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_READS_H_
