// What a route handler answers, and how an answer becomes the response.
#ifndef ZORVIL_API_ANSWER_H_
#define ZORVIL_API_ANSWER_H_

#include <optional>
#include <string>
#include <string_view>

#include "api/errors.h"
#include "api/http.h"
#include "jsonout/writer.h"

namespace zorvil::api::internal {

// A status, extra headers and a body, or an error that replaces all three.
struct routeResult {
  int Status = 200;
  headerMap Headers;
  std::optional<jsonout::Writer> Body;  // none: no body
  // A body already written, taken as it is; only without Body.
  std::optional<std::string> Written;
  std::optional<failure> Error;
};

routeResult fail(failure error);

// The response of a result: the error's envelope when there is one; 503
// "unavailable" when the body's writer recorded an error, since such a body
// may be cut short; else the status and body. The request id and
// "no-store" go first, extra headers replace same-named ones, and the body
// sets its type and length.
Response buildResponse(routeResult result, std::string_view request_id);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_ANSWER_H_
