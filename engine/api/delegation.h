// The delegation routes: delegate, undelegate, claim and release a task,
// and set its work reference and delegation note. Each reads its body into
// one delegation command, checked before the store is touched, and answers
// with the task as the write left it.
#ifndef ZORVIL_API_DELEGATION_H_
#define ZORVIL_API_DELEGATION_H_

#include <optional>
#include <string_view>
#include <vector>

#include "api/answer.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/request.h"
#include "api/server.h"
#include "application/delegation.h"
#include "application/outcome.h"

namespace zorvil::api::internal {

// POST /api/v1/tasks/<id>/{delegate,undelegate,claim,release}.
[[nodiscard]] routeResult delegationAction(const Server& server,
                                           const Request& request,
                                           std::string_view id,
                                           std::string_view action,
                                           std::string_view request_id);
// PUT /api/v1/tasks/<id>/work_ref.
[[nodiscard]] routeResult putWorkRef(const Server& server,
                                     const Request& request,
                                     std::string_view id,
                                     std::string_view request_id);
// PUT /api/v1/tasks/<id>/delegation_note.
[[nodiscard]] routeResult putDelegationNote(const Server& server,
                                            const Request& request,
                                            std::string_view id,
                                            std::string_view request_id);

// The members a delegate body may carry.
[[nodiscard]] const std::vector<std::string_view>& delegateMembers();

// The members of a delegate body (kind, assignee, mode, keep_state, agent,
// note) into the command, the kind defaulted from the assignee. Texts stay
// as sent; a given null agent or note is kept apart from an absent one.
[[nodiscard]] std::optional<httpError> delegateCommandFrom(
    const jsonObject& body, application::DelegationCommand& command);
// `note` into the command: given (null clears it) or left alone.
[[nodiscard]] std::optional<httpError> noteFromBody(
    const jsonObject& body, application::DelegationCommand& command);

// The answer of a delegation write: who holds or is reserved the task on a
// conflict, else the task after the write.
[[nodiscard]] routeResult delegationResponse(
    const Server& server, std::string_view id,
    const application::Outcome& outcome);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_DELEGATION_H_
