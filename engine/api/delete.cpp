/*
 * Answers a DELETE of one task by checking the request, running the delete in the application
 * layer and turning its outcome into a reply. The checks run in a fixed order (body, If-Match,
 * query), and the first failure is the answer. A read model is taken before the delete, because a
 * cascade reply lists the removed tasks as they were.
 */
#include "api/delete.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/envelope.h"
#include "api/request.h"
#include "api/resource.h"
#include "api/validate.h"
#include "api/write.h"
#include "application/tasks.h"
#include "json/text.h"

namespace zorvil::api::internal {

routeResult deletedResponse(taskquery::Queries& before,
                            const application::Outcome& outcome) {
  // One walk over the live items, so a large cascade is not looked up id
  // by id.
  std::unordered_map<std::string_view, size_t> slot;
  // The keys are views into the outcome's ids, so the outcome must outlive the map. If an id is
  // repeated, emplace keeps its first position and the later one stays empty.
  for (size_t i = 0; i < outcome.TouchedIDs.size(); ++i) {
    slot.emplace(outcome.TouchedIDs[i], i);
  }
  std::vector<const store::Item*> found(outcome.TouchedIDs.size(), nullptr);
  for (const store::Item& item : before.Snapshot()->items()) {
    const auto it = slot.find(item.ID);
    // Results are placed by position: for touched ids [c, a], meeting a before c in the walk still
    // gives [c, a].
    if (it != slot.end() && found[it->second] == nullptr) {
      found[it->second] = &item;
    }
  }
  taskquery::ItemRefs deleted;
  for (const store::Item* item : found) {
    // Ids with no item in the earlier read are left out, and the rest close up in order.
    if (item != nullptr) deleted.push_back(item);
  }
  resourceContext rc(before);
  jsonout::Writer w;
  writeSuccess(
      w,
      [&](jsonout::Writer& out) {
        out.BeginObject();
        out.Key("deleted");
        rc.writeTasks(out, deleted);
        out.EndObject();
      },
      outcome.StoreRevision);
  routeResult r;
  r.Body = std::move(w);
  return r;
}

routeResult deleteTask(const Server& server, const Request& request,
                       std::string_view id, std::string_view request_id) {
  if (std::optional<httpError> e = rejectBody(request, "DELETE requests")) {
    return fail(*e);
  }
  checked<std::string> revision = ifMatch(request);
  if (httpError* e = std::get_if<httpError>(&revision)) return fail(*e);
  checked<queryValues> parsed =
      queryParams(request, {"cascade", "store_revision"});
  if (httpError* e = std::get_if<httpError>(&parsed)) return fail(*e);
  const queryValues& query = std::get<queryValues>(parsed);
  checked<std::optional<bool>> cascade = booleanQuery(query, "cascade", false);
  if (httpError* e = std::get_if<httpError>(&cascade)) return fail(*e);

  application::DeleteRequest command;
  if (const auto it = query.find("store_revision"); it != query.end()) {
    const std::string& given = it->second.front();
    // An absent store_revision sets no expectation, but one given as blank is refused and not
    // treated as absent.
    if (json::TrimUnicodeSpace(given).empty()) {
      return fail(
          invalidField("store_revision", "must be a non-empty revision"));
    }
    command.ExpectedStoreRevision = given;
  }
  command.TaskID = std::string(id);
  command.Cascade = std::get<std::optional<bool>>(cascade).value_or(false);
  command.ExpectedRevision = std::move(std::get<std::string>(revision));

  // Kept for the cascade answer, which shows the tasks as they were.
  checked<CheckedRead> read = readWithModel(server);
  if (httpError* e = std::get_if<httpError>(&read)) return fail(*e);
  checked<application::OperationContext> context =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&context)) return fail(*e);

  // Has to stay after the read above.
  const application::Outcome outcome = application::DeleteTask(
      *server.options().App, &std::get<application::OperationContext>(context),
      command);
  if (std::optional<httpError> e = mutationFailure(
          server, {.TaskID = std::string(id), .FirstErrorAsMessage = true},
          outcome)) {
    return fail(*e);
  }
  // The choice follows the request, not the number of tasks removed: cascade=true on a leaf still
  // gets the list.
  if (!command.Cascade) {
    routeResult r;
    r.Status = 204;
    return r;
  }
  return deletedResponse(*std::get<CheckedRead>(read).Queries, outcome);
}

}  // namespace zorvil::api::internal
