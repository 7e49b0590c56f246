#include "api/restore.h"

#include <string>
#include <utility>

#include "api/envelope.h"
#include "api/reads.h"
#include "api/request.h"
#include "api/route.h"
#include "api/write.h"
#include "application/projects.h"
#include "store/restore.h"
#include "store/snapshot.h"

namespace zorvil::api::internal {
namespace {

using store::MutationStatus;

}  // namespace

routeResult archiveResult(std::string_view document,
                          std::string_view store_revision) {
  jsonout::Writer w;
  writeSuccess(
      w, [&](jsonout::Writer& out) { out.Raw(document); }, store_revision);
  routeResult r;
  r.Body = std::move(w);
  r.Headers["etag"] = "\"" + std::string(store_revision) + "\"";
  return r;
}

routeResult archiveSections(const Server& server, const Request& request) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<CheckedRead> read = readLibrary(server);
  if (httpError* e = std::get_if<httpError>(&read)) return fail(*e);
  const CheckedRead& got = std::get<CheckedRead>(read);
  if (got.Queries == nullptr) return fail(errorOf("unavailable"));
  std::string list = "[";
  for (const store::ArchivedSection& s :
       got.Queries->Snapshot()->ArchiveSections()) {
    if (list.size() > 1) list += ",";
    list += s.JSON();
  }
  list += "]";
  return archiveResult(list, got.Revision);
}

routeResult restoreArchived(const Server& server, const Request& request,
                            std::string_view id) {
  if (std::optional<httpError> e = validTaskID(id)) return fail(*e);
  checked<queryValues> query = queryParams(request, {"keep_closed"});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  checked<std::optional<bool>> keep_closed =
      booleanQuery(std::get<queryValues>(query), "keep_closed", false);
  if (httpError* e = std::get_if<httpError>(&keep_closed)) return fail(*e);

  store::RestoreRequest restore;
  restore.ID = std::string(id);
  restore.KeepClosed =
      std::get<std::optional<bool>>(keep_closed).value_or(false);
  // A plan reads under the shared lock and needs no revision; only an apply
  // is guarded.
  restore.Preview = request.Method != "POST";
  if (!restore.Preview) {
    if (std::optional<httpError> e = rejectBody(request, "Restore requests")) {
      return fail(*e);
    }
    checked<std::string> revision = ifMatch(request);
    if (httpError* e = std::get_if<httpError>(&revision)) return fail(*e);
    restore.ExpectedRevision = std::move(std::get<std::string>(revision));
  }

  const store::RestoreResult result =
      application::RestoreArchived(*server.options().App, restore);
  const application::Outcome outcome(result.Result);
  switch (outcome.Status) {
    case MutationStatus::kOK:
    case MutationStatus::kNoChange:
      break;
    case MutationStatus::kStale:
      return fail(errorOf("stale_revision",
                          "The library changed. Preview the restore again."));
    case MutationStatus::kConflict: {
      // The planner's own words, even none.
      httpError e = errorOf("conflict");
      e.Message = outcome.FirstError();
      return fail(std::move(e));
    }
    case MutationStatus::kNotFound:
      return fail(
          errorOf("not_found", "No archived task or section with that id."));
    default:
      if (std::optional<httpError> e =
              mutationFailure(server, {.FirstErrorAsMessage = true}, outcome)) {
        return fail(*e);
      }
  }
  return archiveResult(result.Plan.JSON(), outcome.StoreRevision);
}

}  // namespace zorvil::api::internal
