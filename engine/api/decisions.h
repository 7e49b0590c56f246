// Deciding proposals: approve, reject or unreject one proposal, and approve
// or reject up to 200 of them in one all-or-nothing write. The handlers
// check the request; what may be decided is the store's to say.
#ifndef ZORVIL_API_DECISIONS_H_
#define ZORVIL_API_DECISIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/answer.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/request.h"
#include "api/server.h"
#include "application/outcome.h"

namespace zorvil::api::internal {

// POST /api/v1/tasks/<id>/{approve,reject,unreject}.
[[nodiscard]] routeResult decideProposal(const Server& server,
                                         const Request& request,
                                         std::string_view id,
                                         std::string_view action,
                                         std::string_view request_id);

// The delegation an approve body asks for; none without one.
[[nodiscard]] checked<std::optional<application::DelegationIntent>>
approveDelegation(const Request& request);
// The notes a reject body carries; empty without any.
[[nodiscard]] checked<std::vector<std::string>> rejectNotes(
    const Request& request);
// `delegate`: none when absent or null, else read as a delegate body.
[[nodiscard]] checked<std::optional<application::DelegationIntent>>
delegationMember(const jsonObject& body);
// `notes`: a text or a list of texts; empty when absent, null or [].
[[nodiscard]] checked<std::vector<std::string>> notesMember(
    const jsonObject& body);

// POST /api/v1/proposals/decisions.
[[nodiscard]] routeResult decideProposals(const Server& server,
                                          const Request& request,
                                          std::string_view request_id);

// The batch a body asks for. Stops at the first fault, except that the
// items are checked whole and every element's faults answered together.
[[nodiscard]] checked<application::ProposalBatch> proposalBatch(
    const jsonObject& body);
// None when the batch was decided; else the refusal, with every refused
// item and, for stale ones, the task as it stands now.
[[nodiscard]] std::optional<httpError> proposalBatchFailure(
    const Server& server, const application::Outcome& outcome,
    const application::ProposalBatch& batch);
[[nodiscard]] std::string proposalBatchMessage(
    const application::Outcome& outcome,
    const application::ProposalBatch& batch);
// 200 with the decided tasks in request order.
[[nodiscard]] routeResult proposalBatchResponse(
    const Server& server, const application::Outcome& outcome,
    const application::ProposalBatch& batch);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_DECISIONS_H_
