// POST of a new task: the body is checked member by member, read into the
// application's create command, and the task the store appended is answered
// with its address and revision.
#ifndef ZORVIL_API_CREATE_H_
#define ZORVIL_API_CREATE_H_

#include <string_view>

#include "api/answer.h"
#include "api/errors.h"
#include "api/http.h"
#include "api/request.h"
#include "api/server.h"
#include "application/create.h"
#include "record/proposer.h"
#include "temporal/date.h"
#include "temporal/temporal.h"

namespace zorvil::api::internal {

// POST /api/v1/tasks.
[[nodiscard]] routeResult createTask(const Server& server,
                                     const Request& request,
                                     std::string_view request_id);

// The command of a body that passed the create checks; 422 for a date,
// time, repeat rule, lead, link, checklist or proposer it cannot take.
[[nodiscard]] checked<application::CreateCommand> createCommand(
    const Server& server, const jsonObject& body);

// The value of `scheduled` or `deadline` on the date with the body's time
// object for it; a floating time must exist in the server's zone.
[[nodiscard]] checked<temporal::Value> createTemporalValue(
    const Server& server, const jsonObject& body, std::string_view name,
    const temporal::Date& date);

// The proposer of a raw `proposed_by` value that is not null.
[[nodiscard]] checked<record::Proposer> proposerInput(std::string_view raw);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_CREATE_H_
