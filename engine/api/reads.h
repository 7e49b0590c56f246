// The read routes of the library: sections, tasks and projects, the whole
// library as one snapshot document, and the views. Each checks its query
// first, then takes one checked read and answers from it alone.
#ifndef ZORVIL_API_READS_H_
#define ZORVIL_API_READS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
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
[[nodiscard]] const store::Item* findInSource(const store::Snapshot& library,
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
// withoutClosed in steps, so that the selection can be taken before the
// views are worked out and checked against them after. Ids are kept by the
// place of the item that holds them last, as flags rather than a set of
// texts; the empty id apart. The items must outlive it.
class closedSelection {
 public:
  // Open work, and work closed since `today` unless it is empty, each with
  // its ancestors.
  closedSelection(const std::vector<store::Item>& items,
                  std::string_view today);
  // Whether keeping what the view lists would keep anything more.
  [[nodiscard]] bool adds(const taskquery::NamedViewResult& view) const;
  // Keeps what the view lists, each with its ancestors.
  void keep(const taskquery::NamedViewResult& view);
  // What is kept, and the closed work directly below open tasks, in the
  // items' order.
  [[nodiscard]] taskquery::ItemRefs kept() const;

 private:
  static constexpr int32_t kNone = -1;
  // The place of the item that holds the item's id last; kNone for none.
  int32_t placeOf(const store::Item& item) const;
  void keepFrom(int32_t at);

  const std::vector<store::Item>& items_;
  absl::flat_hash_map<std::string_view, int32_t> byID_;
  std::vector<int32_t> idAt_;      // placeOf each item
  std::vector<int32_t> parentAt_;  // the place of its parent id, or kNone
  std::vector<char> kept_;
};
// {section id: closed tasks below it}, sections in the order first met.
void writeClosedCounts(resourceContext& rc, jsonout::Writer& w,
                       const std::vector<store::Item>& items);
// {name: {task_ids, groups}} for each view, in their order.
void writeNamedViews(jsonout::Writer& w,
                     const std::vector<taskquery::NamedViewResult>& views);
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
