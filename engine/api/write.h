// What every write route shares: the operation context of the write, the
// readiness check before it, the re-read after it, the task answer with its
// effects and entity tag, and the mapping of a refused write to one error.
#ifndef ZORVIL_API_WRITE_H_
#define ZORVIL_API_WRITE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/answer.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/request.h"
#include "api/resource.h"
#include "api/server.h"
#include "application/application.h"
#include "application/outcome.h"
#include "jsonout/writer.h"
#include "taskquery/queries.h"

namespace zorvil::api::internal {

// The identity of one write: the request id, source "api", no actor, and
// the server's clock and zone taken now.
[[nodiscard]] checked<application::OperationContext> operationContext(
    const Server& server, std::string_view request_id);

// readLibrary, and a read that says "ok" but brings no read model answered
// as unavailable, so that no write route works on nothing.
[[nodiscard]] checked<CheckedRead> readWithModel(const Server& server);

// A checked read for a write that looks only at the snapshot, through the
// readiness check's reader, which builds no read model. An "ok" read that
// brings neither snapshot nor read model is answered as unavailable, as by
// readWithModel.
[[nodiscard]] checked<CheckedRead> readSnapshot(const Server& server);

// None when a checked read of the library is sound; else its read failure.
[[nodiscard]] std::optional<httpError> ensureStoreReady(const Server& server);

// The library after a committed write: the store's read-back snapshot when
// it handed one over, else a fresh checked read.
struct libraryAfter {
  std::unique_ptr<taskquery::Queries> Queries;
  std::string Revision;
};
[[nodiscard]] checked<libraryAfter> queriesAfter(
    const Server& server, const application::Outcome& outcome);

// The library after the write with the live task of the id in it. From
// the store's read-back, Library.Queries holds only the task and the
// records above it, which is all its object reads, and Revisions the whole
// library; from a fresh read, both the whole library.
struct taskAfter {
  libraryAfter Library;
  std::shared_ptr<const store::Snapshot> Revisions;
  std::unique_ptr<resourceContext> Context;
  const store::Item* Task = nullptr;

  // The task's revision, its entity tag.
  [[nodiscard]] std::string revision() const {
    return Revisions->RevisionFor(*Task);
  }
};
[[nodiscard]] checked<taskAfter> resourceAfter(
    const Server& server, std::string_view task_id,
    const application::Outcome& outcome);

// 200 with the task as the write left it, the effects for it and its
// revision as entity tag.
[[nodiscard]] routeResult taskWriteResponse(
    const Server& server, std::string_view task_id,
    const application::Outcome& outcome);

// {"data":..,"meta":{"store_revision":..,"changed":..,"effects":..}}, the
// effects only when there are any.
void writeSuccessWithEffects(jsonout::Writer& w,
                             absl::FunctionRef<void(jsonout::Writer&)> data,
                             std::string_view store_revision, bool changed,
                             const application::Effects& effects);
// {"rolled":..,"skipped_steps":..,"touched_ids":..}, each when present.
void writeEffects(jsonout::Writer& w, const application::Effects& effects);

// How a route wants a refused outcome answered.
struct failureFlags {
  std::string TaskID;    // whose current state a stale refusal shows
  std::string ParentID;  // a parent the write named
  bool Moving = false;   // the write changes where the task stands
  bool FirstErrorAsMessage = false;
  // Set by the delegation routes only.
  const application::DelegationSummary* Delegation = nullptr;
};

// None for "ok" and "no_change"; else the error that answers the outcome.
[[nodiscard]] std::optional<httpError> mutationFailure(
    const Server& server, const failureFlags& flags,
    const application::Outcome& outcome);

// The text itself, or the table message of a conflict when it is blank.
[[nodiscard]] std::string delegationConflictMessage(std::string_view text);

// 412, with the task as it stands now and its revision when it is still
// live.
[[nodiscard]] httpError staleRefusal(const Server& server,
                                     std::string_view task_id, bool moving);

// The expected task revision of a PATCH, or none for the wildcard.
struct patchCondition {
  std::string Revision;
  bool Wildcard = false;
};
[[nodiscard]] checked<patchCondition> patchPrecondition(const Request& request);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_WRITE_H_
