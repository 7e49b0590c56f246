/*
 * Answers both checklist migration routes with one handler; the route's name picks the conversion
 * to run. Refusals come first: a query field, a body, a store that is not ready and a context that
 * cannot be made each end the request before the conversion. Its outcome then becomes either an
 * error or the ids migrated and skipped.
 */
#include "api/migrations.h"

#include <string>
#include <utility>

#include "api/request.h"
#include "api/write.h"
#include "application/projects.h"

namespace zorvil::api::internal {

// A name other than "checklists" gets the cancelled-item conversion, so a caller must pass one of
// the two known names.
migration migrationNamed(std::string_view name) {
  if (name == "checklists") return application::MigrateChecklists;
  return application::MigrateCancelledChecklistItems;
}

routeResult runMigration(const Server& server, const Request& request,
                         std::string_view request_id, migration run) {
  checked<queryValues> query = queryParams(request, {});
  if (httpError* e = std::get_if<httpError>(&query)) return fail(*e);
  if (std::optional<httpError> e =
          rejectBody(request, "Checklist migration requests")) {
    return fail(*e);
  }
  if (std::optional<httpError> e = ensureStoreReady(server)) return fail(*e);
  checked<application::OperationContext> made =
      operationContext(server, request_id);
  if (httpError* e = std::get_if<httpError>(&made)) return fail(*e);
  const application::OperationContext& context =
      std::get<application::OperationContext>(made);
  const application::Application& app = *server.options().App;

  const application::Outcome outcome = run(app, &context);
  if (std::optional<httpError> e = mutationFailure(server, {}, outcome)) {
    return fail(*e);
  }
  // A migration that changed nothing hands back no revision.
  std::string revision = outcome.StoreRevision;
  // The answer still needs a revision for its meta and tag, so the current one is read; if that is
  // empty too, no etag is sent.
  if (revision.empty()) {
    revision = app.ReadStatusResult(&context).StoreRevision;
  }
  jsonout::Writer w;
  writeSuccessWithEffects(
      w,
      [&](jsonout::Writer& out) {
        out.BeginObject();
        out.Key("migrated_ids");
        out.Strings(outcome.TouchedIDs);
        out.Key("skipped_ids");
        out.Strings(outcome.Summary.SkippedIDs);
        out.EndObject();
      },
      revision, outcome.Status == store::MutationStatus::kOK,
      application::Effects{});
  routeResult r;
  r.Body = std::move(w);
  if (!revision.empty()) r.Headers["etag"] = "\"" + revision + "\"";
  return r;
}

}  // namespace zorvil::api::internal
