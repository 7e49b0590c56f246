// The route table: which handler a method and path reach, the id check of
// the router, the route names of the request log, and the reading of a
// request target.
#ifndef ZORVIL_API_ROUTE_H_
#define ZORVIL_API_ROUTE_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api/errors.h"

namespace zorvil::api::internal {

// The route handlers, named as the table names them.
enum class handlerName {
  health,
  readiness,
  meta,
  snapshot,
  sections,
  listTasks,
  createTask,
  explainRecurrence,
  getHistory,
  historyStep,
  archiveSections,
  archivePreview,
  archiveSweep,
  runMigration,
  decideProposals,
  importTasks,
  parseDate,
  explainLead,
  restoreArchived,
  changeFollowups,
  changeChain,
  getTask,
  updateTask,
  deleteTask,
  decideProposal,
  activateTask,
  delegationAction,
  putWorkRef,
  putDelegationNote,
  view,
  orderView,
  clearViewOrder,
  listProjects,
  createProject,
  getProject,
  renameProject,
  removeProject,
  completeProject,
  dropProject,
  reopenProject,
  archiveProject,
  moveProject,
  placeProject,
  placeAllInArea,
};

// A matched route and the arguments its handler takes from the path.
struct routeCall {
  handlerName Handler;
  std::string ID;      // the {id} or {name} segment
  std::string Word;    // the action word, verb, step label or migration
  int Step = 0;        // history: -1 undo, +1 redo
  bool Apply = false;  // imports: apply rather than preview
};

// The route for a method (exact upper-case text) and a decoded path; a
// malformed id where the router tests it (400), or no route (404).
std::variant<routeCall, httpError> match(std::string_view method,
                                         std::string_view path);

// The route name of the request log.
std::string routeName(std::string_view path);

// Exactly eight characters of 0-9 and a-f; else 400 "The task id is
// malformed.".
std::optional<httpError> validTaskID(std::string_view id);

// A request target split for routing: the decoded path, the raw query and
// the host an absolute URL names ("" for the usual origin form).
struct target {
  std::string Path;
  std::string RawQuery;
  std::string Host;
  bool Absolute = false;
};
// nullopt for a target that is not a request URL (a bad escape, a control
// character, neither "/...", "*", an absolute URL nor, for CONNECT, an
// authority).
std::optional<target> parseTarget(std::string_view method,
                                  std::string_view raw);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_ROUTE_H_
