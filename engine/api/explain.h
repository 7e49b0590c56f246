// How the engine reads typed dates, lead times and repeat rules, before a
// client stores them. These routes never read the library: input that does
// not read is answered 200 with an "error" member, and only a missing or
// malformed parameter is refused.
#ifndef ZORVIL_API_EXPLAIN_H_
#define ZORVIL_API_EXPLAIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/answer.h"
#include "api/http.h"
#include "api/request.h"
#include "api/server.h"
#include "temporal/date.h"

namespace zorvil::api::internal {

// GET /api/v1/dates/parse?input=
routeResult parseDate(const Server& server, const Request& request);
// GET /api/v1/lead/explain?input=&anchor=
routeResult explainLead(const Request& request);
// GET /api/v1/recurrence/explain?input=&count=&anchor=
routeResult explainRecurrence(const Server& server, const Request& request);

// The input as sent, untrimmed; 422 when absent or blank.
checked<std::string> requiredInput(const queryValues& query);
// None when absent; else the date and its "YYYY-MM-DD" text; 422 for
// anything but a real date in that form.
checked<std::optional<std::pair<temporal::Date, std::string>>> anchorParam(
    const queryValues& query);
// 5 when absent; else an optional "-" and ASCII digits that fit 64 bits,
// held to 0..50; 422 otherwise.
checked<int64_t> explainCount(const queryValues& query);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_EXPLAIN_H_
