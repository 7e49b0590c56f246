// The API's errors: a fixed table of codes with their statuses and default
// messages, and the answer a failed request gets.
#ifndef ZORVIL_API_ERRORS_H_
#define ZORVIL_API_ERRORS_H_

#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "absl/status/status.h"
#include "api/envelope.h"
#include "api/http.h"

namespace zorvil::api::internal {

// Extra response headers, one value per name.
using headerMap = std::map<std::string, std::string>;

struct httpError {
  int Status = 0;
  std::string Code;
  std::string Message;
  detailWriter Details;  // none: empty details
  headerMap Headers;

  // "%d %s: %s": status, code, message.
  std::string Error() const;
};

// What a check or a handler fails with: an API error, or any other error,
// which the client sees only as "unavailable".
using failure = std::variant<httpError, absl::Status>;

// The table's message for the code; "Unspecified error: <code>." for a code
// the table lacks.
std::string errorMessage(std::string_view code);

// An error of a table code with its status, and the table's message unless
// one is given. A code outside the table gets status 500.
httpError errorOf(std::string_view code, std::string message = "");

// Status, extra headers and error envelope of a failed request.
struct errorAnswer {
  int Status = 0;
  headerMap Headers;
  std::string Body;
};
errorAnswer errorResponse(const failure& error, std::string_view request_id);

}  // namespace zorvil::api::internal

#endif  // ZORVIL_API_ERRORS_H_
